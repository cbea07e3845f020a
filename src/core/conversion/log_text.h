#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include "core/text/lines.h"

namespace tessavo {

// The paragraphs a chunk of output shows as: the chunk starts one, and each
// line break in it (LF, CR or CR LF) another. A chunk ending in a line break
// ends with an empty paragraph.
QStringList split_log_paragraphs(QStringView chunk);

// The last max_count of those paragraphs, each cut by cap_log_line; the
// rest of the chunk is never copied.
QStringList last_log_paragraphs(QStringView chunk, qsizetype max_count, qsizetype line_limit);

// The line itself when it has at most limit characters, else its first
// limit characters and a note that the rest was left out.
QString cap_log_line(QStringView line, qsizetype limit);

// Appends text to a line being assembled, keeping at most limit characters
// of it (what lies beyond is dropped) and remembering that it was cut.
void append_capped(QString &line, bool &cut, QStringView text, qsizetype limit);

// Decodes one output channel of a child process as UTF-8, keeping the state
// between chunks so a character split across two reads shows intact.
// Invalid bytes become replacement characters, and the text after them is
// kept wherever the reads were cut: the result of any split equals that of
// decoding all bytes at once.
class LogDecoder
{
public:
    QString decode(const QByteArray &bytes);
    // The end of the channel: an incomplete character held back becomes
    // replacement characters.
    QString finish();

private:
    QByteArray held_bytes;
};

// The last few non-empty lines of a process's output, kept so the reason of
// a failure survives its log window. Each line, and the line still being
// written, is cut at max_line_length characters: output without line breaks
// must not grow it without end.
class LogTail
{
public:
    static constexpr qsizetype default_max_line_length = 500;

    explicit LogTail(int max_lines = 5, qsizetype max_line_length = default_max_line_length)
        : line_limit(max_lines)
        , line_length_limit(max_line_length)
        , unfinished(max_line_length)
    {
    }

    void feed(QStringView text);
    QStringList lines() const;

private:
    void push(QStringView line, bool cut);

    int line_limit;
    qsizetype line_length_limit;
    QStringList kept_lines;
    LineBuffer unfinished;
};

} // namespace tessavo
