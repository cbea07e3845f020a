#pragma once

#include <QImage>
#include <QSize>
#include <QString>

namespace tessavo {

// Decodes a PNG with libpng one row at a time into a copy of the target size
// (each side clamped to 1 .. the file's), every output pixel the mean of the
// source area it covers, so the full-size image never exists. Colour comes
// out 8 bits per channel as Qt's reader gives it (no gamma applied): RGB32,
// or ARGB32 with straight colour when the file has alpha or a transparent
// colour. Returns a null image for an interlaced file, whose rows arrive in
// seven passes. Throws PhotoError when the file is damaged or cut short. The
// orientation is left to the caller.
QImage decode_png_reduced(const QString &path, QSize target);

} // namespace tessavo
