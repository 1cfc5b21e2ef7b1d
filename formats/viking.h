// The Husqvarna/Viking hoop a design needs when its file names none.
#pragma once

#include <cstdint>

#include "core/translate.h"

namespace thumbrix {

// From twice the design's largest distance from its start point along each
// axis (0.1 mm): no hoop up to 100 x 100 mm, else the smallest of the hoops
// 3 (120 x 115 mm), 183 (140 x 225 mm) and 182 (225 x 140 mm) that holds it.
inline std::uint8_t VikingHoopForExtent(int width, int height) {
  if (width <= 1000 && height <= 1000) return kNoHoop;
  if (width <= 1200 && height <= 1150) return 3;
  if (width <= 1400 && height <= 2250) return 183;
  if (width <= 2250 && height <= 1400) return 182;
  return height >= width ? 183 : 182;
}

}  // namespace thumbrix
