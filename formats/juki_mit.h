// Record decoding of the Juki and Mitsubishi readers, exposed for tests.
#pragma once

#include <cstdint>

namespace thumbrix {

struct TJukiMove {
  int Dx = 0, Dy = 0;
  bool operator==(const TJukiMove&) const = default;
};

// Juki movement pair: magnitude in bits 0..6, sign in bit 7.
TJukiMove DecodeJukiMove(std::uint8_t first, std::uint8_t second);
// Mitsubishi movement pair: magnitude in bits 0..4, sign in bit 7.
TJukiMove DecodeMitMove(std::uint8_t first, std::uint8_t second);
// The Juki hoop for a design reaching width/2 and height/2 from its start (0.1 mm).
std::uint8_t JukiHoopFor(int width, int height);

}  // namespace thumbrix
