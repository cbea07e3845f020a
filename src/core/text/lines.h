#pragma once

#include <QList>
#include <QString>
#include <QStringView>

#include <limits>
#include <utility>

namespace tessavo {

// A line ends at LF, CR LF or a lone CR, whatever wrote it: settings files
// edited anywhere, ffmpeg's progress lines (CR) and its messages (LF).

// The position of the first line break (LF or CR) at or after from, and of
// the last one before `before`; -1 if there is none.
qsizetype find_line_break(QStringView text, qsizetype from);
qsizetype find_last_line_break(QStringView text, qsizetype before);

// Calls on_line(QStringView) with each line that text ends, without its
// break, and returns what follows the last break: the unfinished last line
// (empty when text ends in a break).
template<typename OnLine> QStringView for_each_line(QStringView text, OnLine &&on_line)
{
    qsizetype start = 0;
    for (qsizetype i = find_line_break(text, 0); i >= 0; i = find_line_break(text, start)) {
        on_line(text.sliced(start, i - start));
        const bool cr_lf = text[i] == u'\r' && i + 1 < text.size() && text[i + 1] == u'\n';
        start = i + (cr_lf ? 2 : 1);
    }
    return text.sliced(start);
}

// The lines of a whole text; a last line without a break counts unless it
// is empty.
QList<QStringView> split_lines(QStringView text);

// Joins text that arrives in pieces (a child process's output) into lines:
// a line may straddle any number of pieces. Only the first max_length
// characters of a line are kept, so output without breaks cannot grow it
// without end; such a line is reported as cut. A CR LF split between two
// pieces ends one line and an empty one.
class LineBuffer
{
public:
    static constexpr qsizetype unlimited = std::numeric_limits<qsizetype>::max();

    explicit LineBuffer(qsizetype max_length = unlimited)
        : max_length(max_length)
    {
    }

    // Calls on_line(QStringView line, bool cut) with each line text ends.
    template<typename OnLine> void feed(QStringView text, OnLine &&on_line)
    {
        const QStringView rest = for_each_line(text, [&](QStringView line) {
            if (pending.isEmpty() && !pending_cut) {
                const bool cut = line.size() > max_length;
                on_line(cut ? line.first(max_length) : line, cut);
                return;
            }
            append(line);
            const QString done = std::exchange(pending, QString());
            const bool cut = std::exchange(pending_cut, false);
            on_line(QStringView(done), cut);
        });
        append(rest);
    }

    // The line not ended yet, at most max_length characters of it.
    QStringView partial() const { return pending; }
    bool partial_cut() const { return pending_cut; }
    void clear();

private:
    void append(QStringView piece);

    qsizetype max_length;
    QString pending;
    bool pending_cut = false;
};

} // namespace tessavo
