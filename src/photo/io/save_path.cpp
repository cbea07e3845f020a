/*
 * Works out the path from the names alone; whether it is already taken is left to whoever writes
 * there.
 */
#include "photo/io/save_path.h"

#include "core/app/folder_temporary.h"

#include <QDir>
#include <QFileInfo>

namespace tessavo {

QString batch_save_path(const QString &output_dir, const QString &input, bool as_png)
{
    QString name = QFileInfo(input).fileName();
    if (as_png) {
        const qsizetype dot = extension_dot(name);
        // "photo.jpg" has its dot at 5 and becomes "photo.png".
        if (dot >= 0)
            name.truncate(dot);
        name += QStringLiteral(".png");
    }
    return QDir(output_dir).filePath(name);
}

} // namespace tessavo
