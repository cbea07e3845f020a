#include "photo/face/face_finder.h"

#include "photo/imaging/photo_error.h"

#include <QPainter>
#include <algorithm>
#include <cmath>

namespace tessavo::face_finder {

namespace {

// The best score the short-range network gives a candidate seen again
// centred, a third of a square around it: a face keeps its score there, a
// patch of texture taken for one in a corner of a tile seldom does.
float confirmed_score(const QImage &photo, const FaceDetection &candidate)
{
    const QPointF c = candidate.box.center();
    const double half = 1.5 * candidate.box.width();
    const QRect square = QRectF(c.x() - half, c.y() - half, 2 * half, 2 * half).toAlignedRect();
    QImage crop(square.size(), QImage::Format_RGB32);
    crop.fill(Qt::black);
    {
        QPainter p(&crop);
        p.drawImage(QPoint(0, 0), photo, square);
    }
    float best = 0;
    for (const FaceDetection &d : face_detector::detect_short_range(crop, other_face_score)) {
        if (d.box.contains(QPointF(half, half)))
            best = std::max(best, d.score);
    }
    return best;
}

// A candidate of another face's size and score, outside the main face, that
// is taken for a face as surely as the main one when seen again centred
// (necks and suit folds below the face reach 0.5-0.65 there, small faces
// 0.9).
bool is_other_face(const QImage &photo, const FaceDetection &candidate, const FaceDetection &main)
{
    return candidate.score >= other_face_score
        && candidate.box.width() >= other_face_share * main.box.width()
        && !main.box.contains(candidate.box.center())
        && confirmed_score(photo, candidate) >= face_detector::min_score;
}

// Faces a fifth of the main one's width are a few network pixels on the
// whole photo, below what either network sees; the short-range network finds
// them in squares 1.5 face widths wide, overlapping by half, over the part of
// the photo within three face widths of the face (where an ID photo's frame
// can reach), shrunk first to a face of about the network's input size.
bool small_face_nearby(const QImage &photo, const FaceDetection &main)
{
    const double w = main.box.width();
    const QRect area
        = main.box.adjusted(-3 * w, -3 * w, 3 * w, 3 * w).toAlignedRect().intersected(photo.rect());
    const double f = std::min(1.0, 96 / w);
    const QImage near = f < 1 ? photo.copy(area).scaled((QSizeF(area.size()) * f).toSize(),
                            Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
                              : photo.copy(area);
    FaceDetection local = main;
    local.box = QRectF((main.box.topLeft() - area.topLeft()) * f, main.box.size() * f);
    const int side = std::max(16, int(std::lround(1.5 * local.box.width())));
    const int step = side / 2;
    for (int y = 0; y < near.height() - step || y == 0; y += step) {
        for (int x = 0; x < near.width() - step || x == 0; x += step) {
            const QRect tile = QRect(x, y, side, side).intersected(near.rect());
            for (FaceDetection d :
                face_detector::detect_short_range(near.copy(tile), other_face_score)) {
                d.box.translate(tile.topLeft());
                if (is_other_face(near, d, local))
                    return true;
            }
        }
    }
    return false;
}

} // namespace

FaceDetection single_detection(const QImage &photo)
{
    const auto faces = face_detector::detect(photo);
    if (faces.empty())
        throw PhotoError(no_face_text());
    const FaceDetection &main = faces.front();
    const auto candidates = face_detector::detect_both(photo, other_face_score);
    if (faces.size() > 1
        || std::any_of(candidates.begin(), candidates.end(),
            [&](const FaceDetection &d) { return is_other_face(photo, d, main); })
        || small_face_nearby(photo, main))
        throw PhotoError(several_faces_text());
    return main;
}

Face find_single_face(const QImage &photo)
{
    const FaceDetection face = single_detection(photo);
    if (face.box.width() < min_face_width)
        throw PhotoError(face_too_small_text());
    return {face, face_landmarks::locate(photo, face)};
}

} // namespace tessavo::face_finder
