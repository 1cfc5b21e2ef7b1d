// Splitting a long move into pieces of the same kind, the way the Juki,
// Mitsubishi and Bits & Volts readers do it: a long stitch becomes several
// stitches (the shared rule in core/stitch_file.h turns all but the last piece
// into jumps instead).
#pragma once

#include <cstdint>
#include <cstdlib>

#include "core/stitch_file.h"

namespace thumbrix {

// Moves beyond this magnitude (1 m) on one axis are taken as noise: that
// component becomes 0.
constexpr std::int64_t kLargestSameKindMove = 10000;

// Calls emit(flags, |dy| piece, |dx| piece) for each piece of the move; `kind`
// is kStitch or kJump, the sign bits are added here. A move of (0, 0) gives one
// piece (kind, 0, 0) without sign bits. Whether zero magnitudes get their sign
// bit is left to `emit`.
template <typename Emit>
void SplitSameKind(std::int64_t dx, std::int64_t dy, std::uint8_t kind, Emit&& emit) {
  if (std::llabs(dx) > kLargestSameKindMove) dx = 0;
  if (std::llabs(dy) > kLargestSameKindMove) dy = 0;
  std::uint8_t flags = std::uint8_t(kind | (dy < 0 ? kNegativeDy : 0) | (dx < 0 ? kNegativeDx : 0));
  long rx = long(std::llabs(dx)), ry = long(std::llabs(dy));
  if (rx == 0 && ry == 0) {
    emit(flags, std::uint8_t(0), std::uint8_t(0));
    return;
  }
  while (rx > 0 || ry > 0) {
    long px = rx, py = ry;
    if (px > kMaxRecordMove) {
      px = kMaxRecordMove;
      py = RoundHalfEven(double(ry) * kMaxRecordMove / double(rx));
    }
    if (py > kMaxRecordMove) {
      py = kMaxRecordMove;
      px = RoundHalfEven(double(rx) * kMaxRecordMove / double(ry));
    }
    emit(flags, std::uint8_t(py), std::uint8_t(px));
    rx -= px;
    ry -= py;
  }
}

}  // namespace thumbrix
