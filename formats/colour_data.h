// What the format families' colour readers share: palettes indexed by the
// translator's thread list, colour records and triples.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

#include "core/raster.h"
#include "formats/thread_charts.h"
#include "render/colours.h"

namespace thumbrix {

constexpr std::size_t kPaletteEntries = 254;
constexpr std::size_t kRawColourBytes = 4 * kPaletteEntries;  // 1,016

// Drawn wherever a design names a colour number its palette does not have.
constexpr TColour kFallbackColour = MakeColour(192, 192, 192);

constexpr TColour ColourFromBytes(const std::uint8_t* rgb) { return MakeColour(rgb[0], rgb[1], rgb[2]); }

// Per thread of `list`: colour number b of `machine` when first <= b < N.
template <std::size_t N>
void ColoursFromMachinePalette(const std::string& list, const std::array<TColour, N>& machine, std::size_t first,
                               TPalette& palette) {
  for (std::size_t pos = 1; pos <= list.size() && pos <= kPaletteEntries; ++pos) {
    std::size_t b = std::uint8_t(list[pos - 1]);
    palette[pos] = b >= first && b < N ? machine[b] : kFallbackColour;
  }
}

// The list is `triples` colour triples (red, green, blue).
inline void ColoursFromTriples(const std::string& list, std::size_t triples, TPalette& palette) {
  for (std::size_t pos = 1; pos <= triples && pos <= kPaletteEntries; ++pos) {
    const auto* rgb = reinterpret_cast<const std::uint8_t*>(list.data()) + 3 * (pos - 1);
    palette[pos] = ColourFromBytes(rgb);
  }
}

// The translator's thread list holds the colour triples themselves.
inline void ColoursOfTriples(const TFormatColourCall& call) {
  ColoursFromTriples(call.ThreadList, call.ThreadList.size() / 3, call.Slots.Palette);
}

// Per entry: record b of `records` (4 bytes each) when first <= b < first + count.
inline void ColoursFromRecords(const std::string& list, const std::uint8_t* records, std::size_t first,
                               std::size_t count, TPalette& palette) {
  for (std::size_t pos = 1; pos <= list.size() && pos <= kPaletteEntries; ++pos) {
    std::size_t b = std::uint8_t(list[pos - 1]);
    palette[pos] = b >= first && b < first + count ? ColourFromBytes(records + 4 * (b - first)) : kFallbackColour;
  }
}

// Records that palette entry `pos` is number `b` of `chart`, when the chart
// names that number (1 to `named`).
inline void SetThreadNumber(TThreadNumbers* threads, TThreadChart chart, std::size_t pos, std::size_t b,
                            std::size_t named) {
  if (!threads || pos > kPaletteEntries || b < 1 || b > named) return;
  threads->Chart = chart;
  threads->Number[pos] = std::uint8_t(b);
}

// Per thread of `list`: its number in `chart`.
inline void NumbersFromThreadList(const std::string& list, TThreadChart chart, std::size_t named,
                                  TThreadNumbers& threads) {
  for (std::size_t pos = 1; pos <= list.size() && pos <= kPaletteEntries; ++pos)
    SetThreadNumber(&threads, chart, pos, std::uint8_t(list[pos - 1]), named);
}

}  // namespace thumbrix
