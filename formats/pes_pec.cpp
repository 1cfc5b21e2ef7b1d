// Brother PES/PEC family: .pes, .pec, .pe2, .phc and .phb. All five carry the
// PEC stitch stream (7-bit and 12-bit coordinate pairs, y growing downwards);
// they differ in where its blocks lie, how the hoop is named and how the
// design is placed. A .pes file without a usable PEC section is read from its
// segment list instead (pes_segments.cpp).
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <iterator>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "core/byte_reader.h"
#include "core/stitch_file.h"
#include "formats/colour_data.h"
#include "formats/families.h"
#include "formats/thread_records.h"
#include "formats/pes_segments.h"

namespace thumbrix {
namespace {

enum class TPecKind { Pes, Pec, Pe2, Phc, Phb };

std::optional<TPecKind> PecKindOf(std::uint8_t member) {
  switch (member) {
    case variant::Pes: return TPecKind::Pes;
    case variant::Pec: return TPecKind::Pec;
    case variant::Phc: return TPecKind::Phc;
    case variant::Phb: return TPecKind::Phb;
    case variant::Pe2: return TPecKind::Pe2;
    default: return std::nullopt;
  }
}

constexpr bool IsPhcFamily(TPecKind k) { return k == TPecKind::Phc || k == TPecKind::Phb; }

// PEC section, offsets from its start.
constexpr std::uint64_t kPecHoopPosition = 36;  // 0, 1 or 2 in multi-position hoops
constexpr std::uint64_t kPecLastThread = 48;    // number of thread indices - 1
constexpr std::uint64_t kPecThreads = 49;
constexpr std::uint64_t kPecEmptyMark = 514;   // 0D 00 00 in a .pes: no stitches
constexpr std::uint64_t kPecDesignSize = 520;  // uint16 width, height (0.1 mm)
constexpr std::uint64_t kPecStitches = 528;
constexpr std::uint64_t kPecFileSection = 8;    // the section's place in .pec and .pe2
constexpr std::uint64_t kPecThumbnail = 228;    // one 48 x 38 monochrome picture
constexpr std::uint64_t kPecNextSection = 756;  // .pec: from one stream end to the next section

constexpr std::array<std::uint8_t, 3> kPecEmpty = {0x0D, 0x00, 0x00};
constexpr std::array<std::uint8_t, 3> kPecLabel = {'L', 'A', ':'};
constexpr std::array<std::uint8_t, 4> kPesSignature = {'#', 'P', 'E', 'S'};
constexpr std::array<std::uint8_t, 8> kPecSignature = {'#', 'P', 'E', 'C', '0', '0', '0', '1'};
// The first design object of a PES body; its box (int16 left, top, right,
// bottom) follows the name.
constexpr std::array<std::uint8_t, 7> kEmbObjectTag = {'C', 'E', 'm', 'b', 'O', 'n', 'e'};
constexpr int kSizeTolerance = 4;  // 0.1 mm: writers round the two sizes differently

// Brother hoops by code (0.1 mm); a .pes header names its hoop by its size
// in millimetres.
constexpr THoopEntry kBrotherHoopList[] = {
    {0, {1000, 1000}},  // 100 x 100 mm, also every code not listed
    {1, {1300, 1800}},  {10, {1000, 1720}}, {11, {1300, 3000}}, {12, {1720, 1000}},
    {13, {3000, 1300}}, {14, {1800, 1300}}, {15, {1600, 2600}}, {16, {2600, 1600}},
    {17, {2000, 3000}}, {18, {3000, 2000}}, {19, {1800, 3000}}, {20, {3000, 1800}},
};
constexpr THoopTable kBrotherHoops{{1000, 1000}, kBrotherHoopList};

struct TFittingHoop {
  int Width, Height;  // 0.1 mm
  std::uint8_t Code;
};

// The ladder of hoops a design moves up as it grows, by size in 0.1 mm: the
// smallest it fits is the first row that fits.
constexpr std::array<TFittingHoop, 5> kFittingHoops = {
    {{1000, 1000, 0}, {1300, 1800, 1}, {1600, 2600, 15}, {1800, 3000, 19}, {3000, 2000, 18}}};

// Multi-position hoops: the distance between two hoop positions (0.1 mm).
constexpr int HoopPositionShift(std::uint8_t hoop) {
  return hoop == 11 || hoop == 13 ? 600 : hoop == 10 || hoop == 12 ? 360 : 0;
}
constexpr bool IsMultiPositionHoop(std::uint8_t hoop) { return hoop >= 10 && hoop <= 13; }

std::uint8_t PesHoopCode(int width, int height) {
  for (const auto& h : kBrotherHoopList)
    if (h.Size == THoopSize{10 * width, 10 * height}) return h.Code;
  return 0;
}

std::uint8_t FittingHoopCode(long width, long height) {
  for (const auto& h : kFittingHoops)
    if (width <= h.Width && height <= h.Height) return h.Code;
  return 0;
}

// The finished design may outgrow the hoop its header suggests: from a hoop on
// the ladder, climb while the design does not fit, up to the largest. x and y
// are twice the design's largest distance from its start.
std::uint8_t RaiseHoopCode(std::uint8_t code, int x, int y) {
  auto h = std::find_if(kFittingHoops.begin(), kFittingHoops.end(),
                        [code](const TFittingHoop& f) { return f.Code == code; });
  if (h == kFittingHoops.end()) return code;
  while (std::next(h) != kFittingHoops.end() && (x > h->Width || y > h->Height)) ++h;
  return h->Code;
}

// Hoops in which the design lies across the machine: turned back a quarter.
enum class TQuarterTurn { None, Left, Right };
constexpr TQuarterTurn PesQuarterTurn(std::uint8_t hoop) {
  switch (hoop) {
    case 12:
    case 13:
    case 14:
    case 16:
    case 20: return TQuarterTurn::Left;   // X = -v, Y = u
    case 17: return TQuarterTurn::Right;  // X = v, Y = -u
    default: return TQuarterTurn::None;
  }
}

// PHC/PHB orientation byte to degrees.
constexpr int PhcOrientation(std::uint8_t code) {
  switch (code) {
    case 6: return 90;
    case 10: return 180;
    case 14: return 270;
    default: return 0;
  }
}

// What the PES header says.
struct TPesHeader {
  std::int64_t PecOffset = 0;
  bool UseSegments = false;  // no usable PEC section: read the segment list
  std::uint8_t Hoop = 0;
  int BlockCount = 1;
};

TPesHeader ReadPesHeader(TByteReader in) {
  TPesHeader h;
  in.Seek(4);
  auto versionBytes = in.Bytes(4);
  std::string_view version(reinterpret_cast<const char*>(versionBytes.data()), versionBytes.size());
  std::int32_t offset = in.S32LE();
  h.PecOffset = offset;
  if (offset < 0) {
    h.PecOffset = 0;
    h.UseSegments = true;
  } else if (std::uint64_t(offset) >= in.Size()) {
    h.UseSegments = true;
  }
  int width = 0, height = 0;
  if (version == "0001") {
    h.Hoop = in.At(12);
    return h;
  }
  if (version == "0020") {
    width = in.S16LE();
    height = in.S16LE();
  } else if (version == "0025" || version == "0030") {
    h.BlockCount = in.S16LE();
    in.Seek(16);
    width = in.S16LE();
    height = in.S16LE();
  } else {
    h.BlockCount = in.S16LE();
    in.Seek(16);
    int texts = version == "0060" ? 7 : 5;
    for (int i = 0; i < texts; ++i) in.Skip(in.U8());
    in.Skip(2);
    width = in.S16LE();
    height = in.S16LE();
  }
  h.Hoop = PesHoopCode(width, height);
  return h;
}

bool BytesAt(std::span<const std::uint8_t> file, std::uint64_t at, std::span<const std::uint8_t> expected) {
  return at <= file.size() && file.size() - at >= expected.size() &&
         std::equal(expected.begin(), expected.end(), file.begin() + std::ptrdiff_t(at));
}

// A PEC section can be drawn when it starts with its label and is not marked
// as holding no stitches. An offset into anything else (a file whose design
// was never written) leaves the segment list to decide.
bool PecSectionIsUsable(std::span<const std::uint8_t> file, std::uint64_t pec) {
  return BytesAt(file, pec, kPecLabel) && !BytesAt(file, pec + kPecEmptyMark, kPecEmpty);
}

// Some writers store the PEC stitches of a design that lies across the hoop
// turned a quarter, whatever hoop the header names: the PEC size is then the
// PES body's design size (the first object's box) with width and height
// swapped.
bool PecSectionIsTurned(std::span<const std::uint8_t> file, std::uint64_t pec) {
  auto at = std::search(file.begin(), file.begin() + std::ptrdiff_t(pec), kEmbObjectTag.begin(), kEmbObjectTag.end());
  if (at == file.begin() + std::ptrdiff_t(pec)) return false;
  TByteReader in(file);
  in.Seek(std::uint64_t(at - file.begin()) + kEmbObjectTag.size());
  int left = in.S16LE(), top = in.S16LE(), right = in.S16LE(), bottom = in.S16LE();
  in.Seek(pec + kPecDesignSize);
  int width = in.U16LE(), height = in.U16LE();
  if (in.Overrun()) return false;
  auto near = [](int a, int b) { return std::abs(a - b) <= kSizeTolerance; };
  int bodyWidth = right - left, bodyHeight = bottom - top;
  return !(near(width, bodyWidth) && near(height, bodyHeight)) && near(width, bodyHeight) && near(height, bodyWidth);
}

// What the PHC/PHB header says; `base` is 0 for .phc and 36 for .phb.
struct TPhcHeader {
  bool KnownVersion = false;  // "0001" or "0002": blocks follow each other directly
  std::uint64_t BlockArea = 0;
  int Orientation = 0;  // degrees
  int OffsetX = 0, OffsetY = 0;
  std::uint8_t Hoop = 0;
  int BlockCount = 0;
};

TPhcHeader ReadPhcHeader(TByteReader in, std::uint64_t base, std::string& threads) {
  TPhcHeader h;
  auto signature = in.Bytes(8);
  std::string_view version;
  if (signature.size() == 8) version = std::string_view(reinterpret_cast<const char*>(signature.data()) + 4, 4);
  h.KnownVersion = version == "0001" || version == "0002";
  in.Seek(base + 48);
  std::int64_t relative = in.S32LE();
  if (relative >= std::int64_t(in.Size())) relative = 0;
  std::int64_t start = relative + std::int64_t(base) + 44;
  h.BlockArea = start < 0 ? 0 : std::uint64_t(start);
  h.Orientation = PhcOrientation(in.U8());
  in.Skip(1);
  h.OffsetX = in.S16LE();
  h.OffsetY = in.S16LE();
  in.Skip(2);
  int e1 = in.S16LE(), e2 = in.S16LE(), e3 = in.S16LE(), e4 = in.S16LE();
  long width = 2L * std::max(std::abs(e2 + h.OffsetX), std::abs(e1 + h.OffsetX));
  long height = 2L * std::max(std::abs(e4 + h.OffsetY), std::abs(e3 + h.OffsetY));
  h.Hoop = FittingHoopCode(width, height);
  in.Seek(base + 77);
  int count = in.U16LE();
  count = count < 1 ? 1 : count > 254 ? 254 : count;
  for (int i = 0; i < count && in.Has(1); ++i) threads.push_back(char(in.U8()));
  in.Seek(h.BlockArea);
  h.BlockCount = in.S16LE();
  return h;
}

// One event of the PEC stitch stream.
struct TPecEvent {
  enum TKind { None, Move, ColourChange, End } What = None;
  int X = 0, Y = 0;   // as stored: y grows downwards
  bool Jump = false;  // a 12-bit value of the pair had the jump nibble 0xA
};

// Decodes the PEC stitch stream one byte at a time. Values come in pairs, x
// first; whether a value is x or y alternates across colour changes too.
class TPecStreamDecoder {
 public:
  TPecEvent Take(std::uint8_t b) {
    if (Skip_ > 0) {
      --Skip_;
      return {};
    }
    int value;
    bool jump = false;
    if (High_ >= 0) {
      value = ((High_ & 0x0F) << 8) | b;
      if (value & 0x800) value -= 0x1000;
      jump = (High_ >> 4) == 0xA;
      High_ = -1;
    } else if (b == 0xFF) {
      return {TPecEvent::End};
    } else if (b == 0xFE) {
      Skip_ = 2;
      return {TPecEvent::ColourChange};
    } else if (b & 0x80) {
      High_ = b;
      return {};
    } else {
      value = (b & 0x40) ? int(b) - 128 : int(b);
    }
    if (!HaveX_) {
      HaveX_ = true;
      X_ = value;
      JumpX_ = jump;
      return {};
    }
    HaveX_ = false;
    return {TPecEvent::Move, X_, value, JumpX_ || jump};
  }

 private:
  int Skip_ = 0;
  int High_ = -1;  // first byte of a 12-bit value waiting for its second
  bool HaveX_ = false;
  int X_ = 0;
  bool JumpX_ = false;
};

// Turns decoded moves into records: optional quarter turn or rotation and
// scale, single-precision running sums, and records that are differences of
// rounded totals so that no rounding error builds up.
class TPecMover {
 public:
  explicit TPecMover(TStitchWriter& out) : Out_(out) {}

  std::int64_t SumU = 0, SumV = 0;  // decoded moves of the current block (a scale of 0 never ends it)
  bool JumpNext = true;
  TQuarterTurn Turn = TQuarterTurn::None;
  float ScaleX = 1.0f, ScaleY = 1.0f;

  void SetAngle(int degrees) {
    Degrees_ = degrees;
    double r = degrees * 3.14159265358979323846 / 180.0;
    Cos_ = float(std::cos(r));
    Sin_ = float(std::sin(r));
  }
  void ClearPlaced() {
    FX_ = FY_ = 0.0f;
    EX_ = EY_ = 0;
  }
  void ClearAll() {
    SumU = SumV = 0;
    ClearPlaced();
  }

  void Move(std::int64_t u, std::int64_t v, bool jump = false) {
    SumU += u;
    SumV += v;
    float x, y;
    if (Turn == TQuarterTurn::Left) {
      x = float(-v);
      y = float(u);
    } else if (Turn == TQuarterTurn::Right) {
      x = float(v);
      y = float(-u);
    } else if (Degrees_ != 0) {
      x = float(u) * Cos_ + float(v) * Sin_;
      y = float(v) * Cos_ - float(u) * Sin_;
    } else {
      x = float(u);
      y = float(v);
    }
    FX_ += x * ScaleX;
    FY_ += y * ScaleY;
    int dx = RoundedDelta(FX_, EX_), dy = RoundedDelta(FY_, EY_);
    EX_ += dx;
    EY_ += dy;
    Out_.Move(dx, dy, (jump || JumpNext) ? kJump : kStitch);
    JumpNext = false;
  }

  // True once the needle has gone further from its start than any valid
  // design reaches: the finalizer will refuse the design, so reading on would
  // only write records (a damaged file could make them gigabytes).
  bool RanAway() const { return std::labs(EX_) > kMaxDesignExtent || std::labs(EY_) > kMaxDesignExtent; }

 private:
  // Round(total - written), kept within what a design can span; a scale or
  // total from a damaged file cannot make it overflow.
  static int RoundedDelta(float total, long written) {
    double d = double(total) - double(written);
    if (!std::isfinite(d)) return 0;
    if (d > 65535.0) d = 65535.0;
    if (d < -65535.0) d = -65535.0;
    return RoundHalfEven(d);
  }

  TStitchWriter& Out_;
  int Degrees_ = 0;
  float Cos_ = 1.0f, Sin_ = 0.0f;
  float FX_ = 0.0f, FY_ = 0.0f;
  long EX_ = 0, EY_ = 0;
};

// Decodes one stitch stream from `start`; returns the position just past its
// end byte (the file size when the stream runs to the end of the file).
// The box of the points a PEC stream reaches, in its own units (y downwards),
// from the start of the stream to its end.
struct TPecStreamBox {
  long MinX = 0, MinY = 0, MaxX = 0, MaxY = 0;
  bool Any = false;
};

TPecStreamBox MeasurePecStream(std::span<const std::uint8_t> file, std::uint64_t start) {
  TPecStreamDecoder decoder;
  TPecStreamBox box;
  long x = 0, y = 0;
  for (std::uint64_t at = start; at < file.size(); ++at) {
    TPecEvent e = decoder.Take(file[std::size_t(at)]);
    if (e.What == TPecEvent::End) break;
    if (e.What != TPecEvent::Move) continue;
    x += e.X;
    y += e.Y;
    box = box.Any ? TPecStreamBox{std::min(box.MinX, x), std::min(box.MinY, y), std::max(box.MaxX, x),
                                  std::max(box.MaxY, y), true}
                  : TPecStreamBox{x, y, x, y, true};
  }
  return box;
}

// The point the first move of a PEC stream is counted from, relative to the
// design's centre: minus half the section's size, as the stream starts at the
// design's corner. Some writers store a size that has nothing to do with the
// stitches (a 120 x 170 mm size for a 2 mm line): a size more than twice the
// box the stream reaches and 10 mm more, in width and in height, is not taken;
// the stream's own box centres it instead.
constexpr long kSizeSlack = 100;  // 0.1 mm

bool SizeFitsStream(unsigned size, long reached) { return long(size) <= 2 * reached + kSizeSlack; }

std::uint64_t DecodePecStream(std::span<const std::uint8_t> file, std::uint64_t start, unsigned width, unsigned height,
                              TStitchWriter& out, TPecMover& mover, const bool& failed) {
  TPecStreamDecoder decoder;
  bool centre = width <= unsigned(kMaxDesignExtent) && height <= unsigned(kMaxDesignExtent);
  long centreX = long(width / 2), centreY = long(height / 2);
  if (centre) {
    TPecStreamBox box = MeasurePecStream(file, start);
    if (box.Any && !SizeFitsStream(width, box.MaxX - box.MinX) && !SizeFitsStream(height, box.MaxY - box.MinY)) {
      centreX = (box.MinX + box.MaxX) / 2;
      centreY = (box.MinY + box.MaxY) / 2;
    }
  }
  mover.JumpNext = true;
  std::uint64_t at = start;
  while (at < file.size() && !failed && !mover.RanAway()) {
    TPecEvent e = decoder.Take(file[std::size_t(at++)]);
    if (e.What == TPecEvent::End) break;
    if (e.What == TPecEvent::ColourChange) {
      out.ColourChange();
      mover.JumpNext = true;
    } else if (e.What == TPecEvent::Move) {
      int u = e.X, v = -e.Y;
      if (centre) {
        u -= int(centreX);
        v += int(centreY);
        centre = false;
      }
      mover.Move(u, v, e.Jump);
    }
  }
  return at < file.size() ? at : file.size();
}

void AppendBytes(std::string& list, std::span<const std::uint8_t> file, std::uint64_t from, std::uint64_t count) {
  for (std::uint64_t i = 0; i < count && from + i < file.size(); ++i) list.push_back(char(file[std::size_t(from + i)]));
}

// The PEC sections of a .pes, .pec or .pe2 file, one block per section.
void ReadPecBlocks(std::span<const std::uint8_t> file, TPecKind kind, std::uint64_t pec, int blockCount,
                   TTranslateCall& call, TStitchWriter& out, TPecMover& mover) {
  TByteReader in(file);
  const int shift = HoopPositionShift(call.HoopCode);
  int previousPosition = 0;
  bool firstBlock = true;
  bool stop = false;
  do {
    int position = in.At(std::size_t(pec + kPecHoopPosition));
    std::uint64_t lastThread = pec + kPecLastThread < file.size() ? file[std::size_t(pec + kPecLastThread)] : 0;
    AppendBytes(call.ThreadList, file, pec + kPecThreads, lastThread + 1);
    in.Seek(pec + kPecDesignSize);
    unsigned width = in.U16LE(), height = in.U16LE();
    if (!firstBlock && (mover.SumU != 0 || mover.SumV != 0)) {
      // Back to the previous block's origin, then on by the change of hoop position.
      out.ColourChange();
      mover.Move(-mover.SumU, -mover.SumV - (position - previousPosition) * shift, true);
    }
    mover.ClearAll();
    std::uint64_t end = DecodePecStream(file, pec + kPecStitches, width, height, out, mover, call.Failed);
    switch (kind) {
      case TPecKind::Pes: pec = end + kPecThumbnail * (lastThread + 2) + kPecStitches; break;
      case TPecKind::Pec: pec = end + kPecNextSection; break;
      default: stop = true; break;
    }
    if (pec >= file.size()) stop = true;
    previousPosition = position;
    firstBlock = false;
    if (blockCount > 0) --blockCount;
  } while (IsMultiPositionHoop(call.HoopCode) && blockCount != 0 && !stop && !call.Failed && !mover.RanAway());
}

// The block chain of a .phc or .phb file.
// A .phc block: a first part with the block's position and angle, a second
// part (found through the first part's length) with the scale, then a named
// picture header, the stitch area's size and the stream behind two marker
// words. Offsets from the block's start, then from the second part's start.
constexpr std::uint64_t kPhcFirstPartLength = 2;  // int32
constexpr std::uint64_t kPhcPosition = 15;        // int16 x, y (y downwards)
constexpr std::uint64_t kPhcAngle = 30;           // int16
constexpr std::int64_t kPhcSecondPartLength = 4;  // int32, from the second part
constexpr std::int64_t kPhcScale = 89;            // int16 x, y in 1/800, from the second part
constexpr std::int64_t kPhcNameLength = 18;       // byte, behind the second part and its length
constexpr std::int64_t kPhcSizeAfterName = 10;    // uint16 width, height, behind the name
constexpr int kPhcStreamMarks[] = {432, 480};     // both seen: the stream follows
constexpr float kPhcScaleUnit = 800.0f;

struct TPhcBlock {
  int X = 0, Y = 0, Angle = 0;
  int ScaleX = 0, ScaleY = 0;
  unsigned Width = 0, Height = 0;
  std::uint64_t Stream = 0;
};

// The block at `block`; nothing when its lengths or marks do not hold.
std::optional<TPhcBlock> ReadPhcBlock(std::span<const std::uint8_t> file, std::uint64_t block) {
  const std::int64_t size = std::int64_t(file.size());
  const std::int64_t b = std::int64_t(block);
  TByteReader in(file);
  in.Seek(block + kPhcFirstPartLength);
  std::int64_t k1 = in.S32LE();
  if (in.Overrun() || k1 <= 0 || k1 >= size) return std::nullopt;
  const std::int64_t second = b + k1;
  in.Seek(std::uint64_t(second + kPhcSecondPartLength));
  std::int64_t k2 = in.S32LE();
  if (in.Overrun() || k2 <= 0 || k2 >= size) return std::nullopt;
  const std::int64_t name = k2 + second + kPhcNameLength;
  if (name > size) return std::nullopt;

  TPhcBlock p;
  in.Seek(block + kPhcPosition);
  p.X = in.S16LE();
  p.Y = -in.S16LE();
  in.Seek(block + kPhcAngle);
  p.Angle = in.S16LE();
  in.Seek(std::uint64_t(second + kPhcScale));
  p.ScaleX = in.S16LE();
  p.ScaleY = in.S16LE();
  in.Seek(std::uint64_t(name));
  std::uint8_t nameLength = in.U8();
  in.Seek(std::uint64_t(name + nameLength + kPhcSizeAfterName));
  p.Width = in.U16LE();
  p.Height = in.U16LE();
  bool seenFirst = false, seenSecond = false;
  while (!(seenFirst && seenSecond) && in.Has(2)) {
    int word = in.S16LE();
    seenFirst |= word == kPhcStreamMarks[0];
    seenSecond |= word == kPhcStreamMarks[1];
  }
  if (!(seenFirst && seenSecond) || in.Overrun()) return std::nullopt;
  p.Stream = in.Position();
  return p;
}

void ReadPhcBlocks(std::span<const std::uint8_t> file, const TPhcHeader& header, TStitchWriter& out, TPecMover& mover,
                   const bool& failed) {
  std::uint64_t block = header.BlockArea;
  int blockCount = header.BlockCount;
  int previousX = 0, previousY = 0;
  bool firstBlock = true;
  while (!failed && !mover.RanAway()) {
    std::optional<TPhcBlock> p = ReadPhcBlock(file, block);
    if (!p) break;
    if (!firstBlock) {
      // Back to the origin, then to the new block's position.
      out.ColourChange();
      mover.Move(-mover.SumU, -mover.SumV, true);
      mover.SetAngle(header.Orientation);
      mover.ScaleX = mover.ScaleY = 1.0f;
      mover.ClearPlaced();
      mover.Move(-previousX, -previousY, true);
    }
    mover.Move(p->X, p->Y, true);
    previousX = p->X;
    previousY = p->Y;
    mover.ClearAll();
    mover.SetAngle(p->Angle + header.Orientation);
    mover.ScaleX = float(p->ScaleX) / kPhcScaleUnit;
    mover.ScaleY = float(p->ScaleY) / kPhcScaleUnit;

    std::uint64_t end = DecodePecStream(file, p->Stream, p->Width, p->Height, out, mover, failed);
    firstBlock = false;
    if (blockCount > 0) --blockCount;
    std::uint64_t next = header.KnownVersion ? end + 1 : end - 2;
    // The next block lies further on; anything else is a damaged chain.
    if (next >= file.size() || next <= block || blockCount == 0) break;
    block = next;
  }
}

}  // namespace

void TranslatePesPec(TTranslateCall& call) {
  if (call.Failed) return;
  auto kind = PecKindOf(call.Variant);
  std::span<const std::uint8_t> file = call.Source;
  if (!kind) {
    call.Failed = true;
    call.Target->clear();
    return;
  }
  TByteReader in(file);
  call.HoopCode = 0;
  call.ThreadList.clear();

  std::uint64_t pec = kPecFileSection;
  int blockCount = 1;
  TPhcHeader phc;
  // A PES file saved under a PEC name, or a PEC file under a PES name, is read
  // as what it is.
  if ((*kind == TPecKind::Pec || *kind == TPecKind::Pe2) && BytesAt(file, 0, kPesSignature)) kind = TPecKind::Pes;
  if (*kind == TPecKind::Pes && BytesAt(file, 0, kPecSignature)) kind = TPecKind::Pec;
  TQuarterTurn turn = TQuarterTurn::None;
  if (*kind == TPecKind::Pes) {
    TPesHeader pes = ReadPesHeader(in);
    pec = std::uint64_t(pes.PecOffset);
    blockCount = pes.BlockCount;
    call.HoopCode = pes.Hoop;
    if (pes.UseSegments || !PecSectionIsUsable(file, pec)) {
      TranslatePesSegments(call);
      return;
    }
    turn = PesQuarterTurn(call.HoopCode);
    if (turn == TQuarterTurn::None && PecSectionIsTurned(file, pec)) turn = TQuarterTurn::Left;
  } else if (IsPhcFamily(*kind)) {
    phc = ReadPhcHeader(in, *kind == TPecKind::Phb ? 36 : 0, call.ThreadList);
    call.HoopCode = phc.Hoop;
  } else {
    in.Seek(pec + kPecDesignSize);
    unsigned width = in.U16LE(), height = in.U16LE();
    call.HoopCode = FittingHoopCode(long(width), long(height));
  }

  TStitchExtent extent;
  {
    TStitchWriter out(call);
    TPecMover mover(out);
    mover.Turn = turn;
    if (IsPhcFamily(*kind) && (phc.OffsetX != 0 || phc.OffsetY != 0)) mover.Move(phc.OffsetX, -phc.OffsetY, true);
    if (int shift = HoopPositionShift(call.HoopCode); shift != 0) {
      int position = in.At(std::size_t(pec + kPecHoopPosition));
      if (position == 0) mover.Move(0, shift, true);
      if (position == 2) mover.Move(0, -shift, true);
    }
    mover.SetAngle(IsPhcFamily(*kind) ? phc.Orientation : 0);
    mover.ClearAll();

    if (IsPhcFamily(*kind))
      ReadPhcBlocks(file, phc, out, mover, call.Failed);
    else
      ReadPecBlocks(file, *kind, pec, blockCount, call, out, mover);

    extent = out.Finish();
  }
  if (*kind != TPecKind::Pes) {
    int x = 2 * std::max(-int(extent.MinU), int(extent.MaxU));
    int y = 2 * std::max(-int(extent.MinV), int(extent.MaxV));
    call.HoopCode = RaiseHoopCode(call.HoopCode, x, y);
  }
}

// --- The family in the registry ----------------------------------------------

namespace {

// Brother, numbers 0 to 94.
constexpr std::array<TColour, 95> kBrotherPalette{{
    MakeColour(32, 0, 0),      MakeColour(14, 31, 124),   MakeColour(10, 85, 163),   MakeColour(0, 135, 119),
    MakeColour(75, 107, 175),  MakeColour(237, 23, 31),   MakeColour(209, 92, 0),    MakeColour(145, 54, 151),
    MakeColour(228, 154, 203), MakeColour(145, 95, 172),  MakeColour(158, 214, 125), MakeColour(232, 169, 0),
    MakeColour(254, 186, 53),  MakeColour(255, 255, 0),   MakeColour(112, 188, 31),  MakeColour(186, 152, 0),
    MakeColour(168, 168, 168), MakeColour(125, 111, 0),   MakeColour(255, 255, 179), MakeColour(79, 85, 86),
    MakeColour(0, 0, 0),       MakeColour(11, 61, 145),   MakeColour(119, 1, 118),   MakeColour(41, 49, 51),
    MakeColour(42, 19, 1),     MakeColour(246, 74, 138),  MakeColour(178, 118, 36),  MakeColour(252, 187, 196),
    MakeColour(254, 55, 15),   MakeColour(240, 240, 240), MakeColour(106, 28, 138),  MakeColour(168, 221, 196),
    MakeColour(37, 132, 187),  MakeColour(254, 179, 67),  MakeColour(255, 240, 141), MakeColour(208, 166, 96),
    MakeColour(209, 84, 0),    MakeColour(102, 186, 73),  MakeColour(19, 74, 70),    MakeColour(135, 135, 135),
    MakeColour(216, 204, 198), MakeColour(67, 86, 7),     MakeColour(254, 227, 197), MakeColour(249, 147, 188),
    MakeColour(0, 56, 34),     MakeColour(178, 175, 212), MakeColour(104, 106, 176), MakeColour(239, 227, 185),
    MakeColour(247, 56, 102),  MakeColour(181, 76, 100),  MakeColour(19, 43, 26),    MakeColour(199, 1, 85),
    MakeColour(254, 158, 50),  MakeColour(168, 222, 235), MakeColour(0, 103, 62),    MakeColour(78, 41, 144),
    MakeColour(47, 126, 32),   MakeColour(253, 217, 222), MakeColour(255, 217, 17),  MakeColour(9, 91, 166),
    MakeColour(240, 249, 112), MakeColour(227, 243, 91),  MakeColour(255, 200, 100), MakeColour(255, 200, 150),
    MakeColour(255, 200, 200), MakeColour(220, 220, 220), MakeColour(0, 0, 170),     MakeColour(0, 0, 255),
    MakeColour(0, 85, 255),    MakeColour(0, 170, 0),     MakeColour(0, 170, 255),   MakeColour(0, 255, 0),
    MakeColour(0, 255, 85),    MakeColour(0, 255, 170),   MakeColour(0, 255, 255),   MakeColour(85, 0, 0),
    MakeColour(85, 0, 255),    MakeColour(85, 85, 255),   MakeColour(85, 170, 170),  MakeColour(85, 170, 255),
    MakeColour(85, 255, 0),    MakeColour(85, 255, 85),   MakeColour(85, 255, 170),  MakeColour(85, 255, 255),
    MakeColour(170, 0, 0),     MakeColour(170, 0, 170),   MakeColour(170, 0, 255),   MakeColour(170, 85, 255),
    MakeColour(170, 170, 255), MakeColour(170, 255, 0),   MakeColour(255, 0, 85),    MakeColour(255, 0, 170),
    MakeColour(255, 0, 255),   MakeColour(255, 85, 255),  MakeColour(255, 170, 255),
}};

// Brother threads by their number in the thread list.
void ColoursOfBrother(const TFormatColourCall& call) {
  ColoursFromMachinePalette(call.ThreadList, kBrotherPalette, 0, call.Slots.Palette);
  if (call.Threads) {
    NumbersFromThreadList(call.ThreadList, TThreadChart::Brother, kBrotherChartColours, *call.Threads);
    call.Threads->Stored = PesThreadsPerBlock(ReadPesThreads(call.Design), call.ThreadList);
  }
}

constexpr TFormatRow kRows[] = {
    DesignRow(".pes", fmt::Pes, 4, TranslatePesPec, variant::Pes, ColoursOfBrother, &kBrotherHoops),
    DesignRow(".pec", fmt::Pec, 3, TranslatePesPec, variant::Pec, ColoursOfBrother, &kBrotherHoops),
    DesignRow(".phc", fmt::Phc, 10, TranslatePesPec, variant::Phc, ColoursOfBrother, &kBrotherHoops),
    DesignRow(".phb", fmt::Phb, 33, TranslatePesPec, variant::Phb, ColoursOfBrother, &kBrotherHoops),
    DesignRow(".pe2", fmt::Pe2, 4, TranslatePesPec, variant::Pe2, ColoursOfBrother, &kBrotherHoops),
};

}  // namespace

std::span<const TFormatRow> PesPecRows() { return kRows; }

}  // namespace thumbrix
