#pragma once

#include "core/conversion/media_probe.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace tessavo {

// 1 MB is 1,000,000 bytes, as upload forms and chat apps count.
inline constexpr qint64 bytes_per_mb = 1000000;
inline constexpr qint64 bytes_per_mib = 1024 * 1024;

// The size field's text as bytes: a decimal number of MB above 0 ("24.5",
// "  8 "). Nothing for an empty text, 0, a negative or anything else.
std::optional<qint64> parse_target_mb(QStringView text);

// What the field means in MiB, for the label beside it: "≈ 23.37 MiB".
QString mib_text(qint64 bytes);

// Bytes as MB with two decimals, the way results are reported: "24.31 MB".
QString mb_text(qint64 bytes);

struct FrameSize
{
    int width = 0;
    int height = 0;
    friend bool operator==(const FrameSize &, const FrameSize &) = default;
};

// The sizes to try, largest first: the start size, then 720p and 480p
// (by the shorter side, so portrait video is treated alike) where they are
// smaller, keeping the aspect and even sides.
QList<FrameSize> resolution_ladder(FrameSize start);

// The frame size the width and height fields ask for (empty = keep; one
// field given scales the other by the aspect), rounded to even sides.
FrameSize requested_size(FrameSize source, const QString &width, const QString &height);

// The lowest bits per pixel per frame at which a codec's picture stays
// watchable; below it a smaller frame looks better at the same size.
double bits_per_pixel_floor(const QString &codec);

// Container bytes beyond the streams' own: a fixed part plus a part per
// video frame and per audio packet, measured for each output format.
qint64 container_overhead_bytes(
    const QString &output_format, double duration, double frame_rate, int audio_sample_rate);

// The share of the target kept back for the encoder's rate control, which
// lands a little over or under the bitrate it is given.
inline constexpr double rate_control_margin = 0.02;

// How one file is encoded to fit a target, or why it cannot be.
struct TargetPlan
{
    enum class Status {
        Ok,
        NoDuration, // ffprobe could not say how long it is
        ZeroLength, // it lasts no time, or has no picture size
        NoVideo, // audio only, or nothing at all
        TooSmall, // even the smallest frame size would fall below the floor
    };
    Status status = Status::Ok;
    int video_kbps = 0;
    int audio_kbps = 0; // 0: no audio stream
    FrameSize size; // the frame size encoded
    bool lowered = false; // size is below the requested one
    qint64 overhead_bytes = 0;
    // For TooSmall: the smallest target that would be accepted.
    qint64 minimum_bytes = 0;

    bool ok() const { return status == Status::Ok; }
};

// The bitrates and frame size for a target in bytes. start is the size the
// user asked for (the source's own when the fields are empty).
TargetPlan plan_target_size(const MediaInfo &info, FrameSize start, qint64 target_bytes,
    const QString &codec, const QString &output_format);

// The user's words for a plan that is not Ok.
QString refusal_message(const TargetPlan &plan);

// After an encode of actual_bytes against target_bytes: the video bitrate
// for another try, or nothing when the result fits or no try is left.
std::optional<int> retry_video_kbps(
    qint64 target_bytes, qint64 actual_bytes, int video_kbps, double duration, int retries_done);

inline constexpr int max_retries = 2;

// The pass-log prefix, relative: ffmpeg runs in the private folder that
// holds it, so its path never meets x265's ":"-separated parameter text.
inline constexpr const char *pass_log_name = "tessavo-pass";

// ffmpeg's words between the input and the output for pass 1 (which
// writes nothing: its output is "-f null -") or pass 2 of a plan.
QStringList pass_arguments(
    const MediaInfo &info, const TargetPlan &plan, const QString &codec, int pass);

} // namespace tessavo
