// Tajima .tbf: a 1,536-byte header, then 3-byte records of signed 8-bit x and
// y steps (y upwards) and a function byte. The header names the needle of each
// colour block ("DO:", one byte per block) and the colour of each needle
// ("DA:", entries of 'E', red, green, blue and a space).
#include <algorithm>
#include <array>
#include <cstdint>

#include "core/byte_reader.h"
#include "core/stitch_file.h"
#include "formats/colour_data.h"
#include "formats/families.h"
#include "formats/three_byte_records.h"

namespace thumbrix {
namespace {

constexpr std::uint64_t kTbfRecordsStart = 0x600;
constexpr std::uint64_t kTbfBlockNeedles = 0x10A;  // one byte per colour block; 0: none named
constexpr std::size_t kTbfBlockNeedleCount = 256;
constexpr std::uint64_t kTbfNeedleColours = 0x20E;
constexpr std::size_t kTbfColourEntrySize = 5;
constexpr std::uint8_t kTbfColourEntryMark = 0x45;  // 'E'
// The colour entries end where the records start.
constexpr std::size_t kTbfMaxNeedleColours = (kTbfRecordsStart - kTbfNeedleColours) / kTbfColourEntrySize;

constexpr std::uint8_t kTbfStitch = 0x80;
constexpr std::uint8_t kTbfNeedleChange = 0x81;
constexpr std::uint8_t kTbfTrim = 0x86;
constexpr std::uint8_t kTbfEnd = 0x8F;
constexpr std::uint8_t kTbfJump = 0x90;  // a jump that does not move is a trim
constexpr std::uint8_t kTbfStop = 0x40;

constexpr std::size_t kMaxThreadList = kPaletteEntries;

enum class TTbfFunction { Stitch, NeedleChange, Trim, Jump, Stop, End, Unknown };

constexpr TTbfFunction TbfFunction(std::uint8_t function) {
  switch (function) {
    case kTbfStitch: return TTbfFunction::Stitch;
    case kTbfNeedleChange: return TTbfFunction::NeedleChange;
    case kTbfTrim: return TTbfFunction::Trim;
    case kTbfEnd: return TTbfFunction::End;
    case kTbfJump: return TTbfFunction::Jump;
    case kTbfStop: return TTbfFunction::Stop;
    default: return TTbfFunction::Unknown;
  }
}

// The needle of each colour block, as the header names them.
std::array<std::uint8_t, kTbfBlockNeedleCount> ReadBlockNeedles(TByteReader& source) {
  std::array<std::uint8_t, kTbfBlockNeedleCount> needles{};
  if (source.Size() > kTbfBlockNeedles) {
    source.Seek(kTbfBlockNeedles);
    source.Read(needles.data(), needles.size());
  }
  return needles;
}

}  // namespace

void TranslateTbf(TTranslateCall& call) {
  if (call.Failed) return;
  TByteReader source(call.Source);
  const auto needles = ReadBlockNeedles(source);
  // One thread per colour block: the needle the header names for it. A needle
  // change before the first stitch only names the first block's needle.
  call.ThreadList.assign(1, char(needles[0]));
  bool stitched = false;
  TStitchWriter out(call);
  auto nextBlock = [&] {
    std::size_t block = call.ThreadList.size();
    if (block < kMaxThreadList) call.ThreadList.push_back(char(block < needles.size() ? needles[block] : 0));
    out.ColourChange();
  };
  ReadThreeByteRecords(call, source, kTbfRecordsStart, [&](std::uint8_t x, std::uint8_t y, std::uint8_t function) {
    int dx = std::int8_t(x), dy = std::int8_t(y);
    bool moves = dx != 0 || dy != 0;
    switch (TbfFunction(function)) {
      case TTbfFunction::End: return true;
      case TTbfFunction::Stitch:
        out.Stitch(dx, dy);
        stitched = true;
        break;
      case TTbfFunction::NeedleChange:
        if (stitched) nextBlock();
        if (moves) out.Jump(dx, dy);
        break;
      case TTbfFunction::Trim:
        out.Trim();
        if (moves) out.Jump(dx, dy);
        break;
      case TTbfFunction::Jump:
        if (moves)
          out.Jump(dx, dy);
        else
          out.Trim();
        break;
      case TTbfFunction::Stop:
      case TTbfFunction::Unknown:
        if (moves) out.Jump(dx, dy);
        break;
    }
    return false;
  });
  out.Finish();
}

// --- The format in the registry ----------------------------------------------

namespace {

// Per colour block: the colour of the needle the thread list names; a block
// with no needle named keeps the default colour.
void ColoursOfTbf(const TFormatColourCall& call) {
  TColourSource file(call.Design);
  std::array<std::uint8_t, kTbfMaxNeedleColours * kTbfColourEntrySize> entries;
  file.ReadAt(kTbfNeedleColours, entries.data(), entries.size());
  std::size_t count = 0;
  while (count < kTbfMaxNeedleColours && entries[count * kTbfColourEntrySize] == kTbfColourEntryMark) ++count;
  const std::string& list = call.ThreadList;
  for (std::size_t pos = 1; pos <= list.size() && pos <= kPaletteEntries; ++pos) {
    std::size_t needle = std::uint8_t(list[pos - 1]);
    if (needle == 0) continue;
    call.Slots.Palette[pos] =
        needle <= count ? ColourFromBytes(entries.data() + (needle - 1) * kTbfColourEntrySize + 1) : kFallbackColour;
  }
}

constexpr TFormatRow kRows[] = {
    DesignRow(".tbf", fmt::Tbf, 63, TranslateTbf, variant::None, ColoursOfTbf),
};

}  // namespace

std::span<const TFormatRow> TbfRows() { return kRows; }

}  // namespace thumbrix
