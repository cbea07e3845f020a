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

// 4x bicubic of the alpha channel with half-pixel centres, mirrored edges.
void enlarge_alpha(const QImage &source, QImage &result)
{
    const int w = source.width();
    const int h = source.height();
    struct Taps
    {
        std::array<float, 4> weight;
        int first;
    };
    std::array<Taps, CpuEnhancer::scale> taps {};
    for (int phase = 0; phase < CpuEnhancer::scale; ++phase) {
        const float f = (phase + 0.5f) / CpuEnhancer::scale - 0.5f;
        const int s = int(std::floor(f));
        const float t = f - float(s);
        taps[size_t(phase)].first = s - 1;
        for (int k = 0; k < 4; ++k)
            taps[size_t(phase)].weight[size_t(k)] = cubic(float(k - 1) - t);
    }
    // Horizontal pass into floats, then vertical into the result's alpha.
    std::vector<float> wide(size_t(h) * size_t(w) * CpuEnhancer::scale);
    for (int y = 0; y < h; ++y) {
        const uchar *row = source.constScanLine(y);
        float *out = wide.data() + size_t(y) * size_t(w) * CpuEnhancer::scale;
        for (int x = 0; x < w * CpuEnhancer::scale; ++x) {
            const Taps &tp = taps[size_t(x % CpuEnhancer::scale)];
            float sum = 0;
            for (int k = 0; k < 4; ++k)
                sum += tp.weight[size_t(k)]
                    * row[4 * mirror_index(x / CpuEnhancer::scale + tp.first + k, w) + 3];
            out[x] = sum;
        }
    }
    const int out_w = w * CpuEnhancer::scale;
    for (int y = 0; y < h * CpuEnhancer::scale; ++y) {
        const Taps &tp = taps[size_t(y % CpuEnhancer::scale)];
        uchar *row = result.scanLine(y);
        std::array<const float *, 4> src {};
        for (int k = 0; k < 4; ++k)
            src[size_t(k)] = wide.data()
                + size_t(mirror_index(y / CpuEnhancer::scale + tp.first + k, h)) * size_t(out_w);
        for (int x = 0; x < out_w; ++x) {
            float sum = 0;
            for (int k = 0; k < 4; ++k)
                sum += tp.weight[size_t(k)] * src[size_t(k)][x];
            row[4 * x + 3] = uchar(std::clamp(std::lround(sum), 0L, 255L));
        }
    }
}

} // namespace

int mirror_index(int i, int length)
{
    if (length == 1)
        return 0;
    const int period = 2 * (length - 1);
    i %= period;
    if (i < 0)
        i += period;
    return i < length ? i : period - i;
}

TileSpan TileSpan::for_length(int length, int max_tile)
{
    return {std::min(length, max_tile), (length + max_tile - 1) / max_tile};
}

int TileSpan::length_of(int index, int length) const
{
    return std::min(size, length - start(index));
}

QString CpuEnhancer::size_refusal(qint64 width, qint64 height)
{
    const qint64 pixels = width * scale * height * scale;
    if (pixels <= ImageIO::max_pixels)
        return {};
    return QStringLiteral("图片太大，无法增强：放大 4 倍后为 %1 × %2 像素，超过 %3 万像素的上限")
        .arg(width * scale)
        .arg(height * scale)
        .arg(ImageIO::max_pixels / 10000);
}

QImage CpuEnhancer::upscale(const QImage &image, const QString &model_name,
    UpscalerProcessSlot *slot, const std::function<void(int, int)> &progress, int max_tile)
{
    if (image.isNull())
        throw PhotoError(QStringLiteral("图片为空"));
    if (const QString refusal = size_refusal(image.width(), image.height()); !refusal.isEmpty())
        throw PhotoError(refusal);
    QString error;
    const auto model = EnhancementModel::shared(model_name, &error);
    if (!model)
        throw PhotoError(error);

    const bool alpha = image.hasAlphaChannel();
    const QImage source = image.convertToFormat(QImage::Format_RGBA8888);
    const int w = source.width();
    const int h = source.height();
    QImage result(w * scale, h * scale, alpha ? QImage::Format_RGBA8888 : QImage::Format_RGBX8888);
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
            // Keep the tile's own pixels: drop the 4x-enlarged border.
            const int out_w = in_w * scale;
            const size_t out_plane = plane * scale * scale;
            for (int y = 0; y < tile_h * scale; ++y) {
                uchar *row = result.scanLine(y0 * scale + y) + size_t(x0) * scale * 4;
                const size_t line = size_t(y + border * scale) * size_t(out_w) + border * scale;
                for (int x = 0; x < tile_w * scale; ++x) {
                    for (size_t c = 0; c < 3; ++c)
                        row[4 * x + int(c)] = to_byte(out[c * out_plane + line + size_t(x)]);
                    row[4 * x + 3] = 255;
                }
            }
            if (progress)
                progress(++done, total);
        }
    }
    if (alpha)
        enlarge_alpha(source, result);
    return result;
}

} // namespace tessavo
