#pragma once

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QTest>
#include <QTimer>

// What a message box showed before the recorder dismissed it.
struct ShownBox
{
    QString title;
    QString text;
};

// Records every modal message box as it appears and presses its first
// button, so code waiting in exec() goes on. Checks belong in the test body.
class BoxRecorder : public QObject
{
public:
    BoxRecorder()
    {
        connect(&m_timer, &QTimer::timeout, this, &BoxRecorder::poll);
        m_timer.start(20);
    }

    QList<ShownBox> boxes;

private:
    void poll()
    {
        auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        if (!box || !box->isVisible() || box->buttons().isEmpty())
            return;
        boxes.append({box->windowTitle(), box->text()});
        QTest::mouseClick(box->buttons().constFirst(), Qt::LeftButton);
    }

    QTimer m_timer;
};

inline void close_leftover_modals()
{
    for (int i = 0; i < 10 && QApplication::activeModalWidget(); ++i) {
        QApplication::activeModalWidget()->close();
        QApplication::processEvents();
    }
}

inline void write_file(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    QVERIFY2(file.open(QIODevice::WriteOnly | QIODevice::Truncate), qPrintable(path));
    QCOMPARE(file.write(bytes), bytes.size());
}

inline QByteArray read_file(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Runs ffmpeg to make a test input; a failure here is a broken fixture.
inline void make_media(const QStringList &arguments)
{
    QProcess ffmpeg;
    ffmpeg.setStandardInputFile(QProcess::nullDevice());
    ffmpeg.start(QStringLiteral("ffmpeg"),
        QStringList {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-y")}
            + arguments);
    QVERIFY(ffmpeg.waitForFinished(30000));
    QVERIFY2(ffmpeg.exitCode() == 0, ffmpeg.readAllStandardError().constData());
}

// ffprobe's values of one stream, comma-separated, e.g. "h264,32,24".
inline QString probe(const QString &file, const QString &stream, const QString &entries)
{
    QProcess ffprobe;
    ffprobe.start(QStringLiteral("ffprobe"),
        {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-select_streams"), stream,
            QStringLiteral("-show_entries"), QStringLiteral("stream=") + entries,
            QStringLiteral("-of"), QStringLiteral("csv=p=0"), file});
    if (!ffprobe.waitForFinished(30000) || ffprobe.exitCode() != 0)
        return QStringLiteral("<ffprobe failed>");
    return QString::fromUtf8(ffprobe.readAllStandardOutput()).trimmed();
}

// A stand-in for a desktop program, first on PATH for the test's duration:
// it appends its arguments to a record file and exits with the given code.
// Restores PATH when it goes.
class PathStubs
{
public:
    explicit PathStubs(const QString &directory)
        : m_dir(directory)
        , m_old_path(qgetenv("PATH"))
    {
        QDir().mkpath(m_dir);
        qputenv("PATH", QFile::encodeName(m_dir) + ':' + m_old_path);
    }
    ~PathStubs() { qputenv("PATH", m_old_path); }
    PathStubs(const PathStubs &) = delete;
    PathStubs &operator=(const PathStubs &) = delete;

    // The record file of a stub named name.
    QString record(const QString &name) const { return m_dir + u'/' + name + u".args"; }

    void add(const QString &name, int exit_code)
    {
        const QString path = m_dir + u'/' + name;
        write_file(path,
            "#!/bin/sh\nprintf '%s\\n' \"$@\" >> '" + QFile::encodeName(record(name)) + "'\nexit "
                + QByteArray::number(exit_code) + '\n');
        QFile::setPermissions(path, QFile::permissions(path) | QFile::ExeOwner);
    }

    // PATH holds only the stubs: no ffmpeg to be found.
    void hide_system_programs() { qputenv("PATH", QFile::encodeName(m_dir)); }

private:
    QString m_dir;
    QByteArray m_old_path;
};
