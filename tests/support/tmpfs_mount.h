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
        : mount_point(QDir(directory).absolutePath())
    {
        if (::geteuid() != 0) {
            why_not_mounted = QStringLiteral("mounting a tmpfs needs root");
            return;
        }
        QDir().mkpath(mount_point);
        const QString output = run(QStringLiteral("mount"),
            {QStringLiteral("-t"), QStringLiteral("tmpfs"), QStringLiteral("-o"),
                QStringLiteral("size=%1k,mode=0755").arg(kib), QStringLiteral("tessavo-test"),
                mount_point});
        if (!output.isNull())
            why_not_mounted = QStringLiteral("cannot mount a tmpfs here: ") + output;
    }

    ~TmpfsMount()
    {
        if (!mounted())
            return;
        if (!run(QStringLiteral("umount"), {mount_point}).isNull())
            run(QStringLiteral("umount"), {QStringLiteral("-l"), mount_point});
    }

    TmpfsMount(const TmpfsMount &) = delete;
    TmpfsMount &operator=(const TmpfsMount &) = delete;

    bool mounted() const { return why_not_mounted.isEmpty(); }
    const QString &skip_reason() const { return why_not_mounted; }

    // Takes every free byte with a hidden file; true once a write is refused.
    bool fill(const QString &name = QStringLiteral(".filler")) const
    {
        QFile file(mount_point + u'/' + name);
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

    QString mount_point;
    QString why_not_mounted;
};
