/*
 * Checks the calculations behind compressing a video to a given size, without running ffmpeg or
 * touching a file. The functions under test form a chain: typed text becomes a byte count, the
 * byte count and the media's properties become a plan of bitrates and frame size, and the plan
 * becomes ffmpeg arguments or a refusal message, with a lower bitrate worked out when a result is
 * too big. The remaining time of a batch is checked here as well. Each test takes its rows from
 * the slot of the same name ending in _data, and most expected values are exact, so a change of
 * rounding or of a constant shows up as a failed row.
 */
#include "core/conversion/batch_estimate.h"
#include "core/conversion/target_size.h"

#include <QTest>

using namespace Qt::Literals::StringLiterals;
using tessavo::FrameSize;
using tessavo::MediaInfo;
using tessavo::TargetPlan;

// The macro specialises a Qt template in the global namespace, so it has to stay outside the
// anonymous namespace below.
Q_DECLARE_METATYPE(FrameSize)
Q_DECLARE_METATYPE(TargetPlan::Status)

namespace {

// Builds the description of a file with its video in stream 0 and, if asked for, 48 kHz audio in
// stream 1. Without audio the audio fields keep their defaults, which the rows below count on to
// mean that there is no audio stream.
MediaInfo video(double duration, int width, int height, double rate, bool audio = true)
{
    MediaInfo info;
    info.duration = duration;
    info.video_stream = 0;
    info.width = width;
    info.height = height;
    info.frame_rate = rate;
    if (audio) {
        info.audio_stream = 1;
        info.audio_sample_rate = 48000;
    }
    return info;
}

// A braced list cannot be an operand of <<, so the rows wrap theirs in this call.
QList<FrameSize> sizes(std::initializer_list<FrameSize> list)
{
    return QList<FrameSize>(list);
}

} // namespace

// The size budget's arithmetic: the field's text, the frame-size ladder,
// the container overhead against measured files, the plan with its floor
// and the smallest size it asks for, the retry, and the passes' words.
class TestTargetSize : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test finds a test's rows by name: the slot with _data added runs first and fills the
    // table, then the test runs once for each row. Renaming one of a pair without the other breaks
    // the link.
    void target_field_data();
    void target_field();
    void resolution_ladder_data();
    void resolution_ladder();
    void requested_size_data();
    void requested_size();
    void overhead_covers_measured_files_data();
    void overhead_covers_measured_files();
    void plan_data();
    void plan();
    void too_small_names_a_size_that_fits_data();
    void too_small_names_a_size_that_fits();
    void retry_data();
    void retry();
    void pass_arguments_data();
    void pass_arguments();
    void batch_time_left_data();
    void batch_time_left();
};

void TestTargetSize::target_field_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<qint64>("bytes"); // -1: refused
    QTest::addColumn<QString>("mib");

    // MB means 1000000 bytes here and MiB 1048576. So 24.5 MB is 24500000 bytes, and 24500000 /
    // 1048576 = 23.365 is shown as 23.37.
    QTest::newRow("decimal MB") << u"24.5"_s << qint64(24500000) << u"≈ 23.37 MiB"_s;
    QTest::newRow("blanks around") << u" 8 "_s << qint64(8000000) << u"≈ 7.63 MiB"_s;
    QTest::newRow("leading point") << u".5"_s << qint64(500000) << u"≈ 0.48 MiB"_s;
    QTest::newRow("trailing point") << u"10."_s << qint64(10000000) << u"≈ 9.54 MiB"_s;
    QTest::newRow("one MiB in MB") << u"1.048576"_s << qint64(1048576) << u"≈ 1.00 MiB"_s;
    QTest::newRow("zero") << u"0"_s << qint64(-1) << QString();
    QTest::newRow("zero with decimals") << u"0.000"_s << qint64(-1) << QString();
    // 0.0000001 MB is a tenth of a byte. It is above zero as typed but rounds to 0 bytes, so the
    // test for zero has to come after the rounding as well.
    QTest::newRow("rounds to no byte") << u"0.0000001"_s << qint64(-1) << QString();
    QTest::newRow("empty") << QString() << qint64(-1) << QString();
    QTest::newRow("negative") << u"-3"_s << qint64(-1) << QString();
    QTest::newRow("comma") << u"1,5"_s << qint64(-1) << QString();
    QTest::newRow("exponent") << u"1e3"_s << qint64(-1) << QString();
    QTest::newRow("words") << u"abc"_s << qint64(-1) << QString();
    QTest::newRow("unit typed") << u"25MB"_s << qint64(-1) << QString();
    QTest::newRow("absurdly large") << u"99999999"_s << qint64(-1) << QString();
}

void TestTargetSize::target_field()
{
    QFETCH(QString, text);
    QFETCH(qint64, bytes);
    QFETCH(QString, mib);
    const std::optional<qint64> parsed = tessavo::parse_target_mb(text);
    // No parsed value is ever -1, so that number can stand for a refusal and one comparison covers
    // both cases.
    QCOMPARE(parsed.value_or(-1), bytes);
    if (parsed)
        QCOMPARE(tessavo::mib_text(*parsed), mib);
}

void TestTargetSize::resolution_ladder_data()
{
    QTest::addColumn<FrameSize>("start");
    QTest::addColumn<QList<FrameSize>>("ladder");

    // The steps go by the shorter side, 720 and then 480, whichever way the picture is turned. The
    // longer side follows the aspect and goes to the nearest even number: 1920 * 480 / 1080 =
    // 853.3 becomes 854.
    QTest::newRow("1080p") << FrameSize {1920, 1080}
                           << sizes({{1920, 1080}, {1280, 720}, {854, 480}});
    QTest::newRow("portrait phone video")
        << FrameSize {1080, 1920} << sizes({{1080, 1920}, {720, 1280}, {480, 854}});
    QTest::newRow("4:3") << FrameSize {1440, 1080} << sizes({{1440, 1080}, {960, 720}, {640, 480}});
    QTest::newRow("720p") << FrameSize {1280, 720} << sizes({{1280, 720}, {854, 480}});
    // A start whose shorter side is 480 or less is its own single step; the ladder never enlarges.
    QTest::newRow("480p has nothing below") << FrameSize {854, 480} << sizes({{854, 480}});
    QTest::newRow("small") << FrameSize {320, 240} << sizes({{320, 240}});
    // The first step is the start itself, odd sides included; the steps below it are made even.
    // 1917 * 720 / 1079 = 1279.2 gives 1280, and 1917 * 480 / 1079 = 852.8 gives 852.
    QTest::newRow("odd sides become even")
        << FrameSize {1917, 1079} << sizes({{1917, 1079}, {1280, 720}, {852, 480}});
    QTest::newRow("ultra-wide") << FrameSize {2560, 1080}
                                << sizes({{2560, 1080}, {1706, 720}, {1138, 480}});
}

void TestTargetSize::resolution_ladder()
{
    QFETCH(FrameSize, start);
    QFETCH(QList<FrameSize>, ladder);
    QCOMPARE(tessavo::resolution_ladder(start), ladder);
}

void TestTargetSize::requested_size_data()
{
    QTest::addColumn<QString>("width");
    QTest::addColumn<QString>("height");
    QTest::addColumn<FrameSize>("size");

    QTest::newRow("fields empty keep the source")
        << QString() << QString() << FrameSize {1920, 1080};
    QTest::newRow("width only keeps the aspect") << u"1280"_s << QString() << FrameSize {1280, 720};
    QTest::newRow("height only keeps the aspect") << QString() << u"480"_s << FrameSize {854, 480};
    // With both fields filled the size is taken as typed, even though 640x640 changes the aspect
    // of a 16:9 source.
    QTest::newRow("both given") << u"640"_s << u"640"_s << FrameSize {640, 640};
    // The height comes from the 641 that was typed, not from the rounded 642: 641 * 1080 / 1920 =
    // 360.6 gives 360, whereas 642 would give 361.1 and so 362.
    QTest::newRow("odd width rounded to even") << u"641"_s << QString() << FrameSize {642, 360};
    QTest::newRow("zero counts as empty") << u"0"_s << u" "_s << FrameSize {1920, 1080};
}

void TestTargetSize::requested_size()
{
    QFETCH(QString, width);
    QFETCH(QString, height);
    QFETCH(FrameSize, size);
    QCOMPARE(tessavo::requested_size({1920, 1080}, width, height), size);
}

void TestTargetSize::overhead_covers_measured_files_data()
{
    QTest::addColumn<QString>("format");
    QTest::addColumn<double>("duration");
    QTest::addColumn<double>("rate");
    QTest::addColumn<qint64>("measured"); // file size minus the streams' packets

    // x264 and AAC at 48 kHz written by ffmpeg 5.1; see the benchmark notes.
    QTest::newRow("MP4 5 s 30 fps") << u"MP4"_s << 5.0 << 30.0 << qint64(8651);
    QTest::newRow("MP4 60 s 30 fps") << u"MP4"_s << 60.0 << 30.0 << qint64(88807);
    // The lower-case name checks that the format is matched without regard to case.
    QTest::newRow("MP4 60 s 60 fps") << u"mp4"_s << 60.0 << 60.0 << qint64(119719);
    QTest::newRow("MOV 60 s 60 fps") << u"MOV"_s << 60.0 << 60.0 << qint64(119770);
    QTest::newRow("MKV 5 s 30 fps") << u"MKV"_s << 5.0 << 30.0 << qint64(3473);
    QTest::newRow("MKV 60 s 60 fps") << u"MKV"_s << 60.0 << 60.0 << qint64(46185);
    QTest::newRow("AVI 5 s 30 fps") << u"AVI"_s << 5.0 << 30.0 << qint64(19528);
    QTest::newRow("AVI 60 s 60 fps") << u"AVI"_s << 60.0 << 60.0 << qint64(167148);
}

void TestTargetSize::overhead_covers_measured_files()
{
    QFETCH(QString, format);
    QFETCH(double, duration);
    QFETCH(double, rate);
    QFETCH(qint64, measured);
    // A model that is too low would let a finished file exceed its target, and one that is too
    // high wastes bitrate, so it is held from both sides.
    const qint64 model = tessavo::container_overhead_bytes(format, duration, rate, 48000);
    // Never short of what the muxer wrote, and not wasteful either.
    QVERIFY2(model >= measured, qPrintable(QString::number(model)));
    // The fixed 2048 bytes give short files some room, where a share alone would be tight. For the
    // first row the limit is 8651 * 13 / 10 + 2048 = 13294 bytes, and the formula given with the
    // plan rows yields about 9670.
    QVERIFY2(model <= measured * 13 / 10 + 2048, qPrintable(QString::number(model)));
}

void TestTargetSize::plan_data()
{
    QTest::addColumn<MediaInfo>("info");
    QTest::addColumn<double>("target_mb");
    QTest::addColumn<QString>("codec");
    QTest::addColumn<TargetPlan::Status>("status");
    QTest::addColumn<int>("video_kbps");
    QTest::addColumn<int>("audio_kbps");
    QTest::addColumn<FrameSize>("size");

    using S = TargetPlan::Status;
    // 60 s of 1080p30 with 48 kHz audio into MP4: the overhead is
    // 2048 + 18 * 1800 + 21 * 2812.5 = 93511 bytes, 2 % is kept back, and
    // the rest over 60 s is (25e6 * 0.98 - 93511) * 8 / 60 = 3254 kb/s.
    QTest::newRow("chat-app limit, full audio") << video(60, 1920, 1080, 30) << 25.0 << u"libx264"_s
                                                << S::Ok << 3126 << 128 << FrameSize {1920, 1080};
    // Without audio packets the overhead falls to 2048 + 18 * 1800 = 34448 bytes. That is why the
    // video gets 3262 kb/s here and not merely the 3254 of the row above.
    QTest::newRow("no audio stream: all of it is video")
        << video(60, 1920, 1080, 30, false) << 25.0 << u"libx264"_s << S::Ok << 3262 << 0
        << FrameSize {1920, 1080};
    // (5e6 * 0.98 - 93511) * 8 / 60 = 640.9 kb/s, 128 of it for the audio.
    QTest::newRow("small budget: audio lowered, 1080p too thin, 720p kept") << video(
        60, 1920, 1080, 30) << 5.0 << u"libx264"_s << S::Ok << 512 << 128 << FrameSize {1280, 720};
    // 3 MB leaves 379 kb/s, and a fifth of that, rounded down, is 75 for the audio. The other 304
    // are 0.011 bits per pixel at 720p30, too thin for x264, but 0.025 at 854x480.
    QTest::newRow("audio share: a fifth of the total")
        << video(60, 1920, 1080, 30) << 3.0 << u"libx264"_s << S::Ok << 304 << 75
        << FrameSize {854, 480};
    // 928 kb/s in all: 800 of video is 0.0129 bits per pixel at 1080p30,
    // above the x265 floor and below the x264 one.
    QTest::newRow("x264 at 7.2 MB: 1080p too thin")
        << video(60, 1920, 1080, 30) << 7.2 << u"libx264"_s << S::Ok << 800 << 128
        << FrameSize {1280, 720};
    QTest::newRow("x265 at 7.2 MB: 1080p kept") << video(60, 1920, 1080, 30) << 7.2 << u"libx265"_s
                                                << S::Ok << 800 << 128 << FrameSize {1920, 1080};
    // 118 kb/s are left in all. A fifth would be 23, but the audio does not go below 32, so the
    // video gets 86. That is too thin even on the lowest step, and the plan still reports the
    // figures it reached.
    QTest::newRow("below even 480p") << video(60, 1920, 1080, 30) << 1.0 << u"libx264"_s
                                     << S::TooSmall << 86 << 32 << FrameSize {854, 480};
    // Initialiser order is duration, video stream, width, height, frame rate, audio stream, sample
    // rate; a stream number of -1 means there is none. A file with sound but no picture is
    // NoVideo, whatever its duration.
    QTest::newRow("audio only") << MediaInfo {60.0, -1, 0, 0, 0, 1, 44100} << 5.0 << u"libx264"_s
                                << S::NoVideo << 0 << 0 << FrameSize {};
    QTest::newRow("duration unknown") << MediaInfo {std::nullopt, 0, 640, 360, 25, -1, 0} << 5.0
                                      << u"libx264"_s << S::NoDuration << 0 << 0 << FrameSize {};
    QTest::newRow("empty file: no stream, no time")
        << MediaInfo {0.0, -1, 0, 0, 0, -1, 0} << 5.0 << u"libx264"_s << S::ZeroLength << 0 << 0
        << FrameSize {};
    // With no stream at all an unknown duration counts as zero length. NoDuration is for a file
    // that does have a video stream, as in the row before last.
    QTest::newRow("empty file: no stream, duration not told")
        << MediaInfo {std::nullopt, -1, 0, 0, 0, -1, 0} << 5.0 << u"libx264"_s << S::ZeroLength << 0
        << 0 << FrameSize {};
    QTest::newRow("zero length") << video(0, 640, 360, 25) << 5.0 << u"libx264"_s << S::ZeroLength
                                 << 0 << 0 << FrameSize {};
}

void TestTargetSize::plan()
{
    QFETCH(MediaInfo, info);
    QFETCH(double, target_mb);
    QFETCH(QString, codec);
    QFETCH(TargetPlan::Status, status);
    QFETCH(int, video_kbps);
    QFETCH(int, audio_kbps);
    QFETCH(FrameSize, size);
    const TargetPlan plan = tessavo::plan_target_size(
        info, {info.width, info.height}, qint64(target_mb * 1e6), codec, u"MP4"_s);
    QCOMPARE(plan.status, status);
    // For the other statuses the rates and the size mean nothing, so the zeros in those rows are
    // never compared. What counts there is that the user gets a message.
    if (status != TargetPlan::Status::Ok && status != TargetPlan::Status::TooSmall) {
        QVERIFY(!tessavo::refusal_message(plan).isEmpty());
        return;
    }
    QCOMPARE(plan.video_kbps, video_kbps);
    QCOMPARE(plan.audio_kbps, audio_kbps);
    QCOMPARE(plan.size, size);
    // The first step of the ladder is the requested size, here the source's own, so lowered must
    // be true exactly when a smaller step was chosen.
    QCOMPARE(plan.lowered, (size != FrameSize {info.width, info.height}));
    if (status == TargetPlan::Status::Ok) {
        // What the streams and the container take stays inside the target
        // less the rate-control margin.
        const double bytes = (plan.video_kbps + plan.audio_kbps) * 1000.0 / 8 * *info.duration
            + double(plan.overhead_bytes);
        // Rounding the rates down to whole kb/s keeps the sum inside. For the 25 MB row, 3254 kb/s
        // over 60 s are 24405000 bytes, and with 93511 of overhead that makes 24498511 of the
        // 24500000 allowed.
        QVERIFY(bytes <= target_mb * 1e6 * (1 - tessavo::rate_control_margin));
    }
}

void TestTargetSize::too_small_names_a_size_that_fits_data()
{
    QTest::addColumn<MediaInfo>("info");
    QTest::addColumn<QString>("codec");
    QTest::addColumn<QString>("format");

    QTest::newRow("1080p30 with audio, MP4")
        << video(60, 1920, 1080, 30) << u"libx264"_s << u"MP4"_s;
    // These rows vary duration, codec, container and audio, because the minimum has to undo the
    // plan's arithmetic for each of them, its rounding included.
    QTest::newRow("720p60 without audio, MKV")
        << video(600, 1280, 720, 60, false) << u"libx264"_s << u"MKV"_s;
    QTest::newRow("short 360p clip, x265, AVI")
        << video(3.5, 640, 360, 25) << u"libx265"_s << u"AVI"_s;
}

void TestTargetSize::too_small_names_a_size_that_fits()
{
    QFETCH(MediaInfo, info);
    QFETCH(QString, codec);
    QFETCH(QString, format);
    const FrameSize start {info.width, info.height};
    // 1000 bytes cannot hold any of these videos, so the plan is sure to be refused and to carry
    // minimum_bytes.
    const TargetPlan refused = tessavo::plan_target_size(info, start, 1000, codec, format);
    QCOMPARE(refused.status, TargetPlan::Status::TooSmall);
    const qint64 minimum = refused.minimum_bytes;
    // The minimum is exact to the byte: that size passes and one byte less is refused. An estimate
    // on either side would fail one of the two checks.
    QVERIFY(tessavo::plan_target_size(info, start, minimum, codec, format).ok());
    QCOMPARE(tessavo::plan_target_size(info, start, minimum - 1, codec, format).status,
        TargetPlan::Status::TooSmall);

    // The figure the user reads is enough when typed back in.
    const QString message = tessavo::refusal_message(refused);
    QVERIFY2(message.startsWith(u"目标大小过小：此视频至少需要约 "_s), qPrintable(message));
    QVERIFY(message.endsWith(u" MB"_s));
    // The message has one space before the figure and one before MB, so the figure is field 1 when
    // it is split at spaces. A change in the wording's spaces breaks this.
    const QString figure = message.section(u' ', 1, 1);
    const std::optional<qint64> typed = tessavo::parse_target_mb(figure);
    QVERIFY2(typed, qPrintable(figure));
    // The shown figure is rounded up by less than 0.1 MB. Rounding down would name a size that is
    // refused again as soon as the user types it.
    QVERIFY(*typed >= minimum && *typed < minimum + 100000);
    QVERIFY(tessavo::plan_target_size(info, start, *typed, codec, format).ok());
}

void TestTargetSize::retry_data()
{
    // The new rate is the lower of two guesses: one scales the old rate by target / actual and
    // takes off 1 %, the other removes the bitrate that the excess plus 1 % of the target stands
    // for. The second matters when part of the file does not shrink with the video rate.
    QTest::addColumn<qint64>("actual");
    QTest::addColumn<int>("retries_done");
    QTest::addColumn<int>("lowered"); // -1: no retry

    // 10 MB target over 60 s at 1200 kb/s of video.
    QTest::newRow("fits: no retry") << qint64(9900000) << 0 << -1;
    QTest::newRow("exactly the target fits") << qint64(10000000) << 0 << -1;
    // By share: 1200 * 10 / 10.3 * 0.99 = 1153; by amount: 1200 - ceil(0.4 MB * 8 / 60) = 1146.
    QTest::newRow("3 % over") << qint64(10300000) << 0 << 1146;
    // By share: 1200 / 1.5 * 0.99 = 792; by amount: 1200 - 680 = 520.
    QTest::newRow("far over") << qint64(15000000) << 1 << 520;
    // One byte over still costs the full margin: 100001 bytes * 8 / 60 s is 13.3 kb/s, rounded up
    // to 14, so 1200 becomes 1186.
    QTest::newRow("one byte over still retries") << qint64(10000001) << 0 << 1186;
    QTest::newRow("no retry left") << qint64(10300000) << 2 << -1;
    // 90 MB over 60 s is about 12000 kb/s, far more than the 1200 there are to take from, so no
    // usable rate is left and a retry would be pointless.
    QTest::newRow("nothing left to lower") << qint64(100000000) << 0 << -1;
}

void TestTargetSize::retry()
{
    QFETCH(qint64, actual);
    QFETCH(int, retries_done);
    QFETCH(int, lowered);
    const std::optional<int> next
        = tessavo::retry_video_kbps(10000000, actual, 1200, 60.0, retries_done);
    QCOMPARE(next.value_or(-1), lowered);
}

void TestTargetSize::pass_arguments_data()
{
    QTest::addColumn<QString>("codec");
    QTest::addColumn<int>("pass");
    QTest::addColumn<bool>("lowered");
    QTest::addColumn<bool>("audio");
    QTest::addColumn<QString>("words");

    // Pass 1 only gathers statistics, so it maps the video alone and drops the sound with -an even
    // when the file has audio.
    QTest::newRow("x264 pass 1") << u"libx264"_s << 1 << false << true
                                 << u"-map 0:1 -c:v libx264 -b:v 900k -pass 1 -passlogfile "
                                    "tessavo-pass -an"_s;
    QTest::newRow("x264 pass 2") << u"libx264"_s << 2 << false << true
                                 << u"-map 0:1 -map 0:2 -c:v libx264 -b:v 900k -pass 2 "
                                    "-passlogfile tessavo-pass -c:a aac -b:a 96k"_s;
    // x265 takes its pass and its statistics file through -x265-params instead of -pass and
    // -passlogfile. The scale filter is in both passes, since the statistics of one frame size do
    // not suit another. The log names are relative, so they end up in ffmpeg's working directory.
    QTest::newRow("x265 pass 1, scaled")
        << u"libx265"_s << 1 << true << true
        << u"-map 0:1 -c:v libx265 -b:v 900k -vf scale=1280:720 -x265-params "
           "pass=1:stats=tessavo-pass.log -an"_s;
    QTest::newRow("x265 pass 2, scaled")
        << u"libx265"_s << 2 << true << true
        << u"-map 0:1 -map 0:2 -c:v libx265 -b:v 900k -vf scale=1280:720 -x265-params "
           "pass=2:stats=tessavo-pass.log -c:a aac -b:a 96k"_s;
    QTest::newRow("x264 pass 2 without audio")
        << u"libx264"_s << 2 << false << false
        << u"-map 0:1 -c:v libx264 -b:v 900k -pass 2 -passlogfile tessavo-pass -an"_s;
}

void TestTargetSize::pass_arguments()
{
    QFETCH(QString, codec);
    QFETCH(int, pass);
    QFETCH(bool, lowered);
    QFETCH(bool, audio);
    QFETCH(QString, words);
    // A cover picture first: the video is stream 1, the audio stream 2.
    MediaInfo info = video(30, 1920, 1080, 30, audio);
    // Numbers other than 0 and 1 show that the -map arguments use the streams named in info and
    // not fixed positions.
    info.video_stream = 1;
    info.audio_stream = audio ? 2 : -1;
    TargetPlan plan;
    plan.video_kbps = 900;
    plan.audio_kbps = audio ? 96 : 0;
    // plan.lowered is left at its default, so the scale filter has to follow from plan.size
    // differing from the source's size.
    plan.size = lowered ? FrameSize {1280, 720} : FrameSize {1920, 1080};
    QCOMPARE(tessavo::pass_arguments(info, plan, codec, pass).join(u' '), words);
}

void TestTargetSize::batch_time_left_data()
{
    QTest::addColumn<QList<double>>("durations"); // 0: not measured
    QTest::addColumn<int>("index");
    QTest::addColumn<double>("fraction");
    QTest::addColumn<double>("elapsed");
    QTest::addColumn<QString>("status");

    // Half of 10 s of media took 20 s: 5 + 30 s of media left take 140 s.
    QTest::newRow("pace from the batch's durations")
        << QList<double> {10, 30} << 0 << 0.5 << 20.0 << u"第 1/2 个文件，剩余约 2:20"_s;
    // 10 + 30 done of 40 + 20 (the unmeasured one weighs the mean).
    QTest::newRow("unmeasured file weighs the mean")
        << QList<double> {10, 30, 0} << 2 << 0.0 << 40.0 << u"第 3/3 个文件，剩余约 0:20"_s;
    // With no duration known each file weighs the same: one of four took 60 s, so the other three
    // need 180.
    QTest::newRow("nothing measured: files count alike")
        << QList<double> {0, 0, 0, 0} << 1 << 0.0 << 60.0 << u"第 2/4 个文件，剩余约 3:00"_s;
    // 0.1 s of 200 s of media is done, a share too small to give a steady pace, so the text says
    // it is still estimating.
    QTest::newRow("too early to tell")
        << QList<double> {100, 100} << 0 << 0.001 << 3.0 << u"第 1/2 个文件，正在估算剩余时间…"_s;
    // 300 s of media took 600 s, so the 3300 s left take 6600 s, which is 1:50:00; below an hour
    // the hours are left out.
    QTest::newRow("an hour and more")
        << QList<double> {600, 3000} << 0 << 0.5 << 600.0 << u"第 1/2 个文件，剩余约 1:50:00"_s;
}

void TestTargetSize::batch_time_left()
{
    QFETCH(QList<double>, durations);
    QFETCH(int, index);
    QFETCH(double, fraction);
    QFETCH(double, elapsed);
    QFETCH(QString, status);
    tessavo::BatchEstimate estimate;
    estimate.start(int(durations.size()));
    for (int i = 0; i < durations.size(); ++i)
        estimate.set_duration(i, durations[i]);
    // The index counts from 0 and the text from 1. Files before the index count as finished, so
    // the durations are set first and no progress is reported for the earlier ones.
    estimate.set_progress(index, fraction);
    QCOMPARE(estimate.status_text(elapsed), status);
}

QTEST_GUILESS_MAIN(TestTargetSize)
#include "tst_target_size.moc"
