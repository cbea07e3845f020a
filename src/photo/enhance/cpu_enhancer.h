#pragma once

#include <QImage>
#include <QString>

#include <functional>

namespace tessavo {

class UpscalerProcessSlot;

// How one side of a photo is cut into tiles: `count` tiles of `size` pixels
// from the start, the last one ending at the edge and so shorter when the side
// is not a multiple of `size`. The external upscaler cuts the same way, and
// with the same cuts both engines' seams fall on the same pixels.
struct TileSpan
{
    int size = 0;
    int count = 0;
    int start(int index) const { return index * size; }
    int length_of(int index, int length) const;
    static TileSpan for_length(int length, int max_tile);
};

// Where padding pixel i of a side of `length` pixels is read from: mirrored
// at the edge without repeating the edge pixel (-1 reads 1, length reads
// length - 2), as the external upscaler pads, so both engines' tiles line up.
int mirror_index(int i, int length);

// The in-process enhancement engine: the upscaler's network run by ONNX
// Runtime on tiles of at most max_tile input pixels with a 10-pixel mirrored
// border, each tile written straight into the 8-bit result (clamped to
// 0..255). Alpha, if any, is enlarged bicubically. Throws PhotoError, or
// EnhanceCancelled when the slot is terminated.
class CpuEnhancer
{
public:
    static constexpr int scale = 4;
    static constexpr int border = 10;
    static constexpr int default_max_tile = 200;

    // The refusal text when the 4x result of a width x height photo would
    // pass the photo engine's pixel limit; empty when it fits.
    static QString size_refusal(qint64 width, qint64 height);

    // progress(done, total) after each tile.
    static QImage upscale(const QImage &image, const QString &model, UpscalerProcessSlot *slot,
        const std::function<void(int, int)> &progress, int max_tile = default_max_tile);
};

} // namespace tessavo
