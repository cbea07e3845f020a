#pragma once

#include <QPixmap>
#include <QSize>

namespace tessavo {

// The preview of a full-size image in an area of the given size: scaled from
// the full image to fit, keeping its aspect ratio, with smooth filtering.
// An image with an alpha channel is shown over a grey checkerboard so that
// transparent parts are visibly transparent.
QPixmap render_preview(const QPixmap &full, const QSize &area);

// The two greys of the checkerboard, and the side of one square in pixels.
inline constexpr QRgb checker_light = 0xffcccccc;
inline constexpr QRgb checker_dark = 0xff999999;
inline constexpr int checker_square = 8;

} // namespace tessavo
