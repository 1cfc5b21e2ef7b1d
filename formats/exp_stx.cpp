// Melco EXP and Data-Stitch STX: a stream of byte pairs (dx, dy), signed, in
// 0.1 mm with y upwards. The pair 0x80 n is an escape whose command n changes
// the next movement into a colour change, a jump or a trim. A .exp file is the
// bare stream; a .stx file stores the stream's offset at byte 20.
#include <array>
#include <cstdint>

#include "core/byte_reader.h"
#include "core/stitch_file.h"
#include "formats/colour_data.h"
#include "formats/families.h"

namespace thumbrix {
namespace {

constexpr std::uint64_t kStxStreamOffsetAt = 20;  // int32, a negative value counts as 0
constexpr std::uint8_t kEscape = 0x80;
constexpr std::uint8_t kTrimCommand = 0x80;
constexpr int kTrimDx = 7;  // the movement that completes a trim escape

// Escape commands that name a colour code: index 0 is the plain colour change
// 0x88, index i the needle code 0x88 + i.
constexpr std::array<std::uint8_t, 8> kColourCommands = {1, 3, 5, 7, 9, 11, 13, 15};

// Commands waiting for the next movement, and the colour codes the design used.
struct TExpState {
  std::array<bool, 8> ColourPending{};
  std::array<bool, 8> ColourUsed{};
  bool JumpPending = false;
  bool TrimPending = false;
};

// Records an escape's command; unknown commands are ignored.
void TakeExpCommand(TExpState& state, std::uint8_t command) {
  for (std::size_t i = 0; i < kColourCommands.size(); ++i)
    if (command == kColourCommands[i]) state.ColourPending[i] = true;
  if (command == 2 || command == 4 || command == 6) state.JumpPending = true;
  if (command == kTrimCommand) state.TrimPending = true;
}

// The record of one movement pair under the pending commands, which it consumes.
TStitchRecord TakeExpMovement(TExpState& state, std::uint8_t a, std::uint8_t b) {
  int dx = std::int8_t(a), dy = std::int8_t(b);
  std::uint8_t code = kStitch;
  for (std::size_t i = 0; i < kColourCommands.size(); ++i) {
    if (!state.ColourPending[i]) continue;
    code |= std::uint8_t(kColourChange + i);
    state.ColourPending[i] = false;
    state.ColourUsed[i] = true;
  }
  if (state.JumpPending) {
    code |= kJump;
    state.JumpPending = false;
  }
  if (state.TrimPending) {
    state.TrimPending = false;
    if (dx == kTrimDx && dy == 0) {
      code |= kTrim;
      dx = 0;
    }
  }
  // Unlike the shared zero rule, only the sign of the value decides here:
  // a zero is negative, a positive value is not.
  std::uint8_t flags = std::uint8_t(code | (dx <= 0 ? kNegativeDx : 0) | (dy <= 0 ? kNegativeDy : 0));
  return TStitchRecord{flags, std::uint8_t(dy < 0 ? -dy : dy), std::uint8_t(dx < 0 ? -dx : dx)};
}

// True when the design used exactly one needle code and never the plain
// colour change: such a design means "next colour" by it.
bool UsedSingleNeedle(const TExpState& state) {
  int used = 0;
  for (bool u : state.ColourUsed) used += u ? 1 : 0;
  return used == 1 && !state.ColourUsed[0];
}

// Where the pair stream starts: byte 0 of a .exp file, the stored offset of a
// .stx file. Returns false for a .stx file too short to hold the offset.
bool FindStreamStart(TByteReader& source, std::uint8_t member, std::uint64_t& start) {
  start = 0;
  if (member != variant::Stx) return true;
  std::uint8_t field[4] = {};
  if (source.Size() < kStxStreamOffsetAt + sizeof field) return false;
  source.Seek(kStxStreamOffsetAt);
  if (source.Read(field, sizeof field) != sizeof field) return false;
  std::int32_t offset = std::int32_t(std::uint32_t(field[0]) | std::uint32_t(field[1]) << 8 |
                                     std::uint32_t(field[2]) << 16 | std::uint32_t(field[3]) << 24);
  start = offset < 0 ? 0 : std::uint64_t(offset);
  return true;
}

}  // namespace

void TranslateExpStx(TTranslateCall& call) {
  if (call.Failed) return;
  TExpState state;
  {
    TByteReader source(call.Source);
    std::uint64_t start = 0;
    bool hasStream = FindStreamStart(source, call.Variant, start) && start < source.Size();
    TStitchWriter out(call);
    if (hasStream) {
      source.Seek(start);
      std::uint8_t* chunk = call.Buffer.Chunk();
      while (!call.Failed) {
        std::size_t got = source.Read(chunk, kChunkSize);
        if (got == 0) break;
        // The chunk size is even, so pairs never straddle two chunks; a
        // trailing odd byte is ignored.
        for (std::size_t at = 0; at + 1 < got && !call.Failed; at += 2) {
          if (chunk[at] == kEscape)
            TakeExpCommand(state, chunk[at + 1]);
          else
            out.Record(TakeExpMovement(state, chunk[at], chunk[at + 1]));
        }
      }
    }
    out.Finish([&] {
      if (UsedSingleNeedle(state)) RewriteNeedlesAsColourChanges(*call.Target);
    });
  }
}

// --- The family in the registry ----------------------------------------------

namespace {

// 6-bit colour steps (0..63) widened to 8 bits; larger bytes are kept.
constexpr std::uint8_t WidenSixBit(std::uint8_t v) {
  return v < 64 ? std::uint8_t((v * 255 + 31) / 63) : v;  // 255/63 never gives an exact half
}

// .stx: a 16-colour table in 6-bit steps, whose first colour is the
// background, and the colour number of each thread.
void ColoursOfStx(const TFormatColourCall& call) {
  TColourSource file(call.Design);
  TPalette& palette = call.Slots.Palette;
  std::uint8_t d = file.ByteAt(36);
  std::size_t n = d > 199 ? 200 : std::size_t(d) + 1;
  std::array<std::uint8_t, 48> table;  // 16 colours, this call's own copy
  file.ReadAt(file.OffsetAt(12), table.data(), table.size());
  for (auto& v : table) v = WidenSixBit(v);
  std::array<std::uint8_t, 400> records;
  file.ReadAt(file.OffsetAt(16), records.data(), 2 * n);
  call.Slots.Background = ColourFromBytes(table.data());
  for (std::size_t pos = 1; pos <= n; ++pos) {
    std::size_t b = records[2 * (pos - 1) + 1];
    palette[pos] = b <= 15 ? ColourFromBytes(table.data() + 3 * b) : kFallbackColour;
  }
}

constexpr TFormatRow kRows[] = {
    DesignRow(".exp", fmt::Exp, 16, TranslateExpStx, variant::Exp),
    DesignRow(".stx", fmt::Stx, 12, TranslateExpStx, variant::Stx, ColoursOfStx),
};

}  // namespace

std::span<const TFormatRow> ExpStxRows() { return kRows; }

}  // namespace thumbrix
