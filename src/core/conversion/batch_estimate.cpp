/*
 * Estimates a batch's remaining time from weighted work done and the time it took. start() sizes
 * the list that the other calls index, so it comes first; durations and progress may then arrive
 * in either order, as the weights are worked out afresh for each estimate.
 */
#include "core/conversion/batch_estimate.h"

#include "core/conversion/ffmpeg_progress.h"

#include <algorithm>
#include <numeric>

namespace tessavo {

void BatchEstimate::start(int file_count)
{
    durations = QList<double>(std::max(0, file_count), 0.0);
    current = 0;
    current_fraction = 0;
}

void BatchEstimate::set_duration(int index, double seconds)
{
    // A failed measurement of 0 or less never overwrites a known duration.
    if (index >= 0 && index < durations.size() && seconds > 0)
        durations[index] = seconds;
}

void BatchEstimate::set_progress(int index, double fraction)
{
    // An index equal to the file count is allowed and means that every file is done.
    current = std::clamp(index, 0, int(durations.size()));
    current_fraction = std::clamp(fraction, 0.0, 1.0);
}

double BatchEstimate::weight(int index) const
{
    // With durations 60, 0 and 120 the middle file weighs (60 + 120) / 2 = 90.
    if (durations[index] > 0)
        return durations[index];
    double known = 0;
    int count = 0;
    for (const double d : durations) {
        if (d > 0) {
            known += d;
            ++count;
        }
    }
    // Nothing measured (images, or no ffprobe): every file counts alike.
    return count > 0 ? known / count : 1.0;
}

std::optional<double> BatchEstimate::seconds_left(double elapsed_seconds) const
{
    if (durations.isEmpty() || elapsed_seconds <= 0)
        return std::nullopt;
    double total = 0;
    double done = 0;
    for (int i = 0; i < durations.size(); ++i) {
        const double w = weight(i);
        total += w;
        if (i < current)
            done += w;
        else if (i == current)
            done += w * current_fraction;
    }
    // Also keeps the division below from having a zero divisor.
    if (total <= 0 || done < total * min_done_share)
        return std::nullopt;
    // Files of 60 s and 120 s, the second half done: 120 of 180 after 40 s leaves 60 * 40 / 120 =
    // 20 s.
    return (total - done) * elapsed_seconds / done;
}

QString BatchEstimate::status_text(double elapsed_seconds) const
{
    // The cap keeps a finished batch of 3 at 3/3 rather than 4/3.
    const QString position = QStringLiteral("第 %1/%2 个文件")
                                 .arg(std::min(current + 1, int(durations.size())))
                                 .arg(durations.size());
    const std::optional<double> left = seconds_left(elapsed_seconds);
    if (!left)
        return position + QStringLiteral("，正在估算剩余时间…");
    return position + QStringLiteral("，剩余约 ") + format_time_left(*left);
}

} // namespace tessavo
