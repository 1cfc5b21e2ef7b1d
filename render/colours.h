// Thread colours: the default colour cycle, machine palettes, the format's own
// colour data and companion colour files beside a design.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/preview_request.h"
#include "core/work_buffer.h"

namespace thumbrix {

// Fills req.Palette and req.Background for the design req.FileName of format
// `formatCode`, from a companion colour file (when req.UseColourFiles is set)
// or from the translator's thread list and the format's own colour data.
void LoadDesignColours(PreviewRequest& req, std::uint8_t formatCode, const std::string& threadList,
                       TWorkBuffer& buffer);

// Fills entries 1 to 254 of `palette` with the 36-colour default cycle.
void FillDefaultPalette(TPalette& palette);

// The colours a preview works with: slot 0 is the background, slots 1 to 254
// the palette entries.
struct TColourSlots {
  TPalette& Palette;
  TColour& Background;
};

// Stores `colour` in `slot`; slots above 254 (and below 0) are ignored.
void SetPaletteEntry(TColourSlots slots, int slot, TColour colour);

// Reads a companion colour file (.vdr, .rgb or .txt, by its extension). Returns
// true when colours were taken from it; false when `failed` is set or the file
// does not exist.
bool ReadColourFile(const std::filesystem::path& path, bool failed, TColourSlots slots);

// One line of a .txt colour list (Background, Needle or numeric form). Returns
// true when the line set a colour.
bool ParsePaletteLine(std::string_view line, TColourSlots slots);

// One line of a .col file: "index,red,green,blue" stored at `counter`, which
// then moves on (and stays at 254 once it gets there). Returns true when the
// line set a colour.
bool ParseColLine(std::string_view line, int& counter, TColourSlots slots);

// A whole number as the colour files write it: optional leading spaces, an
// optional sign, then decimal digits, or hexadecimal ones after "$", "x" or
// "X", and nothing else. Nothing when the text is not such a number.
std::optional<std::int64_t> ReadColourNumber(std::string_view text);

// Unscrambles the colour block of a .vip design in place (at most 400 bytes).
void UnscrambleVipColours(std::span<std::uint8_t> block);

}  // namespace thumbrix
