/*
 * Finds the mesh points of a detected face. A square around the face, turned to level the eyes, is
 * sampled into the network's input, and the points that come out are mapped back to the photo.
 * Crop::to_photo() serves both directions of the work: it tells the sampler where each network
 * pixel lies and places the resulting points, so a change to it affects both alike.
 */
#include "photo/face/face_landmarks.h"

#include "photo/face/face_net.h"
#include "photo/imaging/photo_error.h"
#include "photo/imaging/resampler.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace tessavo {

double FaceLandmarks::roll_degrees() const
{
    // For an upright head this vector points right along the photo's x axis, giving 0. With y
    // growing downwards, (100, 10) gives about 5.7 degrees.
    const QPointF d = left_eye() - right_eye();
    return std::atan2(d.y(), d.x()) * 180 / std::numbers::pi;
}

namespace face_landmarks {

QPointF Crop::to_photo(QPointF crop) const
{
    // Moves the origin to the crop's middle and scales to photo pixels before rotating, so (96,
    // 96) lands on centre whatever the angle.
    const double u = (crop.x() / input_side - 0.5) * side;
    const double v = (crop.y() / input_side - 0.5) * side;
    const double c = std::cos(angle), s = std::sin(angle);
    return centre + QPointF(u * c - v * s, u * s + v * c);
}

Crop crop_for(const FaceDetection &face)
{
    Crop crop;
    crop.centre = face.box.center();
    crop.side = 1.5 * std::max(face.box.width(), face.box.height());
    const QPointF d
        = face.keypoints[FaceDetection::LeftEye] - face.keypoints[FaceDetection::RightEye];
    crop.angle = std::atan2(d.y(), d.x());
    return crop;
}

std::vector<float> input_tensor(const QImage &photo, const Crop &crop)
{
    // Shrink the neighbourhood first so that sampling does not alias: the
    // crop then spans about two source pixels per network pixel.
    const double reach = crop.side * std::numbers::sqrt2 / 2 + 2;
    // Half the diagonal covers the square at any rotation, and the 2 extra pixels leave room for
    // the interpolation neighbours.
    QRect region = QRectF(crop.centre - QPointF(reach, reach), QSizeF(2 * reach, 2 * reach))
                       .toAlignedRect()
                       .intersected(photo.rect());
    // A crop wholly off the photo would leave nothing to copy and a zero divisor below; with the
    // whole photo as source its samples simply fall outside and stay black.
    if (region.isEmpty())
        region = photo.rect();
    QImage source = photo.copy(region).convertToFormat(QImage::Format_RGB32);
    double factor = 1; // source pixels per photo pixel
    if (crop.side > 2.0 * input_side) {
        // A crop side of 960 gives 384 / 960 = 0.4.
        factor = 2.0 * input_side / crop.side;
        const QSize size(std::max(1, int(std::lround(region.width() * factor))),
            std::max(1, int(std::lround(region.height() * factor))));
        source = Resampler::resize(source, size);
    }
    // Taken from the real sizes because rounding shifts them from factor: a region 101 wide at 0.4
    // becomes 40, not 40.4.
    const double fx = double(source.width()) / region.width();
    const double fy = double(source.height()) / region.height();

    const size_t plane = size_t(input_side) * input_side;
    std::vector<float> chw(3 * plane, 0.0f);
    const int w = source.width(), h = source.height();
    for (int y = 0; y < input_side; ++y) {
        for (int x = 0; x < input_side; ++x) {
            // Samples are taken at pixel centres; the 0.5 subtracted below turns the position back
            // into an index whose whole numbers are source pixel centres.
            const QPointF p = crop.to_photo(QPointF(x + 0.5, y + 0.5));
            // continuous source position of the pixel centre
            const double sx = (p.x() - region.x()) * fx - 0.5;
            const double sy = (p.y() - region.y()) * fy - 0.5;
            const int ix = int(std::floor(sx)), iy = int(std::floor(sy));
            const double ax = sx - ix, ay = sy - iy;
            double rgb[3] = {0, 0, 0};
            for (int k = 0; k < 4; ++k) {
                const int px = ix + (k & 1), py = iy + (k >> 1);
                // Bilinear weights of the four neighbours: ax = 0.25 and ay = 0 give 0.75 to the
                // left pixel, 0.25 to the right and nothing to the lower two.
                const double weight = ((k & 1) ? ax : 1 - ax) * ((k >> 1) ? ay : 1 - ay);
                if (px < 0 || py < 0 || px >= w || py >= h || weight == 0)
                    continue; // outside the photo is black
                const QRgb c = reinterpret_cast<const QRgb *>(source.constScanLine(py))[px];
                rgb[0] += weight * qRed(c);
                rgb[1] += weight * qGreen(c);
                rgb[2] += weight * qBlue(c);
            }
            const size_t at = size_t(y) * input_side + size_t(x);
            for (size_t c = 0; c < 3; ++c)
                chw[c * plane + at] = float(rgb[c] / 255.0);
        }
    }
    return chw;
}

FaceLandmarks locate(const QImage &photo, const FaceDetection &face)
{
    const auto net = FaceNet::shared(QStringLiteral("face_landmark.onnx"));
    const Crop crop = crop_for(face);
    const auto outputs = net->run(input_tensor(photo, crop));
    // The loop below reads 468 x 3 = 1404 floats through a raw pointer, so the size is checked
    // first.
    if (outputs.size() < 2 || outputs[0].size() != 3 * size_t(FaceLandmarks::count)
        || outputs[1].empty())
        throw PhotoError(QStringLiteral("人脸关键点模型的输出不符"));
    FaceLandmarks result;
    result.points.reserve(FaceLandmarks::count);
    for (int i = 0; i < FaceLandmarks::count; ++i) {
        const float *p = outputs[0].data() + 3 * i; // x, y, z in crop pixels
        result.points.push_back(crop.to_photo(QPointF(p[0], p[1])));
    }
    // The score is only reported: a low presence does not make this function fail.
    result.presence = 1.0f / (1.0f + std::exp(-std::clamp(outputs[1][0], -100.0f, 100.0f)));
    return result;
}

} // namespace face_landmarks
} // namespace tessavo
