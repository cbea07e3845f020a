/*
 * Resizes 8-bit images of one to four interleaved channels with a triangle filter in integer
 * arithmetic. For an axis whose size changes, a table of source ranges and fixed-point weights is
 * computed once; rows are filtered horizontally, rounded to bytes, then filtered vertically. An
 * axis that keeps its size has its pass skipped. One entry point fills a caller's buffer, one
 * hands finished rows to a callback, and one wraps the buffer version for QImage. No state is kept
 * between calls.
 */
#include "photo/imaging/resampler.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <vector>

namespace tessavo {

namespace {

// Fixed-point weights as Pillow keeps them: 32 bits minus 8 for the pixel
// value minus 2 for the sum of a few negative-free taps.
constexpr int precision_bits = 32 - 8 - 2;

// The weights of output xx start at xx * ksize, and entry i there belongs to source index
// first[xx] + i. Only count[xx] entries are in use; the rest stay 0.
struct Coefficients
{
    int ksize = 0;
    std::vector<int> first; // first source index per output coordinate
    std::vector<int> count; // number of taps per output coordinate
    std::vector<std::int32_t> weights; // ksize entries per output coordinate
};

double triangle(double x)
{
    x = std::fabs(x);
    return x < 1.0 ? 1.0 - x : 0.0;
}

// Halving 4 pixels to 2 gives scale 2, support 2 and ksize 5. Output 0 has its centre at 1.0 and
// reads sources 0 to 2 with raw weights 0.75, 0.75 and 0.25, which are then divided by their sum,
// 1.75. Both sizes must be above 0, which the callers check.
Coefficients precompute(int in_size, int out_size)
{
    const double scale = double(in_size) / out_size;
    // When shrinking, the filter widens with the scale so that no source pixel is skipped. When
    // enlarging it reaches one source pixel to each side, which is plain bilinear interpolation.
    const double filter_scale = std::max(scale, 1.0);
    const double support = 1.0 * filter_scale;
    Coefficients c;
    c.ksize = int(std::ceil(support)) * 2 + 1;
    c.first.resize(out_size);
    c.count.resize(out_size);
    c.weights.assign(std::size_t(out_size) * c.ksize, 0);
    std::vector<double> k(c.ksize);
    for (int xx = 0; xx < out_size; ++xx) {
        // Pixel centres lie at half coordinates. Enlarging 2 to 4, output 1 has its centre at 0.75
        // and mixes sources 0 and 1 as 0.75 and 0.25.
        const double center = (xx + 0.5) * scale;
        const double ss = 1.0 / filter_scale;
        // Truncation toward zero, as Pillow's (int) casts do.
        const int xmin = std::max(int(std::trunc(center - support + 0.5)), 0);
        const int xmax = std::min(int(std::trunc(center + support + 0.5)), in_size) - xmin;
        double total = 0.0;
        for (int x = 0; x < xmax; ++x) {
            k[x] = triangle((x + xmin - center + 0.5) * ss);
            total += k[x];
        }
        std::int32_t *w = c.weights.data() + std::size_t(xx) * c.ksize;
        for (int x = 0; x < xmax; ++x) {
            // Dividing by the total makes the weights sum to 1 even where the image edge cuts the
            // filter off; without it the edges would darken.
            const double v = total != 0.0 ? k[x] / total : k[x];
            // The 0.5 makes the truncating cast round to nearest: a weight of 0.75 is stored as
            // 3145728, out of 4194304 for 1.0.
            w[x] = std::int32_t(
                v < 0 ? -0.5 + v * (1 << precision_bits) : 0.5 + v * (1 << precision_bits));
        }
        c.first[xx] = xmin;
        c.count[xx] = xmax;
    }
    return c;
}

// Expects a sum that already holds the rounding half, 1 << 21. The largest sums are near 255 *
// 2^22 = 1069547520, which fits in a signed 32-bit integer.
inline std::uint8_t clip8(std::int32_t v)
{
    v >>= precision_bits;
    return std::uint8_t(v < 0 ? 0 : (v > 255 ? 255 : v));
}

// Step bytes per pixel, of which the first Filtered are filtered; the rest
// is padding set to 255 (the unused byte of RGB32).
template<int Step, int Filtered = Step>
void horizontal(const std::uint8_t *src, qsizetype src_stride, int row_first, int rows,
    std::uint8_t *dst, qsizetype dst_stride, int dst_width, const Coefficients &c)
{
    for (int y = 0; y < rows; ++y) {
        // Output row 0 is source row row_first, so dst needs room only for the rows asked for.
        const std::uint8_t *in = src + (row_first + y) * src_stride;
        std::uint8_t *out = dst + y * dst_stride;
        for (int xx = 0; xx < dst_width; ++xx) {
            const std::int32_t *w = c.weights.data() + std::size_t(xx) * c.ksize;
            const std::uint8_t *p = in + std::size_t(c.first[xx]) * Step;
            std::int32_t acc[Filtered];
            for (int ch = 0; ch < Filtered; ++ch)
                acc[ch] = 1 << (precision_bits - 1);
            for (int x = 0, n = c.count[xx]; x < n; ++x) {
                for (int ch = 0; ch < Filtered; ++ch)
                    acc[ch] += p[x * Step + ch] * w[x];
            }
            for (int ch = 0; ch < Filtered; ++ch)
                out[xx * Step + ch] = clip8(acc[ch]);
            for (int ch = Filtered; ch < Step; ++ch)
                out[xx * Step + ch] = 255;
        }
    }
}

// Accumulates one output row tap by tap so the inner loop runs over
// contiguous bytes and vectorises.
void vertical_row(const std::uint8_t *src, qsizetype src_stride, int yy, qsizetype row_bytes,
    const Coefficients &c, std::int32_t *acc, std::uint8_t *out)
{
    // The channels of a row share one weight, so the row is treated as plain bytes and needs no
    // channel count. Starting at half a unit makes the shift in clip8 round to nearest.
    std::fill(acc, acc + row_bytes, 1 << (precision_bits - 1));
    const std::int32_t *w = c.weights.data() + std::size_t(yy) * c.ksize;
    for (int y = 0, n = c.count[yy]; y < n; ++y) {
        const std::uint8_t *in = src + (c.first[yy] + y) * src_stride;
        const std::int32_t weight = w[y];
        for (qsizetype i = 0; i < row_bytes; ++i)
            acc[i] += in[i] * weight;
    }
    for (qsizetype i = 0; i < row_bytes; ++i)
        out[i] = clip8(acc[i]);
}

void vertical(const std::uint8_t *src, qsizetype src_stride, std::uint8_t *dst,
    qsizetype dst_stride, int dst_height, qsizetype row_bytes, const Coefficients &c)
{
    std::vector<std::int32_t> acc(row_bytes);
    for (int yy = 0; yy < dst_height; ++yy)
        vertical_row(src, src_stride, yy, row_bytes, c, acc.data(), dst + yy * dst_stride);
}

// Turns the run-time channel count into a template argument, so the per-channel loops have a fixed
// length. The default case stands for 4, as the callers let only 1 to 4 through.
void horizontal_any(int channels, bool opaque_fourth, const std::uint8_t *src, qsizetype src_stride,
    int row_first, int rows, std::uint8_t *dst, qsizetype dst_stride, int dst_width,
    const Coefficients &c)
{
    if (channels == 4 && opaque_fourth)
        return horizontal<4, 3>(src, src_stride, row_first, rows, dst, dst_stride, dst_width, c);
    switch (channels) {
    case 1:
        return horizontal<1>(src, src_stride, row_first, rows, dst, dst_stride, dst_width, c);
    case 2:
        return horizontal<2>(src, src_stride, row_first, rows, dst, dst_stride, dst_width, c);
    case 3:
        return horizontal<3>(src, src_stride, row_first, rows, dst, dst_stride, dst_width, c);
    default:
        return horizontal<4>(src, src_stride, row_first, rows, dst, dst_stride, dst_width, c);
    }
}

} // namespace

// sink gets the rows in order from 0. Its pointer may lead into src, into the temporary rows or to
// a single buffer that the next row overwrites, so it must use or copy the row before it returns.
// A fourth channel is filtered like the others.
void Resampler::resize_rows(const std::uint8_t *src, int src_width, int src_height,
    qsizetype src_stride, int dst_width, int dst_height, int channels, const RowSink &sink)
{
    if (src_width <= 0 || src_height <= 0 || dst_width <= 0 || dst_height <= 0 || channels < 1
        || channels > 4)
        throw std::invalid_argument("Resampler::resize_rows: empty image or bad channel count");
    const qsizetype row_bytes = qsizetype(dst_width) * channels;
    const bool need_vertical = src_height != dst_height;
    Coefficients vert;
    if (need_vertical)
        vert = precompute(src_height, dst_height);
    const std::uint8_t *rows = src;
    qsizetype stride = src_stride;
    std::vector<std::uint8_t> temp;
    if (src_width != dst_width) {
        // As in resize(): only the source rows the vertical pass reads.
        int row_first = 0;
        int row_last = src_height;
        if (need_vertical) {
            // Neither the start nor the end of the range read goes down from one output row to the
            // next, so the first and last entries bound all the rows needed.
            row_first = vert.first.front();
            row_last = vert.first.back() + vert.count.back();
            // temp begins at source row row_first, so the indices are shifted to count from there.
            for (int &f : vert.first)
                f -= row_first;
        }
        temp.resize(std::size_t(row_last - row_first) * std::size_t(row_bytes));
        horizontal_any(channels, false, src, src_stride, row_first, row_last - row_first,
            temp.data(), row_bytes, dst_width, precompute(src_width, dst_width));
        rows = temp.data();
        stride = row_bytes;
    }
    std::vector<std::int32_t> acc(need_vertical ? row_bytes : 0);
    std::vector<std::uint8_t> row(need_vertical ? row_bytes : 0);
    for (int y = 0; y < dst_height; ++y) {
        // With equal heights the rows are already final and go out without another copy.
        if (!need_vertical) {
            sink(y, rows + y * stride);
            continue;
        }
        vertical_row(rows, stride, y, row_bytes, vert, acc.data(), row.data());
        sink(y, row.data());
    }
}

// dst must not overlap src, as source rows are still read after output rows have been written. It
// needs dst_height rows of dst_stride bytes.
void Resampler::resize(const std::uint8_t *src, int src_width, int src_height, qsizetype src_stride,
    std::uint8_t *dst, int dst_width, int dst_height, qsizetype dst_stride, int channels,
    bool opaque_fourth)
{
    if (src_width <= 0 || src_height <= 0 || dst_width <= 0 || dst_height <= 0 || channels < 1
        || channels > 4)
        throw std::invalid_argument("Resampler::resize: empty image or bad channel count");
    const qsizetype row_bytes = qsizetype(dst_width) * channels;
    const bool need_horizontal = src_width != dst_width;
    const bool need_vertical = src_height != dst_height;
    if (!need_horizontal && !need_vertical) {
        for (int y = 0; y < dst_height; ++y)
            std::copy_n(src + y * src_stride, row_bytes, dst + y * dst_stride);
        return;
    }
    const Coefficients horiz = precompute(src_width, dst_width);
    if (!need_vertical) {
        horizontal_any(channels, opaque_fourth, src, src_stride, 0, src_height, dst, dst_stride,
            dst_width, horiz);
        return;
    }
    Coefficients vert = precompute(src_height, dst_height);
    if (!need_horizontal) {
        vertical(src, src_stride, dst, dst_stride, dst_height, row_bytes, vert);
        return;
    }
    // Horizontal first, only over the source rows the vertical pass reads,
    // as Pillow does; the rounding between the passes matches it too.
    const int row_first = vert.first.front();
    const int row_last = vert.first.back() + vert.count.back();
    for (int &f : vert.first)
        f -= row_first;
    std::vector<std::uint8_t> temp(std::size_t(row_last - row_first) * std::size_t(row_bytes));
    horizontal_any(channels, opaque_fourth, src, src_stride, row_first, row_last - row_first,
        temp.data(), row_bytes, dst_width, horiz);
    vertical(temp.data(), row_bytes, dst, dst_stride, dst_height, row_bytes, vert);
}

// A null image or an empty size gives a null image here, where the raw version throws. The size is
// used as given, without keeping the aspect ratio.
QImage Resampler::resize(const QImage &image, QSize size)
{
    if (image.isNull() || size.isEmpty())
        return {};
    QImage src = image;
    // Grey and 32-bit images keep their format in the result; others become 32-bit, with alpha
    // only if they had it.
    if (src.format() != QImage::Format_Grayscale8 && src.depth() != 32)
        src = src.convertToFormat(
            src.hasAlphaChannel() ? QImage::Format_ARGB32 : QImage::Format_RGB32);
    QImage out(size, src.format());
    if (out.isNull())
        return {};
    const int channels = src.format() == QImage::Format_Grayscale8 ? 1 : 4;
    resize(src.constBits(), src.width(), src.height(), src.bytesPerLine(), out.bits(), out.width(),
        out.height(), out.bytesPerLine(), channels, src.format() == QImage::Format_RGB32);
    return out;
}

} // namespace tessavo
