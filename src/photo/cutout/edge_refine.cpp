#include "photo/cutout/edge_refine.h"

#include <algorithm>
#include <cmath>

namespace tessavo::cutout {

namespace {

// The network sees 320 x 320; a finer grid would add cost, not detail.
constexpr int grid_limit = 320;
// The filter's regulariser for a guide in 0..1: edges of a few levels'
// contrast still steer it, noise does not.
constexpr float guided_eps = 1e-3f;
// The filter's output is a little soft at both ends; these levels make the
// inside opaque and the outside clear again.
constexpr float level_low = 0.06f;
constexpr float level_range = 0.88f;

// A length in photo pixels as a half-width in grid cells, at least one.
int cell_radius(double pixels, int grid, int photo)
{
    return std::max(1, int(std::lround(pixels * grid / photo)));
}

float levels(float q)
{
    return std::clamp((q - level_low) / level_range, 0.0f, 1.0f);
}

// The mask thresholded at one half as the photo sees it (the mask enlarged
// bilinearly, centres aligned), as the share of each grid cell above the
// threshold: sampled sx x sy times per cell, and only in cells whose mask
// samples lie on both sides, since a blend of values on one side stays there.
FloatPlanes coverage(
    const std::vector<std::uint8_t> &mask, int mw, int mh, int gw, int gh, int sx, int sy)
{
    const auto position = [](int sub, int subs, int mask_size, int grid_size) {
        return std::clamp(
            (sub + 0.5) * mask_size / (double(grid_size) * subs) - 0.5, 0.0, double(mask_size - 1));
    };
    const auto at = [&](int x, int y) { return mask[std::size_t(y) * mw + x]; };
    FloatPlanes p(gw, gh, 1);
    for (int y = 0; y < gh; ++y) {
        const double v_lo = position(y * sy, sy, mh, gh);
        const double v_hi = position(y * sy + sy - 1, sy, mh, gh);
        const int y_lo = int(v_lo);
        const int y_hi = std::min(int(v_hi) + 1, mh - 1);
        for (int x = 0; x < gw; ++x) {
            const double u_lo = position(x * sx, sx, mw, gw);
            const double u_hi = position(x * sx + sx - 1, sx, mw, gw);
            const int x_lo = int(u_lo);
            const int x_hi = std::min(int(u_hi) + 1, mw - 1);
            int above = 0;
            int samples = 0;
            for (int j = y_lo; j <= y_hi; ++j) {
                for (int i = x_lo; i <= x_hi; ++i, ++samples)
                    above += at(i, j) >= 128 ? 1 : 0;
            }
            if (above == 0 || above == samples) {
                p.at(x, y)[0] = above == 0 ? 0.0f : 1.0f;
                continue;
            }
            int count = 0;
            for (int j = 0; j < sy; ++j) {
                const double v = position(y * sy + j, sy, mh, gh);
                const int v0 = int(v);
                const int v1 = std::min(v0 + 1, mh - 1);
                const double tv = v - v0;
                for (int i = 0; i < sx; ++i) {
                    const double u = position(x * sx + i, sx, mw, gw);
                    const int u0 = int(u);
                    const int u1 = std::min(u0 + 1, mw - 1);
                    const double tu = u - u0;
                    const double top = at(u0, v0) + tu * (at(u1, v0) - at(u0, v0));
                    const double bottom = at(u0, v1) + tu * (at(u1, v1) - at(u0, v1));
                    count += top + tv * (bottom - top) >= 127.5 ? 1 : 0;
                }
            }
            p.at(x, y)[0] = float(count) / float(sx * sy);
        }
    }
    return p;
}

// Marks every cell within (rx, ry) of a marked cell, in place.
void widen(std::vector<std::uint8_t> &marks, int w, int h, int rx, int ry)
{
    const auto pass = [&](int lines, int length, int r, auto index) {
        std::vector<std::uint8_t> line(length);
        for (int l = 0; l < lines; ++l) {
            for (int i = 0; i < length; ++i)
                line[i] = marks[index(l, i)];
            int last = -r - 1;
            for (int i = 0; i < length; ++i) {
                last = line[i] ? i : last;
                marks[index(l, i)] = i - last <= r ? 1 : 0;
            }
            last = length + r;
            for (int i = length - 1; i >= 0; --i) {
                last = line[i] ? i : last;
                if (last - i <= r)
                    marks[index(l, i)] = 1;
            }
        }
    };
    pass(h, w, rx, [w](int y, int x) { return std::size_t(y) * w + x; });
    pass(w, h, ry, [w](int x, int y) { return std::size_t(y) * w + x; });
}

} // namespace
QSize EdgeRefiner::edge_grid(QSize size)
{
    return {std::min(size.width(), grid_limit), std::min(size.height(), grid_limit)};
}

EdgeRefiner::EdgeRefiner(QSize size, const QImage &guide, const std::vector<std::uint8_t> &mask,
    int mask_width, int mask_height)
    : width(size.width())
    , height(size.height())
    , grid_width(guide.width())
    , grid_height(guide.height())
{
    const int gw = grid_width;
    const int gh = grid_height;
    const std::size_t count = std::size_t(gw) * gh;

    // Where a cell spans several photo pixels, 4 x 4 samples give its share.
    const FloatPlanes p
        = coverage(mask, mask_width, mask_height, gw, gh, width > gw ? 4 : 1, height > gh ? 4 : 1);
    side.resize(count);
    for (std::size_t i = 0; i < count; ++i)
        side[i] = p.values[i] >= 0.5f ? 255 : 0;

    const int longest = std::max(width, height);
    const double radius = longest / 80.0;
    const int rx = cell_radius(radius, gw, width);
    const int ry = cell_radius(radius, gh, height);

    // The edge: cells not all on one side, or beside one on the other side;
    // widened by the filter's radius and one cell for the interpolation.
    band.assign(count, 0);
    for (int y = 0; y < gh; ++y) {
        for (int x = 0; x < gw; ++x) {
            const float v = p.at(x, y)[0];
            const bool mixed = (v > 0.0f && v < 1.0f) || (x + 1 < gw && p.at(x + 1, y)[0] != v)
                || (y + 1 < gh && p.at(x, y + 1)[0] != v);
            if (mixed) {
                band[std::size_t(y) * gw + x] = 1;
                if (x + 1 < gw)
                    band[std::size_t(y) * gw + x + 1] = 1;
                if (y + 1 < gh)
                    band[std::size_t(y + 1) * gw + x] = 1;
            }
        }
    }
    widen(band, gw, gh, rx + 1, ry + 1);
    row_has_band.resize(gh);
    for (int y = 0; y < gh; ++y) {
        const auto row = band.begin() + std::ptrdiff_t(y) * gw;
        row_has_band[y] = std::find(row, row + gw, 1) != row + gw ? 1 : 0;
    }

    const FloatPlanes image = rgb_planes(guide);
    grid_values = FloatPlanes(gw, gh, per_cell);
    guided_rows(image, p, rx, ry, guided_eps, [&](int y, const float *row) {
        for (int x = 0; x < gw; ++x)
            std::copy_n(row + 4 * x, 4, grid_values.at(x, y));
    });
    // The grid's own alpha, for the fusion's window sums.
    FloatPlanes alpha(gw, gh, 1);
    for (int y = 0; y < gh; ++y) {
        for (int x = 0; x < gw; ++x) {
            const float *c = grid_values.at(x, y);
            const float *i = image.at(x, y);
            alpha.at(x, y)[0] = band[std::size_t(y) * gw + x]
                ? levels(c[0] * i[0] + c[1] * i[1] + c[2] * i[2] + c[3])
                : p.at(x, y)[0];
        }
    }
    // Radii of a sixth and an eightieth of the long side: the wide pass must
    // reach well into the subject and the background beyond a soft edge.
    const FusionRadii fusion = fusion_radii(size, guide.size());
    fusion_rows(image, alpha, fusion, [&](int y, const float *row) {
        for (int x = 0; x < gw; ++x)
            std::copy_n(row + 6 * x, 6, grid_values.at(x, y) + 4);
    });

    // Bilinear interpolation with the resampler's centres, clamped at the
    // borders, as the mask itself is enlarged.
    left.resize(width);
    right_step.resize(width);
    weight.resize(width);
    for (int x = 0; x < width; ++x) {
        const double u = std::max(0.0, (x + 0.5) * gw / width - 0.5);
        const int x0 = std::min(int(u), gw - 1);
        left[x] = x0;
        right_step[x] = x0 < gw - 1 ? per_cell : 0;
        weight[x] = x0 < gw - 1 ? float(u - x0) : 0.0f;
    }
    first_x.resize(gw + 1);
    for (int c = 0; c <= gw; ++c)
        first_x[c] = int((std::int64_t(c) * width + gw - 1) / gw);
}

bool EdgeRefiner::in_band(int x, int y) const
{
    const auto cy = int(std::int64_t(y) * grid_height / height);
    const auto cx = int(std::int64_t(x) * grid_width / width);
    return band[std::size_t(cy) * grid_width + cx] != 0;
}

// The grid's values interpolated between the two grid rows around photo row y.
void EdgeRefiner::blend_rows(int y, std::vector<float> &row) const
{
    const double v = std::max(0.0, (y + 0.5) * grid_height / height - 0.5);
    const int y0 = std::min(int(v), grid_height - 1);
    const int y1 = std::min(y0 + 1, grid_height - 1);
    const auto t = float(v - y0);
    const float *a = grid_values.at(0, y0);
    const float *b = grid_values.at(0, y1);
    const std::size_t n = std::size_t(grid_width) * per_cell;
    row.resize(n);
    for (std::size_t i = 0; i < n; ++i)
        row[i] = a[i] + t * (b[i] - a[i]);
}

void EdgeRefiner::cut(QImage &rgb, const RowHook &then) const
{
    std::vector<float> row;
    for (int y = 0; y < height; ++y) {
        auto *line = reinterpret_cast<std::uint32_t *>(rgb.scanLine(y));
        const auto cy = int(std::int64_t(y) * grid_height / height);
        const std::uint8_t *sides = side.data() + std::size_t(cy) * grid_width;
        const std::uint8_t *near = band.data() + std::size_t(cy) * grid_width;
        if (row_has_band[cy])
            blend_rows(y, row);
        for (int c = 0; c < grid_width; ++c) {
            const int x_end = first_x[c + 1];
            if (!near[c]) {
                const std::uint32_t a = std::uint32_t(sides[c]) << 24;
                for (int x = first_x[c]; x < x_end; ++x)
                    line[x] = (line[x] & 0x00ffffffu) | a;
                continue;
            }
            for (int x = first_x[c]; x < x_end; ++x)
                line[x] = refined_pixel(line[x], row.data() + std::size_t(left[x]) * per_cell,
                    right_step[x], weight[x]);
        }
        if (then)
            then(line);
    }
}

std::uint32_t EdgeRefiner::refined_pixel(std::uint32_t pixel, const float *cell, int step, float t)
{
    float v[per_cell];
    for (int k = 0; k < per_cell; ++k)
        v[k] = cell[k] + t * (cell[step + k] - cell[k]);
    const float i[3] = {
        float(qRed(pixel)) / 255.0f, float(qGreen(pixel)) / 255.0f, float(qBlue(pixel)) / 255.0f};
    const float a = levels(v[0] * i[0] + v[1] * i[1] + v[2] * i[2] + v[3]);
    // Nearest, in the default rounding mode (one instruction, unlike lround).
    const auto a8 = int(std::lrint(a * 255.0f));
    if (a8 == 0 || a8 == 255)
        return (pixel & 0x00ffffffu) | (std::uint32_t(a8) << 24);
    int f[3];
    for (int k = 0; k < 3; ++k)
        f[k] = int(std::lrint(foreground_channel(i[k], a, v[4 + k], v[7 + k]) * 255.0f));
    return qRgba(f[0], f[1], f[2], a8);
}

} // namespace tessavo::cutout