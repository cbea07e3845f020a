/*
 * Finds line breaks from either end of a text, splits a whole text into lines, and stores the
 * unfinished line of a LineBuffer. The forward search gives the CR of a CR LF, which lets
 * for_each_line step over both, and the backward search gives its LF. The views split_lines
 * returns point into the text passed in, so that text must outlive them.
 */
#include "core/text/lines.h"

#include <algorithm>

namespace tessavo {

// Both search in short windows, so a text full of one kind of break is never
// searched to its end for the other kind, and both use Qt's vectorised search.
qsizetype find_line_break(QStringView text, qsizetype from)
{
    constexpr qsizetype window = 512;
    while (from < text.size()) {
        const QStringView part = text.sliced(from, std::min(window, text.size() - from));
        const qsizetype lf = part.indexOf(u'\n');
        // Only what precedes the LF is searched for a CR, so the earlier break wins: in "a\rb\nc"
        // the result is 1.
        const qsizetype cr = (lf < 0 ? part : part.first(lf)).indexOf(u'\r');
        if (cr >= 0)
            return from + cr;
        if (lf >= 0)
            return from + lf;
        from += part.size();
    }
    return -1;
}

qsizetype find_last_line_break(QStringView text, qsizetype before)
{
    constexpr qsizetype window = 512;
    while (before > 0) {
        const qsizetype begin = std::max<qsizetype>(0, before - window);
        const QStringView part = text.sliced(begin, before - begin);
        const qsizetype lf = part.lastIndexOf(u'\n');
        const qsizetype cr = (lf < 0 ? part : part.sliced(lf + 1)).lastIndexOf(u'\r');
        // cr counts from just after the LF, so that offset is added back.
        if (cr >= 0)
            return begin + (lf < 0 ? 0 : lf + 1) + cr;
        if (lf >= 0)
            return begin + lf;
        before = begin;
    }
    return -1;
}

QList<QStringView> split_lines(QStringView text)
{
    QList<QStringView> lines;
    const QStringView rest
        = for_each_line(text, [&lines](QStringView line) { lines.append(line); });
    if (!rest.isEmpty())
        lines.append(rest);
    return lines;
}

void LineBuffer::clear()
{
    pending.clear();
    pending_cut = false;
}

void LineBuffer::append(QStringView piece)
{
    const qsizetype room = std::max<qsizetype>(0, max_length - pending.size());
    // A line of exactly max_length is not cut; one character more sets the flag, even when no room
    // is left.
    if (piece.size() > room) {
        pending.append(piece.first(room));
        pending_cut = true;
    } else {
        pending.append(piece);
    }
}

} // namespace tessavo
