// The Compucon hoop choice, exposed for tests.
#pragma once

#include <cstdint>

#include "core/stitch_file.h"

namespace thumbrix {

// The hoop code for a finished design's extent (kNoHoop when none fits).
std::uint8_t XxxHoopFor(const TStitchExtent& extent);

}  // namespace thumbrix
