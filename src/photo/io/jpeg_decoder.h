#pragma once

#include <QImage>
#include <QImageIOHandler>
#include <QString>

namespace tessavo {

// Decodes a JPEG file with libjpeg-turbo straight to RGB32 in a pooled
// buffer (see image_buffer_pool.h): no RGB888 pass and no fresh pages when
// the previous photo had the same size. Grey and colour photos come out
// alike as RGB32, with the same pixels as Qt's and Pillow's decoders (same
// library, same default settings). The orientation is applied afterwards.
// A file that ends before its image data does is refused, not padded with
// grey rows, and so is one of more than 500 progressive scans. Returns a null image for colour
// spaces left to Qt (CMYK, YCCK) and throws PhotoError when the file cannot be decoded.
// A max_side above 0 asks for the smallest of libjpeg's reductions by eighths
// (1/8 ... 7/8, else none) whose longer side is still at least max_side.
QImage decode_jpeg(
    const QString &path, QImageIOHandler::Transformations orientation, int max_side = 0);

// The orientation an EXIF tag asks for, applied as Qt's reader does.
QImage apply_orientation(QImage image, QImageIOHandler::Transformations orientation);

} // namespace tessavo
