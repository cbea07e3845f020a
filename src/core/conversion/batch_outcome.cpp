/*
 * Condenses ffmpeg's output into a few lines that explain a failure, and words the closing message
 * for a batch. Text arrives in pieces, is joined into lines, and each line is sorted by its
 * wording into errors, warnings or the rest, each kept in a bounded list. Those lists are merged
 * only when the explanation is asked for. The batch message is built separately, from the outcomes
 * alone.
 */
#include "core/conversion/batch_outcome.h"

#include "core/text/regex_view.h"

#include <QRegularExpression>

#include <algorithm>

namespace tessavo {

namespace {

enum class LineKind { Noise, Error, Warning, Other };

bool contains_any(QStringView line, std::initializer_list<const char *> words)
{
    return std::any_of(words.begin(), words.end(), [line](const char *word) {
        return line.contains(QLatin1StringView(word), Qt::CaseInsensitive);
    });
}

// What a failure notice does without: the version banner and build
// configuration, the indented stream and metadata descriptions, progress and
// statistics lines.
bool is_noise(QStringView line)
{
    // "  libswresample   4.  7.100 /  4.  7.100"
    static const QRegularExpression library_version(
        QStringLiteral("^lib[a-z0-9_]+\\s+\\d+\\.\\s*\\d+\\.\\s*\\d+"));
    static const QRegularExpression statistics(
        QStringLiteral("^(frame=|size=|video:\\S+ audio:|\\[q\\]|Press \\[q\\])"));
    // Looks at the untrimmed line, because the indentation itself is the sign. The patterns below
    // therefore only meet lines that start at the margin.
    if (line.isEmpty() || line.front().isSpace())
        return true; // indented, or empty
    const QStringView text = line.trimmed();
    return text.startsWith(u"ffmpeg version ") || text.startsWith(u"built with ")
        || text.startsWith(u"configuration:") || match_view(library_version, text).hasMatch()
        || match_view(statistics, text).hasMatch() || text.startsWith(u"Input #")
        || text.startsWith(u"Output #") || text.startsWith(u"Stream mapping:");
}

// The order of the tests decides. Noise goes first, so a word such as "error" inside the
// configuration line doesn't count. Errors go before warnings, so a line with both "invalid" and
// "ignoring" is an error. The encoder prefix is tested last, so that an encoder's own errors and
// warnings are kept.
LineKind classify(QStringView line)
{
    if (line.trimmed().isEmpty() || is_noise(line))
        return LineKind::Noise;
    if (contains_any(line,
            {"error", "fail", "invalid", "no such", "not found", "unknown", "unable", "cannot",
                "can't", "could not", "couldn't", "denied", "no space left", "not supported",
                "unsupported", "unrecognized", "does not", "incorrect", "too large", "abort"}))
        return LineKind::Error;
    if (contains_any(line,
            {"warning", "deprecated", "discard", "ignor", "non-monotonous", "clipping", "too many",
                "skipping", "past duration"}))
        return LineKind::Warning;
    // "[libx264 @ 0x55...] frame I:1 Avg QP:19.45": an encoder's statistics.
    if (line.startsWith(u'[') && line.contains(u" @ 0x"))
        return LineKind::Noise;
    return LineKind::Other;
}

// What ffmpeg says when its output could not be written, whatever its exit
// status: a disk full mid-file or when writing the trailer.
bool is_write_failure(QStringView line)
{
    // Matched by wording, in any letter case and anywhere in the line, so a prefix before the
    // message doesn't matter.
    return contains_any(line,
        {"No space left on device", "Disk quota exceeded", "File too large",
            "Error writing trailer", "Error closing file", "av_interleaved_write_frame()",
            "Read-only file system"});
}

QString cut(QStringView line)
{
    const QStringView text = line.trimmed();
    if (text.size() <= FfmpegMessages::max_line_length)
        return text.toString();
    // One character less than the limit, to leave room for the ellipsis.
    return text.first(FfmpegMessages::max_line_length - 1).toString() + u'…';
}

void keep_last(QStringList &lines, const QString &line, qsizetype count)
{
    lines.append(line);
    // One removal is enough, as lines are added singly and the count for a given list stays the
    // same.
    if (lines.size() > count)
        lines.removeFirst();
}

} // namespace

void FfmpegMessages::feed(QStringView text)
{
    // The lambda gets one line at a time, however the pieces were split; its second argument is
    // not needed here.
    unfinished.feed(text, [this](QStringView line, bool) { read_line(line); });
}

void FfmpegMessages::read_line(QStringView line)
{
    const LineKind kind = classify(line);
    if (kind == LineKind::Noise)
        return;
    // Once set, the flag stays set whatever lines follow. It is tested on the full line, before
    // cut() can shorten away the telling words.
    if (is_write_failure(line))
        write_failed = true;
    const QString text = cut(line);
    switch (kind) {
    case LineKind::Error:
        // The first errors tend to name the cause and the last ones the final result, so each end
        // gets half the room and the middle is dropped. With a limit of 8, errors 1 to 4 stay and
        // 20 errors in all leave 17 to 20 beside them.
        if (first_errors.size() < max_lines / 2)
            first_errors.append(text);
        else
            keep_last(last_errors, text, max_lines / 2);
        break;
    case LineKind::Warning:
        // Unlike the other lines, warnings keep the earliest and drop later ones.
        if (seen_warnings.size() < max_lines)
            seen_warnings.append(text);
        break;
    case LineKind::Other:
        keep_last(others, text, max_lines);
        break;
    case LineKind::Noise:
        break;
    }
}

QStringList FfmpegMessages::explaining_lines() const
{
    // A last line without its line break is read as if it had one.
    if (!unfinished.partial().isEmpty()) {
        // Works on a copy, so that asking for the lines midway doesn't break a line whose rest may
        // still arrive.
        FfmpegMessages ended = *this;
        ended.feed(u"\n");
        return ended.explaining_lines();
    }
    // Ordered by importance, since the cut at the end takes from the back: warnings give way
    // before errors do.
    QStringList lines = first_errors + last_errors + seen_warnings;
    // Done before the room is counted, so repeats don't use up places.
    lines.removeDuplicates();
    // Other lines only fill the room left, with the latest ones.
    const qsizetype room = std::max<qsizetype>(0, max_lines - lines.size());
    // With a limit of 8, 6 lines taken and 5 others, room is 2 and mid(3) adds the last two. With
    // no room, mid() starts at the end and adds nothing.
    lines += others.mid(std::max<qsizetype>(0, others.size() - room));
    return lines.mid(0, max_lines);
}

bool all_succeeded(const QList<FileOutcome> &outcomes)
{
    // True for an empty list as well.
    return std::all_of(outcomes.cbegin(), outcomes.cend(),
        [](const FileOutcome &o) { return o.result == FileOutcome::Result::Succeeded; });
}

namespace {

QString reports(const QList<FileOutcome> &outcomes)
{
    QString text;
    for (const FileOutcome &o : outcomes) {
        if (o.result == FileOutcome::Result::Succeeded && !o.report.isEmpty())
            text += u"\n\n" + o.input_file + u"\n" + o.report;
    }
    return text;
}

} // namespace

QString batch_summary(const QList<FileOutcome> &outcomes)
{
    // Gathered first because both forms of the message end with it; it stays empty, without a
    // heading, when no result was renamed.
    QString renamed;
    for (const FileOutcome &o : outcomes) {
        if (o.result == FileOutcome::Result::Succeeded && !o.saved_as.isEmpty())
            renamed += u"\n" + o.input_file + u" → " + o.saved_as;
    }
    if (!renamed.isEmpty())
        renamed = QStringLiteral("\n\n输出文件名已被占用，以下结果另存为新名称：") + renamed;
    if (all_succeeded(outcomes))
        return QStringLiteral("所有文件执行已完成！") + reports(outcomes) + renamed;
    const auto succeeded = std::count_if(outcomes.cbegin(), outcomes.cend(),
        [](const auto &o) { return o.result == FileOutcome::Result::Succeeded; });
    // Whatever is not Succeeded counts as unfinished: 5 outcomes with 3 successes give 5, 3 and 2.
    QString text = QStringLiteral("共 %1 个文件，%2 个成功，%3 个未完成：")
                       .arg(outcomes.size())
                       .arg(succeeded)
                       .arg(outcomes.size() - succeeded);
    for (const FileOutcome &o : outcomes) {
        if (o.result == FileOutcome::Result::Succeeded)
            continue;
        text += u"\n\n" + o.input_file + u"\n" + o.reason;
        for (const QString &line : o.last_lines)
            text += u"\n    " + line;
    }
    // Reports of the files that did succeed still follow the failures.
    return text + reports(outcomes) + renamed;
}

} // namespace tessavo
