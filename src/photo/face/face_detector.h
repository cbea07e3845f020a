#pragma once

#include <QImage>
#include <QPointF>
#include <QRectF>

#include <array>
#include <vector>

namespace tessavo {

// One face found by the detector, in the photo's pixel coordinates.
struct FaceDetection
{
    // The subject's right eye, left eye, nose tip, mouth, right ear, left ear.
    enum Keypoint { RightEye, LeftEye, Nose, Mouth, RightEar, LeftEar };

    QRectF box;
    std::array<QPointF, 6> keypoints;
    float score = 0;
};

// MediaPipe's BlazeFace detectors: the short-range network (128 x 128) and,
// when it finds nothing, the full-range one (192 x 192) for small faces.
namespace face_detector {

// Faces are accepted from this score on.
constexpr float min_score = 0.7f;
// Candidates overlapping the best one by more than this merge into it.
constexpr float merge_iou = 0.3f;

// One network's anchor layout and decoding scale.
struct Layout
{
    int input_side;
    std::vector<int> strides; // one per layer, consecutive equal strides share a grid
    int anchors_per_layer;
};
Layout short_range();
Layout full_range();

// Anchor centres in the network's normalised frame, ordered row, column,
// anchor: 896 for the short range, 2304 for the full range.
std::vector<QPointF> anchors(const Layout &layout);

// Where the photo lies inside the square network input: uniformly scaled to
// fit and centred between black bars.
struct Letterbox
{
    int x0 = 0, y0 = 0; // where the photo starts, in network pixels
    int width = 0, height = 0; // its size there
    QSize photo;
    QPointF to_photo(QPointF normalised, int side) const
    {
        return {(normalised.x() * side - x0) * photo.width() / width,
            (normalised.y() * side - y0) * photo.height() / height};
    }
};
Letterbox letterbox_for(QSize photo, int side);

// The photo letterboxed to side x side as a CHW float tensor in -1..1.
std::vector<float> input_tensor(const QImage &photo, int side, Letterbox *box);

// Turns raw outputs (N x 16 regressors, N logits) into candidates of at
// least `threshold`, in normalised network coordinates.
std::vector<FaceDetection> decode(const Layout &layout, const std::vector<QPointF> &anchors,
    const std::vector<float> &regressors, const std::vector<float> &logits,
    float threshold = min_score);

// Weighted suppression: the best candidate absorbs every candidate that
// overlaps it by more than merge_iou into their score-weighted mean.
std::vector<FaceDetection> suppress(std::vector<FaceDetection> candidates);

double iou(const QRectF &a, const QRectF &b);

// Every face of at least min_score in the photo, best first. Throws
// PhotoError when a model cannot be loaded or run.
std::vector<FaceDetection> detect(const QImage &photo);
// Only the short-range network (for its benchmark, and for faces searched
// in parts of a photo), from `threshold` on.
std::vector<FaceDetection> detect_short_range(const QImage &photo, float threshold = min_score);
// Every candidate of at least `threshold` from both networks, each network's
// merged by suppression (the two lists are not merged with each other): a
// wider net for faces beside the one detect() finds.
std::vector<FaceDetection> detect_both(const QImage &photo, float threshold);

} // namespace face_detector
} // namespace tessavo
