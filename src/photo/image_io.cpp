#include "image_io.h"

#include "photo_error.h"

#include <QDir>
#include <QFileInfo>
#include <QImageReader>
#include <QImageWriter>
#include <QSaveFile>
#include <QTemporaryFile>

#include <mutex>

namespace tessavo {

namespace {

// Qt's default cap (128 MB, about 32 megapixels) refuses ordinary camera
// photos; the pixel count is capped separately before decoding instead.
// 16-bit RGBA at the pixel cap needs 8 bytes per pixel.
void raise_allocation_limit()
{
    static std::once_flag once;
    std::call_once(once,
        [] { QImageReader::setAllocationLimit(int(ImageIO::max_pixels * 8 / (1024 * 1024)) + 1); });
}

void check_size(QSize size)
{
    if (size.isValid() && qint64(size.width()) * size.height() > ImageIO::max_pixels) {
        throw PhotoError(QStringLiteral("图片过大: %1 × %2 像素，超过 %3 像素的上限")
                             .arg(size.width())
                             .arg(size.height())
                             .arg(ImageIO::max_pixels));
    }
}

// The Qt writer format for an extension, or empty for GIF (giflib) and for
// extensions we do not write.
QByteArray writer_format(const QString &suffix)
{
    if (suffix == QLatin1String("png"))
        return "png";
    if (suffix == QLatin1String("jpg") || suffix == QLatin1String("jpeg"))
        return "jpeg";
    if (suffix == QLatin1String("bmp"))
        return "bmp";
    if (suffix == QLatin1String("tif") || suffix == QLatin1String("tiff"))
        return "tiff";
    if (suffix == QLatin1String("webp"))
        return "webp";
    if (suffix == QLatin1String("ico"))
        return "ico";
    return {};
}

} // namespace

void ImageIO::check_readable(const QString &path)
{
    raise_allocation_limit();
    QImageReader reader(path);
    if (!reader.canRead())
        throw PhotoError(reader.errorString());
    check_size(reader.size());
}

QImage ImageIO::read(const QString &path)
{
    raise_allocation_limit();
    QImageReader reader(path);
    // Phone photos are often stored sideways with an EXIF orientation tag.
    reader.setAutoTransform(true);
    if (!reader.canRead())
        throw PhotoError(reader.errorString());
    check_size(reader.size());
    QImage image = reader.read();
    if (image.isNull())
        throw PhotoError(reader.errorString());
    return image;
}

void ImageIO::write(const QImage &image, const QString &path)
{
    if (image.isNull())
        throw PhotoError(QStringLiteral("没有可写入的图片"));
    const QString suffix = QFileInfo(path).suffix().toLower();
    const bool gif = suffix == QLatin1String("gif");
    const QByteArray format = writer_format(suffix);
    if (!gif && format.isEmpty())
        throw PhotoError(QStringLiteral("不支持的图片格式: ") + path);
    // JPEG stores no alpha: refuse rather than silently flatten.
    if (format == "jpeg" && image.hasAlphaChannel())
        throw PhotoError(QStringLiteral("JPEG 格式不能保存透明通道: ") + path);

    QImage fitted = image;
    if (format == "ico" && (image.width() > ico_max_side || image.height() > ico_max_side)) {
        QSize size = image.size().scaled(ico_max_side, ico_max_side, Qt::KeepAspectRatio);
        size = size.expandedTo(QSize(1, 1));
        fitted = image.scaled(size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    }

    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        throw PhotoError(QStringLiteral("无法写入文件 %1: %2").arg(path, file.errorString()));
    if (gif) {
        const QByteArray bytes = encode_gif(fitted);
        if (file.write(bytes) != bytes.size())
            throw PhotoError(QStringLiteral("无法写入文件 %1: %2").arg(path, file.errorString()));
    } else {
        QImageWriter writer(&file, format);
        if (!writer.write(fitted))
            throw PhotoError(QStringLiteral("无法写入文件 %1: %2").arg(path, writer.errorString()));
    }
    if (!file.commit())
        throw PhotoError(QStringLiteral("无法写入文件 %1: %2").arg(path, file.errorString()));
}

QString ImageIO::write_temp_png(const QImage &image)
{
    QTemporaryFile file(QDir::tempPath() + QStringLiteral("/tessavo-XXXXXX.png"));
    if (!file.open())
        throw PhotoError(QStringLiteral("无法创建临时文件: ") + file.errorString());
    if (!write_png_fast(image, &file))
        throw PhotoError(QStringLiteral("无法写入临时文件: ") + file.errorString());
    if (!file.flush())
        throw PhotoError(QStringLiteral("无法写入临时文件: ") + file.errorString());
    // Only a complete file is handed over; until here the destructor removes it.
    file.setAutoRemove(false);
    return file.fileName();
}

} // namespace tessavo
