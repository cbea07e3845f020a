#include "photo/idphoto/id_photo_sizes.h"

#include <cmath>

namespace tessavo {

double IdPhotoSize::head_fraction() const
{
    if (head_min_mm > 0 && head_max_mm > 0 && height_mm > 0)
        return (head_min_mm + head_max_mm) / 2 / height_mm;
    return 0.65;
}

const QList<IdPhotoSize> &id_photo_sizes()
{
    // Pixels at 300 dpi unless given; head rules where an authority sets one.
    static const QList<IdPhotoSize> sizes {
        {QStringLiteral("一寸"), 25, 35, 295, 413, 300},
        {QStringLiteral("小一寸"), 22, 32, 260, 378, 300},
        {QStringLiteral("大一寸"), 33, 48, 390, 567, 300},
        {QStringLiteral("小二寸"), 35, 45, 413, 531, 300},
        {QStringLiteral("二寸"), 35, 49, 413, 579, 300},
        {QStringLiteral("身份证"), 26, 32, 358, 441, 350},
        {QStringLiteral("护照/港澳通行证"), 33, 48, 390, 567, 300, 28, 33},
        {QStringLiteral("美国签证"), 51, 51, 600, 600, 300, 25, 35},
        {QStringLiteral("申根签证"), 35, 45, 413, 531, 300, 32, 36},
    };
    return sizes;
}

namespace {

bool reasonable(int w, int h, int dpi)
{
    return w >= 50 && h >= 50 && w <= 4000 && h <= 4000 && dpi >= 72 && dpi <= 1200;
}

} // namespace

IdPhotoSize custom_size_px(int width_px, int height_px, int dpi)
{
    IdPhotoSize size;
    if (!reasonable(width_px, height_px, dpi))
        return size;
    size.name = QStringLiteral("自定义");
    size.width_px = width_px;
    size.height_px = height_px;
    size.dpi = dpi;
    size.width_mm = width_px * 25.4 / dpi;
    size.height_mm = height_px * 25.4 / dpi;
    return size;
}

IdPhotoSize custom_size_mm(double width_mm, double height_mm, int dpi)
{
    IdPhotoSize size = custom_size_px(
        int(std::lround(width_mm * dpi / 25.4)), int(std::lround(height_mm * dpi / 25.4)), dpi);
    if (!size.name.isEmpty()) {
        size.width_mm = width_mm;
        size.height_mm = height_mm;
    }
    return size;
}

} // namespace tessavo
