#pragma once

#include <QImage>
#include <QSize>

#include <cstdint>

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

    // Grayscale8 stays Grayscale8; any other image is filtered as 32-bit
    // pixels in its own 32-bit format (RGB32 for images without alpha).
    static QImage resize(const QImage &image, QSize size);
};

} // namespace tessavo
