#include "photo/enhance/tool_progress.h"

#include "core/text/regex_view.h"

#include <QRegularExpression>

namespace tessavo {

QList<double> ToolProgressParser::feed(const QByteArray &chunk)
{
    static const QRegularExpression pattern(QStringLiteral("^\\s*(\\d{1,3}(?:\\.\\d+)?)%\\s*$"));
    QList<double> found;
    // Latin-1 maps each byte to one character, so lines split as bytes would.
    unfinished.feed(QString::fromLatin1(chunk), [&found](QStringView line, bool) {
        const auto match = match_view(pattern, line);
        if (match.hasMatch()) {
            const double value = match.captured(1).toDouble();
            if (value <= 100)
                found.append(value);
        }
    });
    // A runaway line without an end is not a progress line.
    if (unfinished.partial().size() > 4096)
        unfinished.clear();
    return found;
}

} // namespace tessavo
