#include "conversion/log_text.h"

namespace tessavo {

QStringList split_log_paragraphs(QStringView chunk)
{
    QStringList paragraphs;
    qsizetype start = 0;
    for (qsizetype i = 0; i < chunk.size(); ++i) {
        const QChar c = chunk[i];
        if (c != u'\n' && c != u'\r')
            continue;
        paragraphs.append(chunk.sliced(start, i - start).toString());
        if (c == u'\r' && i + 1 < chunk.size() && chunk[i + 1] == u'\n')
            ++i;
        start = i + 1;
    }
    paragraphs.append(chunk.sliced(start).toString());
    return paragraphs;
}

QString LogDecoder::decode(const QByteArray &bytes)
{
    return m_decoder.decode(bytes);
}

void LogTail::feed(QStringView text)
{
    for (const QChar c : text) {
        if (c == u'\n' || c == u'\r') {
            push(m_partial);
            m_partial.clear();
        } else {
            m_partial.append(c);
        }
    }
}

QStringList LogTail::lines() const
{
    QStringList result = m_lines;
    if (!m_partial.trimmed().isEmpty()) {
        result.append(m_partial.trimmed());
        if (result.size() > m_max_lines)
            result.removeFirst();
    }
    return result;
}

void LogTail::push(const QString &line)
{
    const QString trimmed = line.trimmed();
    if (trimmed.isEmpty())
        return;
    m_lines.append(trimmed);
    if (m_lines.size() > m_max_lines)
        m_lines.removeFirst();
}

} // namespace tessavo
