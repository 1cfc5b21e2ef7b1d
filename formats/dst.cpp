// Tajima DST family: .dst, .tap, .exy/.eNN and .t01. A header of fixed length
// per family member, then 3-byte records whose bits encode each axis in balanced
// ternary with the weights 1, 3, 9, 27 and 81.
#include <array>
#include <cstdint>
#include <optional>

#include "core/byte_reader.h"
#include "core/stitch_file.h"
#include "formats/families.h"
#include "formats/three_byte_records.h"

namespace thumbrix {
namespace {

// Header bytes skipped before the first record, by family member.
constexpr int DstHeaderLength(std::uint8_t member) {
  switch (member) {
    case variant::Dst: return 512;
    case variant::Tap: return 0;
    case variant::Exy: return 256;  // .exy, .eNN
    case variant::T01: return 12;
    default: return 512;
  }
}

constexpr std::uint8_t kDstEnd = 0xF3;

// What the first or the second byte of a record adds to each axis, and
// whether it is valid: a weight with both its plus and its minus bit set is not.
struct TDstByteMove {
  std::int8_t Dx = 0, Dy = 0;
  bool Valid = true;
};
using TDstByteTable = std::array<TDstByteMove, 256>;

// The first byte carries the weights 1 and 9, the second 3 and 27. Bits 0
// and 1 are x plus and minus of the smaller weight, bits 2 and 3 of the
// larger; bits 7 and 6 are y plus and minus of the smaller, bits 5 and 4 of
// the larger.
constexpr TDstByteTable MakeDstByteTable(int small, int large) {
  TDstByteTable table{};
  for (int b = 0; b < 256; ++b) {
    auto bit = [b](int n) { return (b >> n) & 1; };
    TDstByteMove& m = table[std::size_t(b)];
    m.Valid = !(bit(0) & bit(1)) && !(bit(2) & bit(3)) && !(bit(7) & bit(6)) && !(bit(5) & bit(4));
    m.Dx = std::int8_t(small * (bit(0) - bit(1)) + large * (bit(2) - bit(3)));
    m.Dy = std::int8_t(small * (bit(7) - bit(6)) + large * (bit(5) - bit(4)));
  }
  return table;
}
constexpr TDstByteTable kDstFirstByte = MakeDstByteTable(1, 9);
constexpr TDstByteTable kDstSecondByte = MakeDstByteTable(3, 27);

unsigned Bit(std::uint8_t b, int n) { return (b >> n) & 1u; }

struct TDstMove {
  int Dx = 0, Dy = 0;
};

// The displacement of one record, or nothing when a key is invalid. Each axis
// is balanced ternary with the weights 1, 3, 9, 27 (first two bytes) and 81
// (third byte).
std::optional<TDstMove> DecodeDstMove(std::uint8_t b1, std::uint8_t b2, std::uint8_t b3) {
  const TDstByteMove& first = kDstFirstByte[b1];
  const TDstByteMove& second = kDstSecondByte[b2];
  if (!first.Valid || !second.Valid) return std::nullopt;
  return TDstMove{first.Dx + second.Dx + 81 * (int(Bit(b3, 2)) - int(Bit(b3, 3))),
                  first.Dy + second.Dy + 81 * (int(Bit(b3, 5)) - int(Bit(b3, 4)))};
}

enum class TDstClass { End, ColourChange, Jump, Stitch, StitchIfMoved };

TDstClass ClassifyDst(std::uint8_t b3) {
  if (b3 == kDstEnd) return TDstClass::End;
  // The nine values x3, x7, xB for high nibbles 0-2 (stitch), 8-A (jump) and C-E (colour).
  std::uint8_t low = b3 & 0x0F, high = b3 >> 4;
  bool pattern = (low == 0x3 || low == 0x7 || low == 0xB) && (high % 4 != 3);
  if (pattern) {
    if (high >= 0xC && high <= 0xE) return TDstClass::ColourChange;
    if (high >= 0x8 && high <= 0xA) return TDstClass::Jump;
    if (high <= 0x2) return TDstClass::Stitch;
  }
  return TDstClass::StitchIfMoved;
}

// Writes the records and turns the trim patterns (a jump undone by its exact
// reverse) into trim records.
class TDstRecordStream {
 public:
  explicit TDstRecordStream(TStitchWriter& out) : Out_(out) {}

  // Returns true when the record was the end record.
  bool Take(std::uint8_t b1, std::uint8_t b2, std::uint8_t b3) {
    bool end = b3 == kDstEnd;
    auto move = DecodeDstMove(b1, b2, b3);
    if (!move) return end;
    std::uint8_t code = kStitch;
    switch (ClassifyDst(b3)) {
      case TDstClass::End: code = kEnd; break;
      case TDstClass::ColourChange: code = kColourChange; break;
      case TDstClass::Jump: code = kJump; break;
      case TDstClass::Stitch: code = kStitch; break;
      case TDstClass::StitchIfMoved:
        if (move->Dx == 0 && move->Dy == 0) return end;
        break;
    }
    TStitchRecord r = MakeRecord(code, move->Dx, move->Dy);
    if (r.Flags == 0xA1 && r.Dy == 1 && r.Dx == 13 && P1_ == 0xC1 && Y1_ == 1 && X1_ == 13) {
      // Jump (+13, -1) then its reverse: one trim record instead of both.
      Out_.TakeBackRecord();
      P1_ = P0_;
      r = MakeRecord(kTrim, 0, 0);
    } else if (IsJumpRecord(r.Flags) && IsJumpRecord(P1_) && move->Dx == -Dx1_ && move->Dy == -Dy1_ &&
               !IsJumpOrChange(P0_)) {
      // A jump undone by the next one after ordinary stitching: trim before it.
      Out_.TakeBackRecord();
      Out_.Record(MakeRecord(kTrim, 0, 0));
      Out_.Record(P1_, Y1_, X1_);
    }
    Out_.Record(r);
    P0_ = P1_;
    P1_ = r.Flags;
    Y1_ = r.Dy;
    X1_ = r.Dx;
    Dx1_ = move->Dx;
    Dy1_ = move->Dy;
    return end;
  }

 private:
  static bool IsJumpOrChange(std::uint8_t flags) {
    std::uint8_t code = RecordCode(flags);
    return IsJumpRecord(flags) || code == 0x86 || code == 0x87 || code == 0x88;
  }

  TStitchWriter& Out_;
  std::uint8_t P0_ = 0x81, P1_ = 0x81, Y1_ = 0, X1_ = 0;
  int Dx1_ = 0, Dy1_ = 0;
};

}  // namespace

void TranslateDstFamily(TTranslateCall& call) {
  if (call.Failed) return;
  {
    TByteReader source(call.Source);
    TStitchWriter out(call);
    TDstRecordStream stream(out);
    bool end = ReadThreeByteRecords(
        call, source, std::uint64_t(DstHeaderLength(call.Variant)),
        [&](std::uint8_t b1, std::uint8_t b2, std::uint8_t b3) { return stream.Take(b1, b2, b3); });
    if (!end && !call.Failed) stream.Take(0x00, 0x00, kDstEnd);
    out.Finish();
  }
}

// --- The family in the registry ----------------------------------------------

namespace {

constexpr TFormatRow kRows[] = {
    DesignRow(".dst", fmt::Dst, 21, TranslateDstFamily, variant::Dst),
    DesignRow(".tap", fmt::Tap, 13, TranslateDstFamily, variant::Tap),
    DesignRow(".exy", fmt::Exy, 6, TranslateDstFamily, variant::Exy),
    DesignRow(".e##", fmt::Exy, 6, TranslateDstFamily, variant::Exy),
    DesignRow(".t01", fmt::T01, 26, TranslateDstFamily, variant::T01),
};

}  // namespace

std::span<const TFormatRow> DstFamilyRows() { return kRows; }

}  // namespace thumbrix
