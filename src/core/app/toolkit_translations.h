#pragma once

#include <QString>

class QCoreApplication;

namespace tessavo {

// Where Qt keeps its own translations on this system.
QString toolkit_translations_dir();

// Installs Qt's Simplified Chinese translations (qtbase_zh_CN.qm from dir)
// on the application, so the toolkit's own buttons and dialogs speak the
// same language as the program. Returns false, and changes nothing, when the
// file is missing or unreadable: the program then runs with Qt's English.
bool install_toolkit_translations(
    QCoreApplication &app, const QString &dir = toolkit_translations_dir());

} // namespace tessavo
