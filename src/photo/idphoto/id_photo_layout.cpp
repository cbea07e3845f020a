#include "photo/idphoto/id_photo_layout.h"

#include <QLineF>
#include <QPolygonF>

#include <algorithm>
#include <cmath>
#include <numbers>

namespace tessavo {

QTransform IdPhotoPlacement::to_output() const
{
    QTransform t;
    t.translate(anchor.x(), anchor.y());
    t.scale(scale, scale);
    t.rotate(-angle * 180 / std::numbers::pi);
    t.translate(-eyes.x(), -eyes.y());
    return t;
}

void IdPhotoPlacement::zoom_by(double factor, QPointF about)
{
    factor = std::clamp(factor, 0.2, 5.0);
    anchor = about + (anchor - about) * factor;
    scale *= factor;
}

namespace id_photo {

namespace {

// Alpha at a photo position, nearest pixel; outside counts as background.
int alpha_at(const QImage &cutout, QPointF p)
{
    const int x = int(std::floor(p.x())), y = int(std::floor(p.y()));
    if (x < 0 || y < 0 || x >= cutout.width() || y >= cutout.height())
        return 0;
    return qAlpha(reinterpret_cast<const QRgb *>(cutout.constScanLine(y))[x]);
}

} // namespace

double find_crown(const QImage &cutout, const Face &face, QPointF eyes, double angle)
{
    const auto &mesh = face.landmarks;
    const double c = std::cos(angle), s = std::sin(angle);
    // levelled (u across, v down from the eye line) to photo pixels
    const auto photo_at
        = [&](double u, double v) { return eyes + QPointF(u * c - v * s, u * s + v * c); };
    const double eye_distance = QLineF(mesh.right_eye(), mesh.left_eye()).length();
    const double half_band = std::max(face.detection.box.width(), 2 * eye_distance) / 2;
    const double chin = QLineF(eyes, mesh.points[FaceLandmarks::chin]).length();
    const int columns = 96;
    // the crown lies at most about two eye-to-chin lengths above the eyes
    const int top = int(std::ceil(2.2 * chin));
    if (cutout.hasAlphaChannel()) {
        for (int row = top; row > 0; --row) {
            int foreground = 0;
            for (int i = 0; i < columns; ++i) {
                const double u = -half_band + (i + 0.5) * 2 * half_band / columns;
                foreground += alpha_at(cutout, photo_at(u, -row)) >= 128;
            }
            if (foreground >= crown_coverage * columns)
                return -row;
        }
    }
    // no head in the cut-out: the forehead point sits about a fifth of the
    // head's height below the crown
    const double forehead = QLineF(eyes, mesh.points[FaceLandmarks::forehead]).length();
    return -(forehead + 0.35 * (forehead + chin));
}

IdPhotoPlacement place(const QImage &cutout, const Face &face, const IdPhotoSize &size)
{
    const auto &mesh = face.landmarks;
    IdPhotoPlacement p;
    p.eyes = (mesh.right_eye() + mesh.left_eye()) / 2;
    p.angle = mesh.roll_degrees() * std::numbers::pi / 180;
    // the chin's height below the eye line, measured square to it
    const QPointF to_chin = mesh.points[FaceLandmarks::chin] - p.eyes;
    p.chin = -to_chin.x() * std::sin(p.angle) + to_chin.y() * std::cos(p.angle);
    p.crown = find_crown(cutout, face, p.eyes, p.angle);
    const QPointF crown_point
        = p.eyes + QPointF(-p.crown * std::sin(p.angle), p.crown * std::cos(p.angle));
    p.crown_at_edge = crown_point.y() < 2;
    const double head = p.chin - p.crown;
    const double out_h = size.height_px;
    p.face = face_width(mesh, p.angle);
    if (size.sized_by_face()) {
        const double wanted = (size.face_min_mm + size.face_max_mm) / 2 * size.px_per_mm();
        p.scale = wanted / p.face;
    } else {
        p.scale = size.head_fraction() * out_h / head;
    }
    p.anchor = QPointF(size.width_px / 2.0, size.crown_fraction() * out_h - p.crown * p.scale);
    // where the eyes must stay that far above the bottom edge, they come
    // first and the top of the hair may be cut
    if (size.eyes_above_bottom_mm > 0)
        p.anchor.setY(std::min(p.anchor.y(), out_h - size.eyes_above_bottom_mm * size.px_per_mm()));
    return p;
}

double face_width(const FaceLandmarks &mesh, double angle)
{
    const QPointF across
        = mesh.points[FaceLandmarks::left_ear_root] - mesh.points[FaceLandmarks::right_ear_root];
    return std::abs(across.x() * std::cos(angle) + across.y() * std::sin(angle));
}

QStringList rule_report(const IdPhotoPlacement &placement, const IdPhotoSize &size)
{
    QStringList lines;
    const double mm = size.px_per_mm();
    const auto figure = [](double v) { return QString::number(std::round(v * 10) / 10); };
    // hi 0: a least value only
    const auto line = [&](const QString &what, double px, double lo, double hi) {
        const double value = px / mm;
        const bool inside = value >= lo - 0.05 && (hi <= 0 || value <= hi + 0.05);
        lines << QStringLiteral("%1 %2 mm（要求 %3%4）")
                     .arg(what, QString::number(value, 'f', 1),
                         hi > 0 ? QString(figure(lo) + QStringLiteral("–") + figure(hi))
                                : QString(QStringLiteral("≥ ") + figure(lo)),
                         inside ? QString() : QStringLiteral("，不符合"));
    };
    const IdPhotoPlacement &p = placement;
    if (size.head_max_mm > 0)
        line(QStringLiteral("头部高度"), p.chin_y() - p.crown_y(), size.head_min_mm,
            size.head_max_mm);
    if (size.crown_max_mm > 0)
        line(QStringLiteral("头顶距上边"), p.crown_y(), size.crown_min_mm, size.crown_max_mm);
    if (size.face_max_mm > 0)
        line(QStringLiteral("脸宽"), p.face * p.scale, size.face_min_mm, size.face_max_mm);
    if (size.eyes_above_bottom_mm > 0)
        line(
            QStringLiteral("双眼距下边"), size.height_px - p.eye_y(), size.eyes_above_bottom_mm, 0);
    return lines;
}

double face_coverage(const QImage &cutout, const Face &face)
{
    // the ellipse inside the detector's square box: its corners are
    // background beside the cheeks and under the chin
    const QRectF box = face.detection.box;
    const QPointF c = box.center();
    const double rx = box.width() / 2, ry = box.height() / 2;
    if (rx <= 0 || ry <= 0)
        return 0;
    qint64 inside = 0, opaque = 0;
    for (int y = int(std::floor(box.top())); y <= int(std::ceil(box.bottom())); ++y) {
        for (int x = int(std::floor(box.left())); x <= int(std::ceil(box.right())); ++x) {
            const double dx = (x + 0.5 - c.x()) / rx, dy = (y + 0.5 - c.y()) / ry;
            if (dx * dx + dy * dy > 1)
                continue;
            ++inside;
            // outside the photo counts as not covered
            opaque += alpha_at(cutout, QPointF(x + 0.5, y + 0.5)) >= 128;
        }
    }
    return inside ? double(opaque) / double(inside) : 0.0;
}

QString face_not_covered_text()
{
    return QStringLiteral("抠图没有覆盖整张脸（人像被当成了背景），无法生成证件照：请使用人脸更大、"
                          "更清晰、与背景对比明显的照片");
}

QString shoulders_cut_text()
{
    return QStringLiteral("人像离照片边缘太近，肩部被截断：超出照片的部分已用背景色填充");
}

QString crown_cut_text()
{
    return QStringLiteral("头顶到了照片的上边缘，头部高度可能不准，请使用头顶上方留有空间的照片");
}

QString enlargement_text(double factor)
{
    return QStringLiteral("照片分辨率偏低，需要放大 %1 倍，结果可能模糊，建议先使用“一键清晰”")
        .arg(factor, 0, 'f', 1);
}

QStringList warnings(const IdPhotoPlacement &placement, QSize photo, QSize output)
{
    QStringList result;
    // Above the chin, whatever lies outside the photo is background anyway;
    // below it, the shoulders are missing there. Both shapes are convex, so
    // the corners tell.
    const double chin = std::clamp(placement.chin_y(), 0.0, double(output.height()));
    const QPolygonF corners = placement.to_output().inverted().map(
        QPolygonF(QRectF(QPointF(0, chin), QPointF(output.width(), output.height()))));
    const QRectF inside = QRectF(QPointF(0, 0), QSizeF(photo)).adjusted(-0.5, -0.5, 0.5, 0.5);
    const bool leaves = std::any_of(
        corners.begin(), corners.end(), [&](const QPointF &c) { return !inside.contains(c); });
    if (leaves)
        result << shoulders_cut_text();
    if (placement.crown_at_edge)
        result << crown_cut_text();
    if (placement.scale > max_enlargement)
        result << enlargement_text(placement.scale);
    return result;
}

} // namespace id_photo
} // namespace tessavo
