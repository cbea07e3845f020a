// The fast PNG encoder on arbitrary small images in each layout it takes:
// Qt's reader (libpng, which checks every checksum) gives back exactly the
// pixels.
#include "fuzz_support.h"
#include "photo/io/image_io.h"

#include <QBuffer>
#include <QImage>
#include <QImageReader>

#include <array>

using namespace tessavo;

namespace {

QByteArray packed(const QImage &image)
{
    QByteArray bytes;
    const qsizetype row = qsizetype(image.width()) * image.depth() / 8;
    for (int y = 0; y < image.height(); ++y)
        bytes.append(reinterpret_cast<const char *>(image.constScanLine(y)), row);
    return bytes;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size < 4)
        return 0;
    constexpr std::array formats = {QImage::Format_ARGB32, QImage::Format_RGB32,
        QImage::Format_ARGB32_Premultiplied, QImage::Format_RGBA8888, QImage::Format_RGBX8888,
        QImage::Format_RGB888, QImage::Format_Grayscale8};
    // Three bytes give the size and the layout, the rest the bytes of the
    // pixels, repeated as needed so that rows repeat as photos' rows do.
    const int width = 1 + data[0] % 160;
    const int height = 1 + data[1] % 96;
    const QImage::Format format = formats[data[2] % formats.size()];
    const std::uint8_t *pixels = data + 3;
    const std::size_t available = size - 3;
    QImage image(width, height, format);
    const qsizetype row = qsizetype(width) * image.depth() / 8;
    std::size_t at = 0;
    for (int y = 0; y < height; ++y) {
        uchar *line = image.scanLine(y);
        for (qsizetype x = 0; x < row; ++x)
            line[x] = pixels[at++ % available];
    }
    // Premultiplied colour must not exceed its alpha.
    if (format == QImage::Format_ARGB32_Premultiplied)
        image = image.convertToFormat(QImage::Format_ARGB32).convertToFormat(format);

    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    FUZZ_CHECK(ImageIO::write_png_fast(image, &buffer));
    buffer.close();
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer, "png");
    const QImage back = reader.read();
    FUZZ_CHECK(!back.isNull());
    FUZZ_CHECK(back.size() == image.size());
    const QImage::Format layout = format == QImage::Format_Grayscale8 ? QImage::Format_Grayscale8
        : image.hasAlphaChannel()                                     ? QImage::Format_RGBA8888
                                                                      : QImage::Format_RGB888;
    FUZZ_CHECK(back.hasAlphaChannel() == image.hasAlphaChannel());
    FUZZ_CHECK(packed(back.convertToFormat(layout)) == packed(image.convertToFormat(layout)));
    return 0;
}
