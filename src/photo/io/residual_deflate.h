#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace tessavo {

// A deflate (RFC 1951) encoder made for PNG's filtered rows. It looks for a
// match only where a pixel starts, and only at the last place the same pixel
// value was seen (one hash table entry per value): filtered photos repeat
// whole pixels, since the colour channels share most of their noise, while
// matches inside pixels or searched for harder gain little for their time.
// Each block gets Huffman codes of its own. Blocks are added one after
// another, and the whole bytes written so far are taken out between blocks.
class ResidualDeflater
{
public:
    // Filtered rows of stride bytes: the filter byte, then pixels of bpp bytes.
    ResidualDeflater(int stride, int bpp);

    // Compresses whole rows; the last block ends the stream on a whole byte.
    void add_block(const std::uint8_t *data, std::size_t size, bool last);

    const std::uint8_t *bytes() const { return out.data(); }
    std::size_t byte_count() const { return used; }
    void take() { used = 0; }

private:
    struct Code
    {
        std::uint32_t bits = 0; // in the order deflate sends them
        std::uint32_t length = 0;
    };
    struct DistanceCode
    {
        std::uint32_t bits = 0;
        std::uint32_t length = 0;
        std::uint32_t with_extra = 0; // the length with the extra bits
    };
    // The literals before a match, then the match; the last has no match.
    struct Sequence
    {
        std::uint32_t literals;
        std::uint32_t match; // length, distance code << 9, extra bits << 14
    };

    template<int PixelBytes> std::size_t find_matches(const std::uint8_t *data, std::size_t size);
    void make_codes();
    void put(std::uint32_t bits, std::uint32_t length);
    void write_header(const std::uint32_t *literal_lengths, const std::uint32_t *distance_lengths);
    void write_body(const std::uint8_t *data, std::size_t sequence_count);

    std::size_t stride;
    int bpp;
    std::vector<std::uint64_t> last_seen; // a pixel value, its position << 32
    std::uint32_t position_base; // of the next block
    std::vector<Sequence> sequences;
    std::array<std::uint32_t, 286> literal_frequency {};
    std::array<std::uint32_t, 30> distance_frequency {};
    std::vector<std::uint8_t> out;
    std::size_t used = 0;
    std::uint64_t pending = 0; // bits not yet whole bytes, lowest first
    int pending_bits = 0;
    std::array<Code, 257> literal {}; // bytes and the end of the block
    std::array<Code, 259> length_code {}; // by match length: symbol and extra bits
    std::array<DistanceCode, 30> distance_code {};
};

} // namespace tessavo
