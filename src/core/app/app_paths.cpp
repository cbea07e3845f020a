/*
 * Joins two relative paths fixed at compile time to the executable's directory, so the application
 * object must exist before either function is called.
 */
#include "core/app/app_paths.h"

#include <QCoreApplication>
#include <QDir>

namespace tessavo {

QString photo_data_dir()
{
    const QDir bin(QCoreApplication::applicationDirPath());
    return QDir::cleanPath(bin.filePath(QStringLiteral(TESSAVO_PAGE_DIR_FROM_BIN)));
}

QString private_program_dir()
{
    const QDir bin(QCoreApplication::applicationDirPath());
    return QDir::cleanPath(bin.filePath(QStringLiteral(TESSAVO_PROGRAM_DIR_FROM_BIN)));
}

} // namespace tessavo
