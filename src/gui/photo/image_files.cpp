/*
 * Helpers between the photo windows and ImageIO: dialog filters, a default extension for save
 * names, and reading, writing and temporary files. PhotoError exceptions stop here and become an
 * error text with a null image or false.
 */
#include "photo/image_files.h"

#include "image_io.h"
#include "photo_error.h"

#include <QDir>
#include <QFileInfo>
#include <QObject>
#include <QTemporaryFile>

namespace tessavo {

QString image_file_filter()
{
    return QObject::tr("图片文件 (*.png *.jpg *.jpeg *.bmp *.gif *.tiff *.webp *.ico)");
}

QString save_file_filter()
{
    return QObject::tr("PNG 图片 (*.png);;JPEG 图片 (*.jpg *.jpeg);;BMP 图片 (*.bmp);;GIF 图片 "
                       "(*.gif);;TIFF 图片 (*.tiff);;WebP 图片 (*.webp);;ICO 图片 (*.ico)");
}

// The comparison ignores case but the path keeps its own: "a.JPG" is returned unchanged, while
// "my.photo" becomes "my.photo.png".
QString with_known_image_extension(const QString &path)
{
    static const QStringList known = {QStringLiteral(".png"), QStringLiteral(".jpg"),
        QStringLiteral(".jpeg"), QStringLiteral(".bmp"), QStringLiteral(".gif"),
        QStringLiteral(".tiff"), QStringLiteral(".webp"), QStringLiteral(".ico")};
    const QString lower = path.toLower();
    for (const QString &extension : known) {
        if (lower.endsWith(extension))
            return path;
    }
    return path + QStringLiteral(".png");
}

QImage read_image_upright(const QString &path, QString *error)
{
    try {
        return ImageIO::read(path);
    } catch (const PhotoError &failure) {
        if (error)
            *error = failure.text();
        return {};
    }
}

// Unlike in reading, error must not be null, since a failure writes to it unconditionally.
bool write_image_by_extension(const QImage &image, const QString &path, QString *error)
{
    try {
        ImageIO::write(image, path);
    } catch (const PhotoError &failure) {
        *error = failure.text();
        return false;
    }
    return true;
}

QString make_temporary_file(const QString &suffix, QString *error)
{
    QTemporaryFile file(QDir::tempPath() + QStringLiteral("/tessavo-XXXXXX.") + suffix);
    // The file has to outlive this object, whose destructor closes it; deleting it falls to the
    // caller.
    file.setAutoRemove(false);
    if (!file.open()) {
        *error = file.errorString();
        return {};
    }
    return file.fileName();
}

} // namespace tessavo
