// Bits & Volts .bro and Bernina .ex2: byte-pair stitch streams of signed-byte
// moves in which a pair starting with 0x80 introduces a command.
#include <cstdint>
#include <vector>

#include "core/byte_reader.h"
#include "core/stitch_file.h"
#include "formats/colour_data.h"
#include "formats/families.h"
#include "formats/same_kind_split.h"

namespace thumbrix {
namespace {

constexpr std::size_t kBroStreamStart = 256;  // bytes
constexpr std::size_t kEx2StreamStart = 290;  // bytes
constexpr std::uint8_t kCommandPair = 0x80;

// .bro command bytes inside a command block.
constexpr std::uint8_t kBroTrimA = 1;
constexpr std::uint8_t kBroColour = 2;
constexpr std::uint8_t kBroTrimB = 3;
constexpr std::uint8_t kBroEnd = 0x7E;
constexpr std::uint8_t kBroFirstNeedle = 0xE0;  // 0xE0..0xE8: needle 1..9
constexpr std::uint8_t kBroLastNeedle = 0xE8;

// .ex2 commands, the second byte of a command pair.
constexpr std::uint8_t kEx2Colour = 1;
constexpr std::uint8_t kEx2Jump = 4;
constexpr std::uint8_t kEx2Stop = 0x81;

// Writes a record with the zero rule: a zero magnitude carries its sign bit.
void WriteZeroRule(TStitchWriter& out, std::uint8_t flags, std::uint8_t dy, std::uint8_t dx) {
  if (dy == 0) flags |= kNegativeDy;
  if (dx == 0) flags |= kNegativeDx;
  out.Record(flags, dy, dx);
}

void BroMove(TStitchWriter& out, int dx, int dy, bool jump) {
  SplitSameKind(dx, dy, jump ? kJump : kStitch,
                [&out](std::uint8_t flags, std::uint8_t py, std::uint8_t px) { WriteZeroRule(out, flags, py, px); });
}

// Acts on one .bro command byte; returns true when it asks for the end.
bool BroCommand(TStitchWriter& out, std::uint8_t command) {
  switch (command) {
    case kBroTrimA:
    case kBroTrimB: out.Trim(); return false;
    case kBroColour: out.ColourChange(); return false;
    case kBroEnd: return true;
    default:
      if (command >= kBroFirstNeedle && command <= kBroLastNeedle)
        out.Record(MakeRecord(std::uint8_t(kColourChange + 1 + (command - kBroFirstNeedle)), 0, 0));
      return false;
  }
}

}  // namespace

void TranslateBro(TTranslateCall& call) {
  if (call.Failed) return;
  std::span<const std::uint8_t> bytes = call.Source;
  TStitchWriter out(call);
  TByteReader in(bytes);
  in.Seek(kBroStreamStart);

  bool stopped = false, endPending = false;
  int wordsPending = 0, jumpDx = 0;
  while (in.Has(2) && !stopped && !call.Failed) {
    if (wordsPending > 0) {
      // The words of a command block: the jump's dx, then its dy.
      int word = in.S16LE();
      if (--wordsPending == 1) {
        jumpDx = word;
        continue;
      }
      BroMove(out, jumpDx, word, true);
      if (endPending) stopped = true;
      continue;
    }
    std::int8_t p = in.S8(), q = in.S8();
    if (std::uint8_t(p) == kCommandPair) {
      // A command block: n command bytes, then two words. Bytes beyond the end
      // of the file do not exist and are not acted on.
      std::size_t n = std::uint8_t(q);
      std::size_t present = n < in.Remaining() ? n : in.Remaining();
      for (std::uint8_t command : in.Bytes(present)) endPending |= BroCommand(out, command);
      wordsPending = 2;
      continue;
    }
    BroMove(out, p, q, false);
  }
  out.Finish();
}

void TranslateEx2(TTranslateCall& call) {
  if (call.Failed) return;
  std::span<const std::uint8_t> bytes = call.Source;
  TStitchWriter out(call);
  TByteReader in(bytes);
  in.Seek(kEx2StreamStart);

  bool jumpPending = false;
  while (in.Has(2) && !call.Failed) {
    std::uint8_t p = in.U8(), q = in.U8();
    if (p == kCommandPair) {
      if (q == kEx2Stop) break;
      if (q == kEx2Colour) out.ColourChange();
      if (q == kEx2Jump) jumpPending = true;
      continue;
    }
    int dx = std::int8_t(p), dy = std::int8_t(q);
    std::uint8_t flags =
        std::uint8_t((jumpPending ? kJump : kStitch) | (dy < 0 ? kNegativeDy : 0) | (dx < 0 ? kNegativeDx : 0));
    jumpPending = false;
    WriteZeroRule(out, flags, std::uint8_t(dy < 0 ? -dy : dy), std::uint8_t(dx < 0 ? -dx : dx));
  }
  out.Finish();
}

// --- The family in the registry ----------------------------------------------

namespace {

// .ex2: colour records at the offset stored at 17, then the thread count
// and the threads' colour numbers, which replace the translator's list.
void ColoursOfEx2(const TFormatColourCall& call) {
  TColourSource file(call.Design);
  std::string list = call.ThreadList;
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
  ColoursFromRecords(list, records.data(), 1, kPaletteEntries, call.Slots.Palette);
}

constexpr TFormatRow kRows[] = {
    DesignRow(".bro", fmt::Bro, 9, TranslateBro, variant::None),
    DesignRow(".ex2", fmt::Ex2, 16, TranslateEx2, variant::None, ColoursOfEx2),
};

}  // namespace

std::span<const TFormatRow> BroEx2Rows() { return kRows; }

}  // namespace thumbrix
