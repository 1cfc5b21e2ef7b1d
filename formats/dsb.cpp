// Barudan DSB family: .dsb, .uxy/.uNN, .dat and .t03. After a header of fixed
// length come 3-byte records (flags, |dy|, |dx|) that already have the layout
// of the intermediate stitch file, so they are copied unchanged up to the end
// record. A .dat file the Barudan reading cannot read is tried as Sunstar's,
// then as the headerless layout of two's-complement moves.
#include <bitset>
#include <cstdint>
#include <optional>

#include "core/byte_reader.h"
#include "core/stitch_file.h"
#include "formats/families.h"
#include "formats/sunstar.h"
#include "formats/three_byte_records.h"

namespace thumbrix {
namespace {

constexpr std::size_t kDatProbeSize = 6;  // the first two records of a .dat file

// Header bytes skipped before the first record, by family member.
constexpr std::uint64_t DsbHeaderLength(std::uint8_t member) {
  switch (member) {
    case variant::Dsb: return 512;
    case variant::Uxy: return 256;  // .uxy, .uNN
    case variant::Dat: return 0;
    case variant::T03: return 12;
    default: return 512;
  }
}

constexpr bool IsMarkedFlags(std::uint8_t flags) { return (flags & 0x80) != 0; }

enum class TDatKind { Barudan, Other, Bad };

// Tells a Barudan .dat file from the other .dat layout by its first two
// records: Barudan records have the flags byte marked and both magnitudes
// below 128.
TDatKind ClassifyDat(const std::uint8_t (&probe)[kDatProbeSize], std::uint64_t fileSize) {
  if (!IsMarkedFlags(probe[3]) && fileSize % kDatProbeSize == 0 && probe[5] == 0) return TDatKind::Other;
  constexpr bool kExpected[kDatProbeSize] = {true, false, false, true, false, false};
  for (std::size_t i = 0; i < kDatProbeSize; ++i)
    if (IsMarkedFlags(probe[i]) != kExpected[i]) return TDatKind::Bad;
  return TDatKind::Barudan;
}

// Which colour records a design holds. A design that selects one and the same
// needle every time (and never changes colour otherwise) cannot be drawn by
// needle: its first block was sewn with whatever needle the machine had, so
// each select stands for "next colour".
class TNeedleUse {
 public:
  void Take(std::uint8_t flags) {
    std::uint8_t code = RecordCode(flags);
    if (code == kColourChange && Previous_ != kNeedlePlusTen) Plain_ = true;
    if (code >= 0x88 && code <= 0x91 && Previous_ == kNeedlePlusTen) Prefixed_ = true;
    if (code >= 0x89 && code <= 0x91 && Previous_ != kNeedlePlusTen) Needles_.set(code - kColourChange);
    Previous_ = code;
  }
  bool SingleNeedle() const { return Needles_.count() == 1 && !Plain_ && !Prefixed_; }

 private:
  std::bitset<10> Needles_;
  bool Plain_ = false, Prefixed_ = false;
  std::uint8_t Previous_ = 0;
};

// The headerless .dat layout: records of y and x, each a signed byte, then a
// function byte. No public description covers it; the sample file against its
// twins in other formats shows y growing downwards and x to the left,
// stitches as 0x01, moves as 0x00, a colour change as 0x09, a trim as 0x08 and
// the end as 0x10.
struct TPlainDatMove {
  std::uint8_t Code;  // kStitch, kJump, kColourChange, kTrim or kEnd
  int Dx, Dy;         // y upwards
};

constexpr std::optional<TPlainDatMove> DecodePlainDat(std::uint8_t y, std::uint8_t x, std::uint8_t function) {
  int dx = -int(std::int8_t(x)), dy = -int(std::int8_t(y));
  switch (function) {
    case 0x01: return TPlainDatMove{kStitch, dx, dy};
    case 0x00: return TPlainDatMove{kJump, dx, dy};
    case 0x08: return TPlainDatMove{kTrim, 0, 0};
    case 0x09: return TPlainDatMove{kColourChange, 0, 0};
    case 0x10: return TPlainDatMove{kEnd, 0, 0};
    default: return std::nullopt;
  }
}

// Reads `source` in the headerless layout; returns false, with nothing
// written, when a function byte before the end record is not one of it.
bool ReadPlainDat(TTranslateCall& call, TByteReader& source, TStitchWriter& out) {
  bool valid = true, ended = false;
  ReadThreeByteRecords(call, source, 0, [&](std::uint8_t y, std::uint8_t x, std::uint8_t function) {
    valid = DecodePlainDat(y, x, function).has_value();
    ended = function == 0x10;
    return !valid || ended;
  });
  if (!valid || call.Failed) return false;
  bool stitched = false;
  ReadThreeByteRecords(call, source, 0, [&](std::uint8_t y, std::uint8_t x, std::uint8_t function) {
    const TPlainDatMove move = *DecodePlainDat(y, x, function);
    return WriteDecodedMove(move.Code, move.Dx, move.Dy, out, stitched);
  });
  return true;
}

}  // namespace

void TranslateDsbFamily(TTranslateCall& call) {
  if (call.Failed) return;
  // A bad file (an unmarked flags byte) leaves no target behind; the render
  // stage then finds nothing to draw.
  bool bad = false;
  TNeedleUse needles;
  {
    TByteReader source(call.Source);
    TStitchWriter out(call);
    std::uint64_t size = source.Size();
    bool copy = true;
    if (call.Variant == variant::Dat) {
      std::uint8_t probe[kDatProbeSize] = {};
      if (source.Read(probe, sizeof probe) == sizeof probe) {
        TDatKind kind = ClassifyDat(probe, size);
        if (kind != TDatKind::Barudan) {
          copy = false;
          if (ReadSunstarDat(call, source, out) || ReadPlainDat(call, source, out)) {
            out.Finish();
            return;
          }
        }
        // Neither: a file of the other layout has no records at all and the
        // finalizer rejects it; a bad file leaves no target behind.
        bad = kind == TDatKind::Bad;
      }
    }
    if (copy) {
      bool end = false;
      std::uint64_t header = DsbHeaderLength(call.Variant);
      if (size > header) {
        source.Seek(header);
        std::uint8_t* chunk = call.Buffer.Chunk();
        while (!end && !bad && !call.Failed) {
          std::size_t got = source.Read(chunk, kChunkSize);
          if (got == 0) break;
          // An unmarked record makes the file bad; the rest of its chunk is
          // still copied, but no further chunk is read.
          for (std::size_t at = 0; at + 2 < got && !end && !call.Failed; at += kRecordSize) {
            if (!IsMarkedFlags(chunk[at])) bad = true;
            out.Record(chunk[at], chunk[at + 1], chunk[at + 2]);
            needles.Take(chunk[at]);
            end = RecordCode(chunk[at]) == kEnd;
          }
        }
      }
    }
    if (bad) {
      out.Discard();
      return;
    }
    out.Finish([&] {
      if (needles.SingleNeedle()) RewriteNeedlesAsColourChanges(*call.Target);
    });
  }
}

// --- The family in the registry ----------------------------------------------

namespace {

constexpr TFormatRow kRows[] = {
    DesignRow(".dsb", fmt::Dsb, 20, TranslateDsbFamily, variant::Dsb),
    DesignRow(".uxy", fmt::Uxy, 8, TranslateDsbFamily, variant::Uxy),
    DesignRow(".u##", fmt::Uxy, 8, TranslateDsbFamily, variant::Uxy),
    DesignRow(".dat", fmt::Dat, 5, TranslateDsbFamily, variant::Dat),
    DesignRow(".t03", fmt::T03, 25, TranslateDsbFamily, variant::T03),
};

}  // namespace

std::span<const TFormatRow> DsbFamilyRows() { return kRows; }

}  // namespace thumbrix
