#pragma once

#include <QImage>
#include <QPointF>
#include <QWidget>

namespace tessavo {

// The ID photo as it will be saved, scaled to fit, with thin guide lines at
// the crown, the eyes and the chin drawn over it (never into the image).
// Dragging moves the crop and the wheel scales it; both are reported in the
// photo's own pixels for the dialog to apply.
class IdPhotoPreview : public QWidget
{
    Q_OBJECT

public:
    explicit IdPhotoPreview(QWidget *parent = nullptr);

    void set_photo(const QImage &photo, double crown_y, double eye_y, double chin_y);
    void clear();
    const QImage &photo() const { return shown_photo; }

    // Where the photo is drawn in the widget.
    QRectF photo_rect() const;

signals:
    void moved(QPointF delta);
    void zoomed(double factor, QPointF about);

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void wheelEvent(QWheelEvent *event) override;

private:
    QPointF to_photo(QPointF widget_point) const;

    QImage shown_photo;
    double crown_y = 0, eye_y = 0, chin_y = 0; // guide rows in the photo
    bool dragging = false;
    QPointF last_point;
};

} // namespace tessavo
