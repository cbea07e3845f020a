#pragma once

#include <QImage>
#include <QSize>

#include <cstdint>
#include <functional>
#include <vector>

// The matting steps of the cut-out's edge: He's guided filter and Forte and
// Pitié's blur-fusion foreground estimate, on small float images.
namespace tessavo::cutout {

// A small float image with `channels` interleaved values per pixel. The edge
// work is done on a grid of at most 320 x 320 cells, so these stay small.
struct FloatPlanes
{
    int width = 0;
    int height = 0;
    int channels = 0;
    std::vector<float> values;

    FloatPlanes() = default;
    FloatPlanes(int width, int height, int channels)
        : width(width)
        , height(height)
        , channels(channels)
        , values(std::size_t(width) * std::size_t(height) * std::size_t(channels), 0.0f)
    {
    }
    float *at(int x, int y) { return values.data() + (std::size_t(y) * width + x) * channels; }
    const float *at(int x, int y) const
    {
        return values.data() + (std::size_t(y) * width + x) * channels;
    }
};

// R, G, B of an RGB32 image as floats 0..1.
FloatPlanes rgb_planes(const QImage &rgb);

// The mean of every channel over the (2 rx + 1) x (2 ry + 1) window around
// each pixel, the window cut at the image's border (so a corner averages
// fewer pixels, as in He's guided filter).
FloatPlanes box_mean(const FloatPlanes &in, int rx, int ry);

// The guided filter (He, Sun and Tang) of `p` (one channel) with the colour
// guide `guide` (three channels 0..1): the window-averaged coefficients
// a_r, a_g, a_b, b per pixel, so that q = a . I + b.
FloatPlanes guided_coefficients(
    const FloatPlanes &guide, const FloatPlanes &p, int rx, int ry, float eps);

// q itself, at the guide's own resolution.
FloatPlanes guided_filter(
    const FloatPlanes &guide, const FloatPlanes &p, int rx, int ry, float eps);

// Box half-widths of the two blur-fusion passes, in cells of the grid.
struct FusionRadii
{
    int rx1 = 1, ry1 = 1, rx2 = 1, ry2 = 1;
};

// The radii the cut-out uses for a photo of size `photo` on a grid of `grid`
// cells: a sixth and an eightieth of the photo's long side.
FusionRadii fusion_radii(QSize photo, QSize grid);

// Blur-fusion foreground estimation (Forte and Pitié), two passes: for
// every pixel the blurred foreground and background colours bF, bB (six
// channels), from which F = bF + a (I - a bF - (1 - a) bB).
FloatPlanes fusion_colours(const FloatPlanes &image, const FloatPlanes &alpha, FusionRadii radii);

// The foreground colour at one pixel from its colour, alpha and fusion
// colours; every value 0..1.
inline float foreground_channel(float image, float alpha, float blurred_fg, float blurred_bg)
{
    const float f = blurred_fg + alpha * (image - alpha * blurred_fg - (1.0f - alpha) * blurred_bg);
    return f < 0.0f ? 0.0f : (f > 1.0f ? 1.0f : f);
}

// The whole foreground estimate at the image's own resolution, for tests.
FloatPlanes estimate_foreground(
    const FloatPlanes &image, const FloatPlanes &alpha, FusionRadii radii);

// The two row-wise forms the edge refinement uses: guided_coefficients'
// rows (4 values per pixel) and fusion_colours' rows (6 values per pixel),
// each handed to `take` as soon as it is ready.
using RowTake = std::function<void(int y, const float *row)>;
void guided_rows(
    const FloatPlanes &guide, const FloatPlanes &p, int rx, int ry, float eps, const RowTake &take);
void fusion_rows(
    const FloatPlanes &image, const FloatPlanes &alpha, FusionRadii radii, const RowTake &take);

} // namespace tessavo::cutout
