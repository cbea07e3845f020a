#pragma once

#include <cstdint>

namespace tessavo::png_filter {

// PNG's five row filters (None, Sub, Up, Average, Paeth) over rows of bytes
// with bpp bytes per pixel. The row and the prior row must each be preceded
// by bpp readable zero bytes (the first pixel's missing left neighbours), and
// the prior row is all zeros for the first row.

// Writes the filter type byte and the filtered row (size + 1 bytes) to out
// and returns the type: the filter whose output has the smallest sum of
// magnitudes as signed bytes (libpng's adaptive choice), with a lean towards
// Up.
int filter_row(
    const std::uint8_t *row, const std::uint8_t *prior, int size, int bpp, std::uint8_t *out);

} // namespace tessavo::png_filter
