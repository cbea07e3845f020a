#include "photo/io/save_path.h"

#include <QDir>
#include <QFileInfo>

namespace tessavo {

namespace {

// Where the extension of a file name starts, or -1; dots that begin the name
// don't count.
qsizetype extension_dot(const QString &name)
{
    qsizetype leading = 0;
    while (leading < name.size() && name.at(leading) == QLatin1Char('.'))
        ++leading;
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    return dot >= leading ? dot : -1;
}

} // namespace

QString batch_save_path(const QString &output_dir, const QString &input, bool as_png)
{
    QString name = QFileInfo(input).fileName();
    if (as_png) {
        const qsizetype dot = extension_dot(name);
        if (dot >= 0)
            name.truncate(dot);
        name += QStringLiteral(".png");
    }
    return QDir(output_dir).filePath(name);
}

} // namespace tessavo
