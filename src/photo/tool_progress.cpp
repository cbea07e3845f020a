/*
 * Gathers output chunks in m_pending and returns the percentages found on completed lines, so a
 * line split across two calls is still read whole.
 */
#include "tool_progress.h"

#include <QRegularExpression>

namespace tessavo {

QList<double> ToolProgressParser::feed(const QByteArray &chunk)
{
    static const QRegularExpression line(QStringLiteral("^\\s*(\\d{1,3}(?:\\.\\d+)?)%\\s*$"));
    m_pending += chunk;
    QList<double> found;
    qsizetype begin = 0;
    for (qsizetype i = 0; i < m_pending.size(); ++i) {
        const char c = m_pending.at(i);
        // A lone carriage return also ends a line; "\r\n" just adds an empty line that does not
        // match.
        if (c != '\n' && c != '\r')
            continue;
        const auto match = line.match(QString::fromLatin1(m_pending.mid(begin, i - begin)));
        if (match.hasMatch()) {
            const double value = match.captured(1).toDouble();
            // The pattern admits three digits, so a value such as 250 is dropped here.
            if (value <= 100)
                found.append(value);
        }
        begin = i + 1;
    }
    // Keeps the unfinished tail: "12%\n13" yields 12 and leaves "13" for the next chunk.
    m_pending.remove(0, begin);
    // A runaway line without an end is not a progress line.
    if (m_pending.size() > 4096)
        m_pending.clear();
    return found;
}

} // namespace tessavo
