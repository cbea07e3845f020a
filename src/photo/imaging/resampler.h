#pragma once

#include <QImage>
#include <QSize>

#include <cstdint>
#include <functional>

namespace tessavo {

// Separable triangle-filter ("bilinear") resampling of 8-bit pixels with the
// same weights and rounding as Pillow's BILINEAR resize: the kernel covers one
// source pixel each side and widens by the scale factor when shrinking, so a
// reduction averages every covered pixel. Qt's smooth scaling is a different
// filter, which is why this exists.
class Resampler
{
public:
    // Resizes interleaved 8-bit pixels of 1 to 4 channels; every channel is
    // filtered alike, except that with opaque_fourth the fourth byte of
    // 4-byte pixels is padding (as in RGB32) and comes out as 255. Strides
    // are in bytes.
    static void resize(const std::uint8_t *src, int src_width, int src_height, qsizetype src_stride,
        std::uint8_t *dst, int dst_width, int dst_height, qsizetype dst_stride, int channels,
        bool opaque_fourth = false);

    // The same resize handed out one output row at a time, so a caller can
    // use each row at once instead of keeping the whole result.
    using RowSink = std::function<void(int y, const std::uint8_t *row)>;
    static void resize_rows(const std::uint8_t *src, int src_width, int src_height,
        qsizetype src_stride, int dst_width, int dst_height, int channels, const RowSink &sink);

    // Grayscale8 stays Grayscale8; any other image is filtered as 32-bit
    // pixels in its own 32-bit format (RGB32 for images without alpha).
    static QImage resize(const QImage &image, QSize size);
};

} // namespace tessavo
