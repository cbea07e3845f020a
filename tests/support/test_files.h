#pragma once

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QTest>

// Writes bytes to path, making its folder first; a failure is a broken fixture.
inline void write_file(const QString &path, const QByteArray &bytes)
{
    QVERIFY2(QDir().mkpath(QFileInfo(path).path()), qPrintable(path));
    QFile file(path);
    QVERIFY2(file.open(QIODevice::WriteOnly | QIODevice::Truncate), qPrintable(path));
    QCOMPARE(file.write(bytes), bytes.size());
}

// The file's bytes, or "<unreadable>" so that a missing file never compares
// equal to an empty one.
inline QByteArray read_file(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
}

// Points TMPDIR at a private directory while alive, so a test can see
// exactly which temporary files and directories the engine leaves.
class PrivateTempDir
{
public:
    PrivateTempDir()
        : previous_tmpdir(qgetenv("TMPDIR"))
    {
        qputenv("TMPDIR", dir.path().toUtf8());
    }
    ~PrivateTempDir()
    {
        if (previous_tmpdir.isEmpty())
            qunsetenv("TMPDIR");
        else
            qputenv("TMPDIR", previous_tmpdir);
    }
    QString path() const { return dir.path(); }
    // What the engine made there: all its temporaries are named "tessavo-*".
    // Other libraries may drop their own files into TMPDIR.
    QStringList entries() const
    {
        return QDir(dir.path())
            .entryList({QStringLiteral("tessavo*")},
                QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
    }

private:
    QTemporaryDir dir;
    QByteArray previous_tmpdir;
};

// A fresh temporary folder as the working directory, since the program keeps
// its config/ and output folders there. The previous working directory comes
// back, and the folder goes, with the object.
class ScratchWorkingDir
{
public:
    ScratchWorkingDir()
        : previous_dir(QDir::currentPath())
        , entered_scratch(scratch.isValid() && QDir::setCurrent(scratch.path()))
    {
    }
    ~ScratchWorkingDir() { QDir::setCurrent(previous_dir); }
    ScratchWorkingDir(const ScratchWorkingDir &) = delete;
    ScratchWorkingDir &operator=(const ScratchWorkingDir &) = delete;

    // False when the folder could not be made or entered.
    bool entered() const { return entered_scratch; }
    QString path() const { return scratch.path(); }
    QString file_path(const QString &name) const { return scratch.filePath(name); }

private:
    QString previous_dir;
    QTemporaryDir scratch;
    bool entered_scratch;
};

// Stand-ins for programs, first on PATH for the object's lifetime: each
// appends its arguments, one a line, to a record file, then runs its body.
class PathStubs
{
public:
    explicit PathStubs(const QString &directory)
        : stub_dir(directory)
        , old_path(qgetenv("PATH"))
    {
        QDir().mkpath(stub_dir);
        qputenv("PATH", QByteArray(QFile::encodeName(stub_dir) + ':' + old_path));
    }
    ~PathStubs() { qputenv("PATH", old_path); }
    PathStubs(const PathStubs &) = delete;
    PathStubs &operator=(const PathStubs &) = delete;

    // A stand-in that only exits with exit_code.
    void add(const QString &name, int exit_code)
    {
        add_script(name, "exit " + QByteArray::number(exit_code));
    }

    // A stand-in that runs the shell commands in body after recording.
    void add_script(const QString &name, const QByteArray &body)
    {
        const QString path = stub_dir + u'/' + name;
        write_file(path,
            "#!/bin/sh\nprintf '%s\\n' \"$@\" >> '" + QFile::encodeName(record(name)) + "'\n" + body
                + '\n');
        QFile::setPermissions(path, QFile::permissions(path) | QFile::ExeOwner);
    }

    // Every argument the stand-in was given, over all its runs; empty if it
    // never ran.
    QStringList arguments(const QString &name) const
    {
        QFile file(record(name));
        if (!file.open(QIODevice::ReadOnly))
            return {};
        return QString::fromUtf8(file.readAll()).split(u'\n', Qt::SkipEmptyParts);
    }

    // PATH holds only the stand-ins: no real program can be found.
    void hide_system_programs() { qputenv("PATH", QFile::encodeName(stub_dir)); }

private:
    QString record(const QString &name) const { return stub_dir + u'/' + name + u".args"; }

    QString stub_dir;
    QByteArray old_path;
};
