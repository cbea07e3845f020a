#include "idphoto/id_photo_preview.h"

#include <QMouseEvent>
#include <QPainter>
#include <QWheelEvent>

#include <cmath>

IdPhotoPreview::IdPhotoPreview(QWidget *parent)
    : QWidget(parent)
{
    setMinimumSize(240, 320);
    setCursor(Qt::OpenHandCursor);
    setToolTip(tr("拖动可移动裁剪位置，滚轮可缩放"));
}

void IdPhotoPreview::set_photo(const QImage &photo, double crown_y, double eye_y, double chin_y)
{
    m_photo = photo;
    m_crown = crown_y;
    m_eye = eye_y;
    m_chin = chin_y;
    update();
}

void IdPhotoPreview::clear()
{
    m_photo = QImage();
    update();
}

QRectF IdPhotoPreview::photo_rect() const
{
    if (m_photo.isNull())
        return {};
    const QSizeF size
        = QSizeF(m_photo.size()).scaled(QSizeF(this->size()) * 0.96, Qt::KeepAspectRatio);
    return QRectF(QPointF((width() - size.width()) / 2, (height() - size.height()) / 2), size);
}

QPointF IdPhotoPreview::to_photo(QPointF p) const
{
    const QRectF r = photo_rect();
    const double f = m_photo.width() / r.width();
    return (p - r.topLeft()) * f;
}

void IdPhotoPreview::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.fillRect(rect(), QColor(0x33, 0x33, 0x33));
    if (m_photo.isNull())
        return;
    const QRectF r = photo_rect();
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawImage(r, m_photo);
    const double f = r.height() / m_photo.height();
    const auto guide = [&](double y, QColor colour) {
        QPen pen(colour, 1, Qt::DashLine);
        painter.setPen(pen);
        const double at = r.top() + y * f;
        painter.drawLine(QPointF(r.left(), at), QPointF(r.right(), at));
    };
    guide(m_crown, QColor(255, 80, 80));
    guide(m_eye, QColor(80, 220, 80));
    guide(m_chin, QColor(255, 80, 80));
}

void IdPhotoPreview::mousePressEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton || m_photo.isNull())
        return;
    m_dragging = true;
    m_last = event->position();
    setCursor(Qt::ClosedHandCursor);
}

void IdPhotoPreview::mouseMoveEvent(QMouseEvent *event)
{
    if (!m_dragging)
        return;
    const QPointF delta = to_photo(event->position()) - to_photo(m_last);
    m_last = event->position();
    emit moved(delta);
}

void IdPhotoPreview::mouseReleaseEvent(QMouseEvent *)
{
    m_dragging = false;
    setCursor(Qt::OpenHandCursor);
}

void IdPhotoPreview::wheelEvent(QWheelEvent *event)
{
    if (m_photo.isNull())
        return;
    const double steps = event->angleDelta().y() / 120.0;
    if (steps == 0)
        return;
    emit zoomed(std::pow(1.05, steps), to_photo(event->position()));
    event->accept();
}
