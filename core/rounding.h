// The one rounding rule: every real-to-integer conversion rounds half to even.
#pragma once

#include <cmath>
#include <cstdint>

namespace thumbrix {

inline int RoundHalfEven(double value) { return int(std::nearbyint(value)); }
// In 64 bits, for sums that pass INT_MAX; clamped below 2^53, where every
// double is exact and far inside int64. llrint rounds as nearbyint does and
// converts in the same step: one instruction where math functions need not
// set errno.
inline std::int64_t RoundHalfEven64(double value) {
  constexpr double kLimit = 9.0e15;
  return std::int64_t(std::llrint(value < -kLimit ? -kLimit : value > kLimit ? kLimit : value));
}

}  // namespace thumbrix
