/*
 * Enlarges a photo tile by tile through a network with 4x output, then averages that down to 1, 2
 * or 4 times the photo's size. upscale() checks its arguments before it loads the model or
 * allocates the result. TileSpan cuts the photo; each tile is read with a border through
 * mirror_index(), handed to the model as three colour planes, and its borderless centre is written
 * to its own place in the result. Alpha bypasses the network: enlarge_alpha() fills it in after
 * the last tile, from the same converted source.
 */
#include "photo/enhance/cpu_enhancer.h"

#include "photo/enhance/enhancement_model.h"
#include "photo/enhance/upscaler_tool.h"
#include "photo/imaging/photo_error.h"
#include "photo/io/image_io.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

namespace tessavo {

namespace {

uchar to_byte(float v)
{
    // Network outputs slightly below 0 or above 1 are clamped, never wrapped.
    return uchar(std::clamp(std::lround(v * 255.0f), 0L, 255L));
}

// Keys' cubic convolution with a = -0.75, as the upscaler enlarges alpha.
float cubic(float t)
{
    constexpr float a = -0.75f;
    t = std::abs(t);
    if (t <= 1)
        return ((a + 2) * t - (a + 3)) * t * t + 1;
    if (t < 2)
        return ((a * t - 5 * a) * t + 8 * a) * t - 4 * a;
    return 0;
}

// Bicubic enlargement of the alpha channel by `factor` (1, 2 or 4) with
// half-pixel centres and mirrored edges; at 1x the weights are 0, 1, 0, 0.
void enlarge_alpha(const QImage &source, QImage &result, int factor)
{
    const int w = source.width();
    const int h = source.height();
    struct Taps
    {
        std::array<float, 4> weight;
        int first;
    };
    std::array<Taps, CpuEnhancer::network_scale> taps {};
    for (int phase = 0; phase < factor; ++phase) {
        // Where this output pixel's centre lies, relative to the source pixel it falls in. At
        // factor 2, phase 0 gives f = -0.25, so s = -1, t = 0.75 and first = -2, while phase 1
        // gives f = 0.25, s = 0 and first = -1. The pattern repeats after factor pixels, so one
        // Taps per phase serves whole rows and columns.
        const float f = (float(phase) + 0.5f) / float(factor) - 0.5f;
        const int s = int(std::floor(f));
        const float t = f - float(s);
        taps[size_t(phase)].first = s - 1;
        for (int k = 0; k < 4; ++k)
            taps[size_t(phase)].weight[size_t(k)] = cubic(float(k - 1) - t);
    }
    // Horizontal pass into floats, then vertical into the result's alpha.
    const int out_w = w * factor;
    // Kept as unrounded floats so that rounding and clamping happen once, after the vertical pass.
    std::vector<float> wide(size_t(h) * size_t(out_w));
    for (int y = 0; y < h; ++y) {
        const uchar *row = source.constScanLine(y);
        float *out = wide.data() + size_t(y) * size_t(out_w);
        for (int x = 0; x < out_w; ++x) {
            const Taps &tp = taps[size_t(x % factor)];
            float sum = 0;
            for (int k = 0; k < 4; ++k)
                sum += tp.weight[size_t(k)]
                    * row[4 * mirror_index(x / factor + tp.first + k, w) + 3];
            out[x] = sum;
        }
    }
    for (int y = 0; y < h * factor; ++y) {
        const Taps &tp = taps[size_t(y % factor)];
        uchar *row = result.scanLine(y);
        std::array<const float *, 4> src {};
        for (int k = 0; k < 4; ++k)
            src[size_t(k)]
                = wide.data() + size_t(mirror_index(y / factor + tp.first + k, h)) * size_t(out_w);
        for (int x = 0; x < out_w; ++x) {
            float sum = 0;
            for (int k = 0; k < 4; ++k)
                sum += tp.weight[size_t(k)] * src[size_t(k)][x];
            // The outer weights can be negative, so a sharp alpha edge may overshoot 0 or 255; the
            // clamp keeps the byte from wrapping.
            row[4 * x + 3] = uchar(std::clamp(std::lround(sum), 0L, 255L));
        }
    }
}

} // namespace

int mirror_index(int i, int length)
{
    // The period would be 0 here, and the remainder below would divide by zero.
    if (length == 1)
        return 0;
    const int period = 2 * (length - 1);
    i %= period;
    // In C++ the remainder keeps the sign of i, so a negative one needs a period added. Reflection
    // repeats as often as needed: with length 3 the period is 4, and i = -10 gives -2, then 2, a
    // valid index, so a side shorter than the border can still be padded.
    if (i < 0)
        i += period;
    return i < length ? i : period - i;
}

QImage area_reduce(const QImage &image, int factor)
{
    if (factor == 1)
        return image;
    const QImage source = image.convertToFormat(
        image.hasAlphaChannel() ? QImage::Format_RGBA8888 : QImage::Format_RGBX8888);
    QImage result(source.width() / factor, source.height() / factor, source.format());
    if (result.isNull())
        throw PhotoError(QStringLiteral("内存不足，无法创建放大后的图片"));
    const int n = factor * factor;
    for (int y = 0; y < result.height(); ++y) {
        uchar *row = result.scanLine(y);
        for (int x = 0; x < result.width(); ++x)
            for (int c = 0; c < 4; ++c) {
                int sum = 0;
                for (int dy = 0; dy < factor; ++dy) {
                    const uchar *from = source.constScanLine(y * factor + dy) + 4 * x * factor + c;
                    for (int dx = 0; dx < factor; ++dx)
                        sum += from[4 * dx];
                }
                // Adding n / 2 rounds to nearest: at factor 2 a sum of 42 gives (42 + 2) / 4 = 11
                // instead of 10.
                row[4 * x + c] = uchar((sum + n / 2) / n);
            }
    }
    return result;
}

TileSpan TileSpan::for_length(int length, int max_tile)
{
    // The count is rounded up: 450 pixels at max_tile 200 make 3 tiles of size 200, and
    // length_of() cuts the last to 50. A side of 150 gives one tile of size 150.
    return {std::min(length, max_tile), (length + max_tile - 1) / max_tile};
}

int TileSpan::length_of(int index, int length) const
{
    return std::min(size, length - start(index));
}

QString CpuEnhancer::size_refusal(qint64 width, qint64 height, int out_scale)
{
    // Computed in 64 bits, before upscale() does its int arithmetic on the enlarged sides; a
    // result of exactly max_pixels still passes.
    const qint64 pixels = width * out_scale * height * out_scale;
    if (pixels <= ImageIO::max_pixels)
        return {};
    return QStringLiteral("图片太大，无法增强：放大 %1 倍后为 %2 × %3 像素，超过 %4 万像素的上限")
        .arg(out_scale)
        .arg(width * out_scale)
        .arg(height * out_scale)
        .arg(ImageIO::max_pixels / 10000);
}

QImage CpuEnhancer::upscale(const QImage &image, const QString &model_name,
    UpscalerProcessSlot *slot, const std::function<void(int, int)> &progress, int max_tile,
    int out_scale)
{
    if (image.isNull())
        throw PhotoError(QStringLiteral("图片为空"));
    if (out_scale != 1 && out_scale != 2 && out_scale != network_scale)
        throw PhotoError(QStringLiteral("不支持的放大倍数：%1").arg(out_scale));
    if (const QString refusal = size_refusal(image.width(), image.height(), out_scale);
        !refusal.isEmpty())
        throw PhotoError(refusal);
    QString error;
    const auto model = EnhancementModel::shared(model_name, &error);
    if (!model)
        throw PhotoError(error);

    // Asked of the original image, since the RGBA8888 copy below reports an alpha channel in any
    // case.
    const bool alpha = image.hasAlphaChannel();
    const QImage source = image.convertToFormat(QImage::Format_RGBA8888);
    const int w = source.width();
    const int h = source.height();
    QImage result(
        w * out_scale, h * out_scale, alpha ? QImage::Format_RGBA8888 : QImage::Format_RGBX8888);
    if (result.isNull())
        throw PhotoError(QStringLiteral("内存不足，无法创建放大后的图片"));

    const TileSpan across = TileSpan::for_length(w, max_tile);
    const TileSpan down = TileSpan::for_length(h, max_tile);
    const int total = across.count * down.count;
    std::vector<float> chw;
    int done = 0;
    for (int ty = 0; ty < down.count; ++ty) {
        const int y0 = down.start(ty);
        const int tile_h = down.length_of(ty, h);
        const int in_h = tile_h + 2 * border;
        for (int tx = 0; tx < across.count; ++tx) {
            const int x0 = across.start(tx);
            const int tile_w = across.length_of(tx, w);
            const int in_w = tile_w + 2 * border;
            const size_t plane = size_t(in_w) * size_t(in_h);
            chw.resize(3 * plane);
            for (int y = 0; y < in_h; ++y) {
                const uchar *row = source.constScanLine(mirror_index(y0 + y - border, h));
                for (int x = 0; x < in_w; ++x) {
                    const uchar *px = row + 4 * mirror_index(x0 + x - border, w);
                    const size_t at = size_t(y) * size_t(in_w) + size_t(x);
                    for (size_t c = 0; c < 3; ++c)
                        chw[c * plane + at] = float(px[c]) / 255.0f;
                }
            }
            const std::vector<float> out = model->run(chw, in_h, in_w, slot);
            // Keep the tile's own pixels (drop the 4x-enlarged border), each
            // output pixel the mean of the factor x factor network pixels it
            // covers: an exact reduction, so the area average is the right filter.
            const int factor = network_scale / out_scale;
            const float mean = 1.0f / float(factor * factor);
            const int out_w = in_w * network_scale;
            const size_t out_plane = plane * network_scale * network_scale;
            const size_t skip = size_t(border) * network_scale;
            for (int y = 0; y < tile_h * out_scale; ++y) {
                uchar *row = result.scanLine(y0 * out_scale + y) + size_t(x0) * out_scale * 4;
                // Offset of the first network pixel for output row y, past 40 border rows and 40
                // border columns. For a tile 200 pixels wide at out_scale 2, out_w is 880 and
                // factor is 2, so row 1 starts at (40 + 2) * 880 + 40 = 37000.
                const size_t line = (skip + size_t(y) * size_t(factor)) * size_t(out_w) + skip;
                for (int x = 0; x < tile_w * out_scale; ++x) {
                    for (size_t c = 0; c < 3; ++c) {
                        const float *at = out.data() + c * out_plane + line + size_t(x) * factor;
                        // Samples are clamped before they are averaged, so an overshoot does not
                        // spill into the mean: 1.4 with three times 0.6 gives 0.7, not 0.8.
                        float sum = 0;
                        for (int dy = 0; dy < factor; ++dy)
                            for (int dx = 0; dx < factor; ++dx)
                                sum += std::clamp(
                                    at[size_t(dy) * size_t(out_w) + size_t(dx)], 0.0f, 1.0f);
                        row[4 * x + int(c)] = to_byte(sum * mean);
                    }
                    row[4 * x + 3] = 255;
                }
            }
            if (progress)
                progress(++done, total);
        }
    }
    // Has to follow the tile loop, which sets the fourth byte of each pixel to 255 and would
    // overwrite the enlarged alpha.
    if (alpha)
        enlarge_alpha(source, result, out_scale);
    return result;
}

} // namespace tessavo
