/*
 * Makes an ID photo in two stages: a slow one that finds the face, removes the background and
 * works out a placement, and a quick one that samples the cut-out through that placement onto a
 * plain colour. prepare gives the full-size source, working_copy derives a lighter one from it for
 * a chosen size, and render draws from either. A placement is measured in the pixels of its own
 * cut-out, so the two must always be passed on as a pair.
 */
#include "photo/idphoto/id_photo_render.h"

#include "photo/cutout/cutout.h"
#include "photo/cutout/segmentation_model.h"
#include "photo/imaging/photo_error.h"
#include "photo/imaging/resampler.h"

#include <QPolygonF>

#include <algorithm>
#include <cmath>

namespace tessavo::id_photo {

IdPhotoSource prepare(const QImage &photo, const IdPhotoSize &size)
{
    IdPhotoSource source;
    const QImage rgb = cutout::to_rgb(photo);
    // the face first: a photo without exactly one face is refused before the
    // slower cut-out runs
    source.face = face_finder::find_single_face(rgb);
    QString error;
    const auto model = SegmentationModel::shared(&error);
    if (!model)
        throw PhotoError(error);
    source.cutout = remove_bg_onnx(rgb, *model);
    // a cut-out that lost the face would give a plain or see-through result
    if (face_coverage(source.cutout, source.face) < min_face_coverage)
        throw PhotoError(face_not_covered_text());
    source.size = size;
    source.placement = place(source.cutout, source.face, size);
    return source;
}

IdPhotoSource working_copy(const IdPhotoSource &full, const IdPhotoSize &size)
{
    IdPhotoSource work;
    work.face = full.face;
    work.size = size;
    // Placed on the full cut-out because the face's landmarks are in full-photo pixels; measuring
    // them against the shrunk image would mix two scales.
    IdPhotoPlacement p = place(full.cutout, full.face, size);
    const double factor = working_copy_factor(p.scale);
    if (factor >= 1) {
        work.cutout = full.cutout;
        work.placement = p;
        return work;
    }
    const QSize small(std::max(1, int(std::lround(full.cutout.width() * factor))),
        std::max(1, int(std::lround(full.cutout.height() * factor))));
    work.cutout = Resampler::resize(full.cutout, small);
    // The real ratios after rounding, not `factor`, keep the eyes on the same spot. Lengths shrink
    // by fx while the scale grows by it, so output positions hold: at scale 0.1 the factor is 0.3,
    // a crown of -900 becomes -270 and the scale 0.333, still 90 output pixels above the eyes. The
    // angle and the anchor, which is in output pixels, stay as they are.
    const double fx = double(small.width()) / full.cutout.width();
    const double fy = double(small.height()) / full.cutout.height();
    p.eyes = QPointF(p.eyes.x() * fx, p.eyes.y() * fy);
    p.scale /= fx;
    p.crown *= fx;
    p.chin *= fx;
    p.face *= fx;
    work.placement = p;
    return work;
}

// A reduced copy ends up with a scale of about 1/3; zooming in 1.5 times brings it to 1/2, the
// point where render stops shrinking its source.
double working_copy_factor(double scale)
{
    // twice the result's detail (see render), with room to zoom in 1.5x
    // before the result is enlarged from it
    return 1.5 * 2 * scale;
}

QImage render(const QImage &cutout, const IdPhotoPlacement &placement, const IdPhotoSize &size,
    QColor background)
{
    const QSize out_size = size.pixels();
    QImage out(out_size, QImage::Format_RGB32);
    out.fill(background.rgb());
    const int dpm = int(std::lround(size.dpi / 0.0254));
    out.setDotsPerMeterX(dpm);
    out.setDotsPerMeterY(dpm);

    // The output frame maps back to a tilted rectangle, hence the bounding box. The margin of 2
    // leaves room for the neighbouring pixels that interpolation reads at the edges.
    const QTransform to_photo = placement.to_output().inverted();
    const QRect region = to_photo.map(QPolygonF(QRectF(QPointF(0, 0), QSizeF(out_size))))
                             .boundingRect()
                             .toAlignedRect()
                             .adjusted(-2, -2, 2, 2)
                             .intersected(cutout.rect());
    if (region.isEmpty())
        return out;
    // Shrink the part in use first when the photo is much larger than the
    // result, so that sampling it does not alias.
    QImage src = cutout.copy(region).convertToFormat(QImage::Format_ARGB32_Premultiplied);
    // At scale 0.25 an output pixel spans 4 photo pixels; halving the source leaves 2. From scale
    // 0.5 on nothing is shrunk.
    const double factor = std::min(1.0, 2 * placement.scale);
    if (factor < 1) {
        src = Resampler::resize(src,
            QSize(std::max(1, int(std::lround(region.width() * factor))),
                std::max(1, int(std::lround(region.height() * factor)))));
    }
    const double fx = double(src.width()) / region.width();
    const double fy = double(src.height()) / region.height();
    const int w = src.width(), h = src.height();
    const QRgb bg = background.rgb();

    for (int y = 0; y < out_size.height(); ++y) {
        auto *line = reinterpret_cast<QRgb *>(out.scanLine(y));
        for (int x = 0; x < out_size.width(); ++x) {
            const QPointF p = to_photo.map(QPointF(x + 0.5, y + 0.5));
            // Pixel centres lie at half positions, so 0.5 comes off to get an index: with
            // region.x() 100 and fx 0.5, photo x 111 gives 5.5 - 0.5 = 5, exactly pixel 5.
            const double sx = (p.x() - region.x()) * fx - 0.5;
            const double sy = (p.y() - region.y()) * fy - 0.5;
            // floor, not a plain cast, so that -0.3 goes to pixel -1 with weight 0.7 on pixel 0.
            const int ix = int(std::floor(sx)), iy = int(std::floor(sy));
            const double ax = sx - ix, ay = sy - iy;
            double acc[4] = {0, 0, 0, 0}; // premultiplied r, g, b, a
            // Bilinear blend of four neighbours: bit 0 of k picks the column, bit 1 the row. The
            // weights add up to 1, so a skipped neighbour lowers the alpha sum and the background
            // takes its share.
            for (int k = 0; k < 4; ++k) {
                const int px = ix + (k & 1), py = iy + (k >> 1);
                if (px < 0 || py < 0 || px >= w || py >= h)
                    continue; // outside the photo: background
                const double weight = ((k & 1) ? ax : 1 - ax) * ((k >> 1) ? ay : 1 - ay);
                const QRgb c = reinterpret_cast<const QRgb *>(src.constScanLine(py))[px];
                acc[0] += weight * qRed(c);
                acc[1] += weight * qGreen(c);
                acc[2] += weight * qBlue(c);
                acc[3] += weight * qAlpha(c);
            }
            // The colours are already multiplied by alpha, so only the background is weighted:
            // alpha 127.5 leaves 0.5, and 100 over a background of 255 gives 227.5, rounded to
            // 228.
            const double rest = 1 - acc[3] / 255;
            const auto channel = [&](double fg, int back) {
                return std::clamp(int(std::lround(fg + back * rest)), 0, 255);
            };
            line[x] = qRgb(
                channel(acc[0], qRed(bg)), channel(acc[1], qGreen(bg)), channel(acc[2], qBlue(bg)));
        }
    }
    return out;
}

} // namespace tessavo::id_photo
