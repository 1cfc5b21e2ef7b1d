// Thread colours: the default colour cycle, companion colour files beside a
// design and the rule of which source wins. A format family's own colour data
// is read by the family (formats/) and handed in as a TFormatColours routine.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/file_access.h"
#include "core/format_codes.h"
#include "core/preview_request.h"

namespace thumbrix {

// The colours a preview works with: slot 0 is the background, slots 1 to 254
// the palette entries.
struct TColourSlots {
  TPalette& Palette;
  TColour& Background;
};

// What a format family's colour reader is given: the design's bytes, the
// thread list its translator handed back, and the colours to fill. `Name`
// finds companion files beside the design, where `Companions` allows it.
struct TFormatColourCall {
  std::span<const std::uint8_t> Design;
  const std::filesystem::path& Name;
  bool Companions;
  const std::string& ThreadList;
  TColourSlots Slots;
  TThreadNumbers* Threads = nullptr;  // filled by readers whose colours come from a thread chart
};
using TFormatColours = void (*)(const TFormatColourCall& call);

// Fills req.Palette and req.Background for the design req.FileName of kind
// `kind`, whose bytes are `design`: from a companion colour file (when
// req.UseColourFiles is set and CompanionsAllowed), else from the format's own
// colour data through `formatColours` (nullptr: none).
void LoadDesignColours(PreviewRequest& req, TFormatKind kind, TFormatColours formatColours,
                       std::span<const std::uint8_t> design, const std::string& threadList);

// Fills entries 1 to 254 of `palette` with the 36-colour default cycle.
void FillDefaultPalette(TPalette& palette);

// Companion file of `design` with extension `ext` (".vdr"): a plain file, not
// a link, in the design's folder. A design whose own extension is upper-case
// may have upper-case companions; on file systems that tell the cases apart
// both spellings are tried.
std::optional<std::filesystem::path> FindCompanion(const std::filesystem::path& design, std::string_view ext);

// Reads a .col file (a title line, then "index,red,green,blue" lines) into
// palette entries 1 on; a link at `path` is not read.
void ReadColFile(const std::filesystem::path& path, TColourSlots slots);

// Stores `colour` in `slot`; slots above 254 (and below 0) are ignored.
void SetPaletteEntry(TColourSlots slots, int slot, TColour colour);

// Reads a companion colour file (.vdr, .rgb, .txt, .edr or .inf, by its
// extension). Returns true when colours were taken from it; false when
// `failed` is set or there is no plain file at `path` (a link counts as none).
// The thread texts an .inf file stores go to `threads`, where given.
bool ReadColourFile(const std::filesystem::path& path, bool failed, TColourSlots slots,
                    TThreadNumbers* threads = nullptr);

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

// A little-endian int32 of a colour record.
inline std::int32_t Int32At(const std::uint8_t* p) {
  return std::int32_t(std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 |
                      std::uint32_t(p[3]) << 24);
}

// A colour file or design read at given offsets. Bytes the file does not
// have read as zero.
class TColourSource {
 public:
  explicit TColourSource(std::span<const std::uint8_t> bytes) : Bytes_(bytes) {}

  std::uint64_t Size() const { return Bytes_.size(); }
  void Seek(std::uint64_t offset) { Position_ = offset; }

  // Reads `count` bytes at the current position into `out`, zero-filling what
  // the file lacks; returns how many bytes came from the file.
  std::size_t Read(std::uint8_t* out, std::size_t count) {
    std::memset(out, 0, count);
    std::size_t got = 0;
    if (Position_ < Bytes_.size()) {
      got = std::size_t(std::min<std::uint64_t>(count, Bytes_.size() - Position_));
      std::memcpy(out, Bytes_.data() + Position_, got);
    }
    Position_ += count;
    return got;
  }
  std::size_t ReadAt(std::uint64_t offset, std::uint8_t* out, std::size_t count) {
    Seek(offset);
    return Read(out, count);
  }
  std::uint8_t ByteAt(std::uint64_t offset) {
    std::uint8_t b = 0;
    ReadAt(offset, &b, 1);
    return b;
  }
  std::int32_t Int32(std::uint64_t offset) {
    std::uint8_t b[4];
    ReadAt(offset, b, 4);
    return Int32At(b);
  }
  // A file offset stored as int32; a negative one counts as 0.
  std::uint64_t OffsetAt(std::uint64_t offset) {
    std::int32_t v = Int32(offset);
    return v < 0 ? 0 : std::uint64_t(v);
  }

 private:
  std::span<const std::uint8_t> Bytes_;
  std::uint64_t Position_ = 0;
};

}  // namespace thumbrix
