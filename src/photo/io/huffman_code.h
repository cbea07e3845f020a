#pragma once

#include <cstdint>

// Huffman codes as deflate (RFC 1951) wants them.
namespace tessavo::huffman {

// Code lengths of a Huffman code for the n counts, none longer than limit;
// at least two symbols get a code, so the code is complete.
void code_lengths(const std::uint32_t *counts, int n, int limit, std::uint32_t *lengths);

// The canonical codes of the lengths, bit-reversed for deflate's bit order.
void canonical_codes(const std::uint32_t *lengths, int n, std::uint32_t *codes);

} // namespace tessavo::huffman
