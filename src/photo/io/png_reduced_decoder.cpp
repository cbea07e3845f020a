#include "photo/io/png_reduced_decoder.h"

#include "photo/imaging/photo_error.h"

#include <QFile>

#include <algorithm>
#include <cstdio>
#include <vector>

#include <png.h>

namespace tessavo {

namespace {

struct Reading
{
    QFile *file = nullptr;
    std::vector<png_byte> row;
    // Weighted sums of a row across the output's columns, and of the output
    // row being gathered: up to 255 times the pixel count, more than 32 bits.
    std::vector<quint64> row_sums, sums;
    char message[200] = {};
};

[[noreturn]] void on_error(png_structp png, png_const_charp message)
{
    auto *reading = static_cast<Reading *>(png_get_error_ptr(png));
    std::snprintf(reading->message, sizeof reading->message, "%s", message);
    png_longjmp(png, 1);
}

// Warnings are about odd but readable ancillary data, ignored as Qt does.
void on_warning(png_structp, png_const_charp)
{
}

void read_bytes(png_structp png, png_bytep data, size_t length)
{
    auto *reading = static_cast<Reading *>(png_get_error_ptr(png));
    if (reading->file->read(reinterpret_cast<char *>(data), qint64(length)) != qint64(length))
        png_error(png, "file cut short");
}

// The averaging loop. Everything that needs cleaning after a longjmp lives
// outside this frame; false with reading->message set on a libpng error.
bool decode(png_structp png, png_infop info, Reading *reading, QSize target, QImage *out)
{
    if (setjmp(png_jmpbuf(png)))
        return false;
    png_set_read_fn(png, nullptr, read_bytes);
    png_read_info(png, info);
    if (png_get_interlace_type(png, info) != PNG_INTERLACE_NONE)
        return true;
    const int width = int(png_get_image_width(png, info));
    const int height = int(png_get_image_height(png, info));
    const bool alpha = (png_get_color_type(png, info) & PNG_COLOR_MASK_ALPHA) != 0
        || png_get_valid(png, info, PNG_INFO_tRNS) != 0;
    // Palette and grey expanded to 8-bit RGB, 16 bits rounded to 8, B, G, R,
    // A in memory: Qt's 32-bit formats on little-endian machines.
    png_set_expand(png);
    png_set_scale_16(png);
    png_set_gray_to_rgb(png);
    png_set_bgr(png);
    if (!alpha)
        png_set_filler(png, 0xff, PNG_FILLER_AFTER);
    png_read_update_info(png, info);
    if (png_get_rowbytes(png, info) != size_t(width) * 4)
        png_error(png, "unexpected pixel layout");

    // Area averaging in whole numbers: source column x spans
    // [x * out_width, (x + 1) * out_width) and output column j spans
    // [j * width, (j + 1) * width) on one axis, so a source pixel's weight in
    // an output pixel is their overlap (likewise for rows); an output pixel's
    // weights add up to width * height.
    const int out_width = std::clamp(target.width(), 1, width);
    const int out_height = std::clamp(target.height(), 1, height);
    *out = QImage(out_width, out_height, alpha ? QImage::Format_ARGB32 : QImage::Format_RGB32);
    if (out->isNull())
        png_error(png, "out of memory");
    std::vector<png_byte> &row = reading->row;
    std::vector<quint64> &row_sums = reading->row_sums;
    std::vector<quint64> &sums = reading->sums;
    row.resize(size_t(width) * 4);
    row_sums.resize(size_t(out_width) * 4);
    sums.assign(size_t(out_width) * 4, 0);
    const quint64 total = quint64(width) * quint64(height);
    int out_y = 0;
    for (int y = 0; y < height; ++y) {
        png_read_row(png, row.data(), nullptr);
        std::fill(row_sums.begin(), row_sums.end(), 0);
        qint64 j = 0, edge = width; // the output column at x and where it ends
        for (int x = 0; x < width; ++x) {
            const qint64 start = qint64(x) * out_width, end = start + out_width;
            if (start >= edge) {
                ++j;
                edge += width;
            }
            const quint64 first = quint64(std::min(end, edge) - start);
            const png_byte *p = row.data() + size_t(x) * 4;
            quint64 *s = row_sums.data() + j * 4;
            for (int c = 0; c < 4; ++c)
                s[c] += first * p[c];
            if (end > edge) {
                for (int c = 0; c < 4; ++c)
                    s[4 + c] += quint64(end - edge) * p[c];
            }
        }
        const qint64 top = qint64(y) * out_height, bottom = top + out_height;
        const qint64 out_bottom = qint64(out_y + 1) * height;
        const quint64 upper = quint64(std::min(bottom, out_bottom) - top);
        for (size_t k = 0; k < sums.size(); ++k)
            sums[k] += upper * row_sums[k];
        if (bottom < out_bottom)
            continue;
        uchar *line = out->scanLine(out_y);
        for (size_t k = 0; k < sums.size(); ++k)
            line[k] = uchar((sums[k] + total / 2) / total);
        ++out_y;
        for (size_t k = 0; k < sums.size(); ++k)
            sums[k] = quint64(bottom - out_bottom) * row_sums[k];
    }
    png_read_end(png, nullptr);
    return true;
}

} // namespace

QImage decode_png_reduced(const QString &path, QSize target)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw PhotoError(QStringLiteral("无法读取文件 %1: %2").arg(path, file.errorString()));
    Reading reading;
    reading.file = &file;
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &reading, on_error, on_warning);
    if (!png)
        throw PhotoError(QStringLiteral("内存不足，无法读取图片: ") + path);
    png_infop info = png_create_info_struct(png);
    QImage image;
    const bool ok = info && decode(png, info, &reading, target, &image);
    png_destroy_read_struct(&png, &info, nullptr);
    if (!ok)
        throw PhotoError(QStringLiteral("图片文件已损坏或不完整: %1 (%2)")
                             .arg(path, QString::fromLocal8Bit(reading.message)));
    return image;
}

} // namespace tessavo
