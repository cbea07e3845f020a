/*
 * Quotes every word, even plain ones, so an empty argument survives as ''. The word it's becomes
 * 'it'\''s': close, escaped quote, reopen.
 */
#include "core/conversion/shell_quote.h"

namespace tessavo {

QString quote_shell_word(const QString &word)
{
    QString quoted = word;
    quoted.replace(u'\'', QStringLiteral("'\\''"));
    return u'\'' + quoted + u'\'';
}

QString shell_command_line(const QStringList &words)
{
    QStringList quoted;
    quoted.reserve(words.size());
    for (const QString &word : words)
        quoted.append(quote_shell_word(word));
    return quoted.join(u' ');
}

} // namespace tessavo
