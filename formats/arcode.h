// ArCode: the block-structured LZ77 + static Huffman codec of the Husqvarna
// and Pfaff .hus/.vip stitch sections. Every block carries three code-length
// tables (a pre-tree, the literal/length code and the distance code) and a
// counted run of symbols; literals and matches go through a 26,624-byte ring
// window that is flushed to the output whenever it fills.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace thumbrix {

constexpr std::size_t kArWindowSize = 26624;  // ring window and flush unit, bytes

// Expands one compressed stream that should give `expected` bytes. All decoder
// state, tables and the window belong to this call. `output` receives the
// flushed window contents from index 0, at most `expected` rounded up to a
// whole window (a final match may overshoot `expected`; the excess beyond that
// capacity is dropped). Missing input reads as zero bits. Returns true when the
// stream is damaged (bad code lengths, an incomplete or oversized code, an
// empty block); the output then holds whatever was flushed before the fault.
bool ArDecompress(std::span<const std::uint8_t> compressed, std::vector<std::uint8_t>& output, std::int32_t expected);

}  // namespace thumbrix
