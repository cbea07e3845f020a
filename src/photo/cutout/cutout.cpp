/*
 * Produces cut-outs and solid-colour composites from a photo and a segmentation model's scores.
 * remove_bg_onnx and replace_background share one path: to_rgb, model_view, tensor_of, the model,
 * scores_to_mask, then a refinement that rewrites the full-size rows in place. The small view is
 * kept because it feeds the network and can also guide the edge refinement. Simpler variants apply
 * the mask without refinement, either from a full-size buffer or one resized row at a time.
 * RowBlender does the compositing for all of them, and each path ends by relabelling the image
 * format to match its top byte.
 */
#include "photo/cutout/cutout.h"

#include "photo/cutout/edge_refine.h"
#include "photo/cutout/segmentation_model.h"
#include "photo/imaging/photo_error.h"
#include "photo/imaging/resampler.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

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
    image.convertTo(QImage::Format_RGB32);
    if (image.isNull())
        throw PhotoError(QStringLiteral("内存不足，无法转换图片"));
    return image;
}

QImage model_view(const QImage &rgb)
{
    constexpr int n = SegmentationModel::input_size;
    QImage small = Resampler::resize(rgb, QSize(n, n));
    // Checked here because tensor_of reads n rows of n pixels without looking at the image's size.
    if (small.isNull())
        throw PhotoError(QStringLiteral("无法缩放图片"));
    return small;
}

std::vector<float> input_tensor(const QImage &rgb)
{
    return tensor_of(model_view(rgb));
}

std::vector<float> tensor_of(const QImage &small)
{
    constexpr int n = SegmentationModel::input_size;
    std::vector<float> chw(std::size_t(3) * n * n);
    float *r = chw.data();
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
        lo = std::min(lo, s);
        hi = std::max(hi, s);
    }
    // All in float: below a range of 0.25 the 1e-08 survives the addition and
    // the top score stays just under 1.
    const float denominator = (hi - lo) + 1e-08f;
    // Bytes are truncated, not rounded: with scores 0, 0.5 and 2 the middle one is 63.75 and is
    // stored as 63. When all scores are equal the numerator is 0 and the mask is empty; the small
    // constant keeps that from being 0 / 0.
    for (std::size_t i = 0; i < scores.size(); ++i) {
        const float v = (scores[i] - lo) / denominator * 255.0f;
        // NaN or infinite scores give a transparent pixel, not undefined behaviour.
        mask[i] = std::isfinite(v) ? std::uint8_t(std::clamp(v, 0.0f, 255.0f)) : 0;
    }
    return mask;
}

std::vector<std::uint8_t> resize_mask(
    const std::vector<std::uint8_t> &mask, int mask_width, int mask_height, QSize size)
{
    // Widening before the multiplication keeps a very large photo from overflowing int. Rows are
    // packed without padding, which is how put_alpha finds row y at y * width.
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
    // The alpha is already in the top byte, so the format is relabelled, not converted; pixel
    // 0xff336699 with mask 128 is now 0x80336699.
    rgb.reinterpretAsFormat(QImage::Format_ARGB32);
}

void put_mask(QImage &rgb, const std::vector<std::uint8_t> &mask, int mask_width, int mask_height)
{
    const int width = rgb.width();
    // Each resized row is consumed inside the callback, so the extra memory does not grow to a
    // full-size mask.
    Resampler::resize_rows(mask.data(), mask_width, mask_height, mask_width, width, rgb.height(), 1,
        [&](int y, const std::uint8_t *a) {
            QRgb *line = reinterpret_cast<QRgb *>(rgb.scanLine(y));
            for (int x = 0; x < width; ++x)
                line[x] = (line[x] & 0x00ffffffu) | (QRgb(a[x]) << 24);
        });
    rgb.reinterpretAsFormat(QImage::Format_ARGB32);
}

namespace {

// One row of the blend, the alpha taken from the pixels or from a row of
// mask bytes.
class RowBlender
{
public:
    explicit RowBlender(Rgb color)
        : color(color)
    {
    }

    // A null mask means the alpha is in the pixels' top byte. Otherwise mask must hold width bytes
    // and the top byte is ignored. Either way the row comes out opaque.
    void operator()(QRgb *line, int width, const std::uint8_t *mask) const
    {
        int x = 0;
#ifdef __SSE2__
        // Four pixels at a time in 16-bit lanes: the same integer formula as
        // blend_channel (v < 2^16 throughout).
        for (; x + 4 <= width; x += 4) {
            const __m128i p = _mm_loadu_si128(reinterpret_cast<const __m128i *>(line + x));
            const __m128i fg_lo = _mm_unpacklo_epi8(p, zero);
            const __m128i fg_hi = _mm_unpackhi_epi8(p, zero);
            __m128i a_lo;
            __m128i a_hi;
            if (mask) {
                std::int32_t four;
                // Copies exactly four bytes, whatever their alignment, so the loop bound that
                // protects the pixels also keeps this read inside the mask row.
                std::memcpy(&four, mask + x, 4);
                __m128i a = _mm_unpacklo_epi8(_mm_cvtsi32_si128(four), zero);
                // Bytes m0 m1 m2 m3 are doubled here to m0 m0 m1 m1 m2 m2 m3 m3, then doubled
                // again so that each pixel has its alpha in all four of its lanes.
                a = _mm_unpacklo_epi16(a, a);
                a_lo = _mm_unpacklo_epi32(a, a);
                a_hi = _mm_unpackhi_epi32(a, a);
            } else {
                a_lo = alpha_lanes(fg_lo);
                a_hi = alpha_lanes(fg_hi);
            }
            const __m128i out = _mm_packus_epi16(blend(fg_lo, a_lo), blend(fg_hi, a_hi));
            // The blend also runs over the alpha lane, where its result has no meaning; the OR
            // replaces it with 255.
            _mm_storeu_si128(reinterpret_cast<__m128i *>(line + x), _mm_or_si128(out, opaque));
        }
#endif
        // Finishes what the four-pixel loop leaves: for a width of 10 that is pixels 8 and 9.
        // Without SSE2 it handles the whole row.
        for (; x < width; ++x) {
            const QRgb p = line[x];
            const int a = mask ? mask[x] : qAlpha(p);
            line[x] = qRgb(blend_channel(color.red, qRed(p), a),
                blend_channel(color.green, qGreen(p), a), blend_channel(color.blue, qBlue(p), a));
        }
    }

private:
    // Must stay declared before background, whose initialiser reads it; members are initialised in
    // declaration order.
    Rgb color;
#ifdef __SSE2__
    static __m128i alpha_lanes(__m128i pixels)
    {
        // Lane 3 of each pixel is its alpha; both halves are shuffled because each register holds
        // two pixels.
        return _mm_shufflehi_epi16(
            _mm_shufflelo_epi16(pixels, _MM_SHUFFLE(3, 3, 3, 3)), _MM_SHUFFLE(3, 3, 3, 3));
    }

    __m128i blend(__m128i fg, __m128i a) const
    {
        const __m128i inverse = _mm_sub_epi16(_mm_set1_epi16(255), a);
        // The two products sum to at most 255 * 255 = 65025, and the rounding terms bring that to
        // 65407, so unsigned 16-bit lanes do not wrap. Background 255, foreground 0 and alpha 64
        // give 48833, then (48833 + 190) >> 8 = 191.
        __m128i v = _mm_add_epi16(_mm_mullo_epi16(fg, a), _mm_mullo_epi16(background, inverse));
        v = _mm_add_epi16(v, _mm_set1_epi16(128));
        return _mm_srli_epi16(_mm_add_epi16(v, _mm_srli_epi16(v, 8)), 8);
    }

    // B, G, R, A in memory: the colour in the first three lanes of each pixel.
    const __m128i background = _mm_setr_epi16(short(color.blue), short(color.green),
        short(color.red), 0, short(color.blue), short(color.green), short(color.red), 0);
    const __m128i zero = _mm_setzero_si128();
    const __m128i opaque = _mm_set1_epi32(int(0xff000000u));
#endif
};

} // namespace

void blend_onto(QImage &cutout, Rgb color)
{
    const RowBlender blend(color);
    for (int y = 0; y < cutout.height(); ++y)
        blend(reinterpret_cast<QRgb *>(cutout.scanLine(y)), cutout.width(), nullptr);
    cutout.reinterpretAsFormat(QImage::Format_RGB32);
}

void blend_mask_onto(
    QImage &rgb, const std::vector<std::uint8_t> &mask, int mask_width, int mask_height, Rgb color)
{
    const RowBlender blend(color);
    const int width = rgb.width();
    Resampler::resize_rows(mask.data(), mask_width, mask_height, mask_width, width, rgb.height(), 1,
        [&](int y, const std::uint8_t *a) {
            blend(reinterpret_cast<QRgb *>(rgb.scanLine(y)), width, a);
        });
    rgb.reinterpretAsFormat(QImage::Format_RGB32);
}

void refine_cut(QImage &rgb, const QImage &view, const std::vector<std::uint8_t> &mask,
    int mask_width, int mask_height, const std::function<void(std::uint32_t *line)> &then)
{
    // The network's view doubles as the refinement's guide when the grid is
    // the same, as it is for any photo of 320 pixels or more each way.
    const QSize grid = EdgeRefiner::edge_grid(rgb.size());
    // A 4000 x 200 photo has a 320 x 200 grid, which the square view does not fit, so a guide is
    // resized for it. This has to happen before cut changes the colours in rgb.
    const QImage guide = view.size() == grid ? view : Resampler::resize(rgb, grid);
    if (guide.isNull())
        throw PhotoError(QStringLiteral("无法缩放图片"));
    EdgeRefiner(rgb.size(), guide, mask, mask_width, mask_height).cut(rgb, then);
    rgb.reinterpretAsFormat(QImage::Format_ARGB32);
}

void refine_blend_onto(QImage &rgb, const QImage &view, const std::vector<std::uint8_t> &mask,
    int mask_width, int mask_height, Rgb color)
{
    const RowBlender blend(color);
    const int width = rgb.width();
    // The hook runs once a row has its final alpha and foreground colour, and overwrites it with
    // the opaque blend. refine_cut then labels the image ARGB32, which is why the label is set
    // again afterwards.
    refine_cut(rgb, view, mask, mask_width, mask_height,
        [&](std::uint32_t *line) { blend(line, width, nullptr); });
    rgb.reinterpretAsFormat(QImage::Format_RGB32);
}

std::vector<std::uint8_t> predicted_mask(const QImage &rgb, const SegmentationModel &model)
{
    return scores_to_mask(model.run(input_tensor(rgb)));
}

} // namespace cutout

QImage remove_bg_onnx(QImage image, const SegmentationModel &model)
{
    QImage rgb = cutout::to_rgb(std::move(image));
    constexpr int n = SegmentationModel::input_size;
    // Taken while rgb still has the photo's own colours, since refine_cut rewrites them along soft
    // edges.
    const QImage view = cutout::model_view(rgb);
    cutout::refine_cut(rgb, view, cutout::scores_to_mask(model.run(cutout::tensor_of(view))), n, n);
    return rgb;
}

QImage replace_background(QImage image, const SegmentationModel &model, Rgb color)
{
    QImage rgb = cutout::to_rgb(std::move(image));
    constexpr int n = SegmentationModel::input_size;
    const QImage view = cutout::model_view(rgb);
    // The mask is stated to be n x n, so the model must return n * n scores. Where the refined
    // alpha is 0 the blend gives exactly the chosen colour: 200 * 255 + 128 = 51128, and (51128 +
    // 199) >> 8 = 200.
    cutout::refine_blend_onto(
        rgb, view, cutout::scores_to_mask(model.run(cutout::tensor_of(view))), n, n, color);
    return rgb;
}

} // namespace tessavo
