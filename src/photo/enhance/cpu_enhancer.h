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

// The image `factor` (1, 2 or 4) times smaller, each pixel the rounded mean
// of the factor x factor pixels it covers, in every channel; the sides must
// be multiples of factor. The reduction the engine applies to each tile,
// for a 4x result made elsewhere.
QImage area_reduce(const QImage &image, int factor);

// The in-process enhancement engine: the upscaler's network run by ONNX
// Runtime on tiles of at most max_tile input pixels with a 10-pixel mirrored
// border. The network always enlarges 4x; each tile's output is reduced to
// the result's scale (the mean of the pixels each result pixel covers) and
// written straight into the 8-bit result (clamped to 0..255), so only the
// result at its own size is ever held. Alpha, if any, is enlarged
// bicubically. Throws PhotoError, or EnhanceCancelled when the slot is
// terminated.
class CpuEnhancer
{
public:
    static constexpr int network_scale = 4;
    static constexpr int border = 10;
    static constexpr int default_max_tile = 200;

    // The refusal text when the result of a width x height photo at
    // out_scale would pass the photo engine's pixel limit; empty when it fits.
    static QString size_refusal(qint64 width, qint64 height, int out_scale);

    // The result is out_scale (1, 2 or 4) times the photo's size;
    // progress(done, total) after each tile.
    static QImage upscale(const QImage &image, const QString &model, UpscalerProcessSlot *slot,
        const std::function<void(int, int)> &progress, int max_tile = default_max_tile,
        int out_scale = network_scale);
};

} // namespace tessavo
