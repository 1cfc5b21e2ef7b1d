// The one rounding rule: every real-to-integer conversion rounds half to even.
#pragma once

#include <cmath>
#include <cstdint>

namespace thumbrix {

inline int RoundHalfEven(double value) { return int(std::nearbyint(value)); }
inline std::int64_t RoundHalfEven64(double value) { return std::llrint(value); }

}  // namespace thumbrix
