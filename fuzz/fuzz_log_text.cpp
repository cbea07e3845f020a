// The log decoder and paragraph split on arbitrary process output: however the
// bytes are cut into reads, every valid character comes out in order, and the
// paragraphs joined again give back the text.
#include "fuzz_support.h"

#include "core/conversion/log_text.h"

using namespace tessavo;

namespace {

QString without_replacements(QString text)
{
    text.remove(QChar::ReplacementCharacter);
    return text;
}

// Line breaks as split_log_paragraphs reads them: LF, CR LF or a lone CR.
QString with_lf_breaks(QString text)
{
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    text.replace(u'\r', u'\n');
    return text;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size == 0)
        return 0;
    // The first byte chooses the read sizes: 1 to 16 bytes, repeating.
    const unsigned pattern = data[0];
    const QByteArray bytes = fuzz::to_bytes(data + 1, size - 1);

    LogDecoder at_once;
    const QString whole = at_once.decode(bytes);
    LogDecoder in_reads;
    QString pieces;
    qsizetype at = 0;
    for (unsigned read = 0; at < bytes.size(); ++read) {
        const qsizetype length = 1 + ((pattern >> (read % 4 * 2)) & 3) * 5 % 16;
        pieces += in_reads.decode(bytes.mid(at, length));
        at += length;
    }
    // Invalid bytes may turn into a different number of replacement
    // characters, but valid text is never lost, added or reordered.
    FUZZ_CHECK(without_replacements(pieces) == without_replacements(whole));

    const QStringList paragraphs = split_log_paragraphs(whole);
    FUZZ_CHECK(!paragraphs.isEmpty());
    for (const QString &paragraph : paragraphs)
        FUZZ_CHECK(!paragraph.contains(u'\n') && !paragraph.contains(u'\r'));
    FUZZ_CHECK(paragraphs.join(u'\n') == with_lf_breaks(whole));
    return 0;
}
