// The thread makers' colour charts that some formats name their threads by:
// the number stored in the design picks a colour (the family's palette) and,
// here, that colour's name in the maker's chart.
#pragma once

#include <array>
#include <cstddef>
#include <string_view>

#include "core/preview_request.h"

namespace thumbrix {

// Brother embroidery threads, numbers 1 to 64 of the PEC thread list (the
// palette goes on to 94 with unnamed colours).
// clang-format off
constexpr std::array<std::string_view, 65> kBrotherThreadNames{
    "",                  "Prussian Blue",   "Blue",            "Teal Green",     "Corn Flower Blue",
    "Red",               "Reddish Brown",   "Magenta",         "Light Lilac",    "Lilac",
    "Mint Green",        "Deep Gold",       "Orange",          "Yellow",         "Lime Green",
    "Brass",             "Silver",          "Russet Brown",    "Cream Brown",    "Pewter",
    "Black",             "Ultramarine",     "Royal Purple",    "Dark Gray",      "Dark Brown",
    "Deep Rose",         "Light Brown",     "Salmon Pink",     "Vermilion",      "White",
    "Violet",            "Seacrest",        "Sky Blue",        "Pumpkin",        "Cream Yellow",
    "Khaki",             "Clay Brown",      "Leaf Green",      "Peacock Blue",   "Gray",
    "Warm Gray",         "Dark Olive",      "Linen",           "Pink",           "Deep Green",
    "Lavender",          "Wisteria Violet", "Beige",           "Carmine",        "Amber Red",
    "Olive Green",       "Dark Fuchsia",    "Tangerine",       "Light Blue",     "Emerald Green",
    "Purple",            "Moss Green",      "Flesh Pink",      "Harvest Gold",   "Electric Blue",
    "Lemon Yellow",      "Fresh Green",     "Applique Material", "Applique Position", "Applique",
};
// clang-format on
constexpr std::size_t kBrotherChartColours = kBrotherThreadNames.size() - 1;

// Janome embroidery threads, numbers 1 to 78 of .jef and .sew thread lists.
// clang-format off
constexpr std::array<std::string_view, 79> kJanomeThreadNames{
    "",              "Black",         "White",         "Yellow",        "Orange",       "Olive Green",
    "Green",         "Sky",           "Purple",        "Pink",          "Red",          "Brown",
    "Blue",          "Gold",          "Dark Brown",    "Pale Violet",   "Pale Yellow",  "Pale Pink",
    "Peach",         "Beige",         "Wine Red",      "Pale Sky",      "Yellow Green", "Silver Grey",
    "Grey",          "Pale Aqua",     "Baby Blue",     "Powder Blue",   "Bright Blue",  "Slate Blue",
    "Navy Blue",     "Salmon Pink",   "Coral",         "Burnt Orange",  "Cinnamon",     "Umber",
    "Blonde",        "Sunflower",     "Orchid Pink",   "Peony Purple",  "Burgundy",     "Royal Purple",
    "Cardinal Red",  "Opal Green",    "Moss Green",    "Meadow Green",  "Dark Green",   "Aquamarine",
    "Emerald Green", "Peacock Green", "Dark Grey",     "Ivory White",   "Hazel",        "Toast",
    "Salmon",        "Cocoa Brown",   "Sienna",        "Sepia",         "Dark Sepia",   "Violet Blue",
    "Blue Ink",      "Sola Blue",     "Green Dust",    "Crimson",       "Floral Pink",  "Wine",
    "Olive Drab",    "Meadow",        "Mustard",       "Yellow Ocher",  "Old Gold",     "Honeydew",
    "Tangerine",     "Canary Yellow", "Vermilion",     "Bright Green",  "Ocean Blue",   "Beige Grey",
    "Bamboo",
};
// clang-format on
constexpr std::size_t kJanomeChartColours = kJanomeThreadNames.size() - 1;

// The maker's name of a chart ("Brother"), empty for none.
constexpr std::string_view ThreadChartName(TThreadChart chart) {
  switch (chart) {
    case TThreadChart::Brother: return "Brother";
    case TThreadChart::Janome: return "Janome";
    case TThreadChart::None: break;
  }
  return {};
}

// The name of thread `number` in `chart`; empty when the chart has none.
constexpr std::string_view ThreadName(TThreadChart chart, std::size_t number) {
  if (chart == TThreadChart::Brother && number < kBrotherThreadNames.size()) return kBrotherThreadNames[number];
  if (chart == TThreadChart::Janome && number < kJanomeThreadNames.size()) return kJanomeThreadNames[number];
  return {};
}

}  // namespace thumbrix
