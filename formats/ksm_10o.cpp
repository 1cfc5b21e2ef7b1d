// Pfaff .ksm and .t09, Toyota .10o and .100: records of a flags byte and two
// magnitudes, mapped record by record onto the intermediate codes. KSM keeps a
// jump mode that turns plain stitches into jumps after a colour change; a .t09
// file holds KSM records behind a 12-byte header. A .100 file has 4-byte
// records: a function byte, one unused byte, then x and y, each a magnitude
// with its sign in bit 7.
#include <cstdint>
#include <optional>

#include "core/byte_reader.h"
#include "core/stitch_file.h"
#include "formats/families.h"
#include "formats/three_byte_records.h"

namespace thumbrix {
namespace {

constexpr std::uint64_t kKsmRecordsStart = 512;
constexpr std::uint64_t kT09RecordsStart = 12;
constexpr std::uint64_t k10oRecordsStart = 0;

constexpr std::uint64_t KsmRecordsStart(std::uint8_t member) {
  return member == variant::T09 ? kT09RecordsStart : kKsmRecordsStart;
}

// .100: function bytes, and the sign bit of its x and y bytes (y upwards).
constexpr std::size_t k100RecordSize = 4;
constexpr std::uint8_t k100Stitch = 0x61;
constexpr std::uint8_t k100MoveBit = 0x01;  // any other function with this bit: a jump
constexpr std::uint8_t k100Negative = 0x80;

// KSM flags: 0x40 = x negative, 0x20 = y negative (the other way round from
// the intermediate file).
constexpr std::uint8_t kKsmNegativeX = 0x40;
constexpr std::uint8_t kKsmNegativeY = 0x20;

enum class TKsmJumpMode { Unchanged, On, Off };

struct TKsmAction {
  bool Write = true;          // false: nothing is written
  bool TrimFirst = false;     // a trim record goes before the written one
  std::uint8_t Kind = kJump;  // for plain stitches: kStitch, turned into a jump in jump mode
  bool FollowsJumpMode = false;
  TKsmJumpMode After = TKsmJumpMode::Unchanged;
};

// What one KSM function code (flags AND 0x9F) becomes.
constexpr TKsmAction MapKsmCode(std::uint8_t code) {
  switch (code) {
    case 0x80: return {true, false, kStitch, true, TKsmJumpMode::Unchanged};
    case 0x87: return {false, false, kJump, false, TKsmJumpMode::Unchanged};
    case 0x88: return {true, false, kEnd, false, TKsmJumpMode::Unchanged};
    case 0x8B:
    case 0x8C:
    case 0x8D:
    case 0x8E:
    case 0x8F:
    case 0x90: return {true, false, std::uint8_t(code - 2), false, TKsmJumpMode::On};  // needles 1 to 6
    case 0x93: return {true, true, kJump, false, TKsmJumpMode::On};
    case 0x97: return {true, false, kJump, false, TKsmJumpMode::On};
    case 0x98:
    case 0x99: return {true, false, kStitch, false, TKsmJumpMode::Off};
    case 0x9B: return {true, false, kColourChange, false, TKsmJumpMode::On};
    case 0x9D: return {true, false, 0x8F, false, TKsmJumpMode::On};  // needle 7
    case 0x9E: return {true, false, 0x90, false, TKsmJumpMode::On};  // needle 8
    default: return {};
  }
}

// The kind a KSM record is written as (nothing for a dropped one); moves jump
// mode on or off as the record asks.
std::optional<std::uint8_t> KsmKind(const TKsmAction& action, bool& jumpMode) {
  if (!action.Write) return std::nullopt;
  std::uint8_t kind = action.FollowsJumpMode && jumpMode ? kJump : action.Kind;
  if (action.After == TKsmJumpMode::On) jumpMode = true;
  if (action.After == TKsmJumpMode::Off) jumpMode = false;
  return kind;
}

constexpr std::uint8_t kFirstNeedle = 0x89;  // needle 1

// One .100 record: the move in 0.1 mm and what it is; functions other than a
// stitch or a move are colour changes.
struct T100Move {
  std::uint8_t Code;
  int Dx, Dy;
};

constexpr int SignMagnitude(std::uint8_t value) { return (value & k100Negative) ? -int(value & 0x7F) : int(value); }

constexpr T100Move Decode100(std::uint8_t function, std::uint8_t x, std::uint8_t y) {
  if (function == k100Stitch) return {kStitch, SignMagnitude(x), SignMagnitude(y)};
  if (function & k100MoveBit) return {kJump, SignMagnitude(x), SignMagnitude(y)};
  return {kColourChange, 0, 0};
}

constexpr bool IsNeedleSelect(std::uint8_t kind) { return kind >= 0x89 && kind <= 0x91; }

// What one 10O function code becomes; nothing for a dropped record.
constexpr std::optional<std::uint8_t> Map10oCode(std::uint8_t code) {
  switch (code) {
    case 0x80: return kStitch;
    case 0x81: return kTrim;
    case 0x85: return kColourChange;
    case 0x87: return kEnd;
    case 0x90: return kJump;
    default: return std::nullopt;
  }
}

// The writing rule: a zero magnitude carries its sign bit.
TStitchRecord WithZeroSigns(std::uint8_t flags, std::uint8_t dy, std::uint8_t dx) {
  if (dy == 0) flags |= kNegativeDy;
  if (dx == 0) flags |= kNegativeDx;
  return {flags, dy, dx};
}

}  // namespace

void TranslateKsm(TTranslateCall& call) {
  if (call.Failed) return;
  TByteReader source(call.Source);
  TStitchWriter out(call);

  // A design that names needles from its second colour on sews its first
  // colour on needle 1; naming it keeps the first block from taking the
  // colour of the last needle named.
  const std::uint64_t start = KsmRecordsStart(call.Variant);
  bool jumpMode = true, stitched = false, needleOneFirst = false;
  ReadThreeByteRecords(call, source, start, [&](std::uint8_t, std::uint8_t, std::uint8_t flags) {
    auto kind = KsmKind(MapKsmCode(RecordCode(flags)), jumpMode);
    if (kind && IsNeedleSelect(*kind)) {
      needleOneFirst = stitched;
      return true;
    }
    stitched |= kind == kStitch;
    return kind == kEnd;
  });
  if (needleOneFirst) out.Record(MakeRecord(kFirstNeedle, 0, 0));

  jumpMode = true;
  ReadThreeByteRecords(call, source, start, [&](std::uint8_t dy, std::uint8_t dx, std::uint8_t flags) {
    TKsmAction action = MapKsmCode(RecordCode(flags));
    auto kind = KsmKind(action, jumpMode);
    if (!kind) return false;
    if (action.TrimFirst) out.Trim();
    std::uint8_t signs =
        std::uint8_t(((flags & kKsmNegativeX) ? kNegativeDx : 0) | ((flags & kKsmNegativeY) ? kNegativeDy : 0));
    out.Record(WithZeroSigns(*kind | signs, dy, dx));
    return *kind == kEnd;
  });
  out.Finish();
}

void Translate10o(TTranslateCall& call) {
  if (call.Failed) return;
  TByteReader source(call.Source);
  TStitchWriter out(call);
  ReadThreeByteRecords(call, source, k10oRecordsStart, [&](std::uint8_t flags, std::uint8_t dy, std::uint8_t dx) {
    auto kind = Map10oCode(RecordCode(flags));
    if (!kind) return false;
    if (*kind == kEnd) {
      out.Record(WithZeroSigns(kEnd, dy, dx));
      return true;
    }
    out.Record(WithZeroSigns(std::uint8_t(*kind | (flags & kSignBits)), dy, dx));
    return false;
  });
  out.Finish();
}

void Translate100(TTranslateCall& call) {
  if (call.Failed) return;
  TByteReader source(call.Source);
  TStitchWriter out(call);
  std::uint8_t* chunk = call.Buffer.Chunk();
  bool stitched = false;
  while (!call.Failed) {
    std::size_t got = source.Read(chunk, kChunkSize);
    for (std::size_t at = 0; at + k100RecordSize <= got && !call.Failed; at += k100RecordSize) {
      T100Move move = Decode100(chunk[at], chunk[at + 2], chunk[at + 3]);
      if (move.Code == kColourChange) {
        // A colour change before the first stitch names the first colour.
        if (stitched) out.ColourChange();
        continue;
      }
      stitched |= move.Code == kStitch;
      out.Move(move.Dx, move.Dy, move.Code);
    }
    if (got < kChunkSize) break;
  }
  out.Finish();
}

// --- The family in the registry ----------------------------------------------

namespace {

constexpr TFormatRow kRows[] = {
    DesignRow(".ksm", fmt::Ksm, 17, TranslateKsm, variant::None),
    DesignRow(".t09", fmt::T09, 73, TranslateKsm, variant::T09),
    DesignRow(".10o", fmt::T10o, 23, Translate10o, variant::None),
    DesignRow(".100", fmt::T100, 74, Translate100, variant::None),
};

}  // namespace

std::span<const TFormatRow> KsmRows() { return kRows; }

}  // namespace thumbrix
