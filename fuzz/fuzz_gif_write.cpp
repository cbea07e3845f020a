// The GIF writer on arbitrary small images: it writes a GIF that reads back
// at the same size, transparent exactly where the source's alpha is below 128.
#include "fuzz_support.h"

#include "photo/imaging/photo_error.h"
#include "photo/io/image_io.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QImage>
#include <QImageReader>

using namespace tessavo;

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    // Qt's GIF reader is a plugin, found through the application object.
    static QCoreApplication app(*argc, *argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size < 3)
        return 0;
    // Two bytes give the size, the rest the ARGB pixels, repeated as needed.
    const int width = 1 + data[0] % 96;
    const int height = 1 + data[1] % 96;
    const std::uint8_t *pixels = data + 2;
    const std::size_t available = size - 2;
    QImage image(width, height, QImage::Format_ARGB32);
    std::size_t at = 0;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x, at += 4) {
            const auto byte = [&](std::size_t i) { return pixels[(at + i) % available]; };
            image.setPixel(x, y, qRgba(byte(1), byte(2), byte(3), byte(0)));
        }
    }

    QByteArray gif;
    try {
        gif = ImageIO::encode_gif(image);
    } catch (const PhotoError &error) {
        std::fprintf(stderr, "%s\n", error.what());
        FUZZ_CHECK(!"a small image must encode");
    }
    QBuffer buffer(&gif);
    QImageReader reader(&buffer, "gif");
    const QImage back = reader.read().convertToFormat(QImage::Format_ARGB32);
    FUZZ_CHECK(!back.isNull());
    FUZZ_CHECK(back.size() == image.size());
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const bool transparent = qAlpha(image.pixel(x, y)) < 128;
            FUZZ_CHECK(qAlpha(back.pixel(x, y)) == (transparent ? 0 : 255));
        }
    }
    return 0;
}
