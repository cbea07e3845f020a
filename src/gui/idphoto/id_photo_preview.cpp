/*
 * Draws the current photo centred in the widget with three dashed guide rows, and turns mouse
 * input into signals. It never changes the photo itself: a drag or a wheel turn is converted to
 * photo pixels and emitted, and the picture changes only when set_photo is called again. Drawing
 * and input share photo_rect, so what the user points at matches what is painted.
 */
#include "gui/idphoto/id_photo_preview.h"

#include <QMouseEvent>
#include <QPainter>
#include <QWheelEvent>

#include <cmath>

namespace tessavo {

IdPhotoPreview::IdPhotoPreview(QWidget *parent)
    : QWidget(parent)
{
    setMinimumSize(240, 320);
    setCursor(Qt::OpenHandCursor);
    setToolTip(tr("拖动可移动裁剪位置，滚轮可缩放"));
}

// A drag in progress goes on, so the photo can be replaced after each move.
void IdPhotoPreview::set_photo(const QImage &photo, double crown, double eye, double chin)
{
    shown_photo = photo;
    crown_y = crown;
    eye_y = eye;
    chin_y = chin;
    update();
}

void IdPhotoPreview::clear()
{
    shown_photo = QImage();
    update();
}

QRectF IdPhotoPreview::photo_rect() const
{
    if (shown_photo.isNull())
        return {};
    // The photo is scaled up or down to 96% of the widget: 300x400 in 240x320 becomes 230.4x307.2,
    // at 4.8, 6.4.
    const QSizeF size
        = QSizeF(shown_photo.size()).scaled(QSizeF(this->size()) * 0.96, Qt::KeepAspectRatio);
    return QRectF(QPointF((width() - size.width()) / 2, (height() - size.height()) / 2), size);
}

// Needs a photo, as the factor divides by the drawn width. With 300 pixels drawn 230.4 wide, a
// distance of 23.04 becomes 30.
QPointF IdPhotoPreview::to_photo(QPointF p) const
{
    const QRectF r = photo_rect();
    const double f = shown_photo.width() / r.width();
    return (p - r.topLeft()) * f;
}

void IdPhotoPreview::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.fillRect(rect(), QColor(0x33, 0x33, 0x33));
    if (shown_photo.isNull())
        return;
    const QRectF r = photo_rect();
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawImage(r, shown_photo);
    const double f = r.height() / shown_photo.height();
    const auto guide = [&](double y, QColor colour) {
        QPen pen(colour, 1, Qt::DashLine);
        painter.setPen(pen);
        const double at = r.top() + y * f;
        painter.drawLine(QPointF(r.left(), at), QPointF(r.right(), at));
    };
    guide(crown_y, QColor(255, 80, 80));
    guide(eye_y, QColor(80, 220, 80));
    guide(chin_y, QColor(255, 80, 80));
}

void IdPhotoPreview::mousePressEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton || shown_photo.isNull())
        return;
    dragging = true;
    last_point = event->position();
    setCursor(Qt::ClosedHandCursor);
}

void IdPhotoPreview::mouseMoveEvent(QMouseEvent *event)
{
    if (!dragging)
        return;
    // The step since the last event, not since the press, so the receiver can add the steps up.
    const QPointF delta = to_photo(event->position()) - to_photo(last_point);
    last_point = event->position();
    emit moved(delta);
}

void IdPhotoPreview::mouseReleaseEvent(QMouseEvent *)
{
    dragging = false;
    setCursor(Qt::OpenHandCursor);
}

void IdPhotoPreview::wheelEvent(QWheelEvent *event)
{
    if (shown_photo.isNull())
        return;
    // A usual wheel notch is 120: two give 1.05 squared, 1.1025, and one back gives about 0.952.
    const double steps = event->angleDelta().y() / 120.0;
    if (steps == 0)
        return;
    emit zoomed(std::pow(1.05, steps), to_photo(event->position()));
    event->accept();
}

} // namespace tessavo
