#pragma once

#include <QRegularExpression>
#include <QStringView>
#include <QtGlobal>

namespace tessavo {

// Matches a view without copying it into a QString. match(QStringView) is
// deprecated in newer Qt, whose matchView() (from 6.5) replaces it; Debian 12
// has Qt 6.4.
inline QRegularExpressionMatch match_view(const QRegularExpression &pattern, QStringView text)
{
#if QT_VERSION >= QT_VERSION_CHECK(6, 5, 0)
    return pattern.matchView(text);
#else
    return pattern.match(text);
#endif
}

} // namespace tessavo
