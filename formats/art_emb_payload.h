// Stage 3 of reading an .art/.emb design (formats/art_emb.h has the first
// two): the payload decoder, and its pieces, exposed for tests.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "core/byte_reader.h"
#include "core/translate.h"

namespace thumbrix {

// Stage 3: decodes the inflated payload into the intermediate stitch data
// `output` and fills the thread list with RGB triples. `sourceBytes`, the size
// of the design file, bounds the records written.
void DecodeArtEmbPayload(std::span<const std::uint8_t> payload, TStitchData& output, std::uint8_t member, bool& failed,
                         std::string& threadList, std::int32_t payloadLength, std::uint64_t sourceBytes);

// One axis of the command decoder: each command changes the previous step.
struct TArtEmbAxis {
  std::int32_t Position = 0;
  std::int32_t Step = 0;       // the last step
  std::int32_t Magnitude = 0;  // its magnitude (the long form builds on it)
  std::int32_t Sign = 1;
};

// Up to four bytes, 7 bits each, least significant first.
std::uint32_t ReadArtEmbVarint(TByteReader& r);

// Applies one nibble of a command byte (low nibble X, high nibble Y); a long
// form reads its varint from `r`.
void StepArtEmbAxis(TArtEmbAxis& axis, std::uint8_t nibble, TByteReader& r);

// The colour data between the 0x82 0x01 mark at or after `start` and the 0x86
// 0x01 that closes it, searched below `limit`; empty when there is none.
std::span<const std::uint8_t> FindArtEmbColourData(std::span<const std::uint8_t> payload, std::int64_t start,
                                                   std::int64_t limit);

struct TArtEmbColours {
  std::int64_t Count = 0;         // the colour count the events are checked against
  std::vector<std::uint8_t> Rgb;  // red, green, blue of each colour record present
};
TArtEmbColours ReadArtEmbColours(std::span<const std::uint8_t> data);

}  // namespace thumbrix
