#pragma once

#include <QByteArray>
#include <QString>
#include <QStringDecoder>
#include <QStringList>

namespace tessavo {

// The paragraphs a chunk of output shows as: the chunk starts one, and each
// line break in it (LF, CR or CR LF) another. A chunk ending in a line break
// ends with an empty paragraph.
QStringList split_log_paragraphs(QStringView chunk);

// Decodes one output channel of a child process as UTF-8, keeping the state
// between chunks so a character split across two reads shows intact.
// Invalid bytes become replacement characters.
class LogDecoder
{
public:
    QString decode(const QByteArray &bytes);

private:
    QStringDecoder m_decoder {QStringConverter::Utf8};
};

// The last few non-empty lines of a process's output, kept so the reason of
// a failure survives its log window.
class LogTail
{
public:
    explicit LogTail(int max_lines = 5)
        : m_max_lines(max_lines)
    {
    }

    void feed(QStringView text);
    QStringList lines() const;

private:
    void push(const QString &line);

    int m_max_lines;
    QStringList m_lines;
    QString m_partial;
};

} // namespace tessavo
