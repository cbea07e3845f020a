#include "core/conversion/target_size.h"

#include "core/text/regex_view.h"

#include <QRegularExpression>

#include <algorithm>
#include <cmath>

namespace tessavo {

namespace {

int even(double value)
{
    return std::max(2, 2 * int(std::lround(value / 2.0)));
}

// Beyond this a typed figure is a slip, and its bytes would overflow.
constexpr double max_target_mb = 1e7;

// Where no rate is known: the common one.
constexpr double assumed_frame_rate = 30;

// AAC: one packet per 1024 samples.
constexpr double aac_samples_per_packet = 1024;

// The audio's share of the budget, between these bitrates: enough for
// speech at the bottom, transparent stereo AAC at the top.
constexpr double audio_share = 0.2;
constexpr double audio_min_bps = 32000;
constexpr double audio_max_bps = 128000;

struct Overhead
{
    double fixed;
    double per_video_frame;
    double per_audio_packet;
};

// Measured with ffmpeg 5.1 (file size minus the sum of packet sizes, 5 to
// 60 s, 30 and 60 fps, AAC 32 and 128 kb/s), rounded up.
Overhead overhead_of(const QString &output_format)
{
    const QString format = output_format.toLower();
    if (format == u"mp4" || format == u"mov")
        return {2048, 18, 21};
    if (format == u"mkv")
        return {1024, 8, 8};
    return {10240, 25, 25}; // AVI, and the safe side for anything else
}

// The plan at one target, without looking for the smallest one that fits.
TargetPlan fit(const MediaInfo &info, FrameSize start, qint64 target_bytes, const QString &codec,
    const QString &output_format)
{
    TargetPlan plan;
    const double duration = *info.duration;
    const double frame_rate = info.frame_rate > 0 ? info.frame_rate : assumed_frame_rate;
    plan.overhead_bytes
        = container_overhead_bytes(output_format, duration, frame_rate, info.audio_sample_rate);
    const double usable
        = double(target_bytes) * (1.0 - rate_control_margin) - double(plan.overhead_bytes);
    const double total_bps = std::max(0.0, usable * 8.0 / duration);
    if (info.has_audio()) {
        const double audio_bps = std::clamp(total_bps * audio_share, audio_min_bps, audio_max_bps);
        plan.audio_kbps = int(audio_bps / 1000.0);
    }
    const double video_bps = total_bps - plan.audio_kbps * 1000.0;
    plan.video_kbps = std::max(0, int(video_bps / 1000.0));
    const double floor = bits_per_pixel_floor(codec);
    const QList<FrameSize> ladder = resolution_ladder(start);
    plan.status = TargetPlan::Status::TooSmall;
    plan.size = ladder.last();
    for (const FrameSize &size : ladder) {
        const double pixels_per_second = double(size.width) * size.height * frame_rate;
        if (plan.video_kbps * 1000.0 / pixels_per_second >= floor) {
            plan.status = TargetPlan::Status::Ok;
            plan.size = size;
            break;
        }
    }
    plan.lowered = plan.size != start;
    return plan;
}

} // namespace

std::optional<qint64> parse_target_mb(QStringView text)
{
    static const QRegularExpression number(QStringLiteral("^(?:[0-9]+\\.?[0-9]*|\\.[0-9]+)\\z"));
    const QStringView trimmed = text.trimmed();
    if (!match_view(number, trimmed).hasMatch())
        return std::nullopt;
    bool ok = false;
    const double mb = trimmed.toDouble(&ok);
    if (!ok || !(mb > 0) || mb > max_target_mb)
        return std::nullopt;
    const qint64 bytes = std::llround(mb * double(bytes_per_mb));
    return bytes > 0 ? std::optional(bytes) : std::nullopt;
}

QString mib_text(qint64 bytes)
{
    return QStringLiteral("≈ %1 MiB").arg(double(bytes) / double(bytes_per_mib), 0, 'f', 2);
}

QString mb_text(qint64 bytes)
{
    return QStringLiteral("%1 MB").arg(double(bytes) / double(bytes_per_mb), 0, 'f', 2);
}

QList<FrameSize> resolution_ladder(FrameSize start)
{
    QList<FrameSize> ladder {start};
    const int short_side = std::min(start.width, start.height);
    for (const int step : {720, 480}) {
        if (short_side <= step)
            continue;
        const double scale = double(step) / short_side;
        FrameSize size {even(start.width * scale), even(start.height * scale)};
        // The short side is exactly the step, whatever the rounding did.
        (start.width <= start.height ? size.width : size.height) = step;
        ladder.append(size);
    }
    return ladder;
}

FrameSize requested_size(FrameSize source, const QString &width, const QString &height)
{
    const int w = width.trimmed().toInt();
    const int h = height.trimmed().toInt();
    if (w <= 0 && h <= 0)
        return source;
    if (w > 0 && h > 0)
        return {even(w), even(h)};
    if (source.width <= 0 || source.height <= 0)
        return source;
    if (w > 0)
        return {even(w), even(double(source.height) * w / source.width)};
    return {even(double(source.width) * h / source.height), even(h)};
}

double bits_per_pixel_floor(const QString &codec)
{
    // Where a 480p encode, scaled back up, starts to beat a 720p one of the
    // same size in SSIM against the source: the median over clips of moving
    // detail, a fractal zoom and a still with a moving face (bench/README.md).
    return codec == u"libx265" ? 0.011 : 0.015;
}

qint64 container_overhead_bytes(
    const QString &output_format, double duration, double frame_rate, int audio_sample_rate)
{
    const Overhead o = overhead_of(output_format);
    const double frames = duration * (frame_rate > 0 ? frame_rate : assumed_frame_rate);
    const double audio_packets
        = audio_sample_rate > 0 ? duration * audio_sample_rate / aac_samples_per_packet : 0.0;
    return qint64(
        std::ceil(o.fixed + o.per_video_frame * frames + o.per_audio_packet * audio_packets));
}

TargetPlan plan_target_size(const MediaInfo &info, FrameSize start, qint64 target_bytes,
    const QString &codec, const QString &output_format)
{
    TargetPlan plan;
    // An empty file: older ffprobe reports its duration as 0, newer ones
    // report no duration at all.
    const bool no_stream = !info.has_video() && !info.has_audio();
    if ((no_stream && (!info.duration || *info.duration <= 0))
        || (info.duration && *info.duration <= 0 && !info.has_audio())) {
        plan.status = TargetPlan::Status::ZeroLength;
        return plan;
    }
    if (!info.has_video()) {
        plan.status = TargetPlan::Status::NoVideo;
        return plan;
    }
    if (!info.duration) {
        plan.status = TargetPlan::Status::NoDuration;
        return plan;
    }
    if (*info.duration <= 0 || start.width <= 0 || start.height <= 0) {
        plan.status = TargetPlan::Status::ZeroLength;
        return plan;
    }
    plan = fit(info, start, target_bytes, codec, output_format);
    if (plan.ok())
        return plan;
    // The smallest target that fits: every term of fit() grows with the
    // target, so a bisection finds it.
    qint64 low = std::max<qint64>(target_bytes, 1);
    qint64 high = low;
    while (!fit(info, start, high, codec, output_format).ok() && high < (qint64(1) << 50))
        high *= 2;
    while (low < high) {
        const qint64 middle = low + (high - low) / 2;
        if (fit(info, start, middle, codec, output_format).ok())
            high = middle;
        else
            low = middle + 1;
    }
    plan.minimum_bytes = high;
    return plan;
}

QString refusal_message(const TargetPlan &plan)
{
    switch (plan.status) {
    case TargetPlan::Status::Ok:
        return {};
    case TargetPlan::Status::NoDuration:
        return QStringLiteral("无法读取视频时长，不能按目标大小压缩");
    case TargetPlan::Status::ZeroLength:
        return QStringLiteral("视频时长为 0，不能按目标大小压缩");
    case TargetPlan::Status::NoVideo:
        return QStringLiteral("文件中没有视频画面，目标大小只用于视频");
    case TargetPlan::Status::TooSmall: {
        // Rounded up, so the figure shown is itself enough.
        const double tenths = std::ceil(double(plan.minimum_bytes) / (double(bytes_per_mb) / 10.0));
        return QStringLiteral("目标大小过小：此视频至少需要约 %1 MB").arg(tenths / 10.0, 0, 'f', 1);
    }
    }
    return {};
}

std::optional<int> retry_video_kbps(
    qint64 target_bytes, qint64 actual_bytes, int video_kbps, double duration, int retries_done)
{
    if (actual_bytes <= target_bytes || retries_done >= max_retries || duration <= 0)
        return std::nullopt;
    // The encoder missed by a share of the video, or by a fixed amount (a
    // header, a short clip); take whichever asks for less, and 1 % more.
    const double excess_bytes = double(actual_bytes - target_bytes) + 0.01 * double(target_bytes);
    const int by_share = int(video_kbps * double(target_bytes) / double(actual_bytes) * 0.99);
    const int by_amount = video_kbps - int(std::ceil(excess_bytes * 8.0 / duration / 1000.0));
    const int lowered = std::min({by_share, by_amount, video_kbps - 1});
    if (lowered < 1)
        return std::nullopt;
    return lowered;
}

QStringList pass_arguments(
    const MediaInfo &info, const TargetPlan &plan, const QString &codec, int pass)
{
    const QString number = QString::number(pass);
    QStringList words {QStringLiteral("-map"), QStringLiteral("0:%1").arg(info.video_stream)};
    if (pass == 2 && plan.audio_kbps > 0)
        words << QStringLiteral("-map") << QStringLiteral("0:%1").arg(info.audio_stream);
    words << QStringLiteral("-c:v") << codec << QStringLiteral("-b:v")
          << QStringLiteral("%1k").arg(plan.video_kbps);
    if (plan.size != FrameSize {info.width, info.height}) {
        words << QStringLiteral("-vf")
              << QStringLiteral("scale=%1:%2").arg(plan.size.width).arg(plan.size.height);
    }
    const QString log = QString::fromLatin1(pass_log_name);
    if (codec == u"libx265") {
        // x265 takes its passes through its own parameters, not ffmpeg's -pass.
        words << QStringLiteral("-x265-params")
              << QStringLiteral("pass=%1:stats=%2.log").arg(number, log);
    } else {
        words << QStringLiteral("-pass") << number << QStringLiteral("-passlogfile") << log;
    }
    if (pass == 2 && plan.audio_kbps > 0)
        words << QStringLiteral("-c:a") << QStringLiteral("aac") << QStringLiteral("-b:a")
              << QStringLiteral("%1k").arg(plan.audio_kbps);
    else
        words << QStringLiteral("-an");
    return words;
}

} // namespace tessavo
