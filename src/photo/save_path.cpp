/*
 * Builds the output path from the output directory and the input's file name, replacing the last
 * extension with .png when asked.
 */
#include "save_path.h"

#include <QDir>
#include <QFileInfo>

namespace tessavo {

QString batch_save_path(const QString &output_dir, const QString &input, bool as_png)
{
    QString name = QFileInfo(input).fileName();
    if (as_png) {
        qsizetype leading = 0;
        while (leading < name.size() && name.at(leading) == QLatin1Char('.'))
            ++leading;
        // Leading dots do not start an extension: "a.b.jpg" becomes "a.b.png", but ".photo"
        // becomes ".photo.png".
        const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
        if (dot >= leading)
            name.truncate(dot);
        name += QStringLiteral(".png");
    }
    return QDir(output_dir).filePath(name);
}

} // namespace tessavo
