// The Viking hoop rule shared by the .hus and .shv translators, and the .vip
// colour unscrambler, exposed for tests.
#pragma once

#include <cstdint>
#include <span>

#include "core/stitch_file.h"

namespace thumbrix {

// The hoop code for a design with the finalizer's extents: the smallest Viking
// hoop that holds twice the design's farthest reach from its start on each
// axis; 255 is the 100 x 100 mm default.
std::uint8_t HusHoopCode(const TStitchExtent& extent);

// Unscrambles the colour block of a .vip design in place (at most 400 bytes).
void UnscrambleVipColours(std::span<std::uint8_t> block);

}  // namespace thumbrix
