#pragma once

#include <QString>

#include "core/text/lines.h"

#include <optional>

namespace tessavo {

// Follows ffmpeg's messages for one conversion: the input's duration from
// its "Duration:" line and the position from each "time=" status line, so
// the log window can show a percentage and the time left. Text may arrive
// cut anywhere; a line is read once it is complete.
class FfmpegProgress
{
public:
    void feed(QStringView text);

    std::optional<double> duration_seconds() const { return total_duration; }
    std::optional<double> position_seconds() const { return current_position; }
    // 0 to 100, once both duration and a position are known.
    std::optional<int> percent() const;
    // From the remaining media time and ffmpeg's reported speed.
    std::optional<double> seconds_left() const;

private:
    void read_line(QStringView line);

    LineBuffer unfinished;
    std::optional<double> total_duration;
    std::optional<double> current_position;
    std::optional<double> current_speed;
};

// "HH:MM:SS.ss" (hours may exceed two digits, a leading "-" allowed) in
// seconds; nothing for "N/A" or anything else.
std::optional<double> parse_ffmpeg_time(QStringView text);

// Seconds as "M:SS", or "H:MM:SS" from an hour on.
QString format_time_left(double seconds);

} // namespace tessavo
