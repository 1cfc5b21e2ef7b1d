// The three stages of the .art/.emb reader, exposed for tests: the design
// stream is extracted from the compound document, inflated, and decoded.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "core/translate.h"

namespace thumbrix {

// Largest inflated payload accepted (bytes): far beyond any real design, and
// a bound on what a small hostile file can make the inflater write.
constexpr std::int64_t kMaxArtEmbPayload = 32 << 20;
// Below that, at most this many bytes for each compressed byte, beyond a
// small allowance: real designs inflate about 5 times, DEFLATE at most 1032.
constexpr std::int64_t kArtEmbInflateRatio = 128;
constexpr std::int64_t kArtEmbInflateAllowance = 1 << 16;

// Where a compound document keeps one stream, as the list of its byte ranges in
// the file. Empty when the document's structure cannot be followed.
struct TStreamExtents {
  std::vector<std::pair<std::uint64_t, std::uint64_t>> Ranges;  // (offset, length)
  std::uint64_t Length = 0;
};

// Follows the compound document's sector chain (FAT, or the mini stream for
// small streams) of the design stream "Contents". Empty when the document
// cannot be read that way.
TStreamExtents FindDesignStreamChain(std::span<const std::uint8_t> file);

struct TExtractedStream {
  std::int32_t PayloadLength = -1;  // announced by the stream's first 4 bytes; -1 when unknown
  std::int64_t Length = 0;          // stream length in bytes, as the document states it
};

// Stage 1: copies the design stream of the document `file`, unscrambled, to
// `stream`.
TExtractedStream ExtractArtEmbStream(std::span<const std::uint8_t> file, std::uint8_t member,
                                     std::vector<std::uint8_t>& stream);

// Stage 2: inflates the stream's DEFLATE data into `payload`. The output must
// be exactly `payloadLength` bytes, within the caps above; anything else
// (damaged, truncated or longer data) empties `payload` and returns false.
bool InflateArtEmbStream(std::span<const std::uint8_t> stream, std::int64_t streamLength, std::int32_t payloadLength,
                         std::vector<std::uint8_t>& payload);

}  // namespace thumbrix
