/*
 * Plans and draws a sheet of repeated ID photos, in pixels at a fixed 300 dpi. A size in
 * millimetres becomes sheet pixels, a grid of that size is tried on the paper both ways round, and
 * the fuller grid is painted with its cut lines. The layout alone carries the sheet size and the
 * copies' rectangles from planning to drawing.
 */
#include "photo/idphoto/print_sheet.h"

#include <QPainter>

#include <cmath>

namespace tessavo::print_sheet {

const QList<Paper> &papers()
{
    static const QList<Paper> list {
        {QStringLiteral("6 寸 (4×6 英寸)"), QSize(1800, 1200)},
        {QStringLiteral("5 寸 (3.5×5 英寸)"), QSize(1500, 1050)},
    };
    return list;
}

// A 25 × 35 mm photo gives 295.28 and 413.39, so 295 × 413 pixels.
QSize copy_pixels(QSizeF mm)
{
    return {int(std::lround(mm.width() * dpi / 25.4)), int(std::lround(mm.height() * dpi / 25.4))};
}

namespace {

Layout grid(QSize photo, QSize sheet)
{
    Layout result;
    result.sheet = sheet;
    if (photo.isEmpty())
        return result;
    // n photos need only n - 1 gaps, so one gap is added before dividing. For 295 × 413 on 1200 ×
    // 1800 that is 1182 / 313 = 3 columns and 1782 / 431 = 4 rows.
    const int columns = std::max(0, (sheet.width() - 2 * margin + gap) / (photo.width() + gap));
    const int rows = std::max(0, (sheet.height() - 2 * margin + gap) / (photo.height() + gap));
    const int grid_w = columns * photo.width() + std::max(0, columns - 1) * gap;
    const int grid_h = rows * photo.height() + std::max(0, rows - 1) * gap;
    const int x0 = (sheet.width() - grid_w) / 2, y0 = (sheet.height() - grid_h) / 2;
    for (int r = 0; r < rows; ++r) {
        for (int c = 0; c < columns; ++c)
            result.copies << QRect(
                QPoint(x0 + c * (photo.width() + gap), y0 + r * (photo.height() + gap)), photo);
    }
    return result;
}

} // namespace

Layout layout(QSize photo, QSize paper)
{
    const Layout landscape = grid(photo, paper);
    const Layout portrait = grid(photo, paper.transposed());
    return portrait.copies.size() > landscape.copies.size() ? portrait : landscape;
}

QImage render(const QImage &photo, const Layout &layout)
{
    QImage sheet(layout.sheet, QImage::Format_RGB32);
    sheet.fill(Qt::white);
    const int dpm = int(std::lround(dpi / 0.0254));
    sheet.setDotsPerMeterX(dpm);
    sheet.setDotsPerMeterY(dpm);
    if (layout.copies.isEmpty())
        return sheet;
    QPainter painter(&sheet);
    QRect grid;
    QImage copy = photo;
    for (const QRect &r : layout.copies) {
        // Scaled from the original and only when the size changes, so equal copies are resampled
        // once.
        if (copy.size() != r.size())
            copy = photo.scaled(r.size(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        painter.drawImage(r.topLeft(), copy);
        grid |= r;
    }
    // cut lines half a gap outside each photo edge, across the whole grid
    painter.setPen(QPen(QColor(190, 190, 190), 1));
    const int half = gap / 2;
    QList<int> xs, ys;
    for (const QRect &r : layout.copies) {
        // right() is the last pixel inside the rectangle, hence the + 1. Neighbours then share a
        // line: a photo at 139..433 and the next at 452 both give 443.
        xs << r.left() - half << r.right() + 1 + half;
        ys << r.top() - half << r.bottom() + 1 + half;
    }
    for (int x : xs)
        painter.drawLine(x, grid.top() - half, x, grid.bottom() + half);
    for (int y : ys)
        painter.drawLine(grid.left() - half, y, grid.right() + half, y);
    return sheet;
}

} // namespace tessavo::print_sheet
