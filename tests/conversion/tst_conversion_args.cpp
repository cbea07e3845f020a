/*
 * Compares the exact ffmpeg words, in order, that build_conversion_args returns for a kind, a
 * format and the compression controls. Video, audio and image kinds read a settings file under
 * config/, while the compression kind uses only the controls passed in. Bad values give a status
 * other than Ok and no words at all. The tests share one scratch working directory, and init
 * empties config/ before every row so that no settings carry over. The volume syntax is also
 * tested directly through is_volume_number.
 */
#include "core/conversion/conversion_args.h"
#include "core/conversion/conversion_kind.h"

#include "test_files.h"

#include <QDir>
#include <QTest>

#include <memory>

using namespace Qt::Literals::StringLiterals;
using tessavo::CompressionControls;
using tessavo::ConversionArgs;
using tessavo::ConversionKind;

// QTest stores column values by meta type, so the struct and the pointer are declared for use with
// addColumn and QFETCH.
Q_DECLARE_METATYPE(tessavo::CompressionControls)
Q_DECLARE_METATYPE(const tessavo::ConversionKind *)

// The ffmpeg words each kind gives for one file, read from the settings
// files of a scratch working directory or from the compression controls.
class TestConversionArgs : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<ScratchWorkingDir> work;

private slots:
    void initTestCase()
    {
        // The settings paths are relative, so the directory has to be entered before any test. If
        // that fails here, QTest runs none of the tests, and init never removes a config folder
        // somewhere else.
        work = std::make_unique<ScratchWorkingDir>();
        QVERIFY(work->entered());
    }

    void cleanupTestCase() { work.reset(); }

    void init()
    {
        // Removing a folder that does not exist is fine, which is the case on the first run; the
        // mkdir after it would fail on one that is still there.
        QDir(QStringLiteral("config")).removeRecursively();
        QVERIFY(QDir().mkdir(QStringLiteral("config")));
    }

    void settings_pages_data()
    {
        QTest::addColumn<const ConversionKind *>("kind");
        QTest::addColumn<QString>("format");
        QTest::addColumn<QByteArray>("settings"); // null: no settings file
        QTest::addColumn<int>("status");
        QTest::addColumn<QStringList>("words");

        // Statuses travel as int, so the enum needs no meta type of its own.
        const int ok = int(ConversionArgs::Status::Ok);
        const int refused = int(ConversionArgs::Status::InvalidVolume);
        const int bad_size = int(ConversionArgs::Status::InvalidSize);
        const int unreadable = int(ConversionArgs::Status::SettingsUnreadable);
        const ConversionKind *video = &tessavo::video_kind();
        const ConversionKind *audio = &tessavo::audio_kind();
        const ConversionKind *image = &tessavo::image_kind();
        // Splits at spaces, so "-vf " and the literal joined to it become two words. An expected
        // word that contains a space cannot be written this way.
        auto words = [](const char *text) {
            return QString::fromUtf8(text).split(u' ', Qt::SkipEmptyParts);
        };

        QTest::newRow("video example")
            << video << u"MP4"_s << QByteArray("crf=30\n视频编码=libx265\n音量=1.5\n宽度=640\n")
            << ok
            << words("-crf 30 -c:v libx265 -filter:a volume=1.5 -vf "
                     "scale=640:-1");
        // The file lists height, encoder, frame rate, crf; the words come out as crf, frame rate,
        // encoder, scale.
        QTest::newRow("video keys in fixed order, not file order")
            << video << u"MKV"_s
            << QByteArray("高度=480\n视频编码=libx264\n视频帧数(fps)=24\ncrf=20\n") << ok
            << words("-crf 20 -r 24 -c:v libx264 -vf scale=-1:480");
        // A missing file means no settings were chosen, not an error.
        QTest::newRow("video missing file")
            << video << u"MP4"_s << QByteArray() << ok << QStringList();
        // The volume "abc" would refuse any other video format; for GIF it is not even checked.
        QTest::newRow("video GIF ignores every setting")
            << video << u"GIF"_s << QByteArray("crf=30\n宽度=320\n音量=abc\n") << ok
            << QStringList();
        QTest::newRow("video gif in lower case")
            << video << u"gif"_s << QByteArray("宽度=320\n") << ok << QStringList();
        // The byte 0xff never occurs in UTF-8, and the same kind of file makes MP4 fail below, so
        // for GIF its state must not matter.
        QTest::newRow("video GIF with unreadable file")
            << video << u"GIF"_s << QByteArray("crf=\xff\n") << ok << QStringList();
        // In ffmpeg's scale filter -1 works out that side from the aspect ratio, so it fills in
        // for whichever side is missing.
        QTest::newRow("video empty width counts as missing")
            << video << u"MP4"_s << QByteArray("宽度=\n高度=360\n") << ok
            << words("-vf scale=-1:360");
        QTest::newRow("video width and height")
            << video << u"AVI"_s << QByteArray("宽度=640\n高度=360\n") << ok
            << words("-vf scale=640:360");
        // The crf is valid, yet no words come back: one bad value refuses the whole set, never
        // just its own part.
        QTest::newRow("video volume 1,5 refused")
            << video << u"MP4"_s << QByteArray("crf=30\n音量=1,5\n") << refused << QStringList();
        QTest::newRow("video volume 1.5x refused")
            << video << u"MP4"_s << QByteArray("音量=1.5x\n") << refused << QStringList();
        // ffmpeg refuses these (or its encoders fail on them) only once running.
        QTest::newRow("video volume inf refused")
            << video << u"MP4"_s << QByteArray("音量=inf\n") << refused << QStringList();
        QTest::newRow("video volume 1_000 refused")
            << video << u"MP4"_s << QByteArray("音量=1_000\n") << refused << QStringList();
        // The text goes to ffmpeg as the user wrote it, ".5" and not "0.5"; the check decides only
        // whether it may pass.
        QTest::newRow("video volume .5")
            << video << u"MP4"_s << QByteArray("音量=.5\n") << ok << words("-filter:a volume=.5");
        QTest::newRow("video volume 1e1")
            << video << u"MP4"_s << QByteArray("音量=1e1\n") << ok << words("-filter:a volume=1e1");
        QTest::newRow("video settings not UTF-8")
            << video << u"MP4"_s << QByteArray("crf=\xff\xfe\n") << unreadable << QStringList();

        // The key is in kbps, so a bare 192 gets the k that ffmpeg needs; without it the rate
        // would be 192 bits per second.
        QTest::newRow("audio every key, bitrate in kbps")
            << audio << u"MP3"_s << QByteArray("音量=2\n比特率(kbps)=192\n采样率(Hz)=44100\n") << ok
            << words("-ar 44100 -b:a 192k -filter:a volume=2");
        // "1,5" would end the volume filter and start another one.
        QTest::newRow("audio volume checked too")
            << audio << u"AAC"_s << QByteArray("音量=1,5\n") << refused << QStringList();
        // Well formed but far too large for a double, so syntax alone is not enough to accept it.
        QTest::newRow("audio volume 1e1000 refused")
            << audio << u"MP3"_s << QByteArray("比特率(kbps)=96\n音量=1e1000\n") << refused
            << QStringList();
        // Adding a second k here would give "96kk", which is no bitrate.
        QTest::newRow("audio bitrate with its unit kept")
            << audio << u"OGG"_s << QByteArray("比特率(kbps)=96k\n") << ok << words("-b:a 96k");
        QTest::newRow("audio missing file")
            << audio << u"WAV"_s << QByteArray() << ok << QStringList();

        // Blanks around the value are trimmed before it is checked and used.
        QTest::newRow("image width only")
            << image << u"PNG"_s << QByteArray("宽度= 100 \n") << ok << words("-vf scale=100:-1");
        // Filter-graph syntax in a size would make ffmpeg open the files it names.
        QTest::newRow("video width with filter syntax refused")
            << video << u"MP4"_s << QByteArray("宽度=64:-1,movie=x.png\n") << bad_size
            << QStringList();
        QTest::newRow("video height beyond 9999 refused")
            << video << u"MKV"_s << QByteArray("高度=10000\n") << bad_size << QStringList();
        // A valid height does not rescue a bad width.
        QTest::newRow("image width not a number refused")
            << image << u"PNG"_s << QByteArray("宽度=abc\n高度=10\n") << bad_size << QStringList();
        // Full-width digits are digits to Unicode-aware checks, but ffmpeg expects ASCII ones.
        QTest::newRow("image height of other digits refused")
            << image << u"PNG"_s << QByteArray("高度=１２\n") << bad_size << QStringList();
        // ffmpeg's scale filter takes 0 as the input's own size, so this is a usable value.
        QTest::newRow("image zero width kept")
            << image << u"PNG"_s << QByteArray("宽度=0\n") << ok << words("-vf scale=0:-1");
        // The volume "1,5" is refused for video and audio, but the image kind does not use that
        // key and so never judges it.
        QTest::newRow("image ignores video keys")
            << image << u"JPG"_s << QByteArray("crf=30\n音量=1,5\n") << ok << QStringList();
        // The photo tool's row, in the same file, is never an ffmpeg word.
        QTest::newRow("image ignores the enhancement engine")
            << image << u"PNG"_s << QByteArray("增强引擎=GPU\n宽度=64\n") << ok
            << words("-vf scale=64:-1");
        // The value looks like an ffmpeg option on purpose: even then it must not slip into the
        // words.
        QTest::newRow("image enhancement engine alone gives nothing")
            << image << u"WEBP"_s << QByteArray("增强引擎=-vf\n") << ok << QStringList();
    }

    void settings_pages()
    {
        QFETCH(const ConversionKind *, kind);
        QFETCH(QString, format);
        QFETCH(QByteArray, settings);
        QFETCH(int, status);
        QFETCH(QStringList, words);

        // Null and empty differ: a null value leaves config/ without the file, while an empty one
        // would write an empty file.
        if (!settings.isNull())
            write_file(kind->settings_path(), settings);
        const ConversionArgs args = tessavo::build_conversion_args(*kind, format, {});
        QCOMPARE(int(args.status), status);
        QCOMPARE(args.words, words);
        // The message starts with the name of the file at fault. The one row that expects this
        // status is a video row, hence the fixed name.
        if (args.status == ConversionArgs::Status::SettingsUnreadable)
            QVERIFY(args.error.startsWith(u"video_settings.ini: "));
    }

    void settings_read_for_each_file()
    {
        const CompressionControls none;
        QCOMPARE(tessavo::build_conversion_args(tessavo::image_kind(), u"PNG"_s, none).words,
            QStringList());
        // Written between two otherwise equal calls: the second must see it, so settings may not
        // be cached from one file of a batch to the next.
        write_file(u"config/image_settings.ini"_s, "高度=48\n");
        QCOMPARE(tessavo::build_conversion_args(tessavo::image_kind(), u"PNG"_s, none).words,
            QStringList({u"-vf"_s, u"scale=-1:48"_s}));
    }

    void compression_page_data()
    {
        QTest::addColumn<CompressionControls>("controls");
        QTest::addColumn<QStringList>("words");

        // The fields are encoder, CRF, width and height, in that order.
        QTest::newRow("defaults") << CompressionControls {u"libx264"_s, u"23"_s, {}, {}}
                                  << QStringList({u"-c:v"_s, u"libx264"_s, u"-crf"_s, u"23"_s});
        QTest::newRow("empty CRF, only a height") << CompressionControls {u"libx265"_s, {}, {},
            u"720"_s} << QStringList({u"-c:v"_s, u"libx265"_s, u"-vf"_s, u"scale=-1:720"_s});
        // A CRF of blanks must drop "-crf" as well, or ffmpeg would be given an option with a
        // blank value.
        QTest::newRow("blank CRF counts as empty") << CompressionControls {u"libx264"_s, u"  "_s,
            u"640"_s, {}} << QStringList({u"-c:v"_s, u"libx264"_s, u"-vf"_s, u"scale=640:-1"_s});
        QTest::newRow("width and height trimmed")
            << CompressionControls {u"libx264"_s, u"30"_s, u" 64 "_s, u"48 "_s}
            << QStringList(
                   {u"-c:v"_s, u"libx264"_s, u"-crf"_s, u"30"_s, u"-vf"_s, u"scale=64:48"_s});
    }

    void compression_page_refuses_sizes()
    {
        // The comma would end the scale filter and start a split filter. The encoder and CRF are
        // fine, but no words may come back, and error carries the offending text for the user.
        const ConversionArgs args = tessavo::build_conversion_args(
            tessavo::compression_kind(), u"MP4"_s, {u"libx264"_s, u"23"_s, u"64,split"_s, {}});
        QCOMPARE(args.status, ConversionArgs::Status::InvalidSize);
        QCOMPARE(args.error, u"64,split"_s);
        QVERIFY(args.words.isEmpty());
    }

    void compression_page()
    {
        QFETCH(CompressionControls, controls);
        QFETCH(QStringList, words);
        // Compression never looks at a settings file, even an unreadable one.
        write_file(u"config/video_settings.ini"_s, "音量=\xff\n");
        const ConversionArgs args
            = tessavo::build_conversion_args(tessavo::compression_kind(), u"MP4"_s, controls);
        QVERIFY(args.ok());
        QCOMPARE(args.words, words);
    }

    void volume_number_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("number");

        // The range includes both ends: 100, -100 and 1e2 pass, while 100.001 and 1e3 are refused
        // below.
        const char *accepted[] = {"1.25", "2", ".5", "1.", "1e1", "1E-3", "+1.5e+1", "-0", "0",
            "100", "-100", "1e2", "00012"};
        // The whole text has to be a plain ASCII decimal number. Spaces, a trailing newline,
        // underscores, hex, units and the spellings of infinity and NaN are refused, although some
        // number parsers accept them.
        const char *refused[] = {"1,5", "1.5x", "", ".", "e5", "1e", "1e+", "_1", "1_", "1__0",
            "1_.5", "1._5", "1e_1", " 1", "1 ", "1\n", "++1", "in", "infinit", "nan1", "0x10", "１",
            "inf", "-Infinity", "NaN", "+iNf", "1_000", "1_0.5_5", "1e1_0", "1e1000", "100.001",
            "1e3", "-1e300", "6dB", "1+1"};
        // Each text becomes a row of its own, so a failure names the exact spelling.
        for (const char *text : accepted)
            QTest::addRow("accepts '%s'", text) << QString::fromUtf8(text) << true;
        for (const char *text : refused)
            QTest::addRow("refuses '%s'", text) << QString::fromUtf8(text) << false;
    }

    void volume_number()
    {
        QFETCH(QString, text);
        QFETCH(bool, number);
        QCOMPARE(tessavo::is_volume_number(text), number);
    }
};

QTEST_GUILESS_MAIN(TestConversionArgs)
#include "tst_conversion_args.moc"
