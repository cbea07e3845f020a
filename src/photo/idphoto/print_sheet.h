#pragma once

#include <QColor>
#include <QImage>
#include <QList>
#include <QRect>
#include <QSize>
#include <QString>

namespace tessavo {

// Print sheets: as many copies of an ID photo as fit on photo paper, with
// small gaps and thin cut lines.
namespace print_sheet {

struct Paper
{
    QString name;
    QSize pixels; // landscape, at 300 dpi
};
// 6-inch (4 x 6 in) and 5-inch (3.5 x 5 in) paper.
const QList<Paper> &papers();

constexpr int dpi = 300;
constexpr int margin = 30; // px around the grid, ~2.5 mm
constexpr int gap = 24; // px between copies, ~2 mm

struct Layout
{
    QSize sheet; // the paper in the orientation that fits more copies
    QList<QRect> copies;
};

// The grid of copies of `photo` on `paper`, centred; the orientation of the
// paper that holds more copies wins (landscape on a tie).
Layout layout(QSize photo, QSize paper);

// The sheet: white paper, the copies, and light grey cut lines through the
// middle of each gap and round the grid. 300 dpi recorded.
QImage render(const QImage &photo, const Layout &layout);

} // namespace print_sheet
} // namespace tessavo
