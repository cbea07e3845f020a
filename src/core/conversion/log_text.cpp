#include "core/conversion/log_text.h"

#include <algorithm>

namespace tessavo {

namespace {

// Where the last `count` paragraphs of the chunk begin (0 for all of it).
qsizetype start_of_last_paragraphs(QStringView chunk, qsizetype count)
{
    if (chunk.size() < count)
        return 0; // it cannot hold more paragraphs than characters plus one
    qsizetype breaks = 0;
    for (qsizetype i = find_last_line_break(chunk, chunk.size()); i >= 0;
         i = find_last_line_break(chunk, i)) {
        const qsizetype after = i + 1;
        if (chunk[i] == u'\n' && i > 0 && chunk[i - 1] == u'\r')
            --i; // CR LF is one break
        if (++breaks == count)
            return after;
    }
    return 0;
}

// Bytes a UTF-8 sequence starting with lead has, 0 if lead starts none.
int utf8_sequence_length(uchar lead)
{
    if (lead >= 0xC2 && lead <= 0xDF)
        return 2;
    if (lead >= 0xE0 && lead <= 0xEF)
        return 3;
    if (lead >= 0xF0 && lead <= 0xF4)
        return 4;
    return 0;
}

// The second bytes that can follow lead in a valid sequence (no overlong
// forms, no surrogates, nothing above U+10FFFF).
bool valid_second_byte(uchar lead, uchar second)
{
    switch (lead) {
    case 0xE0:
        return second >= 0xA0 && second <= 0xBF;
    case 0xED:
        return second >= 0x80 && second <= 0x9F;
    case 0xF0:
        return second >= 0x90 && second <= 0xBF;
    case 0xF4:
        return second >= 0x80 && second <= 0x8F;
    default:
        return second >= 0x80 && second <= 0xBF;
    }
}

bool is_continuation(uchar byte)
{
    return (byte & 0xC0) == 0x80;
}

// How many bytes at the end form the start of a valid character that the
// next read may complete. Anything else is decoded now, so an invalid
// sequence never holds back the text after it.
qsizetype incomplete_tail(QByteArrayView bytes)
{
    const qsizetype size = bytes.size();
    for (qsizetype have = 1; have <= 3 && have <= size; ++have) {
        const auto lead = uchar(bytes[size - have]);
        if (is_continuation(lead))
            continue;
        const int length = utf8_sequence_length(lead);
        if (length <= have)
            return 0;
        if (have >= 2 && !valid_second_byte(lead, uchar(bytes[size - have + 1])))
            return 0;
        return have; // the bytes after the second are continuations already
    }
    return 0;
}

// What a cut line shows after the part that was kept.
QString with_cut_note(QStringView kept)
{
    return kept.toString() + QStringLiteral(" …（过长，其余未显示）");
}

} // namespace

QStringList split_log_paragraphs(QStringView chunk)
{
    return last_log_paragraphs(chunk, chunk.size() + 1, chunk.size());
}

QStringList last_log_paragraphs(QStringView chunk, qsizetype max_count, qsizetype line_limit)
{
    QStringList paragraphs;
    if (max_count <= 0)
        return paragraphs;
    const QStringView kept = chunk.sliced(start_of_last_paragraphs(chunk, max_count));
    const QStringView rest = for_each_line(
        kept, [&](QStringView line) { paragraphs.append(cap_log_line(line, line_limit)); });
    paragraphs.append(cap_log_line(rest, line_limit));
    return paragraphs;
}

QString cap_log_line(QStringView line, qsizetype limit)
{
    if (line.size() <= limit)
        return line.toString();
    qsizetype cut = limit;
    // Never leave half of a surrogate pair behind.
    if (cut > 0 && line[cut - 1].isHighSurrogate())
        --cut;
    return with_cut_note(line.first(cut));
}

void append_capped(QString &line, bool &cut, QStringView text, qsizetype limit)
{
    const qsizetype room = std::max<qsizetype>(0, limit - line.size());
    if (text.size() > room) {
        line.append(text.first(room));
        cut = true;
    } else {
        line.append(text);
    }
}

QString LogDecoder::decode(const QByteArray &bytes)
{
    // Each read is decoded on its own, with the start of a character the
    // previous read ended in put in front: QStringDecoder's own state loses
    // the text after an invalid sequence split across two reads.
    const QByteArray data = held_bytes.isEmpty() ? bytes : held_bytes + bytes;
    const qsizetype held = incomplete_tail(data);
    held_bytes = data.last(held);
    return QString::fromUtf8(QByteArrayView(data).first(data.size() - held));
}

QString LogDecoder::finish()
{
    QString rest = QString::fromUtf8(held_bytes);
    held_bytes.clear();
    return rest;
}

void LogTail::feed(QStringView text)
{
    unfinished.feed(text, [this](QStringView line, bool cut) { push(line, cut); });
}

QStringList LogTail::lines() const
{
    QStringList result = kept_lines;
    LogTail last(1, line_length_limit);
    last.push(unfinished.partial(), unfinished.partial_cut());
    if (!last.kept_lines.isEmpty()) {
        result.append(last.kept_lines.first());
        if (result.size() > line_limit)
            result.removeFirst();
    }
    return result;
}

void LogTail::push(QStringView line, bool cut)
{
    if (line.size() > line_length_limit) {
        line = line.first(line_length_limit);
        cut = true;
    }
    const QStringView trimmed = line.trimmed();
    if (trimmed.isEmpty())
        return;
    kept_lines.append(cut ? with_cut_note(trimmed) : trimmed.toString());
    if (kept_lines.size() > line_limit)
        kept_lines.removeFirst();
}

} // namespace tessavo
