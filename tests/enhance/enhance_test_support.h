#pragma once

#include <QDir>
#include <QImage>
#include <QTemporaryDir>

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace enhance_test {

// NASA's astronaut portrait from scikit-image's sample data, 512 x 512 RGB.
inline QImage astronaut()
{
    static const QImage image
        = QImage(QStringLiteral(TESSAVO_ASTRONAUT)).convertToFormat(QImage::Format_RGB32);
    return image;
}

// The image factor times smaller, each pixel the mean of a factor x factor
// block (rounded half up): how a 4x result reduces exactly.
inline QImage mean_of_blocks(const QImage &image, int factor)
{
    QImage result(image.width() / factor, image.height() / factor, QImage::Format_RGB32);
    const int n = factor * factor;
    for (int y = 0; y < result.height(); ++y)
        for (int x = 0; x < result.width(); ++x) {
            int r = 0;
            int g = 0;
            int b = 0;
            for (int dy = 0; dy < factor; ++dy)
                for (int dx = 0; dx < factor; ++dx) {
                    const QRgb p = image.pixel(x * factor + dx, y * factor + dy);
                    r += qRed(p);
                    g += qGreen(p);
                    b += qBlue(p);
                }
            result.setPixel(x, y, qRgb((r + n / 2) / n, (g + n / 2) / n, (b + n / 2) / n));
        }
    return result;
}

// Channel differences of two images of one size, over the pixels where
// `skip` is false (all when it is empty).
struct Difference
{
    int max = 0;
    double psnr = 0;
    qsizetype compared = 0;
};

inline Difference compare(const QImage &a, const QImage &b, const QList<bool> &skip = {})
{
    Difference d;
    if (a.size() != b.size())
        return {255, 0, 0};
    double sum = 0;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x) {
            if (!skip.isEmpty() && skip[y * a.width() + x])
                continue;
            const QRgb p = a.pixel(x, y);
            const QRgb q = b.pixel(x, y);
            for (int diff : {qRed(p) - qRed(q), qGreen(p) - qGreen(q), qBlue(p) - qBlue(q)}) {
                d.max = std::max(d.max, std::abs(diff));
                sum += double(diff) * diff;
            }
            ++d.compared;
        }
    const double mse = d.compared ? sum / (3.0 * double(d.compared)) : 0;
    d.psnr = mse > 0 ? 10 * std::log10(255.0 * 255.0 / mse) : 99;
    return d;
}

} // namespace enhance_test
