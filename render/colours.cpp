// The colour stage: default cycle, companion colour files (.vdr, .rgb, .txt,
// .edr, .inf, .col) and the rule of which source wins; the colour data that each design
// format carries is read by its family (formats/).
#include "render/colours.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <limits>
#include <span>
#include <string>
#include <vector>

#include "core/byte_reader.h"
#include "core/file_access.h"
#include "core/file_names.h"

namespace thumbrix {
namespace fs = std::filesystem;

namespace {

constexpr int kPaletteEntries = 254;

// The 36 thread colours repeated over palette entries 1 to 254.
constexpr std::array<TColour, 36> kDefaultColourCycle{{
    MakeColour(0, 0, 255),    MakeColour(0, 128, 0),     MakeColour(255, 0, 0),     MakeColour(128, 0, 128),
    MakeColour(0, 0, 128),    MakeColour(255, 0, 255),   MakeColour(255, 255, 0),   MakeColour(0, 255, 0),
    MakeColour(128, 0, 0),    MakeColour(128, 128, 0),   MakeColour(0, 255, 255),   MakeColour(0, 0, 0),
    MakeColour(38, 153, 153), MakeColour(192, 0, 0),     MakeColour(0, 120, 0),     MakeColour(180, 0, 180),
    MakeColour(216, 176, 2),  MakeColour(1, 69, 190),    MakeColour(208, 104, 0),   MakeColour(0, 120, 238),
    MakeColour(192, 192, 0),  MakeColour(192, 128, 128), MakeColour(208, 10, 216),  MakeColour(248, 0, 128),
    MakeColour(128, 0, 248),  MakeColour(16, 192, 16),   MakeColour(128, 128, 128), MakeColour(176, 176, 176),
    MakeColour(255, 96, 0),   MakeColour(192, 0, 0),     MakeColour(144, 151, 144), MakeColour(255, 151, 255),
    MakeColour(96, 141, 255), MakeColour(96, 255, 144),  MakeColour(255, 200, 47),  MakeColour(255, 96, 95),
}};

constexpr std::size_t kRawColourBytes = 4 * kPaletteEntries;  // 1,016
constexpr std::size_t kVdrColoursWithBackground = 37;
// Colour lists are a few kilobytes; more text than this is not read, and a
// line longer than this cannot be a colour line.
constexpr std::uint64_t kMaxColourTextBytes = 1u << 20;
constexpr std::size_t kMaxColourLine = 4096;

// Kinds whose palette is not reset and that never look for companion files:
// outline, cross-stitch and vector pictures.
constexpr bool KeepsPalette(TFormatKind kind) {
  return kind == TFormatKind::Outline || kind == TFormatKind::CrossStitch || kind == TFormatKind::Vector;
}

// Copies raw colour values (red, green, blue, 0) into the palette from entry 1
// on; a partial value replaces only the bytes it has. The fourth byte is not a
// colour component and is not kept.
void StoreRawColours(const std::uint8_t* bytes, std::size_t count, TPalette& palette) {
  for (std::size_t i = 0; i < count && i < kRawColourBytes; ++i) {
    std::size_t component = i % 4;
    if (component == 3) continue;
    TColour& entry = palette[1 + i / 4];
    entry = (entry & ~(TColour(0xFF) << (8 * component))) | TColour(bytes[i]) << (8 * component);
  }
}

// The text up to the next comma, which is dropped with it; nothing when there
// is no comma.
std::optional<std::string_view> UpToComma(std::string_view& text) {
  auto comma = text.find(',');
  if (comma == std::string_view::npos) return std::nullopt;
  std::string_view field = text.substr(0, comma);
  text.remove_prefix(comma + 1);
  return field;
}

// Drops everything up to and including the first comma (nothing without one).
void DropThroughComma(std::string_view& text) {
  auto comma = text.find(',');
  if (comma != std::string_view::npos) text.remove_prefix(comma + 1);
}

std::optional<std::uint8_t> ReadComponent(std::string_view text) {
  auto v = ReadColourNumber(text);
  if (!v || *v < 0 || *v > 255) return std::nullopt;
  return std::uint8_t(*v);
}

// "red,green,blue": each a number 0 to 255.
std::optional<TColour> ReadRgbFields(std::string_view text) {
  auto red = UpToComma(text);
  auto green = red ? UpToComma(text) : std::nullopt;
  if (!red || !green) return std::nullopt;
  auto r = ReadComponent(*red), g = ReadComponent(*green), b = ReadComponent(text);
  if (!r || !g || !b) return std::nullopt;
  return MakeColour(*r, *g, *b);
}

// The numeric line form: the digit runs of the line, which must be exactly
// entry, red, green and blue.
bool ParseNumericLine(std::string_view line, TColourSlots slots) {
  std::array<std::int64_t, 4> numbers{};
  std::size_t count = 0;
  std::size_t i = 0;
  while (i < line.size()) {
    if (line[i] < '0' || line[i] > '9') {
      ++i;
      continue;
    }
    std::size_t start = i;
    while (i < line.size() && line[i] >= '0' && line[i] <= '9') ++i;
    if (count == numbers.size()) return false;
    auto v = ReadColourNumber(line.substr(start, i - start));
    if (!v) return false;
    numbers[count++] = *v;
  }
  if (count != 4) return false;
  auto [entry, r, g, b] = numbers;
  if (entry < 1 || entry > kPaletteEntries) return false;
  if (r > 255 || g > 255 || b > 255) return false;
  SetPaletteEntry(slots, int(entry), MakeColour(std::uint8_t(r), std::uint8_t(g), std::uint8_t(b)));
  return true;
}

// A Husqvarna .inf thread list: a big-endian entry count at offset 12, then
// entries of a big-endian length (its own two bytes included), a big-endian
// number, red, green, blue, two more bytes and the thread's description and
// chart as zero-terminated texts. Entries fill palette entries 1 on in file
// order. Real lists are a few hundred bytes.
constexpr std::uint64_t kMaxInfBytes = 64u << 10;
constexpr std::size_t kInfCountAt = 12, kInfEntriesAt = 16;
constexpr std::size_t kInfColourAt = 4;  // in an entry: after its length and number
constexpr std::size_t kInfMinEntry = kInfColourAt + 3;
constexpr std::size_t kInfTextsAt = kInfColourAt + 5;
constexpr std::size_t kMaxInfText = 64;  // longer texts are cut there

// The zero-terminated text at the start of `bytes` (the rest when there is no
// zero), cut at kMaxInfText; empty when it holds a control character. `bytes`
// moves past it.
std::string TakeInfText(std::span<const std::uint8_t>& bytes) {
  const auto zero = std::find(bytes.begin(), bytes.end(), std::uint8_t(0));
  const std::size_t length = std::size_t(zero - bytes.begin());
  std::string text(bytes.begin(), bytes.begin() + std::ptrdiff_t(std::min(length, kMaxInfText)));
  bytes = bytes.subspan(std::min(length + 1, bytes.size()));
  if (std::any_of(text.begin(), text.end(), [](char c) { return std::uint8_t(c) < 0x20 || c == 0x7F; })) return {};
  return text;
}

bool ReadInfColours(const fs::path& path, TColourSlots slots, TThreadNumbers* threads) {
  std::vector<std::uint8_t> bytes;
  std::uint64_t size = 0;
  if (!ReadPlainFile(path, kMaxInfBytes, bytes, &size) || size > kMaxInfBytes) return false;
  TByteReader in(bytes);
  in.Seek(kInfCountAt);
  std::uint32_t count = in.U32BE();
  in.Seek(kInfEntriesAt);
  int slot = 1;
  for (std::uint32_t i = 0; i < count && slot <= kPaletteEntries && !in.Overrun(); ++i) {
    std::size_t entry = in.Position();
    std::size_t length = in.U16BE();
    if (length < kInfMinEntry || !in.Has(length - 2)) break;
    const std::uint8_t* rgb = bytes.data() + entry + kInfColourAt;
    if (threads && length > kInfTextsAt) {
      std::span<const std::uint8_t> texts(bytes.data() + entry + kInfTextsAt, length - kInfTextsAt);
      TStoredThread thread;
      thread.Name = TakeInfText(texts);
      thread.Brand = TakeInfText(texts);
      if (!thread.Name.empty() || !thread.Brand.empty()) {
        threads->Stored.resize(std::size_t(kPaletteEntries) + 1);
        threads->Stored[std::size_t(slot)] = std::move(thread);
      }
    }
    SetPaletteEntry(slots, slot++, MakeColour(rgb[0], rgb[1], rgb[2]));
    in.Seek(entry + length);
  }
  return slot > 1;
}

}  // namespace

// Companion files are taken only as plain files of the design's own folder:
// a link there, to whatever file it may point, counts as no file, so that no
// file elsewhere turns into thread colours (shown, and published by a
// catalogue).
std::optional<fs::path> FindCompanion(const fs::path& design, std::string_view ext) {
  fs::path lower = design;
  lower.replace_extension(std::string(ext));
  if (PlainFileExistsQuiet(lower)) return lower;
  std::string own = Utf8Name(design.extension());
  if (std::any_of(own.begin(), own.end(), [](char c) { return c >= 'A' && c <= 'Z'; })) {
    std::string upper(ext);
    std::transform(upper.begin(), upper.end(), upper.begin(),
                   [](char c) { return char(c >= 'a' && c <= 'z' ? c - 32 : c); });
    fs::path other = design;
    other.replace_extension(upper);
    if (PlainFileExistsQuiet(other)) return other;
  }
  return std::nullopt;
}

namespace {

// How a colour text file is cut into lines.
enum class TTextForm {
  // .txt colour lists: a carriage return directly before a line feed belongs
  // to the line end (files written on Windows); any other byte outside 32 to
  // 126 becomes a space; every line after the first starts with its line feed.
  ColourList,
  // .col files: carriage returns are dropped, other bytes kept as they are.
  ColFile,
};

// Hands every line of a plain text file to `onLine`; false when there is no
// such file.
template <typename OnLine>
bool ReadTextLines(const fs::path& path, TTextForm form, OnLine&& onLine) {
  std::vector<std::uint8_t> text;
  if (!ReadPlainFile(path, kMaxColourTextBytes, text)) return false;
  std::string line;
  bool overlong = false;
  bool pendingReturn = false;
  auto append = [&](char c) {
    if (line.size() < kMaxColourLine)
      line.push_back(c);
    else
      overlong = true;
  };
  auto plain = [&](unsigned char c) {
    if (form == TTextForm::ColFile)
      append(char(c));
    else
      append(c >= 32 && c <= 126 ? char(c) : ' ');
  };
  for (unsigned char c : text) {
    if (pendingReturn) {
      pendingReturn = false;
      if (c != '\n') plain('\r');
    }
    if (c == '\r') {
      if (form == TTextForm::ColourList) pendingReturn = true;
    } else if (c == '\n') {
      if (!overlong) onLine(std::string_view(line));
      line.clear();
      overlong = false;
      if (form == TTextForm::ColourList) line.push_back('\n');
    } else {
      plain(c);
    }
  }
  if (pendingReturn) plain('\r');
  if (!line.empty() && !overlong) onLine(std::string_view(line));
  return true;
}

}  // namespace

void FillDefaultPalette(TPalette& palette) {
  for (std::size_t i = 1; i <= kPaletteEntries; ++i) palette[i] = kDefaultColourCycle[(i - 1) % 36];
}

void SetPaletteEntry(TColourSlots slots, int slot, TColour colour) {
  if (slot == 0)
    slots.Background = colour;
  else if (slot >= 1 && slot <= kPaletteEntries)
    slots.Palette[std::size_t(slot)] = colour;
}

std::optional<std::int64_t> ReadColourNumber(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size() && text[i] == ' ') ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  int base = 10;
  if (i < text.size() && (text[i] == '$' || text[i] == 'x' || text[i] == 'X')) {
    base = 16;
    ++i;
  }
  if (i == text.size()) return std::nullopt;
  std::int64_t value = 0;
  for (; i < text.size(); ++i) {
    char c = text[i];
    int digit;
    if (c >= '0' && c <= '9')
      digit = c - '0';
    else if (base == 16 && c >= 'a' && c <= 'f')
      digit = c - 'a' + 10;
    else if (base == 16 && c >= 'A' && c <= 'F')
      digit = c - 'A' + 10;
    else
      return std::nullopt;
    value = value * base + digit;
    if (value > std::int64_t(std::numeric_limits<std::uint32_t>::max())) return std::nullopt;
  }
  return negative ? -value : value;
}

bool ParseColLine(std::string_view line, int& counter, TColourSlots slots) {
  DropThroughComma(line);
  auto colour = ReadRgbFields(line);
  if (!colour) return false;
  SetPaletteEntry(slots, counter, *colour);
  if (counter < kPaletteEntries) ++counter;
  return true;
}

bool ParsePaletteLine(std::string_view line, TColourSlots slots) {
  if (line.find("Background") != std::string_view::npos) {
    DropThroughComma(line);
    DropThroughComma(line);
    auto colour = ReadRgbFields(line);
    if (!colour) return false;
    slots.Background = *colour;
    return true;
  }
  if (line.find("Needle ") != std::string_view::npos) {
    // Lines after the first still begin with their line feed, so "Needle"
    // and the space before the number remain: the number reader skips it.
    line.remove_prefix(std::min<std::size_t>(7, line.size()));
    std::string_view rest = line;
    auto number = UpToComma(rest);
    auto entry = number ? ReadColourNumber(*number) : std::nullopt;
    if (!entry || *entry < 1 || *entry > kPaletteEntries) return false;
    DropThroughComma(line);
    DropThroughComma(line);
    auto colour = ReadRgbFields(line);
    if (!colour) return false;
    SetPaletteEntry(slots, int(*entry), *colour);
    return true;
  }
  return ParseNumericLine(line, slots);
}

bool ReadColourFile(const fs::path& path, bool failed, TColourSlots slots, TThreadNumbers* threads) {
  if (failed) return false;
  std::string ext = LowerExtension(path);
  if (ext == ".inf") return ReadInfColours(path, slots, threads);
  if (ext == ".txt") {
    bool any = false;
    ReadTextLines(path, TTextForm::ColourList, [&](std::string_view line) { any |= ParsePaletteLine(line, slots); });
    return any;
  }
  // The raw colour values, and for a .vdr file the background after them.
  std::vector<std::uint8_t> raw;
  if (!ReadPlainFile(path, kRawColourBytes + 4, raw)) return false;
  const std::size_t got = std::min(raw.size(), kRawColourBytes);
  StoreRawColours(raw.data(), got, slots.Palette);
  if (ext == ".rgb" || ext == ".edr") return true;  // an .edr file holds the same entries
  if (got / 4 == kVdrColoursWithBackground) {
    slots.Background = slots.Palette[kVdrColoursWithBackground];
  } else {
    for (std::size_t i = got; i < raw.size() && i < kRawColourBytes + 3; ++i) {
      const std::size_t component = i - kRawColourBytes;
      slots.Background = (slots.Background & ~(TColour(0xFF) << (8 * component))) | TColour(raw[i]) << (8 * component);
    }
  }
  return true;
}

void ReadColFile(const fs::path& path, TColourSlots slots) {
  int counter = 1;
  bool first = true;
  ReadTextLines(path, TTextForm::ColFile, [&](std::string_view line) {
    if (first) {
      first = false;
      return;
    }
    ParseColLine(line, counter, slots);
  });
}

void LoadDesignColours(PreviewRequest& req, TFormatKind kind, TFormatColours formatColours,
                       std::span<const std::uint8_t> design, const std::string& threadList) {
  if (req.Failed) return;
  if (kind != TFormatKind::Raster && req.PaletteSource != req.FileName) {
    req.Background = req.DefaultBackground;
    req.Threads = {};
    bool keepPalette = KeepsPalette(kind);
    if (!keepPalette) std::copy(req.DefaultPalette.begin() + 1, req.DefaultPalette.end(), req.Palette.begin() + 1);
    bool fromFile = false;
    if (req.UseColourFiles && CompanionsAllowed(req) && !keepPalette) {
      // The first companion found is the one read; a .vdr or .rgb file
      // counts even when it holds no colour.
      for (std::string_view ext : {".vdr", ".rgb", ".txt", ".edr", ".inf"}) {
        if (auto companion = FindCompanion(req.FileName, ext)) {
          fromFile = ReadColourFile(*companion, req.Failed, TColourSlots{req.Palette, req.Background}, &req.Threads);
          break;
        }
      }
    }
    if (!fromFile && formatColours)
      formatColours(TFormatColourCall{design, req.FileName, CompanionsAllowed(req), threadList,
                                      TColourSlots{req.Palette, req.Background}, &req.Threads});
  }
  req.PaletteSource = req.FileName;
}

}  // namespace thumbrix
