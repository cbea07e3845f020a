#include "core/app/toolkit_translations.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QTranslator>

namespace tessavo {

QString toolkit_translations_dir()
{
    return QLibraryInfo::path(QLibraryInfo::TranslationsPath);
}

bool install_toolkit_translations(QCoreApplication &app, const QString &dir)
{
    // The interface is Chinese whatever the user's locale, so the toolkit's
    // texts follow the interface, not the locale.
    auto *translator = new QTranslator(&app);
    if (!translator->load(QStringLiteral("qtbase_zh_CN"), dir)
        || !QCoreApplication::installTranslator(translator)) {
        delete translator;
        return false;
    }
    return true;
}

} // namespace tessavo
