/*
 * Cuts the subject out of a photo by running a segmentation model on a small copy and writing its
 * answer back as the alpha channel. remove_bg_onnx drives the steps: to_rgb, input_tensor, the
 * model, scores_to_mask, resize_mask, put_alpha. The full-size pixels stay 32-bit words edited in
 * place, and the format label changes last, once the top byte holds what the new format expects.
 * blend_onto is a separate step that lays such a cut-out over a solid colour.
 */
#include "cutout.h"

#include "photo_error.h"
#include "resampler.h"
#include "segmentation_model.h"

#include <algorithm>
#include <cmath>

namespace tessavo {

namespace cutout {

QImage to_rgb(QImage image)
{
    if (image.format() == QImage::Format_RGB32)
        return image;
    // ARGB32 to RGB32 only forces alpha to 255; other formats with alpha go
    // through ARGB32 first so the colour under transparent pixels survives.
    if (image.hasAlphaChannel() && image.format() != QImage::Format_ARGB32
        && image.format() != QImage::Format_ARGB32_Premultiplied)
        image.convertTo(QImage::Format_ARGB32);
    // A failed allocation leaves the image null, and a null input stays null, so the check after
    // this stops both.
    image.convertTo(QImage::Format_RGB32);
    if (image.isNull())
        throw PhotoError(QStringLiteral("内存不足，无法转换图片"));
    return image;
}

std::vector<float> input_tensor(const QImage &rgb)
{
    constexpr int n = SegmentationModel::input_size;
    const QImage small = Resampler::resize(rgb, QSize(n, n));
    if (small.isNull())
        throw PhotoError(QStringLiteral("无法缩放图片"));
    std::vector<float> chw(std::size_t(3) * n * n);
    float *r = chw.data();
    // The planes follow one another, n * n floats each, so pixel (2, 1) lands at index n + 2 of
    // its plane.
    float *g = r + n * n;
    float *b = g + n * n;
    for (int y = 0; y < n; ++y) {
        const QRgb *line = reinterpret_cast<const QRgb *>(small.constScanLine(y));
        for (int x = 0; x < n; ++x) {
            const int i = y * n + x;
            r[i] = float(qRed(line[x])) / 255.0f;
            g[i] = float(qGreen(line[x])) / 255.0f;
            b[i] = float(qBlue(line[x])) / 255.0f;
        }
    }
    return chw;
}

std::vector<std::uint8_t> scores_to_mask(const std::vector<float> &scores)
{
    std::vector<std::uint8_t> mask(scores.size(), 0);
    if (scores.empty())
        return mask;
    float lo = scores.front();
    float hi = scores.front();
    for (float s : scores) {
        // A NaN after the first score fails both comparisons and leaves the range alone; as the
        // first score it sticks and turns the whole mask to 0.
        lo = std::min(lo, s);
        hi = std::max(hi, s);
    }
    // All in float: below a range of 0.25 the 1e-08 survives the addition and
    // the top score stays just under 1.
    const float denominator = (hi - lo) + 1e-08f;
    for (std::size_t i = 0; i < scores.size(); ++i) {
        // Scores -1, 0 and 3 have a denominator of 4 and give 0, 63 (63.75 truncated) and 255.
        // Equal scores all give 0, a fully transparent mask.
        const float v = (scores[i] - lo) / denominator * 255.0f;
        // NaN or infinite scores give a transparent pixel, not undefined behaviour.
        mask[i] = std::isfinite(v) ? std::uint8_t(std::clamp(v, 0.0f, 255.0f)) : 0;
    }
    return mask;
}

std::vector<std::uint8_t> resize_mask(
    const std::vector<std::uint8_t> &mask, int mask_width, int mask_height, QSize size)
{
    std::vector<std::uint8_t> alpha(std::size_t(size.width()) * std::size_t(size.height()));
    Resampler::resize(mask.data(), mask_width, mask_height, mask_width, alpha.data(), size.width(),
        size.height(), size.width(), 1);
    return alpha;
}

void put_alpha(QImage &rgb, const std::vector<std::uint8_t> &alpha)
{
    const int width = rgb.width();
    for (int y = 0; y < rgb.height(); ++y) {
        QRgb *line = reinterpret_cast<QRgb *>(rgb.scanLine(y));
        const std::uint8_t *a = alpha.data() + std::size_t(y) * std::size_t(width);
        for (int x = 0; x < width; ++x)
            line[x] = (line[x] & 0x00ffffffu) | (QRgb(a[x]) << 24);
    }
    // Changes the label without touching the pixels; a real conversion would treat the top byte as
    // unused and lose the alpha just written.
    rgb.reinterpretAsFormat(QImage::Format_ARGB32);
}

void blend_onto(QImage &cutout, Rgb color)
{
    const int width = cutout.width();
    for (int y = 0; y < cutout.height(); ++y) {
        QRgb *line = reinterpret_cast<QRgb *>(cutout.scanLine(y));
        for (int x = 0; x < width; ++x) {
            const QRgb p = line[x];
            const int a = qAlpha(p);
            // qRgb sets the top byte to 255, as RGB32 expects, so the alpha has to be read from p
            // beforehand.
            line[x] = qRgb(blend_channel(color.red, qRed(p), a),
                blend_channel(color.green, qGreen(p), a), blend_channel(color.blue, qBlue(p), a));
        }
    }
    cutout.reinterpretAsFormat(QImage::Format_RGB32);
}

} // namespace cutout

QImage remove_bg_onnx(QImage image, const SegmentationModel &model)
{
    QImage rgb = cutout::to_rgb(std::move(image));
    const std::vector<float> scores = model.run(cutout::input_tensor(rgb));
    const std::vector<std::uint8_t> mask = cutout::scores_to_mask(scores);
    constexpr int n = SegmentationModel::input_size;
    cutout::put_alpha(rgb, cutout::resize_mask(mask, n, n, rgb.size()));
    return rgb;
}

} // namespace tessavo
