#include "render/outline_file.h"

#include <charconv>
#include <string>
#include <system_error>
#include <string_view>

#include "core/byte_reader.h"

namespace thumbrix {

namespace {

constexpr std::string_view kOutlineTag = "Vorlen Outline Format v";
constexpr std::string_view kCompactTag = "Vorlen Compact Format v";
constexpr std::uint64_t kPaletteOffset = 33;
constexpr std::size_t kPaletteEntries = 49;
constexpr std::uint64_t kPixelsOffset = 531;
constexpr double kLowestVersion = 2.0;

// The length-prefixed header text at the start of the file.
std::string ReadHeaderText(TByteReader& file) {
  std::uint8_t length = 0;
  if (file.Read(&length, 1) != 1 || length == 0) return {};
  std::string text(length, '\0');
  text.resize(file.Read(reinterpret_cast<std::uint8_t*>(text.data()), length));
  return text;
}

// True when the header names the format and a version of at least 2.0.
bool AcceptOutlineHeader(std::string text) {
  auto at = text.find(kOutlineTag);
  if (at == std::string::npos) at = text.find(kCompactTag);
  if (at == std::string::npos) return false;
  text.erase(at, kOutlineTag.size());
  auto space = text.find(' ');
  if (space == std::string::npos || space == 0) return false;
  std::string version = text.substr(0, space);
  // from_chars reads "2.0" whatever the process locale (strtod would want
  // "2,0" in a comma-decimal locale, which hosts such as Explorer may set).
  double value = 0;
  const auto [end, error] = std::from_chars(version.data(), version.data() + version.size(), value);
  if (error != std::errc() || end != version.data() + version.size()) return false;
  return value >= kLowestVersion;
}

}  // namespace

TOutlineSize ReadOutlineSize(std::span<const std::uint8_t> bytes) {
  TOutlineSize size;
  TByteReader file(bytes);
  if (ReadHeaderText(file).find(kCompactTag) != std::string::npos) size = {32, 32};
  return size;
}

void DrawOutlineFile(std::span<const std::uint8_t> bytes, TWorkBuffer& buffer, TRaster& raster, bool& failed,
                     PreviewRequest& stats) {
  stats.StitchCount = -1;
  stats.ColourCount = stats.ThreadChanges = 0;
  stats.ColoursUsed = 0;
  stats.MinX = stats.MaxX = stats.MinY = stats.MaxY = 0;
  if (failed) return;
  TByteReader file(bytes);
  if (!AcceptOutlineHeader(ReadHeaderText(file))) {
    failed = true;
    return;
  }
  // Red, green and blue components of the 49 entries, one after the other.
  std::uint8_t* palette = buffer.Chunk();
  std::fill_n(palette, 3 * kPaletteEntries, std::uint8_t(0));
  file.Seek(kPaletteOffset);
  file.Read(palette, 3 * kPaletteEntries);

  const int w = raster.Width, h = raster.Height;
  std::uint8_t* pixels = buffer.Output();
  const std::size_t total = std::size_t(w) * std::size_t(h);
  file.Seek(kPixelsOffset);
  for (std::size_t k = 0; k < total;) {
    std::size_t got = file.Read(pixels, std::min(kChunkSize, total - k));
    if (got == 0) break;
    for (std::size_t i = 0; i < got; ++i, ++k) {
      // Column by column from the left, each column from the top down. Indices
      // beyond the palette are drawn black.
      std::size_t index = pixels[i];
      int column = int(k / std::size_t(h)), rowFromTop = int(k % std::size_t(h));
      std::uint8_t* p = raster.Row(h - 1 - rowFromTop) + 3 * std::size_t(column);
      bool known = index < kPaletteEntries;
      p[0] = known ? palette[2 * kPaletteEntries + index] : 0;
      p[1] = known ? palette[kPaletteEntries + index] : 0;
      p[2] = known ? palette[index] : 0;
    }
  }
}

}  // namespace thumbrix
