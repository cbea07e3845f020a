/*
 * Turns a photo into face boxes with six keypoints each. The photo is letterboxed into a square
 * tensor and run through a network, whose raw outputs are decoded against a fixed anchor grid;
 * overlapping candidates are then merged and the rest mapped back to photo pixels. run_network()
 * ties these steps together, and the Letterbox filled while building the tensor is needed again
 * for the last one. Box and keypoint coordinates stay normalised to the network square until then.
 */
#include "photo/face/face_detector.h"

#include "photo/face/face_net.h"
#include "photo/imaging/resampler.h"

#include <algorithm>
#include <cmath>

namespace tessavo::face_detector {

Layout short_range()
{
    return {128, {8, 16, 16, 16}, 2};
}

Layout full_range()
{
    return {192, {4}, 1};
}

// The order must match the network's output order, since decode() pairs anchor i with output i.
// For the short range, stride 8 gives 16 x 16 cells of 2 anchors (512), and the three layers of
// stride 16 share 8 x 8 cells of 6 (384), 896 together.
std::vector<QPointF> anchors(const Layout &layout)
{
    std::vector<QPointF> result;
    const auto &strides = layout.strides;
    for (size_t layer = 0; layer < strides.size();) {
        // consecutive layers of the same stride put their anchors in one cell
        size_t last = layer;
        while (last < strides.size() && strides[last] == strides[layer])
            ++last;
        const int per_cell = int(last - layer) * layout.anchors_per_layer;
        // Rounds up, so a side that the stride does not divide still gets a cell for its
        // remainder.
        const int grid = (layout.input_side + strides[layer] - 1) / strides[layer];
        for (int y = 0; y < grid; ++y) {
            for (int x = 0; x < grid; ++x) {
                for (int a = 0; a < per_cell; ++a)
                    result.emplace_back((x + 0.5) / grid, (y + 0.5) / grid);
            }
        }
        layer = last;
    }
    return result;
}

Letterbox letterbox_for(QSize photo, int side)
{
    Letterbox box;
    // The longer side fills the square: a 400 x 300 photo at side 128 has scale 0.32 and becomes
    // 128 x 96 with y0 = 16.
    const double scale = double(side) / std::max(photo.width(), photo.height());
    box.photo = photo;
    // The lower bound of 1 matters for very narrow photos, whose short side would round to 0 and
    // later be a divisor in to_photo().
    box.width = std::clamp(int(std::lround(photo.width() * scale)), 1, side);
    box.height = std::clamp(int(std::lround(photo.height() * scale)), 1, side);
    box.x0 = (side - box.width) / 2;
    box.y0 = (side - box.height) / 2;
    return box;
}

std::vector<float> input_tensor(const QImage &photo, int side, Letterbox *box)
{
    *box = letterbox_for(photo.size(), side);
    const int w = box->width, h = box->height, x0 = box->x0, y0 = box->y0;
    const QImage small = Resampler::resize(photo.convertToFormat(QImage::Format_RGB32), {w, h});

    const size_t plane = size_t(side) * size_t(side);
    std::vector<float> chw(3 * plane, -1.0f); // black bars
    for (int y = 0; y < h; ++y) {
        const auto *line = reinterpret_cast<const QRgb *>(small.constScanLine(y));
        for (int x = 0; x < w; ++x) {
            const size_t at = size_t(y0 + y) * size_t(side) + size_t(x0 + x);
            // Maps 0 to -1 and 255 to 1, which is why the bars are filled with -1.
            chw[at] = float(qRed(line[x])) / 127.5f - 1.0f;
            chw[plane + at] = float(qGreen(line[x])) / 127.5f - 1.0f;
            chw[2 * plane + at] = float(qBlue(line[x])) / 127.5f - 1.0f;
        }
    }
    return chw;
}

std::vector<FaceDetection> decode(const Layout &layout, const std::vector<QPointF> &anchors,
    const std::vector<float> &regressors, const std::vector<float> &logits, float threshold)
{
    std::vector<FaceDetection> result;
    const double s = layout.input_side;
    // The shortest of the three inputs sets the count, so a mismatch in sizes cannot cause a read
    // past an end.
    const size_t count = std::min({anchors.size(), logits.size(), regressors.size() / 16});
    for (size_t i = 0; i < count; ++i) {
        const float logit = std::clamp(logits[i], -100.0f, 100.0f);
        // The sigmoid turns the logit into a score: 0 gives 0.5, and a threshold of 0.7 needs a
        // logit of about 0.85.
        const float score = 1.0f / (1.0f + std::exp(-logit));
        if (score < threshold)
            continue;
        // Each anchor has 16 values: centre offset, size, then six keypoint offsets, in network
        // pixels. Dividing by the side normalises them; offsets are added to the anchor, while the
        // size stands alone.
        const float *r = regressors.data() + 16 * i;
        const QPointF a = anchors[i];
        FaceDetection d;
        d.score = score;
        const QPointF centre(r[0] / s + a.x(), r[1] / s + a.y());
        const QSizeF size(r[2] / s, r[3] / s);
        d.box = QRectF(centre.x() - size.width() / 2, centre.y() - size.height() / 2, size.width(),
            size.height());
        for (int k = 0; k < 6; ++k)
            d.keypoints[size_t(k)] = QPointF(r[4 + 2 * k] / s + a.x(), r[5 + 2 * k] / s + a.y());
        result.push_back(d);
    }
    return result;
}

double iou(const QRectF &a, const QRectF &b)
{
    const QRectF overlap = a.intersected(b);
    // Boxes that do not overlap give an invalid rectangle, which counts as no shared area. Two
    // unit squares shifted by half a side share 0.5 of 1.5, an IoU of 0.33, just enough to merge.
    const double inter = overlap.isValid() ? overlap.width() * overlap.height() : 0.0;
    const double uni = a.width() * a.height() + b.width() * b.height() - inter;
    return uni > 0 ? inter / uni : 0.0;
}

std::vector<FaceDetection> suppress(std::vector<FaceDetection> candidates)
{
    // Sorting puts the best candidate first, and rest keeps that order, so the front stays the
    // best in later rounds. Stability keeps equal scores in anchor order.
    std::stable_sort(candidates.begin(), candidates.end(),
        [](const FaceDetection &a, const FaceDetection &b) { return a.score > b.score; });
    std::vector<FaceDetection> result;
    while (!candidates.empty()) {
        const FaceDetection best = candidates.front();
        std::vector<FaceDetection> rest;
        double total = 0, x = 0, y = 0, w = 0, h = 0;
        std::array<QPointF, 6> points {};
        for (const FaceDetection &c : candidates) {
            // The comparison is with the best candidate's own box, not the growing mean, so a
            // chain of neighbours cannot pull in boxes far from it.
            if (iou(best.box, c.box) <= merge_iou) {
                rest.push_back(c);
                continue;
            }
            total += c.score;
            x += c.box.x() * c.score;
            y += c.box.y() * c.score;
            w += c.box.width() * c.score;
            h += c.box.height() * c.score;
            for (size_t k = 0; k < points.size(); ++k)
                points[k] += c.keypoints[k] * c.score;
        }
        // The merged face keeps the best score; only the geometry is averaged. Scores 0.9 and 0.6
        // with x at 10 and 20 give (9 + 12) / 1.5 = 14.
        FaceDetection merged = best;
        if (total > 0) {
            merged.box = QRectF(x / total, y / total, w / total, h / total);
            for (size_t k = 0; k < points.size(); ++k)
                merged.keypoints[k] = points[k] / total;
        }
        result.push_back(merged);
        candidates = std::move(rest);
    }
    return result;
}

namespace {

std::vector<FaceDetection> run_network(
    const QImage &photo, const QString &file, const Layout &layout, float threshold = min_score)
{
    const auto net = FaceNet::shared(file);
    Letterbox box;
    const auto outputs = net->run(input_tensor(photo, layout.input_side, &box));
    if (outputs.size() < 2)
        return {};
    // The grids depend only on the fixed layouts, so they are built once and shared by later
    // calls.
    static const std::vector<QPointF> short_anchors = anchors(short_range());
    static const std::vector<QPointF> full_anchors = anchors(full_range());
    // The input side alone tells the two layouts apart; a third layout would need its own grid
    // here.
    const auto &grid = layout.input_side == 128 ? short_anchors : full_anchors;
    auto faces = suppress(decode(layout, grid, outputs[0], outputs[1], threshold));
    const int side = layout.input_side;
    for (FaceDetection &f : faces) {
        f.box
            = QRectF(box.to_photo(f.box.topLeft(), side), box.to_photo(f.box.bottomRight(), side));
        for (QPointF &p : f.keypoints)
            p = box.to_photo(p, side);
    }
    return faces;
}

} // namespace

std::vector<FaceDetection> detect_short_range(const QImage &photo, float threshold)
{
    return run_network(
        photo, QStringLiteral("face_detection_short_range.onnx"), short_range(), threshold);
}

std::vector<FaceDetection> detect_both(const QImage &photo, float threshold)
{
    auto faces = detect_short_range(photo, threshold);
    const auto full = run_network(
        photo, QStringLiteral("face_detection_full_range.onnx"), full_range(), threshold);
    // A face seen by both networks appears twice, and the joined list is not sorted by score as a
    // whole.
    faces.insert(faces.end(), full.begin(), full.end());
    return faces;
}

std::vector<FaceDetection> detect(const QImage &photo)
{
    auto faces = detect_short_range(photo);
    if (faces.empty())
        faces = run_network(photo, QStringLiteral("face_detection_full_range.onnx"), full_range());
    return faces;
}

} // namespace tessavo::face_detector
