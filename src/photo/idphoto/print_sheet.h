#pragma once

#include <QColor>
#include <QImage>
#include <QList>
#include <QRect>
#include <QSize>
#include <QSizeF>
#include <QString>

namespace tessavo {

// Print sheets: as many copies of an ID photo as fit on photo paper, each at
// its true printed size, with small gaps and thin cut lines.
namespace print_sheet {

struct Paper
{
    QString name;
    QSize pixels; // landscape, at 300 dpi
};
// 6-inch (4 x 6 in) and 5-inch (3.5 x 5 in) paper.
const QList<Paper> &papers();

constexpr int dpi = 300;
// 1.5 mm round the grid and between copies, rounded up to whole pixels (1.52 mm)
constexpr int margin = 18;
constexpr int gap = 18;

// The pixels on the sheet of a photo `mm` in size: a photo made at another
// dpi still prints at its size in millimetres.
QSize copy_pixels(QSizeF mm);

struct Layout
{
    QSize sheet; // the paper in the orientation that fits more copies
    QList<QRect> copies;
};

// The grid of copies `copy` pixels in size on `paper`, centred; the
// orientation of the paper that holds more copies wins (landscape on a tie).
Layout layout(QSize copy, QSize paper);

// The sheet: white paper, the copies (the photo resampled to each copy's
// size where it differs), and light grey cut lines through the middle of each
// gap and round the grid. 300 dpi recorded.
QImage render(const QImage &photo, const Layout &layout);

} // namespace print_sheet
} // namespace tessavo
