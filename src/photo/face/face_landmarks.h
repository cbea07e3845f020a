#pragma once

#include "photo/face/face_detector.h"

#include <QImage>
#include <QPointF>

#include <vector>

namespace tessavo {

// MediaPipe's face mesh: 468 points of one face, in the photo's pixels.
struct FaceLandmarks
{
    static constexpr int count = 468;
    // Mesh indices the ID photo needs.
    static constexpr int chin = 152;
    static constexpr int forehead = 10;
    static constexpr int right_eye_outer = 33, right_eye_inner = 133;
    static constexpr int left_eye_inner = 362, left_eye_outer = 263;
    // The face outline's outermost points level with the ear roots.
    static constexpr int right_ear_root = 234, left_ear_root = 454;

    std::vector<QPointF> points;
    float presence = 0; // the network's face presence score, 0..1

    // Centres of the subject's eyes, from the corners.
    QPointF right_eye() const { return (points[right_eye_outer] + points[right_eye_inner]) / 2; }
    QPointF left_eye() const { return (points[left_eye_inner] + points[left_eye_outer]) / 2; }
    // Head roll in degrees: positive when the subject's left eye (on the
    // photo's right) lies lower.
    double roll_degrees() const;
};

namespace face_landmarks {

constexpr int input_side = 192;

// The square the landmark network sees: 1.5 x the box's longer side around
// its centre, turned by the detector's eye angle.
struct Crop
{
    QPointF centre;
    double side = 0; // photo pixels
    double angle = 0; // radians, the crop's x axis against the photo's
    // From crop coordinates (0..input_side) to photo pixels.
    QPointF to_photo(QPointF crop) const;
};
Crop crop_for(const FaceDetection &face);

// The crop resampled to input_side x input_side, RGB 0..1 as CHW floats.
std::vector<float> input_tensor(const QImage &photo, const Crop &crop);

// Runs the landmark network on the face. Throws PhotoError.
FaceLandmarks locate(const QImage &photo, const FaceDetection &face);

} // namespace face_landmarks
} // namespace tessavo
