#pragma once

#include "photo/cutout/matting.h"

#include <QImage>
#include <QSize>

#include <cstdint>
#include <functional>
#include <vector>

namespace tessavo::cutout {

// The refined cut-out of a photo from the network's mask: the mask is
// thresholded at one half, a fast guided filter with the photo as its guide
// gives the alpha within the filter's radius of that edge, and there the
// colour becomes the estimated foreground, so that compositing shows none
// of the old background. Farther from the edge alpha is 0 or 255 and the
// colour stays the photo's. The filter's coefficients and the fusion's
// colours are computed on a grid of at most 320 x 320 cells and
// interpolated, so the full-size work is one pass over the rows, heavy only
// near the edge.
class EdgeRefiner
{
public:
    // `guide` is the photo resized to edge_grid(size); `mask` the network's
    // 8-bit mask, mask_width x mask_height, stretched over the whole photo.
    EdgeRefiner(QSize size, const QImage &guide, const std::vector<std::uint8_t> &mask,
        int mask_width, int mask_height);

    // The grid the coefficients live on: the photo's size, at most 320 on
    // each side.
    static QSize edge_grid(QSize size);

    // Turns the RGB32 photo into the cut-out in place, row by row (alpha in
    // the top byte, the foreground's colour where alpha is partial), handing
    // each finished row to `then` while it is still in the cache.
    using RowHook = std::function<void(std::uint32_t *line)>;
    void cut(QImage &rgb, const RowHook &then = {}) const;

    // Whether the filter decides pixel (x, y); elsewhere alpha is 0 or 255
    // by the mask's side of one half and the colour is the photo's.
    bool in_band(int x, int y) const;

private:
    static constexpr int per_cell = 10; // a_r, a_g, a_b, b, bF r g b, bB r g b

    void blend_rows(int y, std::vector<float> &row) const;
    static std::uint32_t refined_pixel(std::uint32_t pixel, const float *cell, int step, float t);

    int width;
    int height;
    int grid_width;
    int grid_height;
    std::vector<std::uint8_t> side; // 0 or 255 per cell: the thresholded mask
    std::vector<std::uint8_t> band; // 1 per cell near the edge
    std::vector<std::uint8_t> row_has_band;
    FloatPlanes grid_values; // per_cell values per cell
    std::vector<int> first_x; // first photo column of each grid column, and width
    std::vector<int> left; // per photo column: the grid column to its left
    std::vector<int> right_step; // 0 or per_cell
    std::vector<float> weight; // of the right one
};

} // namespace tessavo::cutout
