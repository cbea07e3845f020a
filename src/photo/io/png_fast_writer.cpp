#include "photo/io/image_io.h"

#include "photo/io/png_filter.h"
#include "photo/io/residual_deflate.h"

#include <QIODevice>
#include <QtEndian>

#include <libdeflate.h>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include <algorithm>
#include <cstring>
#include <initializer_list>
#include <utility>
#include <vector>

namespace tessavo {

namespace {

// How a row of the image becomes a row of PNG bytes.
enum class Layout {
    Copy, // already R, G, B (and A), or grey
    SwapRedBlue, // ARGB32: B, G, R, A in memory
    PackBgr, // RGB32: B, G, R, X in memory, three bytes out
    PackRgb, // RGBX8888: R, G, B, X in memory, three bytes out
};

struct Plan
{
    QImage image;
    Layout layout = Layout::Copy;
    int channels = 0;
    std::uint8_t colour_type = 0; // PNG's: 0 grey, 2 RGB, 6 RGBA
};

// Deflate blocks of about this many filtered bytes: each gets its own
// Huffman codes, and a block stays in the cache between its passes.
constexpr int block_bytes = 256 * 1024;

Plan plan_for(const QImage &source)
{
    switch (source.format()) {
    case QImage::Format_Grayscale8:
        return {source, Layout::Copy, 1, 0};
    case QImage::Format_RGB888:
        return {source, Layout::Copy, 3, 2};
    case QImage::Format_RGBA8888:
        return {source, Layout::Copy, 4, 6};
    case QImage::Format_RGBX8888:
        return {source, Layout::PackRgb, 3, 2};
    default:
        break;
    }
    // Everything else goes through the 32-bit (A)RGB formats, whose bytes are
    // B, G, R, A only on little-endian machines.
    if (QSysInfo::ByteOrder != QSysInfo::LittleEndian)
        return {};
    const bool alpha = source.hasAlphaChannel();
    const QImage::Format format = alpha ? QImage::Format_ARGB32 : QImage::Format_RGB32;
    QImage image = source.format() == format ? source : source.convertToFormat(format);
    if (alpha)
        return {std::move(image), Layout::SwapRedBlue, 4, 6};
    return {std::move(image), Layout::PackBgr, 3, 2};
}

void convert_row(const uchar *from, int width, Layout layout, std::uint8_t *to)
{
    switch (layout) {
    case Layout::Copy:
        break; // copied whole by the caller
    case Layout::SwapRedBlue: {
        int x = 0;
#ifdef __SSE2__
        // Four pixels at a time: red and blue trade places, green and alpha stay.
        const __m128i green_alpha = _mm_set1_epi32(int(0xff00ff00u));
        for (; x + 4 <= width; x += 4) {
            const __m128i p = _mm_loadu_si128(reinterpret_cast<const __m128i *>(from + 4 * x));
            const __m128i red_blue = _mm_andnot_si128(green_alpha, p);
            const __m128i swapped
                = _mm_or_si128(_mm_slli_epi32(red_blue, 16), _mm_srli_epi32(red_blue, 16));
            _mm_storeu_si128(reinterpret_cast<__m128i *>(to + 4 * x),
                _mm_or_si128(_mm_and_si128(green_alpha, p), swapped));
        }
#endif
        for (; x < width; ++x) {
            std::uint32_t p;
            std::memcpy(&p, from + 4 * x, 4);
            p = (p & 0xff00ff00u) | ((p >> 16) & 0xffu) | ((p & 0xffu) << 16);
            std::memcpy(to + 4 * x, &p, 4);
        }
        break;
    }
    case Layout::PackBgr:
        for (int x = 0; x < width; ++x) {
            to[3 * x] = from[4 * x + 2];
            to[3 * x + 1] = from[4 * x + 1];
            to[3 * x + 2] = from[4 * x];
        }
        break;
    case Layout::PackRgb:
        for (int x = 0; x < width; ++x) {
            to[3 * x] = from[4 * x];
            to[3 * x + 1] = from[4 * x + 1];
            to[3 * x + 2] = from[4 * x + 2];
        }
        break;
    }
}

// Writes PNG chunks: length, type, data given in pieces, CRC.
class ChunkWriter
{
public:
    using Piece = std::pair<const void *, std::size_t>;

    explicit ChunkWriter(QIODevice *device)
        : device(device)
    {
    }

    bool write(const char (&type)[5], std::initializer_list<Piece> pieces)
    {
        std::size_t size = 0;
        for (const Piece &piece : pieces)
            size += piece.second;
        uchar head[8];
        qToBigEndian(quint32(size), head);
        std::memcpy(head + 4, type, 4);
        std::uint32_t crc = libdeflate_crc32(0, head + 4, 4);
        if (!put(head, 8))
            return false;
        for (const auto &[data, length] : pieces) {
            crc = libdeflate_crc32(crc, data, length);
            if (!put(data, length))
                return false;
        }
        uchar tail[4];
        qToBigEndian(crc, tail);
        return put(tail, 4);
    }

    bool put(const void *data, std::size_t size)
    {
        return size == 0
            || device->write(static_cast<const char *>(data), qint64(size)) == qint64(size);
    }

private:
    QIODevice *device;
};

} // namespace

bool ImageIO::write_png_fast(const QImage &source, QIODevice *device)
{
    if (source.isNull())
        return false;
    const Plan plan = plan_for(source);
    if (plan.image.isNull())
        return false;
    const QImage &image = plan.image;
    const int width = image.width();
    const int height = image.height();
    const int bpp = plan.channels;
    const int row_bytes = width * bpp;

    ChunkWriter chunks(device);
    if (!chunks.put("\x89PNG\r\n\x1a\n", 8))
        return false;
    uchar header[13];
    qToBigEndian(quint32(width), header);
    qToBigEndian(quint32(height), header + 4);
    header[8] = 8; // bits per channel
    header[9] = plan.colour_type;
    header[10] = 0; // deflate
    header[11] = 0; // the five adaptive filters
    header[12] = 0; // not interlaced
    if (!chunks.write("IHDR", {{header, sizeof header}}))
        return false;

    // The row and the one before it in PNG byte order, each after zero bytes
    // that stand for the left neighbours of the first pixel; the row before
    // the first is all zero.
    constexpr int pad = 16;
    std::vector<std::uint8_t> lines(2 * std::size_t(pad + row_bytes), 0);
    std::uint8_t *row = lines.data() + pad;
    std::uint8_t *prior = row + row_bytes + pad;
    const int rows_per_block = std::max(1, block_bytes / (row_bytes + 1));
    std::vector<std::uint8_t> block(std::size_t(rows_per_block) * std::size_t(row_bytes + 1));
    ResidualDeflater deflater(row_bytes + 1, bpp);
    static const uchar zlib_header[2] = {0x78, 0x01}; // deflate, 32 KiB window
    std::uint32_t adler = 1;
    std::size_t filled = 0;
    for (int y = 0; y < height; ++y) {
        if (plan.layout == Layout::Copy)
            std::memcpy(row, image.constScanLine(y), std::size_t(row_bytes));
        else
            convert_row(image.constScanLine(y), width, plan.layout, row);
        png_filter::filter_row(row, prior, row_bytes, bpp, block.data() + filled);
        filled += std::size_t(row_bytes) + 1;
        std::swap(row, prior);
        const bool last = y == height - 1;
        if (!last && filled + std::size_t(row_bytes) + 1 <= block.size())
            continue;
        adler = libdeflate_adler32(adler, block.data(), filled);
        deflater.add_block(block.data(), filled, last);
        filled = 0;
        uchar checksum[4];
        qToBigEndian(adler, checksum);
        // The stream's header opens the first IDAT, its checksum ends the last.
        const bool first = y < rows_per_block;
        if (!chunks.write("IDAT",
                {{zlib_header, first ? 2 : 0}, {deflater.bytes(), deflater.byte_count()},
                    {checksum, last ? 4 : 0}}))
            return false;
        deflater.take();
    }
    return chunks.write("IEND", {});
}

} // namespace tessavo
