#pragma once

#include <QImage>

namespace tessavo {

// A QImage whose pixels live in a block that goes back to a one-block pool
// when the last copy of the image is gone. Decoding the next photo of the
// same size then writes into pages that are already mapped and dirty, so it
// costs what the decoder costs. A fresh block is asked for in huge pages,
// where the kernel allows them, so that even the first photo pays a few
// dozen page faults instead of one per 4 KiB. Null when the memory cannot be
// had.
QImage pooled_image(QSize size, QImage::Format format);

} // namespace tessavo
