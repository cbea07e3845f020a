#pragma once

#include "photo/face/face_finder.h"
#include "photo/idphoto/id_photo_sizes.h"

#include <QImage>
#include <QPointF>
#include <QStringList>
#include <QTransform>

namespace tessavo {

// Where the photo goes in an ID photo: the photo is turned by `angle` about
// the eyes' midpoint, scaled, and the midpoint lands at `anchor`.
struct IdPhotoPlacement
{
    QPointF eyes; // midpoint of the eyes, photo pixels
    double angle = 0; // radians; turning the photo by -angle levels the eyes
    double scale = 1; // output pixels per photo pixel
    QPointF anchor; // where the eyes' midpoint lands in the output
    // Heights above (crown, negative) and below (chin) the eye line, in
    // levelled photo pixels.
    double crown = 0, chin = 0;
    // The face's width between the ear roots, levelled photo pixels.
    double face = 0;
    // The head reaches the photo's top edge: the crown is a guess.
    bool crown_at_edge = false;

    // Photo pixels to output pixels, and back.
    QTransform to_output() const;
    double crown_y() const { return anchor.y() + crown * scale; }
    double chin_y() const { return anchor.y() + chin * scale; }
    double eye_y() const { return anchor.y(); }

    // The user's nudges: move by a vector, zoom by a factor about a point.
    void move_by(QPointF delta) { anchor += delta; }
    void zoom_by(double factor, QPointF about);
};

namespace id_photo {

// Share of a face-wide band above the eyes that must be foreground for its
// row to count as the crown.
constexpr double crown_coverage = 0.15;
// Above this enlargement the result looks soft.
constexpr double max_enlargement = 1.5;

// The crown's height above the eye line (negative, levelled photo pixels):
// the first row, from the top, where crown_coverage of the band across the
// face is foreground in the cut-out's alpha. Falls back to an estimate from
// the mesh when the cut-out shows no head.
double find_crown(const QImage &cutout, const Face &face, QPointF eyes, double angle);

// The face's width between the ear roots, square to the roll `angle`, in
// the mesh's pixels.
double face_width(const FaceLandmarks &mesh, double angle);

// Share of the face box the cut-out must keep opaque.
constexpr double min_face_coverage = 0.95;

// The share of the face (the ellipse inside the detector's box) that is
// opaque (alpha >= 128) in the cut-out.
double face_coverage(const QImage &cutout, const Face &face);

// Refused: the cut-out lost part of the face, so the ID photo would show
// background through it or no person at all.
QString face_not_covered_text();

// Levels the eyes and fits the head to the middle of each official range of
// the size (chin to crown, else the face's width; the crown's distance below
// the top), the eyes kept high enough above the bottom edge where a rule
// says so.
IdPhotoPlacement place(const QImage &cutout, const Face &face, const IdPhotoSize &size);

// The texts the user should see for this placement: the crop leaving the
// photo below the chin (the shoulders are cut), too much enlargement.
QStringList warnings(const IdPhotoPlacement &placement, QSize photo, QSize output);

// The placement measured against each official range of the size, one line
// each ("头部高度 31.2 mm（要求 28–33）"), "不符合" added to a line outside
// its range; empty for a size without rules.
QStringList rule_report(const IdPhotoPlacement &placement, const IdPhotoSize &size);

QString shoulders_cut_text();
QString crown_cut_text();
QString enlargement_text(double factor);

} // namespace id_photo
} // namespace tessavo
