/*
 * Checks which lines of ffmpeg's output are kept to explain a failure, using both real runs and
 * hand-written text, and how a result moves from a temporary file to its final name.
 * initTestCase() runs first and puts a good clip and a broken one in media_fixture, where the real
 * runs find them through media(). Each run's output goes through ffmpeg_messages() into an
 * FfmpegMessages, which is then asked for its lines and for whether writing failed. A StagedOutput
 * is used in a fixed order: reserve, write to the temporary path, then publish or discard.
 */
#include "core/conversion/batch_outcome.h"
#include "core/conversion/staged_output.h"

#include "conversion_test_support.h"
#include "test_files.h"
#include "tmpfs_mount.h"

#include <QDir>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>

using namespace Qt::Literals::StringLiterals;
using tessavo::FfmpegMessages;
using tessavo::StagedOutput;

namespace {

// Feeds everything the real ffmpeg says, with its banner, in small cuts as
// the log window would receive it.
FfmpegMessages ffmpeg_messages(const QStringList &arguments, int *exit_code = nullptr)
{
    QProcess ffmpeg;
    // ffmpeg writes its messages to standard error; merging the channels lets the readAll() below
    // return them.
    ffmpeg.setProcessChannelMode(QProcess::MergedChannels);
    // With nothing to read on standard input, ffmpeg can't sit waiting for an answer.
    ffmpeg.setStandardInputFile(QProcess::nullDevice());
    ffmpeg.start(u"ffmpeg"_s, arguments);
    ffmpeg.waitForFinished(30000);
    if (exit_code)
        *exit_code = ffmpeg.exitCode();
    // All bytes are decoded before the text is cut, so no cut can split a UTF-8 sequence.
    const QString text = QString::fromUtf8(ffmpeg.readAll());
    FfmpegMessages messages;
    // The last cut is simply shorter: 100 characters go in as 37, 37 and 26. Words and line breaks
    // fall across cuts, so the reader has to join them.
    for (qsizetype at = 0; at < text.size(); at += 37)
        messages.feed(QStringView(text).mid(at, 37));
    return messages;
}

bool looks_like_noise(const QString &line)
{
    // These patterns must match at the start of a line. "Avg QP" is looked for anywhere, because
    // the encoder puts its own name in brackets before it.
    static const QRegularExpression noise(
        u"^(lib[a-z]+ +\\d+\\.|configuration:|built with|ffmpeg version|frame=|video:\\d)"_s);
    return noise.match(line).hasMatch() || line.contains(u"Avg QP"_s);
}

} // namespace

// What a failure notice keeps of ffmpeg's messages, from real failures, and
// the temporary output a conversion writes before it is known to be good.
class TestFfmpegMessages : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QVERIFY(media_fixture.isValid());
        make_media({u"-f"_s, u"lavfi"_s, u"-i"_s, u"testsrc=size=320x240:rate=25:duration=3"_s,
            u"-f"_s, u"lavfi"_s, u"-i"_s, u"sine=duration=3"_s, u"-c:v"_s, u"mpeg4"_s, u"-q:v"_s,
            u"2"_s, u"-shortest"_s, media(u"clip.mp4"_s)});
        // The name promises a video but the content is plain text, so ffmpeg gets as far as
        // opening the file and then fails on its data.
        write_file(media(u"bad.mp4"_s), "this is not a video\n");
    }

    void real_failures_explained_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("explanation");

        QTest::newRow("missing input") << QStringList {u"-y"_s, u"-i"_s, media(u"none.mp4"_s),
            media(u"o1.mp4"_s)} << u"No such file or directory"_s;
        QTest::newRow("not a media file") << QStringList {u"-y"_s, u"-i"_s, media(u"bad.mp4"_s),
            media(u"o2.mp4"_s)} << u"Invalid data found when processing input"_s;
        QTest::newRow("unknown encoder") << QStringList {u"-y"_s, u"-i"_s, media(u"clip.mp4"_s),
            u"-c:v"_s, u"nosuchcodec"_s, media(u"o3.mp4"_s)}
                                         << u"Unknown encoder 'nosuchcodec'"_s;
    }

    void real_failures_explained()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QString, explanation);
        // Starts at 0 so that the check below fails unless the helper stores a real failure code.
        int exit_code = 0;
        const FfmpegMessages messages = ffmpeg_messages(arguments, &exit_code);
        QVERIFY(exit_code != 0);
        const QStringList lines = messages.explaining_lines();
        QVERIFY2(lines.join(u'\n').contains(explanation), qPrintable(lines.join(u'\n')));
        for (const QString &line : lines)
            QVERIFY2(!looks_like_noise(line), qPrintable(line));
        // These runs fail because of the input or the arguments, and must not be mistaken for a
        // disk that can't be written.
        QVERIFY(!messages.reports_write_failure());
    }

    // A real full disk: ffmpeg exits 0 all the same, and says why the file
    // is no good among its encoder statistics.
    void full_disk_is_a_write_failure()
    {
        QTemporaryDir dir;
        // Declared after dir, so it is destroyed first, while the folder that holds it still
        // exists.
        const TmpfsMount disk(dir.filePath(u"disk"_s), 64);
        if (!disk.mounted())
            QSKIP(qPrintable(disk.skip_reason()));
        // Takes up 40 KiB before ffmpeg starts, leaving that much less room for its output.
        write_file(dir.filePath(u"disk/.filler"_s), QByteArray(40 * 1024, 'x'));
        int exit_code = -1;
        const FfmpegMessages messages
            = ffmpeg_messages({u"-y"_s, u"-i"_s, media(u"clip.mp4"_s), u"-c:v"_s, u"libx264"_s,
                                  dir.filePath(u"disk/out.mp4"_s)},
                &exit_code);
        // The write failure has to be recognised from the messages, since the exit code may be 0.
        QVERIFY(messages.reports_write_failure());
        const QString notice = messages.explaining_lines().join(u'\n');
        QVERIFY2(notice.contains(u"No space left on device"_s), qPrintable(notice));
        QVERIFY2(!notice.contains(u"Avg QP"_s), qPrintable(notice));
        if (exit_code != 0)
            qInfo("this ffmpeg reports the full disk in its exit code as well");
    }

    void errors_warnings_then_the_rest()
    {
        FfmpegMessages messages;
        messages.feed(u"ffmpeg version 5.1\n  libavutil      57. 28.100 / 57. 28.100\n"_s);
        // The title contains the word "error", but it only describes the input and must not be
        // kept as a message.
        messages.feed(u"Input #0, mov, from 'a.mp4':\n  Metadata:\n    title : error in title\n"_s);
        messages.feed(u"[mp4 @ 0x5] Non-monotonous DTS in output stream\nsome note\n"_s);
        messages.feed(u"frame=  10 fps=0.0 q=28.0 size=0kB time=00:00:01.00 speed=1x\r"_s);
        // "Err" is completed by the next feed, and only the joined line can be recognised as an
        // error.
        messages.feed(u"[aac @ 0x6] Too many bits per frame requested\nErr"_s);
        messages.feed(u"or while filtering: Invalid argument\n[libx264 @ 0x7] kb/s:37.51\n"_s);
        messages.feed(u"Conversion failed!"_s); // the last line needs no line break
        // Errors come first, then the lines a component marked with its bracketed name, then the
        // rest, each group in order of arrival. The banner, the input's details, the progress line
        // and the encoder's bit rate are left out.
        QCOMPARE(messages.explaining_lines(),
            QStringList({u"Error while filtering: Invalid argument"_s, u"Conversion failed!"_s,
                u"[mp4 @ 0x5] Non-monotonous DTS in output stream"_s,
                u"[aac @ 0x6] Too many bits per frame requested"_s, u"some note"_s}));
        QVERIFY(!messages.reports_write_failure());
    }

    void floods_stay_bounded()
    {
        FfmpegMessages messages;
        const QString endless(1 << 20, u'y');
        for (int i = 0; i < 20; ++i)
            messages.feed(endless); // 20 M characters without a line break
        messages.feed(u"\n"_s);
        for (int i = 0; i < 10000; ++i)
            messages.feed(u"[h264 @ 0x1] error while decoding MB %1 0\n"_s.arg(i));
        messages.feed(u"Error writing trailer of x.mp4: No space left on device\n"_s);
        // More than 10,000 lines went in, so the count must be exactly the limit. The first and
        // last errors both have to survive, so keeping just one end of the flood would fail.
        const QStringList lines = messages.explaining_lines();
        QCOMPARE(lines.size(), FfmpegMessages::max_lines);
        for (const QString &line : lines)
            QVERIFY(line.size() <= FfmpegMessages::max_line_length);
        // The first errors name the cause, the last what gave up.
        QCOMPARE(lines.first(), u"[h264 @ 0x1] error while decoding MB 0 0"_s);
        QCOMPARE(lines.last(), u"Error writing trailer of x.mp4: No space left on device"_s);
        QVERIFY(messages.reports_write_failure());
    }

    void staged_output_reserves_beside_the_final_name()
    {
        QTemporaryDir dir;
        const QString final_path = dir.filePath(u"clip.mp4"_s);
        StagedOutput staged;
        QVERIFY(staged.reserve(final_path));
        const QFileInfo temporary(staged.temporary_path());
        // In the same folder the temporary file is normally on the same filesystem as the final
        // name, where a rename needs no copying.
        QCOMPARE(temporary.absolutePath(), QFileInfo(final_path).absolutePath());
        QVERIFY2(temporary.fileName().startsWith(u'.'), "hidden while it is written");
        QCOMPARE(temporary.suffix(), u"mp4"_s); // ffmpeg picks its muxer by it
        QVERIFY(temporary.exists());
        // Reserving must not create the final name, or an empty file could pass for a result.
        QVERIFY(!QFileInfo::exists(final_path));
        // The mode a file made by ffmpeg would have had, not QTemporaryFile's 0600.
        const mode_t mask = ::umask(022);
        ::umask(mask);
        // The word struct is needed because a function is also called stat.
        struct stat info
        {
        };
        QCOMPARE(::stat(QFile::encodeName(staged.temporary_path()).constData(), &info), 0);
        // The process mask can only be read by setting another, which is why umask() is called
        // twice above. With a mask of 022, 0666 becomes 0644.
        QCOMPARE(info.st_mode & 0777, 0666 & ~mask);
    }

    void staged_output_replaces_only_when_published()
    {
        QTemporaryDir dir;
        const QString final_path = dir.filePath(u"clip.mp4"_s);
        write_file(final_path, "earlier good result");
        {
            StagedOutput failed;
            QVERIFY(failed.reserve(final_path));
            write_file(failed.temporary_path(), "half");
            failed.discard();
        }
        {
            // The inner block ends the object's life before the checks, so its destructor has to
            // remove the reserved file.
            StagedOutput forgotten; // neither published nor discarded
            QVERIFY(forgotten.reserve(final_path));
        }
        QCOMPARE(read_file(final_path), QByteArray("earlier good result"));
        // Temporary names begin with a dot, so without QDir::Hidden a leftover file would go
        // unnoticed.
        QCOMPARE(
            QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList {u"clip.mp4"_s});

        StagedOutput good;
        QVERIFY(good.reserve(final_path));
        write_file(good.temporary_path(), "new result");
        QString error;
        QString published;
        // The earlier result is older than this "batch": it is replaced.
        QVERIFY2(good.publish(tessavo::file_clock_now(), &published, &error), qPrintable(error));
        QCOMPARE(published, final_path);
        QCOMPARE(read_file(final_path), QByteArray("new result"));
        QCOMPARE(
            QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList {u"clip.mp4"_s});
    }

    void staged_output_failures_are_reported()
    {
        QTemporaryDir dir;
        StagedOutput nowhere;
        QString error;
        // A missing folder is reported and not created.
        QVERIFY(!nowhere.reserve(dir.filePath(u"missing/clip.mp4"_s), &error));
        QVERIFY(!error.isEmpty());

        // A folder in the way of the final name: the result cannot go there.
        const QString final_path = dir.filePath(u"clip.mp4"_s);
        // The folder isn't empty, so it can't be replaced by a file through a plain rename.
        QVERIFY(QDir().mkpath(final_path + u"/inside"_s));
        StagedOutput blocked;
        QVERIFY(blocked.reserve(final_path));
        // Cleared so that the text checked below can only come from publish().
        error.clear();
        QString published;
        QVERIFY(!blocked.publish(tessavo::file_clock_now(), &published, &error));
        QVERIFY(!error.isEmpty());
        QVERIFY(QFileInfo(final_path + u"/inside"_s).isDir());
        // blocked is still alive here, so the failed publish() itself has to remove the temporary
        // file. The folder named clip.mp4 isn't listed, because only files are asked for.
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList());
    }

private:
    QString media(const QString &name) const { return media_fixture.filePath(name); }

    // Lives as long as the test object, so the clips stay available to every test and are deleted
    // at the end.
    QTemporaryDir media_fixture;
};

QTEST_GUILESS_MAIN(TestFfmpegMessages)
#include "tst_ffmpeg_messages.moc"
