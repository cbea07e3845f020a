/*
 * Turns ffmpeg's text into numbers in two stages: complete lines are searched for named fields,
 * and what parses is stored as optional values. The percentage and the time left are worked out
 * from those values on request, so either is empty until its inputs have been seen. The duration,
 * once set, stays for the object's life, while position and speed follow the status lines.
 */
#include "core/conversion/ffmpeg_progress.h"

#include "core/text/regex_view.h"

#include <QRegularExpression>

#include <algorithm>
#include <cmath>

namespace tessavo {

namespace {

// The value after "key" up to the next blank or comma.
QStringView field_after(QStringView line, QLatin1StringView key)
{
    const qsizetype at = line.indexOf(key);
    if (at < 0)
        return {};
    // Trimming drops padding as in "speed= 2x"; otherwise the scan below would stop at that blank
    // and return nothing.
    QStringView rest = line.sliced(at + key.size()).trimmed();
    qsizetype end = 0;
    while (end < rest.size() && rest[end] != u' ' && rest[end] != u',')
        ++end;
    return rest.first(end);
}

} // namespace

std::optional<double> parse_ffmpeg_time(QStringView text)
{
    static const QRegularExpression pattern(
        QStringLiteral("^(-?)(\\d+):(\\d{2}):(\\d{2}(?:\\.\\d+)?)$"));
    const QRegularExpressionMatch m = match_view(pattern, text);
    if (!m.hasMatch())
        return std::nullopt;
    const double seconds = m.captured(2).toDouble() * 3600 + m.captured(3).toDouble() * 60
        + m.captured(4).toDouble();
    // The sign is captured apart from the hours because "-00" as a number loses it: "-00:00:01.50"
    // gives -1.5.
    return m.capturedView(1).isEmpty() ? seconds : -seconds;
}

QString format_time_left(double seconds)
{
    // Rounding comes before splitting, so 59.6 becomes 60 and shows as "1:00", not "0:60". 3725
    // shows as "1:02:05".
    const qint64 total = std::max<qint64>(0, std::llround(seconds));
    const qint64 h = total / 3600;
    const qint64 m = total / 60 % 60;
    const qint64 s = total % 60;
    const QString mm_ss = QStringLiteral("%1:%2")
                              .arg(m, h > 0 ? 2 : 1, 10, QLatin1Char('0'))
                              .arg(s, 2, 10, QLatin1Char('0'));
    return h > 0 ? QString::number(h) + u':' + mm_ss : mm_ss;
}

void FfmpegProgress::feed(QStringView text)
{
    unfinished.feed(text, [this](QStringView line, bool) { read_line(line); });
}

std::optional<int> FfmpegProgress::percent() const
{
    if (!total_duration || !current_position || *total_duration <= 0)
        return std::nullopt;
    const double ratio = std::clamp(*current_position / *total_duration, 0.0, 1.0);
    // Rounded down, so 59.9 of 60 seconds is 99 and 100 appears only once the position reaches the
    // duration.
    return static_cast<int>(std::floor(ratio * 100));
}

std::optional<double> FfmpegProgress::seconds_left() const
{
    if (!total_duration || !current_position || !current_speed || *current_speed <= 0)
        return std::nullopt;
    // With 60 seconds in total, position 20 and speed 2, 20 seconds are left; a position past the
    // end gives 0.
    return std::max(0.0, *total_duration - *current_position) / *current_speed;
}

void FfmpegProgress::read_line(QStringView line)
{
    // Only the first input's duration counts; later "Duration:" lines belong
    // to other inputs.
    if (!total_duration && line.trimmed().startsWith(u"Duration:")) {
        // A negative length is no length: it would turn every position into
        // a full bar.
        const auto duration = parse_ffmpeg_time(field_after(line, QLatin1StringView("Duration:")));
        if (duration && *duration >= 0)
            total_duration = duration;
        return;
    }
    const QStringView time = field_after(line, QLatin1StringView("time="));
    if (time.isEmpty())
        return;
    // An unreadable time such as "N/A" keeps the previous position.
    if (const auto position = parse_ffmpeg_time(time))
        current_position = std::max(0.0, *position);
    const QStringView speed = field_after(line, QLatin1StringView("speed="));
    if (speed.endsWith(u'x')) {
        bool ok = false;
        const double value = speed.chopped(1).toDouble(&ok);
        current_speed = ok ? std::optional<double>(value) : std::nullopt;
    } else {
        // A status line without a usable speed clears the old one, so no time left is computed
        // from a stale value.
        current_speed.reset();
    }
}

} // namespace tessavo
