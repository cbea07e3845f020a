#pragma once

#include <QImage>

namespace tessavo {

// A QImage whose pixels live in a block that goes back to a one-block pool
// when the last copy of the image is gone. Decoding the next photo of the
// same size then writes into pages that are already mapped instead of paying
// a page fault per 4 KiB (about 12,000 for a 12-megapixel photo). The idle
// block is marked lazily freeable, so the kernel may still take it back
// under memory pressure. Null when the memory cannot be had.
QImage pooled_image(QSize size, QImage::Format format);

} // namespace tessavo
