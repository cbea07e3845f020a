/*
 * Checks how ffprobe's JSON becomes a MediaInfo, first with canned answers and then with a real
 * process. The data rows go through parse_probe_output() alone, and each result is flattened into
 * one string for comparison. The last two tests start a MediaProbe and wait in the event loop for
 * its finished signal, which carries an optional MediaInfo and an error text. One of them
 * generates its clip with ffmpeg, while the other hides the system programs so that the start
 * itself fails.
 */
#include "core/conversion/media_probe.h"

#include "conversion_test_support.h"
#include "test_files.h"

#include <QSignalSpy>
#include <QTemporaryDir>

using namespace Qt::Literals::StringLiterals;
using tessavo::MediaInfo;
using tessavo::MediaProbe;

// ffprobe's answer read into what a size budget needs: the stream to
// encode, its shown size and rate, the audio, the duration; and a real
// ffprobe run through the event loop.
class TestMediaProbe : public QObject
{
    Q_OBJECT

private slots:
    void parse_data();
    void parse();
    void real_probe_of_a_turned_phone_clip();
    void missing_ffprobe_is_told_apart();
};

void TestMediaProbe::parse_data()
{
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<bool>("ok");
    // A missing duration reads "none", a missing stream -1, and a missing size or rate 0.
    QTest::addColumn<QString>("read"); // duration video w h fps audio rate

    // Gives each row the column's QByteArray type; a bare literal would be stored as a QString and
    // not match it.
    const auto stream = [](const char *body) { return QByteArray(body); };
    // 30000/1001 is 29.97003, which the test prints with four significant digits as 29.97.
    QTest::newRow("video with audio") << stream(R"({"streams": [
            {"index": 0, "codec_type": "video", "width": 1920, "height": 1080,
             "avg_frame_rate": "30000/1001", "r_frame_rate": "30000/1001",
             "disposition": {"attached_pic": 0}},
            {"index": 1, "codec_type": "audio", "sample_rate": "48000"}],
            "format": {"duration": "61.500000"}})")
                                      << true << u"61.5 0 1920x1080 29.97 1 48000"_s;
    // Stream 1 is a video stream too, but its attached_pic flag rules it out, so stream 2 is
    // taken. The number read is the stream's index in the file, not its place among the video
    // streams. The first audio stream wins, hence 44100 and not 8000.
    QTest::newRow("cover picture first, second audio ignored") << stream(R"({"streams": [
            {"index": 0, "codec_type": "audio", "sample_rate": "44100"},
            {"index": 1, "codec_type": "video", "width": 600, "height": 600,
             "avg_frame_rate": "0/0", "disposition": {"attached_pic": 1}},
            {"index": 2, "codec_type": "video", "width": 1280, "height": 720,
             "avg_frame_rate": "25/1", "disposition": {"attached_pic": 0}},
            {"index": 3, "codec_type": "audio", "sample_rate": "8000"}],
            "format": {"duration": "10.0"}})") << true << u"10 2 1280x720 25 0 44100"_s;
    QTest::newRow("quarter turn swaps the sides")
        << stream(R"({"streams": [{"index": 0, "codec_type": "video", "width": 1920,
            "height": 1080, "avg_frame_rate": "30/1", "side_data_list": [{"rotation": -90}]}],
            "format": {"duration": "5.0"}})")
        << true << u"5 0 1080x1920 30 -1 0"_s;
    QTest::newRow("half turn keeps them")
        << stream(R"({"streams": [{"index": 0, "codec_type": "video", "width": 1920,
            "height": 1080, "avg_frame_rate": "30/1", "side_data_list": [{"rotation": 180}]}],
            "format": {"duration": "5.0"}})")
        << true << u"5 0 1920x1080 30 -1 0"_s;
    // "0/0" holds no usable rate, so r_frame_rate supplies the 24.
    QTest::newRow("no average rate: the base rate") << stream(
        R"({"streams": [{"index": 0, "codec_type": "video", "width": 640,
            "height": 360, "avg_frame_rate": "0/0", "r_frame_rate": "24/1"}],
            "format": {"duration": "3"}})") << true << u"3 0 640x360 24 -1 0"_s;
    // "N/A" is not a number, so the 7.25 of the video stream is used.
    QTest::newRow("container without duration: the stream's") << stream(
        R"({"streams": [{"index": 0, "codec_type": "video", "width": 640,
            "height": 360, "avg_frame_rate": "25/1", "duration": "7.25"}],
            "format": {"duration": "N/A"}})") << true << u"7.25 0 640x360 25 -1 0"_s;
    // An unknown duration is not an error: the parse succeeds, and users of the result have to
    // check the optional.
    QTest::newRow("no duration anywhere")
        << stream(R"({"streams": [{"index": 0, "codec_type": "video", "width": 640,
            "height": 360, "avg_frame_rate": "25/1"}], "format": {}})")
        << true << u"none 0 640x360 25 -1 0"_s;
    QTest::newRow("audio only") << stream(
        R"({"streams": [{"index": 0, "codec_type": "audio", "sample_rate": "44100"}],
            "format": {"duration": "2.0"}})")
                                << true << u"2 -1 0x0 0 0 44100"_s;
    // In the two failing rows the last column is not compared; the test only asks for an error
    // text.
    QTest::newRow("not JSON") << QByteArray("Invalid data found") << false << QString();
    QTest::newRow("empty answer") << QByteArray() << false << QString();
}

void TestMediaProbe::parse()
{
    QFETCH(QByteArray, json);
    QFETCH(bool, ok);
    QFETCH(QString, read);
    QString error;
    const std::optional<MediaInfo> info = tessavo::parse_probe_output(json, &error);
    QCOMPARE(bool(info), ok);
    // Past this block info holds a value, so the dereferences below are valid.
    if (!info) {
        QVERIFY(!error.isEmpty());
        return;
    }
    // Comparing one string instead of seven fields shows the whole result when a row fails.
    const QString seen = u"%1 %2 %3x%4 %5 %6 %7"_s
                             .arg(info->duration ? QString::number(*info->duration) : u"none"_s)
                             .arg(info->video_stream)
                             .arg(info->width)
                             .arg(info->height)
                             .arg(QString::number(info->frame_rate, 'g', 4))
                             .arg(info->audio_stream)
                             .arg(info->audio_sample_rate);
    QCOMPARE(seen, read);
}

void TestMediaProbe::real_probe_of_a_turned_phone_clip()
{
    ScratchWorkingDir work;
    QVERIFY(work.entered());
    // The source is 64x48 at 10 frames per second with a 22050 Hz tone, 1.5 seconds long; the
    // checks at the end rest on these numbers.
    make_media({u"-f"_s, u"lavfi"_s, u"-i"_s, u"testsrc=size=64x48:rate=10:duration=1.5"_s, u"-f"_s,
        u"lavfi"_s, u"-i"_s, u"sine=duration=1.5:sample_rate=22050"_s, u"-c:v"_s, u"mpeg4"_s,
        u"-shortest"_s, work.file_path(u"plain.mp4"_s)});
    // A name that looks like an option must still be read as a file.
    const QString turned = u"-turned 视频.mp4"_s;
    // ffmpeg 7 ignores the rotate tag and turns a clip with an input option
    // that older releases do not know.
    const QStringList copy {u"-c"_s, u"copy"_s, work.file_path(turned)};
    // -display_rotation stands before -i because it applies to the input, while the rotate tag is
    // written to the output and comes after it.
    if (ffmpeg_knows_option(u"-display_rotation"_s))
        make_media(
            QStringList {u"-display_rotation"_s, u"90"_s, u"-i"_s, work.file_path(u"plain.mp4"_s)}
            + copy);
    else
        make_media(QStringList {u"-i"_s, work.file_path(u"plain.mp4"_s), u"-metadata:s:v:0"_s,
                       u"rotate=90"_s}
            + copy);

    MediaProbe probe;
    // Connected before start(), so that even a signal sent at once is counted.
    QSignalSpy finished(&probe, &MediaProbe::finished);
    // The bare name is passed, resolved in the scratch directory; a full path would not begin with
    // the dash this test is about.
    probe.start(turned);
    QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 1, 30000);
    const auto info = finished[0][0].value<std::optional<MediaInfo>>();
    QVERIFY2(info, qPrintable(finished[0][1].toString()));
    // The quarter turn swaps the sides, so 64x48 is reported as 48x64.
    QCOMPARE(info->width, 48);
    QCOMPARE(info->height, 64);
    QCOMPARE(info->frame_rate, 10.0);
    QCOMPARE(info->audio_sample_rate, 22050);
    // Leaves some room, since audio is stored in whole packets and the length may not be exactly
    // 1.5.
    QVERIFY(info->duration && std::abs(*info->duration - 1.5) < 0.1);
    QVERIFY(!probe.failed_to_start());
}

void TestMediaProbe::missing_ffprobe_is_told_apart()
{
    QTemporaryDir dir;
    PathStubs stubs(dir.filePath(u"bin"_s));
    // Has to happen before start(), or an installed ffprobe could be found and run.
    stubs.hide_system_programs();
    MediaProbe probe;
    QSignalSpy finished(&probe, &MediaProbe::finished);
    probe.start(dir.filePath(u"x.mp4"_s));
    QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 1, 10000);
    // The clip does not exist either, so an empty result alone would not tell the two causes
    // apart; failed_to_start() and the message do.
    QVERIFY(!finished[0][0].value<std::optional<MediaInfo>>());
    QVERIFY(probe.failed_to_start());
    QVERIFY(finished[0][1].toString().startsWith(u"无法启动 ffprobe"_s));
}

// A core application is enough, as the probe needs an event loop but no widgets.
QTEST_GUILESS_MAIN(TestMediaProbe)
#include "tst_media_probe.moc"
