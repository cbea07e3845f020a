/*
 * Scales an image to an area and, if it has an alpha channel, paints it over a checkerboard pixmap
 * of the same size.
 */
#include "gui/photo/photo_preview.h"

#include <QPainter>

namespace tessavo {

QPixmap render_preview(const QPixmap &full, const QSize &area)
{
    if (full.isNull() || area.isEmpty())
        return {};
    QPixmap scaled = full.scaled(area, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    if (!scaled.hasAlphaChannel())
        return scaled;

    // The tile is two squares wide, 16 pixels for a side of 8; dark squares on one diagonal make
    // it repeat seamlessly.
    QPixmap tile(2 * checker_square, 2 * checker_square);
    tile.fill(QColor::fromRgb(checker_light));
    {
        // The block ends this painter before the tile is drawn from.
        QPainter tile_painter(&tile);
        const QColor dark = QColor::fromRgb(checker_dark);
        tile_painter.fillRect(0, 0, checker_square, checker_square, dark);
        tile_painter.fillRect(checker_square, checker_square, checker_square, checker_square, dark);
    }
    QPixmap board(scaled.size());
    QPainter painter(&board);
    painter.drawTiledPixmap(board.rect(), tile);
    painter.drawPixmap(0, 0, scaled);
    return board;
}

} // namespace tessavo
