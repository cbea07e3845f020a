#pragma once

#include "photo/idphoto/id_photo_layout.h"

#include <QColor>
#include <QImage>

namespace tessavo {

// Everything an ID photo is made from, kept so that a nudge re-renders it
// without running the networks again.
struct IdPhotoSource
{
    QImage cutout; // the photo with the cut-out's alpha, ARGB32
    Face face;
    IdPhotoSize size;
    IdPhotoPlacement placement; // as computed; the user's nudges change a copy
};

namespace id_photo {

// Cut-out, face and placement of a photo. Throws PhotoError ("未检测到人脸",
// several faces, a model failing).
IdPhotoSource prepare(const QImage &photo, const IdPhotoSize &size);

// The source placed for `size` with its cut-out shrunk, when the photo is
// much larger than the result, to what the result and a little zooming in
// need; nudges and renders are quick on it. Its placement refers to the
// smaller cut-out. The face is left as found in the full photo.
IdPhotoSource working_copy(const IdPhotoSource &full, const IdPhotoSize &size);

// The working copy's size relative to the cut-out for a placement of this
// scale: below 1 it is a reduction; from 1 on it is the cut-out itself, and
// a sharper photo would have given a sharper result.
double working_copy_factor(double scale);

// The ID photo: the cut-out turned, scaled and cropped by the placement over
// the background colour, which also fills whatever lies outside the photo.
// The size's dpi is recorded in the image.
QImage render(const QImage &cutout, const IdPhotoPlacement &placement, const IdPhotoSize &size,
    QColor background);

} // namespace id_photo
} // namespace tessavo
