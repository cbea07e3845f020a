#include "photo/io/save_path.h"

#include "core/app/folder_temporary.h"
#include "photo/imaging/photo_error.h"

#include <QDir>
#include <QFile>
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

constexpr int max_numbered_names = 10000;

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

QString claim_free_path(const QString &wanted)
{
    QString last_error;
    for (int n = 1; n <= max_numbered_names; ++n) {
        QString candidate = numbered_path(wanted, n);
        // Created exclusively: a name taken meanwhile by anyone is skipped.
        QFile file(candidate);
        if (file.open(QIODevice::WriteOnly | QIODevice::NewOnly))
            return candidate;
        if (!file.exists())
            throw PhotoError(
                QStringLiteral("无法写入文件 %1: %2").arg(candidate, file.errorString()));
        last_error = candidate;
    }
    throw PhotoError(QStringLiteral("找不到可用的文件名: ") + last_error);
}

} // namespace tessavo
