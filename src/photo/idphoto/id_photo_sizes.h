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
    // Official rules in mm, each 0 where the size's authority sets none:
    // chin to crown; the crown below the top edge; the face's width between
    // the ear roots; the least distance from the eye line to the bottom edge.
    double head_min_mm = 0, head_max_mm = 0;
    double crown_min_mm = 0, crown_max_mm = 0;
    double face_min_mm = 0, face_max_mm = 0;
    double eyes_above_bottom_mm = 0;

    QSize pixels() const { return {width_px, height_px}; }
    double px_per_mm() const { return height_px / height_mm; }
    // Crown to chin as a fraction of the height: the middle of the official
    // range, else 65 % (sizes ruled by the face's width follow that instead).
    double head_fraction() const;
    bool sized_by_face() const { return head_max_mm <= 0 && face_max_mm > 0; }
    // The crown's distance below the top edge, as a fraction of the height:
    // the middle of the official range, else 10 %.
    double crown_fraction() const;
};

// The standard sizes, in the order the size list shows them.
const QList<IdPhotoSize> &id_photo_sizes();

// A custom size: pixels at a dpi, or millimetres at a dpi. Sizes below
// 50 px or above 4000 px a side give an empty name (invalid).
IdPhotoSize custom_size_px(int width_px, int height_px, int dpi);
IdPhotoSize custom_size_mm(double width_mm, double height_mm, int dpi);

} // namespace tessavo
