#include "photo/cutout/cutout.h"
#include "photo/cutout/edge_refine.h"
#include "photo/cutout/matting.h"
#include "photo/imaging/resampler.h"

#include <QTest>

#include <algorithm>
#include <cmath>
#include <functional>
#include <random>

namespace tessavo {

using cutout::FloatPlanes;
// Alpha, and a colour 0..1, as functions of the position.
using AlphaField = std::function<float(float, float)>;
using ColourField = std::function<void(float, float, float *)>;

} // namespace tessavo

Q_DECLARE_METATYPE(tessavo::AlphaField)
Q_DECLARE_METATYPE(tessavo::ColourField)

namespace tessavo {

namespace {

// The guided filter written out the slow way: every window summed pixel by
// pixel in double, the 3 x 3 system solved by elimination.
FloatPlanes direct_guided_filter(
    const FloatPlanes &guide, const FloatPlanes &p, int rx, int ry, double eps)
{
    const int w = guide.width;
    const int h = guide.height;
    const auto window = [&](int x, int y, const std::function<void(int, int)> &visit) {
        for (int j = std::max(0, y - ry); j <= std::min(h - 1, y + ry); ++j) {
            for (int i = std::max(0, x - rx); i <= std::min(w - 1, x + rx); ++i)
                visit(i, j);
        }
    };
    std::vector<double> ab(std::size_t(w) * h * 4);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            double n = 0, mp = 0, mean[3] = {}, cross[3] = {}, products[3][3] = {};
            window(x, y, [&](int i, int j) {
                const float *g = guide.at(i, j);
                const double v = p.at(i, j)[0];
                n += 1;
                mp += v;
                for (int k = 0; k < 3; ++k) {
                    mean[k] += g[k];
                    cross[k] += g[k] * v;
                    for (int l = 0; l < 3; ++l)
                        products[k][l] += double(g[k]) * g[l];
                }
            });
            mp /= n;
            double m[3][4];
            for (int k = 0; k < 3; ++k)
                mean[k] /= n;
            for (int k = 0; k < 3; ++k) {
                for (int l = 0; l < 3; ++l)
                    m[k][l] = products[k][l] / n - mean[k] * mean[l] + (k == l ? eps : 0.0);
                m[k][3] = cross[k] / n - mean[k] * mp;
            }
            for (int k = 0; k < 3; ++k) {
                for (int r = k + 1; r < 3; ++r) {
                    const double f = m[r][k] / m[k][k];
                    for (int l = k; l < 4; ++l)
                        m[r][l] -= f * m[k][l];
                }
            }
            double a[3];
            for (int k = 2; k >= 0; --k) {
                double s = m[k][3];
                for (int l = k + 1; l < 3; ++l)
                    s -= m[k][l] * a[l];
                a[k] = s / m[k][k];
            }
            double *o = &ab[(std::size_t(y) * w + x) * 4];
            o[0] = a[0];
            o[1] = a[1];
            o[2] = a[2];
            o[3] = mp - a[0] * mean[0] - a[1] * mean[1] - a[2] * mean[2];
        }
    }
    FloatPlanes q(w, h, 1);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            double n = 0, s[4] = {};
            window(x, y, [&](int i, int j) {
                n += 1;
                for (int k = 0; k < 4; ++k)
                    s[k] += ab[(std::size_t(j) * w + i) * 4 + k];
            });
            const float *g = guide.at(x, y);
            q.at(x, y)[0] = float((s[0] * g[0] + s[1] * g[1] + s[2] * g[2] + s[3]) / n);
        }
    }
    return q;
}

// A soft edge between a foreground and a background colour field.
struct Composite
{
    FloatPlanes image, alpha, foreground;
};

Composite composite(
    QSize size, const AlphaField &alpha_at, const ColourField &fg_at, const ColourField &bg_at)
{
    Composite c {FloatPlanes(size.width(), size.height(), 3),
        FloatPlanes(size.width(), size.height(), 1), FloatPlanes(size.width(), size.height(), 3)};
    for (int y = 0; y < size.height(); ++y) {
        for (int x = 0; x < size.width(); ++x) {
            const float a = std::clamp(alpha_at(float(x), float(y)), 0.0f, 1.0f);
            float bg[3];
            fg_at(float(x), float(y), c.foreground.at(x, y));
            bg_at(float(x), float(y), bg);
            c.alpha.at(x, y)[0] = a;
            for (int k = 0; k < 3; ++k)
                c.image.at(x, y)[k] = a * c.foreground.at(x, y)[k] + (1 - a) * bg[k];
        }
    }
    return c;
}

// Mixes two colours, sharply, at a vertical edge at x = edge.
QImage two_colours(QSize size, double edge, QRgb left, QRgb right)
{
    QImage image(size, QImage::Format_RGB32);
    for (int y = 0; y < size.height(); ++y) {
        auto *line = reinterpret_cast<QRgb *>(image.scanLine(y));
        for (int x = 0; x < size.width(); ++x) {
            const double cover = std::clamp(edge - x, 0.0, 1.0);
            const auto mix
                = [&](int a, int b) { return int(std::lround(a * cover + b * (1 - cover))); };
            line[x] = qRgb(mix(qRed(left), qRed(right)), mix(qGreen(left), qGreen(right)),
                mix(qBlue(left), qBlue(right)));
        }
    }
    return image;
}

// A network-like mask: soft over about three cells, its half-way point at
// column `edge` of the 320 x 320 grid.
std::vector<std::uint8_t> soft_vertical_mask(double edge)
{
    std::vector<std::uint8_t> mask(std::size_t(320) * 320);
    for (int y = 0; y < 320; ++y) {
        for (int x = 0; x < 320; ++x)
            mask[std::size_t(y) * 320 + x]
                = std::uint8_t(std::clamp(128.0 + (edge - (x + 0.5)) * 60.0, 0.0, 255.0));
    }
    return mask;
}

// Along row y: the column where alpha crosses one half (interpolated), and
// the largest step of alpha between two neighbours with where it lies.
struct Crossing
{
    double at = -1;
    double step = 0;
    int step_at = -1;
};

Crossing crossing(const QImage &cut, int y)
{
    const auto *line = reinterpret_cast<const QRgb *>(cut.constScanLine(y));
    Crossing c;
    for (int x = 1; x < cut.width(); ++x) {
        const double a = qAlpha(line[x - 1]) / 255.0, b = qAlpha(line[x]) / 255.0;
        if (c.at < 0 && a >= 0.5 && b < 0.5)
            c.at = x - 1 + (a - 0.5) / (a - b) + 0.5;
        if (a - b > c.step) {
            c.step = a - b;
            c.step_at = x - 1;
        }
    }
    return c;
}

} // namespace

// The edge refinement's pieces: the guided filter against a direct version,
// the foreground estimate on composites with a known alpha, and the
// refinement of a mask on photos whose true edge is known.
class TestPhotoEdgeRefine : public QObject
{
    Q_OBJECT

private slots:
    void guided_filter_matches_direct_data()
    {
        QTest::addColumn<QSize>("size");
        QTest::addColumn<int>("rx");
        QTest::addColumn<int>("ry");
        QTest::addColumn<double>("eps");
        QTest::addColumn<bool>("binary");
        QTest::newRow("binary input, square window") << QSize(23, 17) << 2 << 2 << 1e-3 << true;
        QTest::newRow("soft input, wide flat window") << QSize(31, 12) << 4 << 1 << 1e-2 << false;
        QTest::newRow("window larger than the image") << QSize(6, 5) << 9 << 9 << 1e-3 << true;
        QTest::newRow("one row") << QSize(40, 1) << 3 << 3 << 1e-4 << true;
        QTest::newRow("tiny eps on noise") << QSize(16, 16) << 1 << 1 << 1e-6 << false;
    }

    void guided_filter_matches_direct()
    {
        QFETCH(QSize, size);
        QFETCH(int, rx);
        QFETCH(int, ry);
        QFETCH(double, eps);
        QFETCH(bool, binary);
        std::mt19937 random(size.width() * 131 + size.height());
        std::uniform_real_distribution<float> unit(0.0f, 1.0f);
        FloatPlanes guide(size.width(), size.height(), 3);
        FloatPlanes p(size.width(), size.height(), 1);
        for (float &v : guide.values)
            v = unit(random);
        for (int y = 0; y < size.height(); ++y) {
            for (int x = 0; x < size.width(); ++x)
                p.at(x, y)[0] = binary ? (2 * x + y > size.width() ? 1.0f : 0.0f) : unit(random);
        }
        const FloatPlanes fast = cutout::guided_filter(guide, p, rx, ry, float(eps));
        const FloatPlanes slow = direct_guided_filter(guide, p, rx, ry, eps);
        for (std::size_t i = 0; i < slow.values.size(); ++i) {
            if (std::abs(fast.values[i] - slow.values[i]) > 2e-4f)
                QFAIL(qPrintable(QStringLiteral("pixel %1: %2, direct %3")
                                     .arg(i)
                                     .arg(fast.values[i])
                                     .arg(slow.values[i])));
        }
    }

    void foreground_of_known_composite_data()
    {
        using Field = ColourField;
        QTest::addColumn<AlphaField>("alpha");
        QTest::addColumn<Field>("fg");
        QTest::addColumn<Field>("bg");
        const Field skin = [](float, float, float *c) { c[0] = 0.78f, c[1] = 0.24f, c[2] = 0.16f; };
        const Field green = [](float, float, float *c) { c[0] = 0.08f, c[1] = 0.7f, c[2] = 0.27f; };
        const Field shaded = [](float x, float y, float *c) {
            c[0] = 0.5f + 0.3f * y / 120, c[1] = 0.2f + 0.1f * x / 160, c[2] = 0.1f;
        };
        const Field sky = [](float x, float y, float *c) {
            c[0] = 0.1f, c[1] = 0.6f + 0.3f * y / 120, c[2] = 0.2f + 0.2f * x / 160;
        };
        const auto ramp = [](float x, float) { return (x - 70) / 4 + 0.5f; };
        const auto slant = [](float x, float y) { return (x + 0.7f * y - 110) / 5 + 0.5f; };
        const auto disc = [](float x, float y) { return (45 - std::hypot(x - 80, y - 60)) / 4; };
        QTest::newRow("flat colours, straight edge") << AlphaField(ramp) << skin << green;
        QTest::newRow("shaded colours, straight edge") << AlphaField(ramp) << shaded << sky;
        QTest::newRow("flat colours, slanted edge") << AlphaField(slant) << skin << green;
        QTest::newRow("shaded colours, slanted edge") << AlphaField(slant) << shaded << sky;
        QTest::newRow("shaded colours, round edge") << AlphaField(disc) << shaded << sky;
    }

    // Given the true alpha, the estimate recovers the foreground's colour
    // where alpha is not tiny, and where it is, the error barely shows once
    // multiplied by alpha; the composite's own colour is far off.
    void foreground_of_known_composite()
    {
        QFETCH(AlphaField, alpha);
        QFETCH(ColourField, fg);
        QFETCH(ColourField, bg);
        const QSize size(160, 120);
        const Composite c = composite(size, alpha, fg, bg);
        const FloatPlanes f
            = cutout::estimate_foreground(c.image, c.alpha, cutout::fusion_radii(size, size));
        double worst = 0, worst_shown = 0, worst_naive = 0;
        int soft = 0;
        for (int y = 0; y < size.height(); ++y) {
            for (int x = 0; x < size.width(); ++x) {
                const float a = c.alpha.at(x, y)[0];
                for (int k = 0; k < 3; ++k) {
                    const double error = 255.0 * std::abs(f.at(x, y)[k] - c.foreground.at(x, y)[k]);
                    worst_shown = std::max(worst_shown, a * error);
                    if (a >= 0.2f)
                        worst = std::max(worst, error);
                    if (a >= 0.2f && a < 1.0f)
                        worst_naive = std::max(worst_naive,
                            255.0 * std::abs(c.image.at(x, y)[k] - c.foreground.at(x, y)[k]));
                }
                soft += a > 0 && a < 1 ? 1 : 0;
            }
        }
        QVERIFY(soft > 300);
        QVERIFY2(worst_naive > 100, qPrintable(QString::number(worst_naive)));
        QVERIFY2(worst <= 16, qPrintable(QStringLiteral("error %1 levels").arg(worst)));
        QVERIFY2(worst_shown <= 6, qPrintable(QStringLiteral("shown %1 levels").arg(worst_shown)));
    }

    void edge_follows_the_photo_data()
    {
        QTest::addColumn<QSize>("size");
        QTest::addColumn<double>("edge");
        QTest::addColumn<double>("mask_shift");
        QTest::newRow("1200 x 900, mask 1.2 cells right of the edge")
            << QSize(1200, 900) << 600.3 << 1.2;
        QTest::newRow("1200 x 900, mask 1.5 cells left of the edge")
            << QSize(1200, 900) << 520.6 << -1.5;
        QTest::newRow("12 MP, mask 1 cell right") << QSize(4000, 3000) << 2000.5 << 1.0;
        QTest::newRow("portrait 900 x 1600") << QSize(900, 1600) << 333.2 << 1.0;
    }

    // A sharp edge between skin and green, and a soft mask whose middle
    // misses it by a cell or so, as the network's does: the cut-out's alpha
    // crosses one half on the photo's edge and takes its largest step there,
    // where the mask enlarged as it is lies a cell off and climbs slowly.
    void edge_follows_the_photo()
    {
        QFETCH(QSize, size);
        QFETCH(double, edge);
        QFETCH(double, mask_shift);
        const QImage photo = two_colours(size, edge, qRgb(214, 160, 130), qRgb(40, 170, 70));
        const double cell = double(size.width()) / 320;
        const std::vector<std::uint8_t> mask = soft_vertical_mask(edge / cell + mask_shift);

        QImage refined = photo.copy();
        cutout::refine_cut(refined, Resampler::resize(photo, QSize(320, 320)), mask, 320, 320);
        QImage plain = photo.copy();
        cutout::put_mask(plain, mask, 320, 320);
        for (int y : {0, size.height() / 3, size.height() - 1}) {
            const Crossing now = crossing(refined, y);
            const Crossing before = crossing(plain, y);
            const QString row = QStringLiteral("row %1: half at %2, step %3 at %4")
                                    .arg(y)
                                    .arg(now.at)
                                    .arg(now.step)
                                    .arg(now.step_at);
            QVERIFY2(std::abs(now.at - edge) <= 1.0, qPrintable(row));
            QVERIFY2(std::abs(now.step_at + 1 - edge) <= 1.5 && now.step >= 0.3, qPrintable(row));
            // The fixture shows the fault: the mask alone is off and soft.
            QVERIFY(std::abs(before.at - edge) >= cell);
            QVERIFY(before.step < 0.1);
        }
    }

    void far_pixels_keep_their_side_data()
    {
        QTest::addColumn<QSize>("size");
        QTest::newRow("smaller than the grid") << QSize(200, 150);
        QTest::newRow("larger than the grid") << QSize(1500, 1000);
        QTest::newRow("larger one way only") << QSize(1000, 240);
    }

    // Away from the mask's edge alpha is exactly 0 or 255 by the mask's side
    // of one half and the colour is the photo's, however textured; near it
    // the filter decides, and the band it decides in is about the filter's
    // radius wide.
    void far_pixels_keep_their_side()
    {
        QFETCH(QSize, size);
        QImage photo(size, QImage::Format_RGB32);
        std::mt19937 random(7);
        for (int y = 0; y < size.height(); ++y) {
            auto *line = reinterpret_cast<QRgb *>(photo.scanLine(y));
            for (int x = 0; x < size.width(); ++x)
                line[x] = qRgb(int(random() % 256), int(random() % 256), int(random() % 256));
        }
        // A disc of the mask grid, a quarter of it across, soft over 2 cells.
        std::vector<std::uint8_t> mask(std::size_t(320) * 320);
        for (int y = 0; y < 320; ++y) {
            for (int x = 0; x < 320; ++x) {
                const double d = std::hypot(x + 0.5 - 160, y + 0.5 - 160) - 80;
                mask[std::size_t(y) * 320 + x] = std::uint8_t(std::clamp(128 - d * 64, 0.0, 255.0));
            }
        }
        const QSize grid = cutout::EdgeRefiner::edge_grid(size);
        const QImage guide = Resampler::resize(photo, grid);
        const cutout::EdgeRefiner refiner(size, guide, mask, 320, 320);
        QImage cut = photo.copy();
        refiner.cut(cut);
        cut.reinterpretAsFormat(QImage::Format_ARGB32);

        const double sx = size.width() / 320.0, sy = size.height() / 320.0;
        // The band is the filter's radius and a few cells around the edge,
        // measured in squares, so up to a factor of 1.5 further on diagonals.
        const double cell
            = std::max(double(size.width()) / grid.width(), double(size.height()) / grid.height());
        const double reach = 1.5 * (std::max(size.width(), size.height()) / 80.0 + 3 * cell);
        int soft = 0;
        for (int y = 0; y < size.height(); ++y) {
            for (int x = 0; x < size.width(); ++x) {
                const QRgb p = cut.pixel(x, y);
                // Distance to the ellipse the disc becomes, in photo pixels.
                const double u = (x + 0.5) / sx - 160, v = (y + 0.5) / sy - 160;
                const double r = std::hypot(u, v);
                const double distance = std::abs(r - 80) * std::min(sx, sy);
                if (refiner.in_band(x, y)) {
                    QVERIFY2(distance <= reach,
                        qPrintable(QStringLiteral("band at %1,%2").arg(x).arg(y)));
                    soft += qAlpha(p) > 0 && qAlpha(p) < 255 ? 1 : 0;
                    continue;
                }
                if ((p & 0xffffffu) != (photo.pixel(x, y) & 0xffffffu))
                    QFAIL(qPrintable(QStringLiteral("colour changed at %1,%2").arg(x).arg(y)));
                if (qAlpha(p) != (r < 80 ? 255 : 0))
                    QFAIL(qPrintable(
                        QStringLiteral("alpha %1 at %2,%3").arg(qAlpha(p)).arg(x).arg(y)));
            }
        }
        QVERIFY(soft > 0);
    }
};

} // namespace tessavo

QTEST_GUILESS_MAIN(tessavo::TestPhotoEdgeRefine)
#include "tst_photo_edge_refine.moc"
