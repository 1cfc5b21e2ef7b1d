// Tajima DST family: .dst, .tap, .exy/.eNN and .t01. A header of fixed length
// per family member, then 3-byte records whose bits encode each axis in balanced
// ternary with the weights 1, 3, 9, 27 and 81.
#include <array>
#include <cstdint>
#include <optional>

#include "core/file_access.h"
#include "core/stitch_file.h"
#include "formats/families.h"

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

// Decodes the weights 1, 3, 9 and 27 of one axis from a key whose bits are, from
// the top: weight 9 (+,-) and 1 (+,-) of b1, then weight 27 (+,-) and 3 (+,-)
// of b2, each pair already in (plus, minus) order. A weight with both bits set
// makes the key invalid.
std::optional<int> DecodeTernary(unsigned plus1, unsigned minus1, unsigned plus3, unsigned minus3, unsigned plus9,
                                 unsigned minus9, unsigned plus27, unsigned minus27) {
  if ((plus1 & minus1) | (plus3 & minus3) | (plus9 & minus9) | (plus27 & minus27)) return std::nullopt;
  return int(plus1) - int(minus1) + 3 * (int(plus3) - int(minus3)) + 9 * (int(plus9) - int(minus9)) +
         27 * (int(plus27) - int(minus27));
}

unsigned Bit(std::uint8_t b, int n) { return (b >> n) & 1u; }

struct TDstMove {
  int Dx = 0, Dy = 0;
};

// The displacement of one record, or nothing when a key is invalid.
std::optional<TDstMove> DecodeDstMove(std::uint8_t b1, std::uint8_t b2, std::uint8_t b3) {
  auto x = DecodeTernary(Bit(b1, 0), Bit(b1, 1), Bit(b2, 0), Bit(b2, 1), Bit(b1, 2), Bit(b1, 3), Bit(b2, 2),
                         Bit(b2, 3));
  auto y = DecodeTernary(Bit(b1, 7), Bit(b1, 6), Bit(b2, 7), Bit(b2, 6), Bit(b1, 5), Bit(b1, 4), Bit(b2, 5),
                         Bit(b2, 4));
  if (!x || !y) return std::nullopt;
  TDstMove m{*x, *y};
  m.Dx += 81 * (int(Bit(b3, 2)) - int(Bit(b3, 3)));
  m.Dy += 81 * (int(Bit(b3, 5)) - int(Bit(b3, 4)));
  return m;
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
  if (call.Failed || !FileExistsQuiet(call.Source)) return;
  {
    TBlockFile source(call.Source, FileMode::ReadOnly);
    TStitchWriter out(call);
    TDstRecordStream stream(out);
    bool end = false;
    if (source.Size() > std::uint64_t(DstHeaderLength(call.Variant))) {
      source.Seek(std::uint64_t(DstHeaderLength(call.Variant)));
      std::uint8_t* chunk = call.Buffer.Chunk();
      while (!end && !call.Failed) {
        std::size_t got = ReadBlock(source, chunk, kChunkSize);
        if (got == 0) break;
        for (std::size_t at = 0; at + 2 < got && !end && !call.Failed; at += 3)
          end = stream.Take(chunk[at], chunk[at + 1], chunk[at + 2]);
      }
    }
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
