#include "photo/io/image_io.h"

#include <QIODevice>
#include <QtEndian>

#include <png.h>
#include <zlib.h>

#include <csetjmp>

namespace tessavo {

namespace {

void write_to_device(png_structp png, png_bytep data, png_size_t length)
{
    auto *device = static_cast<QIODevice *>(png_get_io_ptr(png));
    if (device->write(reinterpret_cast<const char *>(data), qint64(length)) != qint64(length))
        png_error(png, "write failed");
}

void flush_nothing(png_structp)
{
}

void quiet_warning(png_structp, png_const_charp)
{
}

// Everything that needs cleaning after a longjmp lives outside this frame.
bool encode(png_structp png, png_infop info, const QImage &image, bool alpha, bool bgr)
{
    if (setjmp(png_jmpbuf(png)))
        return false;
    png_set_IHDR(png, info, png_uint_32(image.width()), png_uint_32(image.height()), 8,
        alpha ? PNG_COLOR_TYPE_RGB_ALPHA : PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
        PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    // One cheap filter and run-length deflate: about a third faster than
    // libpng's adaptive filtering at level 1, for a file that is read once.
    png_set_filter(png, 0, PNG_FILTER_UP);
    png_set_compression_level(png, 1);
    png_set_compression_strategy(png, Z_RLE);
    png_write_info(png, info);
    // RGB32 and ARGB32 pixels are B, G, R, A in memory on little-endian machines.
    if (bgr)
        png_set_bgr(png);
    if (!alpha)
        png_set_filler(png, 0, PNG_FILLER_AFTER);
    for (int y = 0; y < image.height(); ++y)
        png_write_row(png, const_cast<png_bytep>(image.constScanLine(y)));
    png_write_end(png, info);
    return true;
}

} // namespace

bool ImageIO::write_png_fast(const QImage &source, QIODevice *device)
{
    if (source.isNull())
        return false;
    const bool alpha = source.hasAlphaChannel();
    // R, G, B, A byte order is written as it is: an enlarged photo is
    // hundreds of megabytes, too many to copy only to reorder them.
    const bool bytes_rgba
        = source.format() == QImage::Format_RGBX8888 || source.format() == QImage::Format_RGBA8888;
    if (!bytes_rgba && QSysInfo::ByteOrder != QSysInfo::LittleEndian)
        return false;
    const QImage::Format format = alpha ? QImage::Format_ARGB32 : QImage::Format_RGB32;
    const QImage image
        = bytes_rgba || source.format() == format ? source : source.convertToFormat(format);
    if (image.isNull())
        return false;
    png_structp png
        = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, quiet_warning);
    if (!png)
        return false;
    png_infop info = png_create_info_struct(png);
    if (!info) {
        png_destroy_write_struct(&png, nullptr);
        return false;
    }
    png_set_write_fn(png, device, write_to_device, flush_nothing);
    const bool ok = encode(png, info, image, alpha, !bytes_rgba);
    png_destroy_write_struct(&png, &info);
    return ok;
}

} // namespace tessavo
