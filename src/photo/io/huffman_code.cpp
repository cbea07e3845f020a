#include "photo/io/huffman_code.h"

#include <algorithm>
#include <array>
#include <utility>
#include <vector>

namespace tessavo::huffman {

// Code lengths of a Huffman code for the counts, none longer than limit.
// Counts are halved until the tree fits: a little short of optimal in the
// rare blocks that need it, and simple. At least two symbols get a code, so
// the code is complete, as every inflater wants.
void code_lengths(const std::uint32_t *counts, int n, int limit, std::uint32_t *lengths)
{
    std::vector<std::uint64_t> weight(counts, counts + n);
    std::vector<std::pair<std::uint64_t, int>> leaves;
    std::vector<std::uint64_t> w;
    std::vector<std::size_t> parent;
    std::vector<std::uint32_t> depth;
    for (;;) {
        leaves.clear();
        for (int i = 0; i < n; ++i) {
            if (weight[std::size_t(i)] > 0)
                leaves.emplace_back(weight[std::size_t(i)], i);
        }
        std::fill(lengths, lengths + n, 0);
        if (leaves.size() < 2) {
            const int only = leaves.empty() ? 0 : leaves.front().second;
            lengths[only] = 1;
            lengths[only == 0 ? 1 : 0] = 1;
            return;
        }
        std::sort(leaves.begin(), leaves.end());
        // Two queues: the sorted leaves and the merged nodes, which are made
        // in order of weight, so the lightest two are always at their fronts.
        const std::size_t m = leaves.size();
        w.assign(2 * m - 1, 0);
        parent.assign(2 * m - 1, 0);
        for (std::size_t i = 0; i < m; ++i)
            w[i] = leaves[i].first;
        std::size_t next_leaf = 0;
        std::size_t next_node = m;
        for (std::size_t k = m; k < 2 * m - 1; ++k) {
            for (int twice = 0; twice < 2; ++twice) {
                const bool leaf = next_leaf < m && (next_node >= k || w[next_leaf] <= w[next_node]);
                const std::size_t pick = leaf ? next_leaf++ : next_node++;
                w[k] += w[pick];
                parent[pick] = k;
            }
        }
        depth.assign(2 * m - 1, 0);
        std::uint32_t deepest = 0;
        for (std::size_t k = 2 * m - 2; k-- > 0;) {
            depth[k] = depth[parent[k]] + 1;
            deepest = std::max(deepest, depth[k]);
        }
        if (deepest <= std::uint32_t(limit)) {
            for (std::size_t i = 0; i < m; ++i)
                lengths[leaves[i].second] = depth[i];
            return;
        }
        for (std::uint64_t &x : weight) {
            if (x > 0)
                x = (x >> 1) | 1;
        }
    }
}

// Canonical codes for the lengths (RFC 1951, 3.2.2), bit-reversed: deflate
// sends a Huffman code from its first bit but fills bytes from the lowest.
void canonical_codes(const std::uint32_t *lengths, int n, std::uint32_t *codes)
{
    std::array<std::uint32_t, 17> count {};
    for (int i = 0; i < n; ++i)
        ++count[lengths[i]];
    count[0] = 0;
    std::array<std::uint32_t, 17> next {};
    std::uint32_t code = 0;
    for (std::size_t bits = 1; bits < next.size(); ++bits) {
        code = (code + count[bits - 1]) << 1;
        next[bits] = code;
    }
    for (int i = 0; i < n; ++i) {
        std::uint32_t c = lengths[i] ? next[lengths[i]]++ : 0;
        std::uint32_t reversed = 0;
        for (std::uint32_t b = 0; b < lengths[i]; ++b, c >>= 1)
            reversed = (reversed << 1) | (c & 1);
        codes[i] = reversed;
    }
}

} // namespace tessavo::huffman
