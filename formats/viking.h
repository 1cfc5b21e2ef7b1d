// What the Husqvarna/Viking formats (.hus .vip .shv .sh2 .vp3 .vi2) share:
// the thread palette, the hoop table and the hoop a design needs when its file
// names none.
#pragma once

#include <cstdint>

#include "core/translate.h"
#include "formats/colour_data.h"
#include "render/colours.h"
#include "render/hoop.h"

namespace thumbrix {

// Viking Husqvarna, numbers 0 to 28.
inline constexpr std::array<TColour, 29> kVikingPalette{{
    MakeColour(0, 0, 0),       MakeColour(0, 0, 255),    MakeColour(0, 255, 0),     MakeColour(255, 0, 0),
    MakeColour(255, 0, 255),   MakeColour(255, 255, 0),  MakeColour(132, 130, 132), MakeColour(0, 130, 255),
    MakeColour(0, 255, 132),   MakeColour(255, 130, 0),  MakeColour(255, 162, 181), MakeColour(198, 65, 0),
    MakeColour(255, 255, 255), MakeColour(0, 0, 132),    MakeColour(0, 130, 0),     MakeColour(165, 0, 0),
    MakeColour(255, 121, 123), MakeColour(132, 0, 132),  MakeColour(255, 130, 255), MakeColour(198, 195, 0),
    MakeColour(255, 255, 165), MakeColour(66, 65, 66),   MakeColour(198, 195, 198), MakeColour(231, 65, 0),
    MakeColour(255, 174, 66),  MakeColour(255, 89, 123), MakeColour(255, 211, 214), MakeColour(132, 32, 0),
    MakeColour(231, 97, 33),
}};

// Threads by their number in the thread list.
inline void ColoursOfViking(const TFormatColourCall& call) {
  ColoursFromMachinePalette(call.ThreadList, kVikingPalette, 0, call.Slots.Palette);
}

inline constexpr THoopEntry kVikingHoopList[] = {
    {2, {800, 800}},     {3, {1200, 1150}},   {168, {1450, 2550}}, {169, {2550, 1450}}, {170, {400, 600}},
    {171, {600, 400}},   {172, {1000, 1300}}, {173, {1300, 1000}}, {174, {1550, 2000}}, {175, {2000, 1550}},
    {176, {1550, 4000}}, {177, {4000, 1550}}, {178, {1500, 4000}}, {179, {4000, 1500}}, {182, {2250, 1400}},
    {183, {1400, 2250}}, {184, {2500, 2250}}, {185, {2250, 2500}}, {242, {1500, 4800}}, {243, {4800, 1500}},
    {244, {400, 400}},   {245, {3600, 1500}}, {246, {1500, 3600}}, {247, {1000, 1700}}, {248, {1700, 1000}},
    {249, {1700, 1000}}, {250, {3600, 1500}}, {251, {1500, 3600}}, {252, {2400, 1500}}, {253, {1500, 2400}},
    {254, {1000, 1700}},
};
inline constexpr THoopTable kVikingHoops{{1000, 1000}, kVikingHoopList};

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
