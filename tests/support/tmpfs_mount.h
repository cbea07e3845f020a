#pragma once

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QString>

#include <unistd.h>

// A tiny tmpfs mounted on a folder for the object's lifetime: a real full
// disk for the tests of what a failed save leaves behind. Mounting needs
// root; skip_reason() says why it could not be done, for QSKIP.
class TmpfsMount
{
public:
    explicit TmpfsMount(const QString &directory, int kib = 64)
        : m_dir(QDir(directory).absolutePath())
    {
        if (::geteuid() != 0) {
            m_skip_reason = QStringLiteral("mounting a tmpfs needs root");
            return;
        }
        QDir().mkpath(m_dir);
        const QString output = run(QStringLiteral("mount"),
            {QStringLiteral("-t"), QStringLiteral("tmpfs"), QStringLiteral("-o"),
                QStringLiteral("size=%1k,mode=0755").arg(kib), QStringLiteral("tessavo-test"),
                m_dir});
        if (!output.isNull())
            m_skip_reason = QStringLiteral("cannot mount a tmpfs here: ") + output;
    }

    ~TmpfsMount()
    {
        if (!mounted())
            return;
        if (!run(QStringLiteral("umount"), {m_dir}).isNull())
            run(QStringLiteral("umount"), {QStringLiteral("-l"), m_dir});
    }

    TmpfsMount(const TmpfsMount &) = delete;
    TmpfsMount &operator=(const TmpfsMount &) = delete;

    bool mounted() const { return m_skip_reason.isEmpty(); }
    const QString &skip_reason() const { return m_skip_reason; }

    // Takes every free byte with a hidden file; true once a write is refused.
    bool fill(const QString &name = QStringLiteral(".filler")) const
    {
        QFile file(m_dir + u'/' + name);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Unbuffered))
            return false;
        const QByteArray page(4096, 'x');
        for (int i = 0; i < 1 << 20; ++i) {
            if (file.write(page) != page.size())
                break;
        }
        // The last page may have been taken in part.
        for (int i = 0; i < 4096; ++i) {
            if (file.write("x", 1) != 1)
                return true;
        }
        return false;
    }

private:
    // Null when the command succeeded, else what it said.
    static QString run(const QString &program, const QStringList &arguments)
    {
        QProcess process;
        process.setProcessChannelMode(QProcess::MergedChannels);
        process.start(program, arguments);
        if (!process.waitForFinished(10000))
            return process.errorString();
        if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
            return QString::fromLocal8Bit(process.readAll()).trimmed() + QStringLiteral(" ");
        return {};
    }

    QString m_dir;
    QString m_skip_reason;
};
