/*
 * Runs fixed and random text through the conversion helpers and compares the results with exact
 * expected values. A slot with a matching _data slot runs once per row, and QFETCH reads that
 * row's columns by name. The decoder, tail and progress readers carry state from call to call, so
 * their tests start with new objects and the order of the feeds is part of what is checked. The
 * two random tests use fixed seeds and compare against a simpler way of getting the same answer.
 */
#include "core/conversion/batch_outcome.h"
#include "core/conversion/conversion_kind.h"
#include "core/conversion/ffmpeg_progress.h"
#include "core/conversion/log_text.h"
#include "core/conversion/output_paths.h"
#include "core/conversion/shell_quote.h"

#include "test_files.h"

#include <QDir>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>

using namespace Qt::Literals::StringLiterals;

// The text a batch works with: the quoted command line, output paths, the
// paragraphs and progress read from ffmpeg's output, and the end notice.
class TestConversionText : public QObject
{
    Q_OBJECT

private slots:
    void quoted_words_survive_a_real_shell_data()
    {
        QTest::addColumn<QString>("word");
        QTest::newRow("plain") << u"-crf"_s;
        QTest::newRow("blanks") << u"/tmp/my clip  two.mp4"_s;
        QTest::newRow("single quotes") << u"it's 'quoted'.mp4"_s;
        QTest::newRow("double quotes") << u"say \"hi\".mp4"_s;
        QTest::newRow("dollar and backquotes") << u"$HOME `id` $(id).mp4"_s;
        QTest::newRow("backslash and glob") << u"a\\b*?[x].mp4"_s;
        QTest::newRow("chinese") << u"视频 剪辑.mp4"_s;
        // An empty word must still arrive as an argument of its own. If the quoting dropped it,
        // the shell would print only "second" and its NUL, without the leading NUL that stands for
        // the empty word.
        QTest::newRow("empty") << QString();
        QTest::newRow("line break") << u"a\nb"_s;
    }

    void quoted_words_survive_a_real_shell()
    {
        QFETCH(QString, word);
        // printf repeats its format for each argument, so every word comes back followed by a NUL.
        // An argument can't contain a NUL, so word boundaries stay clear even when a word holds
        // blanks or a line break: "-crf" comes back as -crf NUL second NUL.
        QString line = u"printf '%s\\0' "_s;
        line += tessavo::shell_command_line({word, u"second"_s});
        QProcess sh;
        sh.start(u"sh"_s, {u"-c"_s, line});
        QVERIFY(sh.waitForFinished());
        QCOMPARE(sh.exitCode(), 0);
        QString expected = word;
        expected += u'\0';
        expected += u"second"_s;
        expected += u'\0';
        QCOMPARE(QString::fromUtf8(sh.readAllStandardOutput()), expected);
    }

    void quoting_form()
    {
        // Nothing can be escaped inside single quotes in a shell, so a quote in the word closes
        // the string, adds \' and opens it again. Words that need no quoting are quoted too.
        QCOMPARE(tessavo::shell_command_line({u"ffmpeg"_s, u"it's"_s}), u"'ffmpeg' 'it'\\''s'"_s);
    }

    void base_name_data()
    {
        QTest::addColumn<QString>("input");
        QTest::addColumn<QString>("base");
        QTest::newRow("one dot") << u"/a/clip.mov"_s << u"clip"_s;
        QTest::newRow("cut before the last dot") << u"/a/archive.tar.gz"_s << u"archive.tar"_s;
        QTest::newRow("no dot used whole") << u"/a/noext"_s << u"noext"_s;
        // Only a dot in the file name counts. Cutting the whole path at its last dot would leave
        // "/a" here.
        QTest::newRow("dot only in a folder") << u"/a.dir/noext"_s << u"noext"_s;
        // The last dot is also the first character, so nothing stands before it and the base name
        // is empty.
        QTest::newRow("leading dot") << u"/a/.hidden"_s << QString();
        QTest::newRow("chinese and blanks") << u"/视频/我的 片段.MKV"_s << u"我的 片段"_s;
    }

    void base_name()
    {
        QFETCH(QString, input);
        QFETCH(QString, base);
        QCOMPARE(tessavo::output_base_name(input), base);
    }

    void output_places()
    {
        const ScratchWorkingDir work;
        QVERIFY(work.entered());
        // The expected folders are built on the process's current directory, so it is read only
        // after the scratch directory has been entered.
        const QString cwd = QDir::currentPath();
        QCOMPARE(
            tessavo::output_directory(tessavo::video_kind()), QString(cwd + u"/Tessavo/video"));
        QCOMPARE(
            tessavo::output_directory(tessavo::audio_kind()), QString(cwd + u"/Tessavo/music"));
        QCOMPARE(
            tessavo::output_directory(tessavo::image_kind()), QString(cwd + u"/Tessavo/image"));
        QCOMPARE(tessavo::output_directory(tessavo::compression_kind()),
            QString(cwd + u"/Tessavo/Video_compression"));
        // The input's folder and extension are dropped and the format is lower-cased: "/in/a.mkv"
        // with "MP4" becomes "a.mp4" in the given folder.
        QCOMPARE(tessavo::output_file_path(u"/o"_s, u"/in/a.mkv"_s, u"MP4"_s), u"/o/a.mp4"_s);
    }

    void same_file_through_another_path()
    {
        QTemporaryDir dir;
        // The folder has to exist, because the system looks up "sub" before it follows the ".."
        // after it.
        QVERIFY(QDir(dir.path()).mkdir(u"sub"_s));
        const QString file = dir.filePath(u"a.mp4"_s);
        QFile f(file);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.close();
        // filePath() leaves the ".." in place, so the two strings differ and a plain text
        // comparison would miss that they name one file.
        QVERIFY(tessavo::is_same_existing_file(file, dir.filePath(u"sub/../a.mp4"_s)));
        QVERIFY(!tessavo::is_same_existing_file(file, dir.filePath(u"b.mp4"_s)));
        // Equal paths are not enough: with no file there, the answer is false.
        QVERIFY(!tessavo::is_same_existing_file(dir.filePath(u"x"_s), dir.filePath(u"x"_s)));
    }

    void paragraphs_data()
    {
        QTest::addColumn<QString>("chunk");
        QTest::addColumn<QStringList>("paragraphs");
        QTest::newRow("no break") << u"frame=  1"_s << QStringList {u"frame=  1"_s};
        QTest::newRow("LF, CR and CR LF each break once")
            << u"a\nb\rc\r\nd"_s << QStringList {u"a"_s, u"b"_s, u"c"_s, u"d"_s};
        // The text after the last break counts as a paragraph even when it is empty, so one line
        // ending in CR gives two entries. The {} in the list is an empty string.
        QTest::newRow("progress line ending in CR leaves an empty paragraph")
            << u"frame= 5 time=00:00:00.20\r"_s << QStringList {u"frame= 5 time=00:00:00.20"_s, {}};
        QTest::newRow("two breaks make an empty paragraph between")
            << u"a\n\nb"_s << QStringList {u"a"_s, {}, u"b"_s};
    }

    void paragraphs()
    {
        QFETCH(QString, chunk);
        QFETCH(QStringList, paragraphs);
        QCOMPARE(tessavo::split_log_paragraphs(chunk), paragraphs);
    }

    void utf8_split_across_chunks()
    {
        // The text is nine bytes, three to a character. The first four bytes are one whole
        // character and the start of the second; the next read brings only that character's middle
        // byte, and the last read completes it.
        const QByteArray bytes = QStringLiteral("编码中").toUtf8();
        tessavo::LogDecoder out;
        tessavo::LogDecoder err;
        QString text;
        // Each channel keeps its own state: bytes of the other channel
        // arriving in between do not disturb a split character.
        text += out.decode(bytes.first(4));
        QCOMPARE(err.decode("ok"), u"ok"_s);
        text += out.decode(bytes.sliced(4, 1));
        text += out.decode(bytes.sliced(5));
        QCOMPARE(text, u"编码中"_s);
        // FF can't occur in UTF-8, so it is replaced while its neighbours survive. The literal is
        // split because "b" is a hex digit and would otherwise be read as part of the escape.
        QCOMPARE(err.decode("a\xff"
                            "b"),
            u"a\uFFFDb"_s);
    }

    void utf8_invalid_sequence_split_across_reads_data()
    {
        QTest::addColumn<QByteArrayList>("reads");
        QTest::addColumn<QString>("text");
        // "中" is E4 B8 AD, "😀" is F0 9F 98 80.
        QTest::newRow("cut-off character, then ASCII")
            << QByteArrayList {"\xE4\xB8", "A bc"} << u"\uFFFD\uFFFDA bc"_s;
        // The second read is split into two literals so that "A" isn't taken as another hex digit
        // of the escape. E4 B8 followed by "A" can't become a character, and each of the two bytes
        // gives its own replacement.
        QTest::newRow("lead byte alone, then the rest") << QByteArrayList {"x\xE4",
            "\xB8"
            "A"} << u"x\uFFFD\uFFFDA"_s;
        QTest::newRow("cut-off character, then a whole one")
            << QByteArrayList {"\xE4\xB8", "\xE4\xB8\xAD ok"} << u"\uFFFD\uFFFD中 ok"_s;
        QTest::newRow("three of four bytes, then ASCII")
            << QByteArrayList {"\xF0\x9F\x98", "xyz"} << u"\uFFFD\uFFFD\uFFFDxyz"_s;
        // The start of a character has to be kept through two reads: F0 waits for 9F 98, and those
        // three wait for 80.
        QTest::newRow("four-byte character in three reads")
            << QByteArrayList {"\xF0", "\x9F\x98", "\x80!"} << u"😀!"_s;
        // After E0 the next byte must be A0 to BF, so no later byte can make E0 80 valid, and both
        // bytes become replacements.
        QTest::newRow("overlong start is not held back")
            << QByteArrayList {"a\xE0\x80", "b"} << u"a\uFFFD\uFFFDb"_s;
        // No further read comes to settle the two bytes, so their replacements depend on the
        // finish() call in the test.
        QTest::newRow("cut-off character at the end of the output")
            << QByteArrayList {"done\xE4\xB8"} << u"done\uFFFD\uFFFD"_s;
    }

    void utf8_invalid_sequence_split_across_reads()
    {
        QFETCH(QByteArrayList, reads);
        QFETCH(QString, text);
        tessavo::LogDecoder decoder;
        QString decoded;
        for (const QByteArray &read : reads)
            decoded += decoder.decode(read);
        // Bytes of an unfinished character may still be held after the last read. Without this
        // call they would be missing from the text.
        decoded += decoder.finish();
        QCOMPARE(decoded, text);
    }

    void utf8_any_split_decodes_as_whole()
    {
        // Random mixes of valid characters and stray bytes, cut into three
        // reads at every pair of places: the decoder must give what decoding
        // the whole at once gives.
        const QByteArrayList pieces {"a", "\n", "中", "😀", "é", "\x80", "\xBF", "\xC3", "\xE4\xB8",
            "\xE0", "\xA0", "\xED", "\x9F", "\xF0\x9F", "\xF4", "\x90", "\xF5", "\xFF", "\xC0"};
        // The fixed seed gives the same mixes on every run, so a failure can be repeated.
        QRandomGenerator random(15);
        for (int round = 0; round < 300; ++round) {
            QByteArray bytes;
            for (int i = 0; i < 6; ++i)
                bytes += pieces.at(random.bounded(int(pieces.size())));
            // The reference result comes from Qt's own decoder, given all the bytes at once.
            const QString whole = QString::fromUtf8(bytes);
            for (qsizetype a = 0; a <= bytes.size(); ++a) {
                // b starts at a and both run up to the full size, so any of the three reads may be
                // empty, which must not disturb the state. The largest mix is six four-byte
                // pieces, 24 bytes, which gives 325 pairs of cuts.
                for (qsizetype b = a; b <= bytes.size(); ++b) {
                    tessavo::LogDecoder decoder;
                    QString text = decoder.decode(bytes.first(a));
                    text += decoder.decode(bytes.sliced(a, b - a));
                    text += decoder.decode(bytes.sliced(b));
                    text += decoder.finish();
                    // The bytes are shown in hex because a broken sequence couldn't be read as
                    // text in the failure message.
                    QVERIFY2(text == whole,
                        qPrintable(
                            u"%1 cut at %2 and %3"_s.arg(QString::fromLatin1(bytes.toHex(' ')))
                                .arg(a)
                                .arg(b)));
                }
            }
        }
    }

    void last_paragraphs_bounded()
    {
        // A flood keeps only its last paragraphs, each cut to the limit.
        QString chunk;
        for (int i = 0; i < 100; ++i)
            chunk += u"line %1\r\n"_s.arg(i);
        chunk += QString(50, u'x');
        const QStringList kept = tessavo::last_log_paragraphs(chunk, 3, 10);
        QCOMPARE(kept,
            QStringList({u"line 98"_s, u"line 99"_s, tessavo::cap_log_line(chunk.right(50), 10)}));
        // The expected value above comes from cap_log_line() itself, so these two checks pin its
        // form separately: exactly ten characters of the line, then a blank and the ellipsis.
        QVERIFY(kept.last().startsWith(u"xxxxxxxxxx …"_s));
        QVERIFY(!kept.last().startsWith(u"xxxxxxxxxxx"_s));

        // A CR LF is one break even where the kept part begins.
        QCOMPARE(
            tessavo::last_log_paragraphs(u"a\r\nb\r\n"_s, 2, 10), QStringList({u"b"_s, QString()}));
        // Asking for more paragraphs than there are returns all of them.
        QCOMPARE(tessavo::last_log_paragraphs(u"a\nb"_s, 5, 10), QStringList({u"a"_s, u"b"_s}));
        // A character outside the BMP is never cut in half.
        QCOMPARE(tessavo::cap_log_line(u"ab😀"_s, 3).left(3), u"ab "_s);
    }

    void line_breaks_found_across_search_windows()
    {
        // Long runs of one kind of break, lines longer than the search
        // window, CR LF cut by a window's edge: the fast searches must agree
        // with reading the text one character at a time.
        const QStringList pieces {u"a"_s, u"中"_s, u"\r"_s, u"\n"_s, u"\r\n"_s, QString(600, u'x'),
            QString(300, u'\r'), QString(300, u'\n')};
        QRandomGenerator random(16);
        for (int round = 0; round < 200; ++round) {
            QString text;
            for (int i = 0; i < 12; ++i)
                text += pieces.at(random.bounded(int(pieces.size())));
            // The slow model starts with one empty paragraph, and each break opens another. Text
            // ending in a break therefore ends with an empty paragraph, as the split is expected
            // to do.
            QStringList expected {QString()};
            for (qsizetype i = 0; i < text.size(); ++i) {
                if (text[i] == u'\r' || text[i] == u'\n') {
                    // Skips the LF of a CR LF so that the pair counts once. The pair can also come
                    // from two neighbouring pieces, such as the run of CR followed by a single LF.
                    if (text[i] == u'\r' && i + 1 < text.size() && text[i + 1] == u'\n')
                        ++i;
                    expected << QString();
                } else {
                    expected.last() += text[i];
                }
            }
            QCOMPARE(tessavo::split_log_paragraphs(text), expected);
            // bounded(n) gives 0 to n - 1, so keep lies between 1 and the number of paragraphs and
            // the start passed to mid() is never negative. The length limit is the whole text, so
            // no line is cut.
            const qsizetype keep = 1 + random.bounded(int(expected.size()));
            QCOMPARE(tessavo::last_log_paragraphs(text, keep, text.size()),
                expected.mid(expected.size() - keep));

            // Unlike the paragraph functions, the tail skips blank lines and trims the others, so
            // its expected list is built separately.
            QStringList tail_expected;
            for (const QString &line : expected) {
                if (!line.trimmed().isEmpty())
                    tail_expected << line.trimmed();
            }
            tessavo::LogTail tail(4, text.size());
            tail.feed(text);
            // With fewer than four lines the start would be negative; max() makes it 0 and the
            // whole list is expected.
            QCOMPARE(
                tail.lines(), tail_expected.mid(std::max<qsizetype>(0, tail_expected.size() - 4)));
        }
    }

    void tail_lines_bounded()
    {
        // Output without line breaks, in 64 KiB reads: the partial line and
        // the lines made from it stay short.
        tessavo::LogTail tail(3, 20);
        const QString flood(65536, u'z');
        // Sixteen reads make one line of 1,048,576 characters.
        for (int i = 0; i < 16; ++i)
            tail.feed(flood);
        QStringList lines = tail.lines();
        // A line that has not ended yet is reported as well.
        QCOMPARE(lines.size(), 1);
        // The expected text is made from a single read, so the shortened line must not depend on
        // how much more of it followed.
        QCOMPARE(lines[0], tessavo::cap_log_line(flood, 20));

        // The leading LF ends the flooded line, so the flood becomes the first of the three lines
        // expected below.
        tail.feed(u"\nshort line\r"_s);
        tail.feed(QString(QString(30, u'y') + u"\n"_s));
        lines = tail.lines();
        QCOMPARE(lines,
            QStringList({tessavo::cap_log_line(flood, 20), u"short line"_s,
                tessavo::cap_log_line(QString(30, u'y'), 20)}));
    }

    void tail_keeps_last_lines()
    {
        tessavo::LogTail tail(3);
        tail.feed(u"one\ntwo\n\nframe= 1\rframe= 2\r"_s);
        // The blank line is skipped and "bad inp" waits for the next feed. Five lines come out in
        // all, and with a limit of three "one" and "two" are dropped.
        tail.feed(u"  \nbad inp"_s);
        tail.feed(u"ut: Invalid data"_s);
        QCOMPARE(tail.lines(),
            QStringList({u"frame= 1"_s, u"frame= 2"_s, u"bad input: Invalid data"_s}));
    }

    void ffmpeg_time_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<double>("seconds"); // negative zero marks "nothing"
        QTest::newRow("fraction") << u"00:01:02.50"_s << 62.5;
        // Hours may have more than two digits: 100 * 3600 is 360000.
        QTest::newRow("long hours") << u"100:00:00.00"_s << 360000.0;
        QTest::newRow("no fraction") << u"00:00:03"_s << 3.0;
        // The sign applies to the whole time, even though the hours are zero.
        QTest::newRow("negative at start") << u"-00:00:00.02"_s << -0.02;
        QTest::newRow("not available") << u"N/A"_s << qQNaN();
        QTest::newRow("garbage") << u"00:0a:00"_s << qQNaN();
    }

    void ffmpeg_time()
    {
        QFETCH(QString, text);
        QFETCH(double, seconds);
        const auto parsed = tessavo::parse_ffmpeg_time(text);
        // A NaN row expects no value. It needs qIsNaN() because NaN doesn't compare equal to
        // anything, itself included.
        if (qIsNaN(seconds)) {
            QVERIFY(!parsed);
        } else {
            QVERIFY(parsed);
            QCOMPARE(*parsed, seconds);
        }
    }

    void progress_from_split_output()
    {
        tessavo::FfmpegProgress progress;
        // The cut falls inside the word "Duration", so the reader has to join the two feeds before
        // it can recognise the line.
        progress.feed(u"Input #0, lavfi\n  Dura"_s);
        progress.feed(u"tion: 00:00:10.00, start: 0.000000, bitrate: N/A\n"_s);
        // The duration is known by now, but no position has been read, so there is no percentage
        // yet.
        QCOMPARE(progress.percent(), std::nullopt);
        progress.feed(u"frame=  5 fps=0.0 q=28.0 size=0kB time=00:00:0"_s);
        QCOMPARE(progress.percent(), std::nullopt); // the line is not complete yet
        progress.feed(u"5.00 bitrate=N/A speed=2.5x    \r"_s);
        QCOMPARE(progress.percent(), std::optional<int>(50));
        // 10 - 5 leaves five seconds of media, which at 2.5x take two seconds.
        QCOMPARE(progress.seconds_left(), std::optional<double>(2.0));
        // Another input's duration later does not replace the first.
        progress.feed(u"  Duration: 00:01:00.00, start: 0\nframe=9 time=00:00:12.00 speed=N/A\r"_s);
        QCOMPARE(progress.duration_seconds(), std::optional<double>(10.0));
        // Position 12 of 10 would be 120 percent; the result stops at 100.
        QCOMPARE(progress.percent(), std::optional<int>(100));
        // The speed is N/A and the position is past the end, so no time left is given.
        QCOMPARE(progress.seconds_left(), std::nullopt);
    }

    void progress_without_duration()
    {
        tessavo::FfmpegProgress progress;
        progress.feed(u"  Duration: N/A, bitrate: N/A\nframe=1 time=00:00:00.04 speed=1x\r"_s);
        QCOMPARE(progress.percent(), std::nullopt);
        // The position doesn't depend on the duration and stays available when the percentage
        // isn't.
        QCOMPARE(progress.position_seconds(), std::optional<double>(0.04));
    }

    void negative_duration_refused()
    {
        tessavo::FfmpegProgress progress;
        // A negative length is treated as no length at all. Used as it stands, it would turn
        // position 2 into -20 percent.
        progress.feed(u"  Duration: -00:00:10.00, start: 0\nframe=1 time=00:00:02.00 speed=1x\r"_s);
        QCOMPARE(progress.duration_seconds(), std::nullopt);
        QCOMPARE(progress.percent(), std::nullopt);
        QCOMPARE(progress.seconds_left(), std::nullopt);
    }

    void time_left_text()
    {
        QCOMPARE(tessavo::format_time_left(2.4), u"0:02"_s);
        QCOMPARE(tessavo::format_time_left(125), u"2:05"_s);
        // 3725 is 3600 + 2 * 60 + 5. Minutes get a leading zero once hours are shown, but not in
        // "2:05".
        QCOMPARE(tessavo::format_time_left(3725), u"1:02:05"_s);
    }

    void summary()
    {
        using tessavo::FileOutcome;
        const FileOutcome ok {u"/in/a.mp4"_s, FileOutcome::Result::Succeeded, {}, {}};
        // When every file succeeded, the notice is one fixed sentence with no counts or paths.
        QCOMPARE(tessavo::batch_summary({ok, ok}), u"所有文件执行已完成！"_s);

        const FileOutcome failed {u"/in/b.mp4"_s, FileOutcome::Result::Failed, u"ffmpeg 退出码 1"_s,
            {u"b.mp4: Invalid data found when processing input"_s}};
        const FileOutcome stopped {
            u"/in/c.mp4"_s, FileOutcome::Result::Stopped, u"已被用户终止"_s, {}};
        const QString text = tessavo::batch_summary({ok, failed, stopped});
        // A stopped file counts as unfinished together with the failed one: three files, one done,
        // two not.
        QVERIFY2(text.startsWith(u"共 3 个文件，1 个成功，2 个未完成："_s), qPrintable(text));
        // The path and the reason each take a line, and the kept ffmpeg messages follow, indented
        // by four blanks.
        QVERIFY(text.contains(u"/in/b.mp4\nffmpeg 退出码 1\n    b.mp4: Invalid data"_s));
        QVERIFY(text.contains(u"/in/c.mp4\n已被用户终止"_s));
        QVERIFY(!text.contains(u"/in/a.mp4"_s));
    }
};

// Runs the tests with a QCoreApplication, so no display is needed. The .moc file is included below
// because the Q_OBJECT class is defined in this source file.
QTEST_GUILESS_MAIN(TestConversionText)
#include "tst_conversion_text.moc"
