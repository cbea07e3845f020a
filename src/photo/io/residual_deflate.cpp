#include "photo/io/residual_deflate.h"

#include "photo/io/huffman_code.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <limits>
#include <utility>

namespace tessavo {

namespace {

constexpr int literal_symbols = 286; // bytes, end of block, 29 length codes
constexpr int distance_symbols = 30;
constexpr int end_of_block = 256;
constexpr std::size_t max_match = 258;
constexpr std::size_t window = 32768;
// 4096 entries of 8 bytes stay in the first-level cache; more find a few
// more matches for a slower table.
constexpr int hash_bits = 12;

struct LengthSymbol
{
    std::uint16_t symbol;
    std::uint8_t extra_bits;
    std::uint8_t extra;
};

// Match lengths 3 to 258 as length symbols with extra bits (RFC 1951, 3.2.5).
constexpr std::array<LengthSymbol, 259> length_symbols = [] {
    constexpr std::array<int, 29> base = {3, 4, 5, 6, 7, 8, 9, 10, 11, 13, 15, 17, 19, 23, 27, 31,
        35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
    constexpr std::array<int, 29> extra
        = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
    std::array<LengthSymbol, 259> table {};
    for (int length = 3; length <= 258; ++length) {
        int i = 28;
        while (base[std::size_t(i)] > length)
            --i;
        table[std::size_t(length)] = {std::uint16_t(257 + i), std::uint8_t(extra[std::size_t(i)]),
            std::uint8_t(length - base[std::size_t(i)])};
    }
    return table;
}();

// The order in which the code-length code's own lengths are sent.
constexpr std::array<int, 19> length_code_order
    = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};

// The distance code of x = distance - 1 (RFC 1951, 3.2.5): codes 0 to 3 are
// exact, then two codes per power of two, so from 256 on x >> 7 tells the
// code. Looked up at x below 256, at 256 + (x >> 7) above.
constexpr std::array<std::uint8_t, 512> distance_code_of = [] {
    std::array<std::uint8_t, 512> table {};
    const auto code_of = [](std::uint32_t x) {
        if (x < 4)
            return x;
        std::uint32_t top = 0;
        while ((x >> (top + 1)) != 0)
            ++top;
        return 2 * top + ((x >> (top - 1)) & 1);
    };
    for (std::uint32_t x = 0; x < 256; ++x)
        table[x] = std::uint8_t(code_of(x));
    for (std::uint32_t x = 256; x < 32768; x += 128)
        table[256 + (x >> 7)] = std::uint8_t(code_of(x));
    return table;
}();

// The extra bits of each distance code, and the smallest x it stands for.
constexpr std::array<std::uint32_t, 30> distance_extra_bits = [] {
    std::array<std::uint32_t, 30> bits {};
    for (std::uint32_t code = 4; code < 30; ++code)
        bits[code] = code / 2 - 1;
    return bits;
}();
constexpr std::array<std::uint32_t, 30> distance_bases = [] {
    std::array<std::uint32_t, 30> bases {};
    for (std::uint32_t code = 0; code < 30; ++code)
        bases[code] = code < 4 ? code : (2 | (code & 1)) << distance_extra_bits[code];
    return bases;
}();

inline std::uint32_t load32(const std::uint8_t *p)
{
    std::uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

inline std::uint64_t load64(const std::uint8_t *p)
{
    std::uint64_t v;
    std::memcpy(&v, p, 8);
    return v;
}

inline void store64(std::uint8_t *to, std::uint64_t bits)
{
    std::memcpy(to, &bits, sizeof bits); // little-endian: lowest bits first
}

// How far the bytes at from and at to agree, from length on, up to limit.
inline std::size_t match_length(
    const std::uint8_t *from, const std::uint8_t *to, std::size_t length, std::size_t limit)
{
    while (length + 8 <= limit) {
        const std::uint64_t differ = load64(from + length) ^ load64(to + length);
        if (differ)
            return length + std::size_t(std::countr_zero(differ) / 8);
        length += 8;
    }
    while (length < limit && from[length] == to[length])
        ++length;
    return length;
}

} // namespace

ResidualDeflater::ResidualDeflater(int stride, int bpp)
    : stride(std::size_t(stride))
    , bpp(bpp)
    , last_seen(std::size_t(1) << hash_bits)
    , position_base(window + 1)
{
}

template<int PixelBytes>
std::size_t ResidualDeflater::find_matches(const std::uint8_t *data, std::size_t size)
{
    // Three-byte pixels are compared without the next pixel's first byte.
    constexpr std::uint32_t mask = PixelBytes == 3 ? 0xffffffu : 0xffffffffu;
    constexpr std::size_t shortest = PixelBytes == 3 ? 3 : 4;
    // Positions count on from block to block with a window's gap between
    // them, so the table needs no clearing: what earlier blocks (or nothing,
    // position 0) left in it is always out of reach.
    constexpr std::uint32_t gap = window + 1;
    if (position_base > std::numeric_limits<std::uint32_t>::max() - size - 2 * gap) {
        std::fill(last_seen.begin(), last_seen.end(), 0);
        position_base = gap;
    }
    const std::uint32_t bias = position_base;
    position_base += std::uint32_t(size) + gap;
    if (sequences.size() < size / shortest + 2)
        sequences.resize(size / shortest + 2);
    // Counted in locals, which the compiler keeps closer than members.
    std::array<std::uint32_t, literal_symbols> literals {};
    std::array<std::uint32_t, distance_symbols> distances {};
    std::uint64_t *const table = last_seen.data();
    Sequence *next = sequences.data();
    std::size_t literal_start = 0;
    std::uint32_t shortest_matches = 0;
    for (std::size_t row = 0; row < size; row += stride) {
        const std::size_t first = row + 1;
        const std::size_t end = std::min(row + stride, size < 4 ? 0 : size - 3);
        std::size_t p = literal_start <= first
            ? first
            : first + (literal_start - first + PixelBytes - 1) / PixelBytes * PixelBytes;
        while (p < end) {
            const std::uint32_t value = load32(data + p) & mask;
            std::uint64_t &slot = table[(value * 0x9e3779b1u) >> (32 - hash_bits)];
            const std::uint64_t seen = slot;
            const auto position = std::uint32_t(p) + bias;
            slot = value | std::uint64_t(position) << 32;
            const std::uint32_t distance = position - std::uint32_t(seen >> 32);
            if (std::uint32_t(seen) != value || distance > window) {
                p += PixelBytes;
                continue;
            }
            // Most matches are one pixel long: telling that from one byte as
            // a branch lets the next pixel start before this one's compare
            // has finished, where a computed length would hold it back.
            std::size_t length = shortest;
            if (p + shortest < size && data[p + shortest] == data[p + shortest - distance])
                [[unlikely]] {
                length = match_length(
                    data + p - distance, data + p, shortest + 1, std::min(max_match, size - p));
            }
            for (std::size_t k = literal_start; k < p; ++k)
                ++literals[data[k]];
            const std::uint32_t x = distance - 1;
            const std::uint32_t code = distance_code_of[x < 256 ? x : 256 + (x >> 7)];
            *next++ = {std::uint32_t(p - literal_start),
                std::uint32_t(length) | code << 9 | (x - distance_bases[code]) << 14};
            ++distances[code];
            literal_start = p + length;
            if (length == shortest) {
                ++shortest_matches; // in a register: the same count each time
                p = literal_start; // a whole number of pixels on
                continue;
            }
            ++literals[length_symbols[length].symbol];
            p = first + (literal_start - first + PixelBytes - 1) / PixelBytes * PixelBytes;
        }
    }
    for (std::size_t k = literal_start; k < size; ++k)
        ++literals[data[k]];
    literals[length_symbols[shortest].symbol] += shortest_matches;
    *next++ = {std::uint32_t(size - literal_start), 0};
    for (std::size_t i = 0; i < literals.size(); ++i)
        literal_frequency[i] += literals[i];
    for (std::size_t i = 0; i < distances.size(); ++i)
        distance_frequency[i] += distances[i];
    return std::size_t(next - sequences.data());
}

void ResidualDeflater::put(std::uint32_t bits, std::uint32_t length)
{
    pending |= std::uint64_t(bits) << pending_bits;
    pending_bits += int(length);
    store64(out.data() + used, pending);
    used += std::size_t(pending_bits >> 3);
    pending >>= pending_bits & 56;
    pending_bits &= 7;
}

void ResidualDeflater::add_block(const std::uint8_t *data, std::size_t size, bool last)
{
    // Huffman codes of the block's own symbols stay under 9 bits a byte on
    // average; twice the size leaves room for the header as well.
    if (out.size() < used + 2 * size + 4096)
        out.resize(used + 2 * size + 4096);
    literal_frequency.fill(0);
    distance_frequency.fill(0);
    std::size_t count = 0;
    switch (bpp) {
    case 3:
        count = find_matches<3>(data, size);
        break;
    case 4:
        count = find_matches<4>(data, size);
        break;
    default:
        count = find_matches<1>(data, size);
        break;
    }
    literal_frequency[end_of_block] = 1;

    std::array<std::uint32_t, literal_symbols> literal_lengths {};
    std::array<std::uint32_t, literal_symbols> literal_codes {};
    huffman::code_lengths(literal_frequency.data(), literal_symbols, 15, literal_lengths.data());
    huffman::canonical_codes(literal_lengths.data(), literal_symbols, literal_codes.data());
    std::array<std::uint32_t, distance_symbols> distance_lengths {};
    std::array<std::uint32_t, distance_symbols> distance_codes {};
    huffman::code_lengths(distance_frequency.data(), distance_symbols, 15, distance_lengths.data());
    huffman::canonical_codes(distance_lengths.data(), distance_symbols, distance_codes.data());
    for (std::size_t i = 0; i < literal.size(); ++i)
        literal[i] = {literal_codes[i], literal_lengths[i]};
    for (std::size_t length = 3; length <= max_match; ++length) {
        const LengthSymbol s = length_symbols[length];
        length_code[length]
            = {literal_codes[s.symbol] | std::uint32_t(s.extra) << literal_lengths[s.symbol],
                literal_lengths[s.symbol] + s.extra_bits};
    }
    for (std::size_t c = 0; c < distance_code.size(); ++c) {
        distance_code[c] = {
            distance_codes[c], distance_lengths[c], distance_lengths[c] + distance_extra_bits[c]};
    }

    put(last ? 1 : 0, 1);
    put(2, 2); // dynamic Huffman codes
    write_header(literal_lengths.data(), distance_lengths.data());
    write_body(data, count);
    put(literal[end_of_block].bits, literal[end_of_block].length);
    if (last && pending_bits > 0) {
        ++used;
        pending = 0;
        pending_bits = 0;
    }
}

void ResidualDeflater::write_header(
    const std::uint32_t *literal_lengths, const std::uint32_t *distance_lengths)
{
    int literal_count = literal_symbols;
    while (literal_count > 257 && literal_lengths[literal_count - 1] == 0)
        --literal_count;
    int distance_count = distance_symbols;
    while (distance_count > 1 && distance_lengths[distance_count - 1] == 0)
        --distance_count;
    // Both codes' lengths in one sequence, run-length coded with the
    // code-length alphabet: 16 repeats the last length, 17 and 18 are zeros.
    std::vector<std::uint32_t> all(literal_lengths, literal_lengths + literal_count);
    all.insert(all.end(), distance_lengths, distance_lengths + distance_count);
    struct Item
    {
        std::uint32_t symbol;
        std::uint32_t extra;
    };
    std::vector<Item> items;
    for (std::size_t i = 0; i < all.size();) {
        std::size_t same = 1;
        while (i + same < all.size() && all[i + same] == all[i])
            ++same;
        const std::uint32_t value = all[i];
        i += same;
        if (value == 0) {
            for (; same >= 11; same -= std::min<std::size_t>(same, 138))
                items.push_back({18, std::uint32_t(std::min<std::size_t>(same, 138) - 11)});
            if (same >= 3) {
                items.push_back({17, std::uint32_t(same - 3)});
                same = 0;
            }
        } else {
            items.push_back({value, 0});
            for (--same; same >= 3; same -= std::min<std::size_t>(same, 6))
                items.push_back({16, std::uint32_t(std::min<std::size_t>(same, 6) - 3)});
        }
        for (; same > 0; --same)
            items.push_back({value, 0});
    }
    std::array<std::uint32_t, 19> frequency {};
    for (const Item &item : items)
        ++frequency[item.symbol];
    std::array<std::uint32_t, 19> lengths {};
    huffman::code_lengths(frequency.data(), 19, 7, lengths.data());
    std::array<std::uint32_t, 19> codes {};
    huffman::canonical_codes(lengths.data(), 19, codes.data());
    int sent = 19;
    while (sent > 4 && lengths[std::size_t(length_code_order[std::size_t(sent - 1)])] == 0)
        --sent;

    put(std::uint32_t(literal_count - 257), 5);
    put(std::uint32_t(distance_count - 1), 5);
    put(std::uint32_t(sent - 4), 4);
    for (int j = 0; j < sent; ++j)
        put(lengths[std::size_t(length_code_order[std::size_t(j)])], 3);
    constexpr std::array<std::uint32_t, 19> extra_bits
        = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2, 3, 7};
    for (const Item &item : items) {
        put(codes[item.symbol], lengths[item.symbol]);
        if (extra_bits[item.symbol])
            put(item.extra, extra_bits[item.symbol]);
    }
}

void ResidualDeflater::write_body(const std::uint8_t *data, std::size_t sequence_count)
{
    std::uint8_t *to = out.data() + used;
    std::uint64_t bits = pending;
    int count = pending_bits;
    // At most 7 bits wait between flushes: three literals (15 bits at most)
    // or a match (20 + 28 bits at most) fit in the 64-bit register.
    const auto flush = [&] {
        store64(to, bits);
        to += count >> 3;
        bits >>= count & 56;
        count &= 7;
    };
    const auto add = [&](const Code &code) {
        bits |= std::uint64_t(code.bits) << count;
        count += int(code.length);
    };
    // In locals, so the stores through to (which may alias anything) do not
    // make the compiler fetch them again.
    const Code *const literals = literal.data();
    const Code *const lengths = length_code.data();
    const DistanceCode *const distances = distance_code.data();
    const std::uint8_t *at = data;
    const Sequence *s = sequences.data();
    const Sequence *const last = s + sequence_count - 1; // the only one without a match
    for (;; ++s) {
        if (s->literals) [[unlikely]] {
            const std::uint8_t *end = at + s->literals;
            for (; end - at >= 3; at += 3) {
                add(literals[at[0]]);
                add(literals[at[1]]);
                add(literals[at[2]]);
                flush();
            }
            for (; at < end; ++at)
                add(literals[*at]);
            flush();
        }
        if (s == last)
            break;
        const std::uint32_t match = s->match;
        const std::uint32_t length = match & 511;
        const Code &l = lengths[length];
        const DistanceCode &d = distances[(match >> 9) & 31];
        bits |= (l.bits | std::uint64_t(d.bits | (match >> 14) << d.length) << l.length) << count;
        count += int(l.length + d.with_extra);
        at += length;
        flush();
    }
    used = std::size_t(to - out.data());
    pending = bits;
    pending_bits = count;
}

} // namespace tessavo
