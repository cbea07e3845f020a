#pragma once

// The face photos the face tests share (written at build time from
// scikit-image's samples) and the ways they are turned and placed.

#include <QColor>
#include <QImage>
#include <QPainter>

namespace tessavo {

// One of the face test photos, scaled by `factor`.
inline QImage face_image(const char *name, double factor = 1)
{
    const QImage photo(QStringLiteral(TESSAVO_FACE_IMAGES "/") + QLatin1StringView(name));
    return factor == 1
        ? photo
        : photo.scaled(photo.size() * factor, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
}

// The photo turned by `degrees` about its centre over a plain ground.
inline QImage rotated(const QImage &photo, double degrees, QColor ground = QColor(128, 128, 128))
{
    QImage out(photo.size(), QImage::Format_RGB32);
    out.fill(ground);
    QPainter p(&out);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    p.translate(photo.width() / 2.0, photo.height() / 2.0);
    p.rotate(degrees);
    p.translate(-photo.width() / 2.0, -photo.height() / 2.0);
    p.drawImage(0, 0, photo);
    return out;
}

// The photo scaled by `factor` and placed at `at` on a grey canvas of `size`.
inline QImage placed(const QImage &photo, QSize size, QPoint at, double factor)
{
    QImage out(size, QImage::Format_RGB32);
    out.fill(QColor(128, 128, 128));
    QPainter p(&out);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    p.drawImage(QRectF(at, photo.size() * factor), photo);
    return out;
}

} // namespace tessavo
