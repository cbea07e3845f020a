/*
 * Turns a QImage into the bytes of a single-frame GIF held in memory. The pixels are split into
 * colour planes, quantised to one shared palette, and then written by giflib through a callback
 * that appends to a byte array. Pixels that count as transparent get their palette index only
 * after quantising, since the quantiser knows nothing of alpha. Each failure leaves as a
 * PhotoError, so no partial result is returned.
 */
#include "photo/io/image_io.h"

#include "photo/imaging/photo_error.h"

#include <gif_lib.h>

#include <cstring>
#include <vector>

namespace tessavo {

namespace {

int append_to_buffer(GifFileType *gif, const GifByteType *data, int length)
{
    // UserData is the QByteArray given to EGifOpen; returning the full length tells giflib that
    // the write succeeded.
    static_cast<QByteArray *>(gif->UserData)->append(reinterpret_cast<const char *>(data), length);
    return length;
}

QString gif_error(int code)
{
    const char *text = GifErrorString(code);
    return QStringLiteral("GIF 编码失败: ")
        + (text ? QString::fromLatin1(text) : QString::number(code));
}

} // namespace

QByteArray ImageIO::encode_gif(const QImage &source)
{
    // The format stores each side in 16 bits; giflib would silently wrap it.
    if (source.width() > gif_max_side || source.height() > gif_max_side)
        throw PhotoError(QStringLiteral("GIF 图片的宽和高不能超过 %1 像素（此图为 %2 × %3）")
                             .arg(gif_max_side)
                             .arg(source.width())
                             .arg(source.height()));
    // ARGB32 is not premultiplied, so the colour bytes read below are the true ones whatever the
    // source format. A null source stays null and is refused next.
    const QImage image = source.convertToFormat(QImage::Format_ARGB32);
    if (image.isNull())
        throw PhotoError(QStringLiteral("GIF 编码失败: 图片为空或内存不足"));
    const int width = image.width();
    const int height = image.height();
    const std::size_t count = std::size_t(width) * std::size_t(height);
    std::vector<GifByteType> red(count), green(count), blue(count), indices(count);
    bool any_transparent = false;
    for (int y = 0; y < height; ++y) {
        const QRgb *line = reinterpret_cast<const QRgb *>(image.constScanLine(y));
        for (int x = 0; x < width; ++x) {
            // Computed in size_t because two sides within the limit can still multiply past the
            // range of int.
            const std::size_t i = std::size_t(y) * width + x;
            red[i] = GifByteType(qRed(line[x]));
            green[i] = GifByteType(qGreen(line[x]));
            blue[i] = GifByteType(qBlue(line[x]));
            // GIF transparency is all or nothing: alpha 127 becomes transparent, 128 fully opaque.
            any_transparent = any_transparent || qAlpha(line[x]) < 128;
        }
    }
    // Index 255 is kept free for transparency when it is needed.
    int colors = any_transparent ? 255 : 256;
    GifColorType palette[256] = {};
    if (GifQuantizeBuffer(unsigned(width), unsigned(height), &colors, red.data(), green.data(),
            blue.data(), indices.data(), palette)
        == GIF_ERROR)
        throw PhotoError(QStringLiteral("GIF 编码失败: 无法量化颜色"));
    int transparent_index = NO_TRANSPARENT_COLOR;
    if (any_transparent) {
        // Overwrites what the quantiser chose, which with 255 colours lies between 0 and 254, so
        // no opaque pixel shares this index.
        transparent_index = 255;
        for (int y = 0; y < height; ++y) {
            const QRgb *line = reinterpret_cast<const QRgb *>(image.constScanLine(y));
            for (int x = 0; x < width; ++x) {
                if (qAlpha(line[x]) < 128)
                    indices[std::size_t(y) * width + x] = GifByteType(transparent_index);
            }
        }
    }

    QByteArray out;
    int code = 0;
    GifFileType *gif = EGifOpen(&out, append_to_buffer, &code);
    if (!gif)
        throw PhotoError(gif_error(code));
    ColorMapObject *map = GifMakeMapObject(256, palette);
    // The error code arrives by value, read from gif before EGifCloseFile frees it.
    auto fail = [&](int error) {
        GifFreeMapObject(map);
        int ignored = 0;
        EGifCloseFile(gif, &ignored);
        return PhotoError(gif_error(error));
    };
    if (!map)
        throw fail(E_GIF_ERR_NOT_ENOUGH_MEM);
    // Must come before the screen descriptor, which writes the version header; the graphics
    // control extension belongs to GIF89a.
    EGifSetGifVersion(gif, true);
    if (EGifPutScreenDesc(gif, width, height, 8, 0, map) == GIF_ERROR)
        throw fail(gif->Error);
    // The extension applies to the image that follows it, so it goes out before the image
    // descriptor.
    if (transparent_index != NO_TRANSPARENT_COLOR) {
        GraphicsControlBlock gcb {};
        gcb.DisposalMode = DISPOSAL_UNSPECIFIED;
        gcb.TransparentColor = transparent_index;
        GifByteType extension[4];
        const size_t length = EGifGCBToExtension(&gcb, extension);
        if (EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, int(length), extension) == GIF_ERROR)
            throw fail(gif->Error);
    }
    if (EGifPutImageDesc(gif, 0, 0, width, height, false, nullptr) == GIF_ERROR)
        throw fail(gif->Error);
    for (int y = 0; y < height; ++y) {
        if (EGifPutLine(gif, indices.data() + std::size_t(y) * width, width) == GIF_ERROR)
            throw fail(gif->Error);
    }
    GifFreeMapObject(map);
    // Closing writes the trailer, so out is complete only after this succeeds.
    if (EGifCloseFile(gif, &code) == GIF_ERROR)
        throw PhotoError(gif_error(code));
    return out;
}

} // namespace tessavo
