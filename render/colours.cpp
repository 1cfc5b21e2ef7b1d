// The colour stage: default cycle, companion colour files (.vdr, .rgb, .txt,
// .col) and the colour data that each design format carries.
#include "render/colours.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <limits>

#include "core/file_access.h"
#include "preview/format_registry.h"
#include "render/machine_palettes.h"

namespace thumbrix {
namespace fs = std::filesystem;

namespace {

constexpr int kPaletteEntries = 254;
constexpr std::size_t kRawColourBytes = 4 * kPaletteEntries;  // 1,016
constexpr std::size_t kVdrColoursWithBackground = 37;
constexpr std::size_t kTextChunk = 400;
// Colour lists are a few kilobytes; more text than this is not read, and a
// line longer than this cannot be a colour line.
constexpr std::uint64_t kMaxColourTextBytes = 1u << 20;
constexpr std::size_t kMaxColourLine = 4096;
constexpr std::size_t kVipKeyBytes = 400;

// Formats whose palette is not reset and that never look for companion files:
// outline, cross-stitch and vector pictures.
constexpr bool KeepsPalette(std::uint8_t code) {
  return code == fmt::Vof || code == fmt::Vxf || code == fmt::Wmf || code == fmt::Emf || code == fmt::Cmx;
}

constexpr bool IsRasterPicture(std::uint8_t code) { return code >= fmt::Jpg && code <= fmt::Psd; }

constexpr TColour ColourFromBytes(const std::uint8_t* rgb) { return MakeColour(rgb[0], rgb[1], rgb[2]); }

std::int32_t Int32At(const std::uint8_t* p) {
  return std::int32_t(std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 |
                      std::uint32_t(p[3]) << 24);
}

// A colour file or design opened for reading at given offsets. Bytes the file
// does not have read as zero.
class TColourSource {
 public:
  explicit TColourSource(const fs::path& path) : File_(path, FileMode::ReadOnly), Size_(File_.Size()) {}

  std::uint64_t Size() const { return Size_; }
  void Seek(std::uint64_t offset) { Position_ = offset; }

  // Reads `count` bytes at the current position into `out`, zero-filling what
  // the file lacks; returns how many bytes came from the file.
  std::size_t Read(std::uint8_t* out, std::size_t count) {
    std::memset(out, 0, count);
    std::size_t got = 0;
    if (Position_ < Size_) {
      File_.Seek(Position_);
      got = ReadBlock(File_, out, std::size_t(std::min<std::uint64_t>(count, Size_ - Position_)));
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
  TBlockFile File_;
  std::uint64_t Size_;
  std::uint64_t Position_ = 0;
};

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

// Companion file of `design` with extension `ext` (".vdr"). A design whose own
// extension is upper-case may have upper-case companions; on file systems that
// tell the cases apart both spellings are tried.
std::optional<fs::path> FindCompanion(const fs::path& design, std::string_view ext) {
  fs::path lower = design;
  lower.replace_extension(std::string(ext));
  if (FileExistsQuiet(lower)) return lower;
  std::string own = Utf8Name(design.extension());
  if (std::any_of(own.begin(), own.end(), [](char c) { return c >= 'A' && c <= 'Z'; })) {
    std::string upper(ext);
    std::transform(upper.begin(), upper.end(), upper.begin(),
                   [](char c) { return char(c >= 'a' && c <= 'z' ? c - 32 : c); });
    fs::path other = design;
    other.replace_extension(upper);
    if (FileExistsQuiet(other)) return other;
  }
  return std::nullopt;
}

// How a colour text file is cut into lines.
enum class TTextForm {
  // .txt colour lists: a carriage return directly before a line feed belongs
  // to the line end (files written on Windows); any other byte outside 32 to
  // 126 becomes a space; every line after the first starts with its line feed.
  ColourList,
  // .col files: carriage returns are dropped, other bytes kept as they are.
  ColFile,
};

// Hands every line of a text file to `onLine`, reading it chunk by chunk.
template <typename OnLine>
void ReadTextLines(const fs::path& path, TTextForm form, OnLine&& onLine) {
  TColourSource source(path);
  std::uint64_t size = std::min(source.Size(), kMaxColourTextBytes);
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
  std::array<std::uint8_t, kTextChunk> chunk;
  for (std::uint64_t at = 0; at < size; at += kTextChunk) {
    std::size_t got = source.ReadAt(at, chunk.data(), std::size_t(std::min<std::uint64_t>(kTextChunk, size - at)));
    for (std::size_t i = 0; i < got; ++i) {
      unsigned char c = chunk[i];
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
    if (got == 0) break;
  }
  if (pendingReturn) plain('\r');
  if (!line.empty() && !overlong) onLine(std::string_view(line));
}

// --- Colours of the design formats -----------------------------------------

template <std::size_t N>
void ColoursFromMachinePalette(const std::string& list, const std::array<TColour, N>& machine, std::size_t first,
                               TPalette& palette) {
  for (std::size_t pos = 1; pos <= list.size() && pos <= kPaletteEntries; ++pos) {
    std::size_t b = std::uint8_t(list[pos - 1]);
    palette[pos] = b >= first && b < N ? machine[b] : kFallbackColour;
  }
}

void ColoursFromTriples(const std::string& list, std::size_t triples, TPalette& palette) {
  for (std::size_t pos = 1; pos <= triples && pos <= kPaletteEntries; ++pos) {
    const auto* rgb = reinterpret_cast<const std::uint8_t*>(list.data()) + 3 * (pos - 1);
    palette[pos] = ColourFromBytes(rgb);
  }
}

// .csd: the list is 14 colour numbers followed by 16 colour triples.
void ColoursOfCsd(const std::string& list, TPalette& palette) {
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(list.data());
  for (std::size_t pos = 1; pos <= 14 && pos <= list.size(); ++pos) {
    std::size_t b = bytes[pos - 1];
    if (b <= 15 && list.size() >= 17 + 3 * b) palette[pos] = ColourFromBytes(bytes + 14 + 3 * b);
  }
}

// Per entry: record b of `records` (4 bytes each) when first <= b < first + count.
void ColoursFromRecords(const std::string& list, const std::uint8_t* records, std::size_t first, std::size_t count,
                        TPalette& palette) {
  for (std::size_t pos = 1; pos <= list.size() && pos <= kPaletteEntries; ++pos) {
    std::size_t b = std::uint8_t(list[pos - 1]);
    palette[pos] = b >= first && b < first + count ? ColourFromBytes(records + 4 * (b - first)) : kFallbackColour;
  }
}

void ColoursOfPcs(TColourSource& file, const std::string& list, TPalette& palette) {
  std::array<std::uint8_t, 64> records;
  file.ReadAt(4, records.data(), records.size());
  ColoursFromRecords(list, records.data(), 0, 16, palette);
}

void ColoursOfPc2(TColourSource& file, const std::string& list, TPalette& palette) {
  if (file.Size() < 8) return;
  file.Seek(file.OffsetAt(file.Size() - 8));
  std::uint8_t count[2];
  file.Read(count, 2);
  std::size_t n = count[0] | std::size_t(count[1]) << 8;
  if (n < 1 || n > kPaletteEntries) return;
  std::array<std::uint8_t, kRawColourBytes> records;
  file.Read(records.data(), 4 * n);
  ColoursFromRecords(list, records.data(), 0, n, palette);
}

void ColoursOfEx2(TColourSource& file, std::string list, TPalette& palette) {
  std::int32_t at = file.Int32(17);
  if (at >= 0) file.Seek(std::uint64_t(at));
  std::array<std::uint8_t, kRawColourBytes> records;
  file.Read(records.data(), records.size());
  std::uint8_t n = 0;
  file.Read(&n, 1);
  if (n > 0) {
    std::array<std::uint8_t, 255> threads;
    std::size_t got = file.Read(threads.data(), n);
    list.assign(reinterpret_cast<const char*>(threads.data()), got);
  }
  ColoursFromRecords(list, records.data(), 1, kPaletteEntries, palette);
}

void ColoursOfMax(TColourSource& file, TPalette& palette) {
  if (file.ByteAt(12) != 1) return;
  std::uint8_t rgb[3];
  file.ReadAt(16, rgb, 3);
  palette[1] = ColourFromBytes(rgb);
}

void ColoursOfSew(TColourSource& file, TPalette& palette) {
  std::size_t n = std::min<std::size_t>(file.ByteAt(0), 200);
  std::array<std::uint8_t, 400> records;
  file.ReadAt(2, records.data(), 2 * n);
  for (std::size_t pos = 1; pos <= n; ++pos) {
    std::size_t b = records[2 * (pos - 1)];
    palette[pos] = b >= 1 && b <= 78 ? kJanomePalette[b] : kFallbackColour;
  }
}

void ColoursOfJef(TColourSource& file, TPalette& palette) {
  std::int32_t count = file.Int32(24);
  std::size_t n = count < 0 ? 0 : std::min<std::size_t>(std::size_t(count), kPaletteEntries);
  std::array<std::uint8_t, kRawColourBytes> values;
  file.ReadAt(116, values.data(), 4 * n);
  for (std::size_t pos = 1; pos <= n; ++pos) {
    std::int32_t v = Int32At(values.data() + 4 * (pos - 1));
    std::size_t b = v < 0 ? 0 : std::uint8_t(v);
    palette[pos] = b >= 1 && b <= 78 ? kJanomePalette[b] : kFallbackColour;
  }
}

// 6-bit colour steps (0..63) widened to 8 bits; larger bytes are kept.
constexpr std::uint8_t WidenSixBit(std::uint8_t v) {
  return v < 64 ? std::uint8_t((v * 255 + 31) / 63) : v;  // 255/63 never gives an exact half
}

void ColoursOfStx(TColourSource& file, TPalette& palette, TColour& background) {
  std::uint8_t d = file.ByteAt(36);
  std::size_t n = d > 199 ? 200 : std::size_t(d) + 1;
  std::array<std::uint8_t, 48> table;  // 16 colours, this call's own copy
  file.ReadAt(file.OffsetAt(12), table.data(), table.size());
  for (auto& v : table) v = WidenSixBit(v);
  std::array<std::uint8_t, 400> records;
  file.ReadAt(file.OffsetAt(16), records.data(), 2 * n);
  background = ColourFromBytes(table.data());
  for (std::size_t pos = 1; pos <= n; ++pos) {
    std::size_t b = records[2 * (pos - 1) + 1];
    palette[pos] = b <= 15 ? ColourFromBytes(table.data() + 3 * b) : kFallbackColour;
  }
}

void ColoursOfXxx(TColourSource& file, const std::string& list, TPalette& palette) {
  std::uint64_t p = file.OffsetAt(252);
  std::uint8_t w[2];
  if (file.ReadAt(p, w, 2) > 0 && (w[0] | w[1] << 8) != 0x7F7F) p += 256;
  std::array<std::uint8_t, 80> records;
  file.ReadAt(p + 7, records.data(), records.size());
  ColoursFromRecords(list, records.data(), 1, 20, palette);
}

void ColoursOfVip(TColourSource& file, TPalette& palette) {
  std::size_t n = file.ByteAt(8);
  if (4 * n > kVipKeyBytes) n = kVipKeyBytes / 4;
  std::array<std::uint8_t, kVipKeyBytes> block;
  file.ReadAt(46, block.data(), 4 * n);
  UnscrambleVipColours(std::span(block.data(), 4 * n));
  for (std::size_t pos = 1; pos <= n; ++pos) palette[pos] = ColourFromBytes(block.data() + 4 * (pos - 1));
}

void ColoursOfEmd(const fs::path& design, TColourSlots slots) {
  auto col = FindCompanion(design, ".col");
  if (!col) return;
  int counter = 1;
  bool first = true;
  ReadTextLines(*col, TTextForm::ColFile, [&](std::string_view line) {
    if (first) {
      first = false;
      return;
    }
    ParseColLine(line, counter, slots);
  });
}

void ColoursOfFormat(PreviewRequest& req, std::uint8_t code, const std::string& list) {
  TPalette& palette = req.Palette;
  switch (code) {
    case fmt::Pes: case fmt::Pec: case fmt::Phc: case fmt::Phb: case fmt::Pe2:
      ColoursFromMachinePalette(list, kBrotherPalette, 0, palette);
      return;
    case fmt::Pcm:
      ColoursFromMachinePalette(list, kPcmPalette, 0, palette);
      return;
    case fmt::Hus: case fmt::Shv: case fmt::Sh2:
      ColoursFromMachinePalette(list, kVikingPalette, 0, palette);
      return;
    case fmt::Csd:
      ColoursOfCsd(list, palette);
      return;
    case fmt::Art: case fmt::Emb: case fmt::Vp3:
      ColoursFromTriples(list, list.size() / 3, palette);
      return;
    case fmt::Emd:
      ColoursOfEmd(req.FileName, TColourSlots{req.Palette, req.Background});
      return;
    case fmt::Pcs: case fmt::Pc2: case fmt::Vi2: case fmt::Ex2: case fmt::Max: case fmt::Mm9: case fmt::Sew:
    case fmt::Jef: case fmt::Je2: case fmt::Stx: case fmt::Xxx: case fmt::Vip:
      break;
    default:
      return;
  }
  // The rows that read the design file again.
  if (!FileExistsQuiet(req.FileName)) return;
  TColourSource file(req.FileName);
  switch (code) {
    case fmt::Pcs: ColoursOfPcs(file, list, palette); break;
    case fmt::Pc2: case fmt::Vi2: ColoursOfPc2(file, list, palette); break;
    case fmt::Ex2: ColoursOfEx2(file, list, palette); break;
    case fmt::Max: case fmt::Mm9: ColoursOfMax(file, palette); break;
    case fmt::Sew: ColoursOfSew(file, palette); break;
    case fmt::Jef: case fmt::Je2: ColoursOfJef(file, palette); break;
    case fmt::Stx: ColoursOfStx(file, palette, req.Background); break;
    case fmt::Xxx: ColoursOfXxx(file, list, palette); break;
    case fmt::Vip: ColoursOfVip(file, palette); break;
    default: break;
  }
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

bool ReadColourFile(const fs::path& path, bool failed, TColourSlots slots) {
  if (failed || !FileExistsQuiet(path)) return false;
  std::string ext = LowerExtension(path);
  if (ext == ".txt") {
    bool any = false;
    ReadTextLines(path, TTextForm::ColourList, [&](std::string_view line) { any |= ParsePaletteLine(line, slots); });
    return any;
  }
  TColourSource file(path);
  std::array<std::uint8_t, kRawColourBytes> raw;
  std::size_t got = file.Read(raw.data(), raw.size());
  StoreRawColours(raw.data(), got, slots.Palette);
  if (ext == ".rgb") return true;
  if (got / 4 == kVdrColoursWithBackground) {
    slots.Background = slots.Palette[kVdrColoursWithBackground];
  } else {
    std::uint8_t value[4];
    std::size_t more = file.Read(value, 4);
    for (std::size_t i = 0; i < more && i < 3; ++i)
      slots.Background = (slots.Background & ~(TColour(0xFF) << (8 * i))) | TColour(value[i]) << (8 * i);
  }
  return true;
}

// Each byte is scrambled with its key byte and the scrambled byte before it.
void UnscrambleVipColours(std::span<std::uint8_t> block) {
  std::uint8_t previous = 0;
  for (std::size_t i = 0; i < block.size() && i < kVipKeyBytes; ++i) {
    std::uint8_t c = block[i];
    block[i] = std::uint8_t(c ^ previous ^ kVipColourKey[i]);
    previous = c;
  }
}

void LoadDesignColours(PreviewRequest& req, std::uint8_t formatCode, const std::string& threadList, TWorkBuffer&) {
  if (req.Failed) return;
  if (!IsRasterPicture(formatCode) && req.PaletteSource != req.FileName) {
    req.Background = req.DefaultBackground;
    bool keepPalette = KeepsPalette(formatCode);
    if (!keepPalette) std::copy(req.DefaultPalette.begin() + 1, req.DefaultPalette.end(), req.Palette.begin() + 1);
    bool fromFile = false;
    if (req.UseColourFiles && !keepPalette) {
      TColourSlots slots{req.Palette, req.Background};
      if (auto vdr = FindCompanion(req.FileName, ".vdr")) {
        ReadColourFile(*vdr, req.Failed, slots);
        fromFile = true;
      } else if (auto rgb = FindCompanion(req.FileName, ".rgb")) {
        ReadColourFile(*rgb, req.Failed, slots);
        fromFile = true;
      } else if (auto txt = FindCompanion(req.FileName, ".txt")) {
        fromFile = ReadColourFile(*txt, req.Failed, slots);
      }
    }
    if (!fromFile) ColoursOfFormat(req, formatCode, threadList);
  }
  req.PaletteSource = req.FileName;
}

}  // namespace thumbrix
