#include "photo/cutout/matting.h"

#include <algorithm>
#include <cmath>

namespace tessavo::cutout {

namespace {

// Keeps the fusion's divisions finite where a window holds no foreground
// (or no background).
constexpr float fusion_guard = 1e-5f;

// A length in photo pixels as a half-width in grid cells, at least one.
int cell_radius(double pixels, int grid, int photo)
{
    return std::max(1, int(std::lround(pixels * grid / photo)));
}

} // namespace

FloatPlanes rgb_planes(const QImage &rgb)
{
    FloatPlanes out(rgb.width(), rgb.height(), 3);
    for (int y = 0; y < rgb.height(); ++y) {
        const auto *line = reinterpret_cast<const QRgb *>(rgb.constScanLine(y));
        float *o = out.at(0, y);
        for (int x = 0; x < rgb.width(); ++x) {
            o[3 * x] = float(qRed(line[x])) / 255.0f;
            o[3 * x + 1] = float(qGreen(line[x])) / 255.0f;
            o[3 * x + 2] = float(qBlue(line[x])) / 255.0f;
        }
    }
    return out;
}

namespace {

// Window means of an image of `channels` values per pixel whose rows come
// from row_of(y, row), handed out one row at a time to take(y, means):
// the sums run down the columns (rows added at the bottom, taken off at the
// top) and then along each row, so nothing of the image's size is kept.
template<typename RowOf, typename Take>
void box_rows(int w, int h, int channels, int rx, int ry, RowOf row_of, Take take)
{
    const std::size_t n = std::size_t(w) * channels;
    std::vector<double> sum(n, 0.0);
    std::vector<double> prefix(n + channels, 0.0);
    std::vector<float> row(n);
    std::vector<float> means(n);
    int top = 0;
    int bottom = -1;
    for (int y = 0; y < h; ++y) {
        const int lo = std::max(0, y - ry);
        const int hi = std::min(h - 1, y + ry);
        while (bottom < hi) {
            row_of(++bottom, row.data());
            for (std::size_t i = 0; i < n; ++i)
                sum[i] += row[i];
        }
        while (top < lo) {
            row_of(top++, row.data());
            for (std::size_t i = 0; i < n; ++i)
                sum[i] -= row[i];
        }
        for (std::size_t i = 0; i < n; ++i)
            prefix[channels + i] = prefix[i] + sum[i];
        const double rows = hi - lo + 1;
        for (int x = 0; x < w; ++x) {
            const int left = std::max(0, x - rx);
            const int right = std::min(w - 1, x + rx);
            const double scale = 1.0 / (rows * (right - left + 1));
            const double *a = prefix.data() + std::size_t(left) * channels;
            const double *b = prefix.data() + std::size_t(right + 1) * channels;
            for (int k = 0; k < channels; ++k)
                means[std::size_t(x) * channels + k] = float((b[k] - a[k]) * scale);
        }
        take(y, means.data());
    }
}

} // namespace

FloatPlanes box_mean(const FloatPlanes &in, int rx, int ry)
{
    FloatPlanes out(in.width, in.height, in.channels);
    const std::size_t n = std::size_t(in.width) * in.channels;
    box_rows(
        in.width, in.height, in.channels, rx, ry,
        [&](int y, float *row) { std::copy_n(in.at(0, y), n, row); },
        [&](int y, const float *means) { std::copy_n(means, n, out.at(0, y)); });
    return out;
}

void guided_rows(
    const FloatPlanes &guide, const FloatPlanes &p, int rx, int ry, float eps, const RowTake &take)
{
    const int w = guide.width;
    // Window means of I, p, the six products of I's channels and I times p,
    // turned into each window's a and b as soon as a row of them is ready.
    FloatPlanes ab(w, guide.height, 4);
    const auto stats = [&](int y, float *s) {
        for (int x = 0; x < w; ++x, s += 13) {
            const float *i = guide.at(x, y);
            const float v = p.at(x, y)[0];
            s[0] = i[0];
            s[1] = i[1];
            s[2] = i[2];
            s[3] = v;
            s[4] = i[0] * i[0];
            s[5] = i[0] * i[1];
            s[6] = i[0] * i[2];
            s[7] = i[1] * i[1];
            s[8] = i[1] * i[2];
            s[9] = i[2] * i[2];
            s[10] = i[0] * v;
            s[11] = i[1] * v;
            s[12] = i[2] * v;
        }
    };
    const auto solve = [&](int y, const float *s) {
        float *o = ab.at(0, y);
        for (int x = 0; x < w; ++x, s += 13, o += 4) {
            const double mr = s[0], mg = s[1], mb = s[2], mp = s[3];
            // The guide's covariance in the window plus eps on the diagonal,
            // and its covariance with p.
            const double rr = s[4] - mr * mr + eps, rg = s[5] - mr * mg, rb = s[6] - mr * mb;
            const double gg = s[7] - mg * mg + eps, gb = s[8] - mg * mb, bb = s[9] - mb * mb + eps;
            const double cr = s[10] - mr * mp, cg = s[11] - mg * mp, cb = s[12] - mb * mp;
            // Its inverse by the adjugate (symmetric, positive definite).
            const double irr = gg * bb - gb * gb, irg = gb * rb - rg * bb, irb = rg * gb - gg * rb;
            const double igg = rr * bb - rb * rb, igb = rb * rg - rr * gb, ibb = rr * gg - rg * rg;
            const double det = rr * irr + rg * irg + rb * irb;
            const double ar = (irr * cr + irg * cg + irb * cb) / det;
            const double ag = (irg * cr + igg * cg + igb * cb) / det;
            const double ay = (irb * cr + igb * cg + ibb * cb) / det;
            o[0] = float(ar);
            o[1] = float(ag);
            o[2] = float(ay);
            o[3] = float(mp - ar * mr - ag * mg - ay * mb);
        }
    };
    box_rows(w, guide.height, 13, rx, ry, stats, solve);
    box_rows(
        w, guide.height, 4, rx, ry,
        [&](int y, float *row) { std::copy_n(ab.at(0, y), std::size_t(w) * 4, row); }, take);
}

FloatPlanes guided_coefficients(
    const FloatPlanes &guide, const FloatPlanes &p, int rx, int ry, float eps)
{
    FloatPlanes out(guide.width, guide.height, 4);
    guided_rows(guide, p, rx, ry, eps, [&](int y, const float *row) {
        std::copy_n(row, std::size_t(guide.width) * 4, out.at(0, y));
    });
    return out;
}

FloatPlanes guided_filter(const FloatPlanes &guide, const FloatPlanes &p, int rx, int ry, float eps)
{
    const FloatPlanes ab = guided_coefficients(guide, p, rx, ry, eps);
    FloatPlanes q(guide.width, guide.height, 1);
    for (int y = 0; y < guide.height; ++y) {
        for (int x = 0; x < guide.width; ++x) {
            const float *c = ab.at(x, y);
            const float *i = guide.at(x, y);
            q.at(x, y)[0] = c[0] * i[0] + c[1] * i[1] + c[2] * i[2] + c[3];
        }
    }
    return q;
}

void fusion_rows(
    const FloatPlanes &image, const FloatPlanes &alpha, FusionRadii radii, const RowTake &take)
{
    const int w = image.width;
    const int h = image.height;
    // First pass, wide: the image itself stands for both F and B. Each row
    // of its means becomes at once the second pass's row: a, F a, B (1 - a).
    FloatPlanes second(w, h, 7);
    const auto first_row = [&](int y, float *s) {
        for (int x = 0; x < w; ++x, s += 7) {
            const float a = alpha.at(x, y)[0];
            const float *i = image.at(x, y);
            s[0] = a;
            for (int k = 0; k < 3; ++k) {
                s[1 + k] = i[k] * a;
                s[4 + k] = i[k] * (1.0f - a);
            }
        }
    };
    const auto to_second = [&](int y, const float *m) {
        float *s = second.at(0, y);
        for (int x = 0; x < w; ++x, m += 7, s += 7) {
            const float a = alpha.at(x, y)[0];
            const float *i = image.at(x, y);
            s[0] = a;
            for (int k = 0; k < 3; ++k) {
                const float bf = m[1 + k] / (m[0] + fusion_guard);
                const float bb = m[4 + k] / ((1.0f - m[0]) + fusion_guard);
                s[1 + k] = foreground_channel(i[k], a, bf, bb) * a;
                s[4 + k] = bb * (1.0f - a);
            }
        }
    };
    box_rows(w, h, 7, radii.rx1, radii.ry1, first_row, to_second);
    // Second pass, narrow: F from the first pass, B its blurred background.
    std::vector<float> colours(std::size_t(w) * 6);
    box_rows(
        w, h, 7, radii.rx2, radii.ry2,
        [&](int y, float *row) { std::copy_n(second.at(0, y), std::size_t(w) * 7, row); },
        [&](int y, const float *m) {
            float *o = colours.data();
            for (int x = 0; x < w; ++x, m += 7, o += 6) {
                for (int k = 0; k < 3; ++k) {
                    o[k] = m[1 + k] / (m[0] + fusion_guard);
                    o[3 + k] = m[4 + k] / ((1.0f - m[0]) + fusion_guard);
                }
            }
            take(y, colours.data());
        });
}

FloatPlanes fusion_colours(const FloatPlanes &image, const FloatPlanes &alpha, FusionRadii radii)
{
    FloatPlanes out(image.width, image.height, 6);
    fusion_rows(image, alpha, radii, [&](int y, const float *row) {
        std::copy_n(row, std::size_t(image.width) * 6, out.at(0, y));
    });
    return out;
}

FloatPlanes estimate_foreground(
    const FloatPlanes &image, const FloatPlanes &alpha, FusionRadii radii)
{
    const FloatPlanes colours = fusion_colours(image, alpha, radii);
    FloatPlanes f(image.width, image.height, 3);
    for (int y = 0; y < image.height; ++y) {
        for (int x = 0; x < image.width; ++x) {
            const float a = alpha.at(x, y)[0];
            for (int k = 0; k < 3; ++k) {
                f.at(x, y)[k] = foreground_channel(
                    image.at(x, y)[k], a, colours.at(x, y)[k], colours.at(x, y)[3 + k]);
            }
        }
    }
    return f;
}

FusionRadii fusion_radii(QSize photo, QSize grid)
{
    const int longest = std::max(photo.width(), photo.height());
    FusionRadii r;
    r.rx1 = cell_radius(longest / 6.0, grid.width(), photo.width());
    r.ry1 = cell_radius(longest / 6.0, grid.height(), photo.height());
    r.rx2 = cell_radius(longest / 80.0, grid.width(), photo.width());
    r.ry2 = cell_radius(longest / 80.0, grid.height(), photo.height());
    return r;
}

} // namespace tessavo::cutout
