#include "photo/io/image_io.h"

#include "core/app/folder_temporary.h"
#include "core/app/save_file.h"

#include "photo/imaging/photo_error.h"
#include "photo/imaging/resampler.h"
#include "photo/io/jpeg_decoder.h"
#include "photo/io/png_reduced_decoder.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QImageWriter>
#include <QSaveFile>
#include <QTemporaryFile>

#include <algorithm>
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

// The formats we decode, told by their first bytes rather than by the
// extension or by asking every Qt plugin in turn: some plugins (SVG, PBM)
// accept tiny files that decode to huge images or cannot say their size.
QByteArray sniff_format(const QByteArray &head)
{
    if (head.startsWith("\x89PNG\r\n\x1a\n"))
        return "png";
    if (head.startsWith("\xff\xd8\xff"))
        return "jpeg";
    if (head.startsWith("GIF87a") || head.startsWith("GIF89a"))
        return "gif";
    if (head.startsWith("BM"))
        return "bmp";
    if (head.startsWith(QByteArray("II*\0", 4)) || head.startsWith(QByteArray("MM\0*", 4)))
        return "tiff";
    if (head.startsWith("RIFF") && head.mid(8, 4) == "WEBP")
        return "webp";
    if (head.startsWith(QByteArray("\0\0\1\0", 4)))
        return "ico";
    return {};
}

// Points the reader at the file with the plugin its content names, after
// checking the size: a GIF's logical screen is checked too, since Qt's
// reader reports the first frame's size but allocates the whole screen.
QByteArray open_reader(const QString &path, QImageReader *reader)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        // The image library's own words, as for every other unreadable file.
        reader->setFileName(path);
        reader->canRead();
        throw PhotoError(reader->errorString());
    }
    const QByteArray head = file.read(16);
    file.close();
    QByteArray format = sniff_format(head);
    if (format.isEmpty())
        throw PhotoError(QCoreApplication::translate("QImageReader", "Unsupported image format"));
    if (format == "gif" && head.size() >= 10) {
        const auto byte = [&](int i) { return int(quint8(head.at(i))); };
        check_size(QSize(byte(6) | byte(7) << 8, byte(8) | byte(9) << 8));
    }
    reader->setFileName(path);
    reader->setFormat(format);
    reader->setAutoDetectImageFormat(false);
    if (!reader->canRead())
        throw PhotoError(reader->errorString());
    check_size(reader->size());
    return format;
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
    QImageReader reader;
    open_reader(path, &reader);
}

QImage ImageIO::read(const QString &path)
{
    raise_allocation_limit();
    QImageReader reader;
    const QByteArray format = open_reader(path, &reader);
    // Phone photos are often stored sideways with an EXIF orientation tag.
    reader.setAutoTransform(true);
    if (format == "jpeg") {
        QImage image = decode_jpeg(path, reader.transformation());
        if (!image.isNull())
            return image;
    }
    QImage image = reader.read();
    if (image.isNull())
        throw PhotoError(reader.errorString());
    return image;
}

QImage ImageIO::read(const QString &path, int max_side, int *full_side)
{
    raise_allocation_limit();
    QImageReader reader;
    const QByteArray format = open_reader(path, &reader);
    const QSize size = reader.size();
    const int longest = std::max(size.width(), size.height());
    if (full_side)
        *full_side = longest;
    QImage image;
    if (max_side > 0 && size.isValid() && longest > max_side) {
        reader.setAutoTransform(true);
        if (format == "jpeg") {
            image = decode_jpeg(path, reader.transformation(), max_side);
        } else if (format == "png") {
            image = decode_png_reduced(path, size.scaled(max_side, max_side, Qt::KeepAspectRatio));
            if (!image.isNull())
                image = apply_orientation(std::move(image), reader.transformation());
        }
    }
    if (image.isNull())
        image = read(path);
    // The header's size is only a claim (a GIF's frame may be larger than its
    // screen), and JPEG arrives up to twice too large: fit what was decoded.
    if (max_side > 0 && std::max(image.width(), image.height()) > max_side) {
        const QSize fitted = image.size().scaled(max_side, max_side, Qt::KeepAspectRatio);
        image = Resampler::resize(image, fitted.expandedTo(QSize(1, 1)));
    }
    return image;
}

namespace {

// The image as the extension of path asks, ready to be written: refusals
// (an unknown format, alpha for JPEG) are thrown before anything is written.
struct Encoding
{
    QImage image;
    QByteArray format; // empty for GIF
    bool gif = false;
};

Encoding prepare_encoding(const QImage &image, const QString &path)
{
    if (image.isNull())
        throw PhotoError(QStringLiteral("没有可写入的图片"));
    const QString suffix = QFileInfo(path).suffix().toLower();
    Encoding encoding;
    encoding.gif = suffix == QLatin1String("gif");
    encoding.format = writer_format(suffix);
    if (!encoding.gif && encoding.format.isEmpty())
        throw PhotoError(QStringLiteral("不支持的图片格式: ") + path);
    // JPEG stores no alpha: refuse rather than silently flatten.
    if (encoding.format == "jpeg" && image.hasAlphaChannel())
        throw PhotoError(QStringLiteral("JPEG 格式不能保存透明通道: ") + path);

    // The encoders refuse larger sides with no more than "Unknown error".
    const int max_side = encoding.format == "jpeg" ? ImageIO::jpeg_max_side
        : encoding.format == "webp"                ? ImageIO::webp_max_side
                                                   : 0;
    if (max_side > 0 && (image.width() > max_side || image.height() > max_side))
        throw PhotoError(
            QStringLiteral("%1 图片的宽和高最多 %2 像素，这张是 %3 × %4 像素: %5")
                .arg(encoding.format == "jpeg" ? QStringLiteral("JPEG") : QStringLiteral("WebP"))
                .arg(max_side)
                .arg(image.width())
                .arg(image.height())
                .arg(path));

    encoding.image = image;
    if (encoding.format == "ico"
        && (image.width() > ImageIO::ico_max_side || image.height() > ImageIO::ico_max_side)) {
        QSize size = image.size().scaled(
            ImageIO::ico_max_side, ImageIO::ico_max_side, Qt::KeepAspectRatio);
        size = size.expandedTo(QSize(1, 1));
        encoding.image = image.scaled(size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    }
    return encoding;
}

// Writes the encoding to device; the failure's text, or empty.
QString encode_to(const Encoding &encoding, QIODevice *device)
{
    if (encoding.gif) {
        const QByteArray bytes = ImageIO::encode_gif(encoding.image);
        return device->write(bytes) == bytes.size() ? QString() : device->errorString();
    }
    if (encoding.format == "png" && encoding.image.depth() <= 32
        && encoding.image.format() != QImage::Format_Grayscale16) {
        // Qt's default PNG settings take ten times as long for a file a few
        // per cent smaller; enlarged and cut-out photos are large. 16-bit
        // grey goes to Qt's writer, which keeps the 16 bits.
        return ImageIO::write_png_fast(encoding.image, device) ? QString() : device->errorString();
    }
    QImageWriter writer(device, encoding.format);
    return writer.write(encoding.image) ? QString() : writer.errorString();
}

PhotoError write_failure(const QString &path, const QString &reason)
{
    return PhotoError(QStringLiteral("无法写入文件 %1: %2").arg(path, reason));
}

} // namespace

void ImageIO::write(const QImage &image, const QString &path)
{
    const Encoding encoding = prepare_encoding(image, path);
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        throw write_failure(path, file.errorString());
    QString failure = encode_to(encoding, &file);
    if (!failure.isEmpty()) {
        file.cancelWriting();
        throw write_failure(path, failure);
    }
    // Every write, the flush and the sync are checked: Qt 6.4's commit()
    // alone reports success on a full disk and leaves an empty file.
    if (!commit_save_file(file, &failure))
        throw write_failure(path, failure);
}

QString ImageIO::write_new(const QImage &image, const QString &wanted)
{
    const Encoding encoding = prepare_encoding(image, wanted);
    const QFileInfo info(wanted);
    FolderTemporary temporary;
    QString failure;
    if (!temporary.create(info.path(), info.suffix(), &failure))
        throw write_failure(wanted, failure);
    failure = encode_to(encoding, temporary.device());
    QString published;
    if (failure.isEmpty() && temporary.finish(&failure)
        && temporary.publish_new(wanted, &published, &failure))
        return published;
    throw write_failure(wanted, failure);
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
