/*
 * Helpers for code that picks, opens and saves image files: dialog filters, a default extension,
 * and wrappers around ImageIO that turn its PhotoError exceptions into a plain result. Other
 * exception types still pass through.
 */
#include "photo/io/image_files.h"

#include "photo/imaging/photo_error.h"
#include "photo/io/image_io.h"

#include <QObject>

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

QString with_known_image_extension(const QString &path)
{
    static const QStringList known = {QStringLiteral(".png"), QStringLiteral(".jpg"),
        QStringLiteral(".jpeg"), QStringLiteral(".bmp"), QStringLiteral(".gif"),
        QStringLiteral(".tiff"), QStringLiteral(".webp"), QStringLiteral(".ico")};
    // Lowered only for comparing, so "A.PNG" comes back unchanged, while "a.b" becomes "a.b.png".
    const QString lower = path.toLower();
    for (const QString &extension : known) {
        if (lower.endsWith(extension))
            return path;
    }
    return path + QStringLiteral(".png");
}

bool photo_tool_reads(const QString &path)
{
    try {
        // Decodes no pixels, so a file accepted here can still fail in read_image_upright.
        ImageIO::check_readable(path);
        return true;
    } catch (const PhotoError &) {
        return false;
    }
}

QImage read_image_upright(const QString &path, QString *error)
{
    try {
        return ImageIO::read(path);
    } catch (const PhotoError &failure) {
        // Callers that need no reason may pass null.
        if (error)
            *error = failure.text();
        return {};
    }
}

} // namespace tessavo
