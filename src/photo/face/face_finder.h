#pragma once

#include "photo/face/face_detector.h"
#include "photo/face/face_landmarks.h"

#include <QImage>
#include <QString>

namespace tessavo {

// The one face of an ID photo: its detection and its landmarks.
struct Face
{
    FaceDetection detection;
    FaceLandmarks landmarks;
};

namespace face_finder {

inline QString no_face_text()
{
    return QStringLiteral("未检测到人脸");
}
inline QString several_faces_text()
{
    return QStringLiteral("检测到多张人脸，请使用只有一人的照片");
}
inline QString face_too_small_text()
{
    return QStringLiteral("人脸太小，请使用人脸更大、更清晰的照片");
}

// Below this box width (photo pixels) the landmarks are not worth trusting.
constexpr double min_face_width = 24;

// Another person's face refuses the photo from this score and this share of
// the main face's width on: lower than a face must reach to be used, since a
// small face in the background is seen less surely.
constexpr float other_face_score = 0.5f;
constexpr double other_face_share = 0.2;

// The one face's detection: throws PhotoError with no_face_text() or
// several_faces_text() otherwise, or when a model fails.
FaceDetection single_detection(const QImage &photo);

// Finds exactly one face with its landmarks; throws PhotoError with one of
// the texts above otherwise, or when a model fails.
Face find_single_face(const QImage &photo);

} // namespace face_finder
} // namespace tessavo
