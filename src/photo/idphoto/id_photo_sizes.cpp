#include "photo/idphoto/id_photo_sizes.h"

#include <cmath>

namespace tessavo {

double IdPhotoSize::head_fraction() const
{
    if (head_min_mm > 0 && head_max_mm > 0 && height_mm > 0)
        return (head_min_mm + head_max_mm) / 2 / height_mm;
    return 0.65;
}

double IdPhotoSize::crown_fraction() const
{
    if (crown_max_mm > 0 && height_mm > 0)
        return (crown_min_mm + crown_max_mm) / 2 / height_mm;
    return 0.10;
}

namespace {

// 身份证 rules are given in pixels of its 350-dpi photo.
constexpr double at_350_dpi(double px)
{
    return px * 25.4 / 350;
}

} // namespace

const QList<IdPhotoSize> &id_photo_sizes()
{
    // Pixels at 300 dpi unless given; head rules where an authority sets one.
    // 身份证: GA 461-2004 (居民身份证制证用数字相片技术要求): 358 x 441 px at
    // 350 dpi, face 207 ± 14 px wide, crown 7-21 px below the top edge, eyes
    // at least 207 px above the bottom edge (kept first, hair cut if need be);
    // its "head about 2/3 of the photo" sets no range.
    // 护照/港澳通行证: 出入境证件相片照相指引: 33 x 48 mm, head (chin to crown)
    // 28-33 mm, crown 3-5 mm below the top edge, at least 7 mm below the chin
    // (met whenever the other two are: 48 - 5 - 33 = 10); its head width of
    // 15-22 mm is measured across the hair, which the mesh does not see.
    static const QList<IdPhotoSize> sizes {
        {QStringLiteral("一寸"), 25, 35, 295, 413, 300},
        {QStringLiteral("小一寸"), 22, 32, 260, 378, 300},
        {QStringLiteral("大一寸"), 33, 48, 390, 567, 300},
        {QStringLiteral("小二寸"), 35, 45, 413, 531, 300},
        {QStringLiteral("二寸"), 35, 49, 413, 579, 300},
        {QStringLiteral("身份证"), 26, 32, 358, 441, 350, 0, 0, at_350_dpi(7), at_350_dpi(21),
            at_350_dpi(207 - 14), at_350_dpi(207 + 14), at_350_dpi(207)},
        {QStringLiteral("护照/港澳通行证"), 33, 48, 390, 567, 300, 28, 33, 3, 5},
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
