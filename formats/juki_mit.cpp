// Juki .m1/.m2/.m3 and Mitsubishi .mit: streams of byte pairs whose moves are
// sign-and-magnitude bytes. The summed position is scaled by a fixed factor
// per format; records are written exactly as built (no sign bit on a zero
// magnitude) and long moves split into pieces of the same kind.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <span>
#include <vector>

#include "core/byte_reader.h"
#include "core/stitch_file.h"
#include "formats/families.h"
#include "formats/juki_mit.h"
#include "formats/same_kind_split.h"

namespace thumbrix {
namespace {

constexpr float kJukiSmallScale = 0.8f;  // .m2, .m3: single precision, as the machines store it
constexpr double kMitScale = 2.0;
constexpr std::uint8_t kMitHoop = 188;

struct TJukiVariant {
  std::uint8_t Variant;
  double Scale;
  std::size_t StreamStart;  // bytes
};
constexpr TJukiVariant kJukiVariants[] = {
    {variant::M1, 1.0, 0},
    {variant::M2, double(kJukiSmallScale), 0},
    {variant::M3, double(kJukiSmallScale), 13},
};

// Juki commands, the second byte of a command pair.
constexpr std::uint8_t kJukiColour = 0x2A;
constexpr std::uint8_t kJukiStart = 0x7D;
constexpr std::uint8_t kJukiJumpOn = 0x7E;
constexpr std::uint8_t kJukiTrim = 0xE0;
constexpr std::uint8_t kJukiJumpOff = 0xE1;
constexpr std::uint8_t kJukiEnd = 0xFD;

// Juki hoops (0.1 mm). The first four, smallest first, are chosen by the
// design's size: twice the largest distance from the start point on each axis.
constexpr THoopEntry kJukiHoopList[] = {
    {196, {500, 400}},   {198, {1000, 600}},  {190, {1300, 600}}, {192, {1300, 1100}}, {191, {600, 1300}},
    {193, {1100, 1300}}, {195, {1600, 2500}}, {197, {400, 500}},  {199, {600, 1000}},
};
constexpr std::size_t kJukiHoopsBySize = 4;
constexpr std::uint8_t kJukiLargestHoop = 194;  // 250 x 160 mm, every code not listed
constexpr THoopTable kJukiHoopTable{{2500, 1600}, kJukiHoopList};

// Sums the decoded moves, scales the sum and writes the difference of the
// scaled positions, so that rounding never accumulates.
class TScaledPen {
 public:
  TScaledPen(TStitchWriter& out, double scale) : Out_(out), Scale_(scale) {}

  void Move(int dx, int dy, bool jump) {
    Sx_ += dx;
    Sy_ += dy;
    std::int64_t cx = RoundHalfEven64(double(Sx_) * Scale_);
    std::int64_t cy = RoundHalfEven64(double(Sy_) * Scale_);
    SplitSameKind(cx - Cx_, cy - Cy_, jump ? kJump : kStitch,
                  [this](std::uint8_t flags, std::uint8_t dyPiece, std::uint8_t dxPiece) {
                    Out_.Record(flags, dyPiece, dxPiece);
                  });
    Cx_ = cx;
    Cy_ = cy;
  }

 private:
  TStitchWriter& Out_;
  double Scale_;
  std::int64_t Sx_ = 0, Sy_ = 0, Cx_ = 0, Cy_ = 0;
};

int LargestReach(std::int16_t a, std::int16_t b) {
  int ra = a < 0 ? -int(a) : int(a), rb = b < 0 ? -int(b) : int(b);
  return ra > rb ? ra : rb;
}

}  // namespace

TJukiMove DecodeJukiMove(std::uint8_t first, std::uint8_t second) {
  auto value = [](std::uint8_t b) { return (b & 0x80) ? -int(b & 0x7F) : int(b & 0x7F); };
  return {value(first), value(second)};
}

TJukiMove DecodeMitMove(std::uint8_t first, std::uint8_t second) {
  auto value = [](std::uint8_t b) { return (b & 0x80) ? -int(b & 0x1F) : int(b & 0x1F); };
  return {value(first), value(second)};
}

std::uint8_t JukiHoopFor(int width, int height) {
  for (const auto& h : std::span(kJukiHoopList).first(kJukiHoopsBySize))
    if (width <= h.Size.Width && height <= h.Size.Height) return h.Code;
  return kJukiLargestHoop;
}

void TranslateJukiM(TTranslateCall& call) {
  if (call.Failed) return;
  const TJukiVariant* variant = &kJukiVariants[0];
  for (const auto& v : kJukiVariants)
    if (v.Variant == call.Variant) variant = &v;

  std::span<const std::uint8_t> bytes = call.Source;
  TStitchWriter out(call);
  TScaledPen pen(out, variant->Scale);
  bool started = false, jump = false, ended = false;
  for (std::size_t at = variant->StreamStart; at + 1 < bytes.size() && !ended && !call.Failed; at += 2) {
    std::uint8_t first = bytes[at], second = bytes[at + 1];
    if (!started || first == 0x80) {
      switch (second) {
        case kJukiColour: out.Record(kColourChange, 0, 0); break;
        case kJukiStart: started = true; break;
        case kJukiJumpOn: jump = true; break;
        case kJukiTrim: out.Record(kTrim, 0, 0); break;
        case kJukiJumpOff: jump = false; break;
        case kJukiEnd: ended = true; break;
        default: break;
      }
      continue;
    }
    TJukiMove m = DecodeJukiMove(first, second);
    pen.Move(m.Dx, m.Dy, jump);
  }
  TStitchExtent extent = out.Finish();
  if (!call.Failed) {
    int width = 2 * LargestReach(extent.MinU, extent.MaxU);
    int height = 2 * LargestReach(extent.MinV, extent.MaxV);
    call.HoopCode = JukiHoopFor(width, height);
  }
}

// Bits 5 and 6 of the two bytes of a .mit pair say what it is (first byte's
// value, second byte's): a move (3, 0), the start (1, 0) or end (2, 0) of a
// run of stitches, the run's first stitches (1, 1) or a plain stitch (1, 3). Every run is framed alike, whether a trim
// or a thread change ends it (a design of one colour has as many runs as one
// of four), so the bits hold no thread changes and a .mit draws in one colour.
void TranslateMit(TTranslateCall& call) {
  if (call.Failed) return;
  std::span<const std::uint8_t> bytes = call.Source;
  TStitchWriter out(call);
  TScaledPen pen(out, kMitScale);
  bool jump = true;
  for (std::size_t at = 0; at + 1 < bytes.size() && !call.Failed; at += 2) {
    std::uint8_t first = bytes[at], second = bytes[at + 1];
    if (second == 0x00 && first == 0x00) break;
    if (second == 0x00 && first == 0x20) {
      jump = false;
    } else if (second == 0x00 && first == 0x40) {
      jump = true;
    } else {
      TJukiMove m = DecodeMitMove(first, second);
      pen.Move(m.Dx, m.Dy, jump);
    }
  }
  out.Finish();
  if (!call.Failed) call.HoopCode = kMitHoop;
}

// --- The family in the registry ----------------------------------------------

namespace {

constexpr THoopEntry kMitHoopTableList[] = {{189, {400, 800}}};
constexpr THoopTable kMitHoopTable{{800, 400}, kMitHoopTableList};

constexpr TFormatRow kRows[] = {
    DesignRow(".m1", fmt::M1, 47, TranslateJukiM, variant::M1, nullptr, &kJukiHoopTable),
    DesignRow(".m2", fmt::M2, 48, TranslateJukiM, variant::M2, nullptr, &kJukiHoopTable),
    DesignRow(".m3", fmt::M3, 49, TranslateJukiM, variant::M3, nullptr, &kJukiHoopTable),
    DesignRow(".mit", fmt::Mit, 50, TranslateMit, variant::None, nullptr, &kMitHoopTable),
};

}  // namespace

std::span<const TFormatRow> JukiMitRows() { return kRows; }

}  // namespace thumbrix
