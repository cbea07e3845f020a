#pragma once

#include <QList>
#include <QSize>
#include <QString>

namespace tessavo {

// One ID photo size and where the head goes in it.
struct IdPhotoSize
{
    QString name;
    double width_mm = 0, height_mm = 0;
    int width_px = 0, height_px = 0;
    int dpi = 300;
    // Official chin-to-crown range in mm, or 0 where the size has none.
    double head_min_mm = 0, head_max_mm = 0;

    QSize pixels() const { return {width_px, height_px}; }
    // Crown to chin as a fraction of the height: the middle of the official
    // range, else 65 %.
    double head_fraction() const;
    // The crown's distance below the top edge, as a fraction of the height.
    double crown_fraction() const { return 0.10; }
};

// The standard sizes, in the order the size list shows them.
const QList<IdPhotoSize> &id_photo_sizes();

// A custom size: pixels at a dpi, or millimetres at a dpi. Sizes below
// 50 px or above 4000 px a side give an empty name (invalid).
IdPhotoSize custom_size_px(int width_px, int height_px, int dpi);
IdPhotoSize custom_size_mm(double width_mm, double height_mm, int dpi);

} // namespace tessavo
