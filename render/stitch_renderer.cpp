#include "render/stitch_renderer.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <limits>

#include "core/rounding.h"
#include "core/stitch_file.h"

namespace thumbrix {
namespace fs = std::filesystem;

namespace {

constexpr int kPaletteEntries = 254;
// Records a last colour block needs to count as a colour of its own.
constexpr std::int64_t kMinLastBlockRecords = 10;
// Threads lighter than this on every channel are darkened to stay visible on white.
constexpr int kNearWhite = 230;
// Hoop margin inside the drawing rectangle, pixels.
constexpr int kHoopMargin = 10;
// Pen positions beyond this are not drawable (absurd scale ratios).
constexpr double kMaxPenPosition = 1e9;

// Rounds half to even, as 0.9 x value does for the near-white rule.
constexpr std::uint8_t NinetyPercent(std::uint8_t v) {
  int n = 9 * v, q = n / 10, r = n % 10;
  if (r > 5 || (r == 5 && (q & 1))) ++q;
  return std::uint8_t(q);
}

// One-pixel pen over the working raster. Positions are in picture pixels with
// y downwards; the raster stores rows bottom-up.
class TPen {
 public:
  explicit TPen(TRaster& raster)
      : Pixels_(raster.Pixels.data()), Stride_(std::ptrdiff_t(raster.Stride)), W_(raster.Width), H_(raster.Height) {}

  void SetColour(TColour c) {
    B_ = BlueOf(c);
    G_ = GreenOf(c);
    R_ = RedOf(c);
  }

  void MoveTo(std::int64_t tx, std::int64_t ty) {
    X_ = Clamp(tx, W_);
    Y_ = Clamp(ty, H_);
  }

  // A Bresenham line from the pen to (tx, ty): its start pixel is plotted, its
  // end pixel is not (the next line starts there).
  void LineTo(std::int64_t tx64, std::int64_t ty64) {
    int tx = Clamp(tx64, W_), ty = Clamp(ty64, H_);
    if (Inside(X_, Y_) && Inside(tx, ty))
      Line<false>(tx, ty);  // every pixel of the line lies between its ends
    else
      Line<true>(tx, ty);
  }

 private:
  // Far-off positions cannot come out of the fit; keeping them near the
  // raster bounds the work of a line.
  static int Clamp(std::int64_t v, int size) { return int(std::clamp<std::int64_t>(v, -2, std::int64_t(size) + 1)); }
  bool Inside(int x, int y) const { return x >= 0 && x < W_ && y >= 0 && y < H_; }

  template <bool Checked>
  void Line(int tx, int ty) {
    int px = X_, py = Y_;
    int a = std::abs(tx - px), b = std::abs(ty - py);
    int sx = tx < px ? -1 : 1, sy = ty < py ? -1 : 1;
    // One row further down the picture is one buffer row lower.
    std::ptrdiff_t stepX = 3 * sx, stepY = -Stride_ * sy;
    std::ptrdiff_t offset = std::ptrdiff_t(H_ - 1 - py) * Stride_ + 3 * std::ptrdiff_t(px);
    // Local copies: a byte stored into the raster could alias the members, so
    // the compiler would load them again for every pixel.
    std::uint8_t* const pixels = Pixels_;
    const std::uint8_t blue = B_, green = G_, red = R_;
    auto plot = [&] {
      if (Checked && !Inside(px, py)) return;
      std::uint8_t* p = pixels + offset;
      p[0] = blue;
      p[1] = green;
      p[2] = red;
    };
    if (a > b) {
      int e = a / 2;
      for (int i = 0; i < a; ++i) {
        e += b;
        plot();
        if (e >= a) {
          e -= a;
          if (Checked) py += sy;
          offset += stepY;
        }
        if (Checked) px += sx;
        offset += stepX;
      }
    } else {
      int e = b / 2;
      for (int i = 0; i < b; ++i) {
        e += a;
        plot();
        if (e >= b) {
          e -= b;
          if (Checked) px += sx;
          offset += stepX;
        }
        if (Checked) py += sy;
        offset += stepY;
      }
    }
    X_ = tx;
    Y_ = ty;
  }

  std::uint8_t* Pixels_;
  std::ptrdiff_t Stride_;
  int W_, H_;
  int X_ = 0, Y_ = 0;
  std::uint8_t B_ = 0, G_ = 0, R_ = 0;
};

template <typename T>
T Saturate(std::int64_t v) {
  return T(std::clamp<std::int64_t>(v, std::numeric_limits<T>::min(), std::numeric_limits<T>::max()));
}

// The state of one DrawStitchFile call across both passes.
class TStitchDrawing {
 public:
  TStitchDrawing(const TDrawRect& rect, double scaleX, double scaleY, const TPalette& palette, TRaster& raster,
                 const THoopSize& hoop)
      : Rect_(rect), ScaleX_(scaleX), ScaleY_(scaleY), Palette_(palette), Pen_(raster), Hoop_(hoop) {}

  void StartPass() {
    Previous_ = kStitch;
    EndSeen_ = false;
  }
  bool EndSeen() const { return EndSeen_; }

  void Record(const std::uint8_t* r, int pass) {
    std::uint8_t code = RecordCode(r[0]);
    ++Records_;
    X_ += RecordDx(r);
    Y_ -= RecordDy(r);  // y of the file grows upwards, the pen's downwards
    if (pass == 0) {
      Measure(code);
    } else {
      CountSewing(code, r);
      Draw(code);
    }
    Previous_ = code;
    if (code == kNeedlePlusTen) --Records_;
  }

  // Between the passes: start colour, scale and centring. False when the
  // design cannot be drawn.
  bool SetUpDrawing() {
    if (StartNeedle_ == 0) {
      NeedleMode_ = false;
      Current_ = 1;
      ThreadChanges_ = 1;
    } else {
      NeedleMode_ = true;
      Current_ = StartNeedle_;
      ThreadChanges_ = 0;
    }
    Stops_ = 0;
    Records_ = 0;
    Used_.fill(false);
    SlotRecords_.fill(0);
    Used_[Current_] = true;
    OrderLength_ = 0;
    BlocksStarted_ = 0;
    Counted_.fill({});
    AddBlock();

    std::int64_t minX = MinX_, maxX = MaxX_, minY = MinY_, maxY = MaxY_;
    // The scanner measures in 16 bits; a design that wraps there is caught here.
    if (maxX - minX > kMaxDesignExtent || maxY - minY > kMaxDesignExtent) return false;
    if (Hoop_.Present()) {
      std::int32_t lo = std::int32_t(minX), hi = std::int32_t(maxX);
      WidenForHoop(Hoop_.Width, lo, hi);
      minX = lo, maxX = hi;
      lo = std::int32_t(minY), hi = std::int32_t(maxY);
      WidenForHoop(Hoop_.Height, lo, hi);
      minY = lo, maxY = hi;
    }
    std::int64_t w = maxX - minX, h = maxY - minY;
    if (w == 0 && h == 0) return false;

    const double left = Rect_.Left, top = Rect_.Top;
    const double width = Rect_.Right - Rect_.Left, height = Rect_.Bottom - Rect_.Top;
    const int margin = Hoop_.Present() ? kHoopMargin : 0;
    float kx = float(ScaleX_ / 10), ky = float(ScaleY_ / 10);
    if (w >= 1) kx = float(std::max(width - margin, 1.0) / double(w));
    if (h >= 1) ky = float(std::max(height - margin, 1.0) / double(h));
    // Keep the pixel aspect of the calibration: fill along the limiting axis.
    if (double(ky) * ScaleX_ / ScaleY_ > double(kx))
      ky = float(double(kx) * ScaleY_ / ScaleX_);
    else
      kx = float(double(ky) * ScaleX_ / ScaleY_);
    if (!(std::isfinite(kx) && kx > 0 && std::isfinite(ky) && ky > 0)) return false;
    Kx_ = kx;
    Ky_ = ky;

    double x = left / kx + (width / kx - double(maxX + minX)) / 2;
    double y = top / ky + (height / ky - double(maxY + minY)) / 2;
    if (!(std::abs(x) < kMaxPenPosition && std::abs(y) < kMaxPenPosition)) return false;
    X_ = RoundHalfEven64(x);
    Y_ = RoundHalfEven64(y);
    Pen_.MoveTo(PixelX(X_), PixelY(Y_));
    Loaded_ = 0;
    return true;
  }

  // After the second pass: the hoop, centred in the drawing rectangle.
  void DrawHoop() {
    if (Records_ < 1 || !Hoop_.Present()) return;
    const double width = Rect_.Right - Rect_.Left, height = Rect_.Bottom - Rect_.Top;
    std::int64_t x = RoundHalfEven64(Rect_.Left / double(Kx_) + (width / Kx_ - Hoop_.Width) / 2);
    std::int64_t y = RoundHalfEven64(Rect_.Top / double(Ky_) + (height / Ky_ - Hoop_.Height) / 2);
    Pen_.SetColour(MakeColour(0, 0, 0));
    Pen_.MoveTo(PixelX(x), PixelY(y));
    Pen_.LineTo(PixelX(x + Hoop_.Width), PixelY(y));
    Pen_.LineTo(PixelX(x + Hoop_.Width), PixelY(y + Hoop_.Height));
    Pen_.LineTo(PixelX(x), PixelY(y + Hoop_.Height));
    Pen_.LineTo(PixelX(x), PixelY(y));
  }

  TStitchStatistics Finish() {
    // The same rule for the list of blocks, in either mode.
    std::int64_t stops = BlocksStarted_ - 1;
    if (BlockRecords_ < kMinLastBlockRecords && OrderLength_ >= 2) {
      // What the dropped block sews still counts, with the block before it
      // (beyond the list, in the total only).
      TSewnFigures& dropped = Counted_[--OrderLength_];
      Add(Block_ == OrderLength_ ? Counted_[OrderLength_ - 1] : Counted_.back(), dropped);
      dropped = {};
      --stops;
    }
    std::int64_t usedSlots = std::count(Used_.begin(), Used_.end(), true);
    std::int64_t coloursUsed = NeedleMode_ ? usedSlots : Stops_ + 1;
    // A colour change just before the end, followed by little more than the
    // end record, does not make a colour.
    if (SlotRecords_[Current_] < kMinLastBlockRecords && coloursUsed >= 2) {
      Used_[Current_] = false;
      --coloursUsed;
      if (ThreadChanges_ > 0) --ThreadChanges_;
    }
    if (ThreadChanges_ == 0) ThreadChanges_ = 1;

    // Distinct colour values among the first coloursUsed used slots.
    std::array<TColour, kPaletteEntries> values;
    std::size_t n = 0;
    for (int slot = 1; slot <= kPaletteEntries && std::int64_t(n) < coloursUsed; ++slot)
      if (Used_[slot]) values[n++] = Palette_[std::size_t(slot)];
    std::int64_t colourCount = coloursUsed;
    for (std::size_t i = 0; i < n; ++i)
      if (std::find(values.begin() + std::ptrdiff_t(i) + 1, values.begin() + std::ptrdiff_t(n), values[i]) !=
          values.begin() + std::ptrdiff_t(n))
        --colourCount;

    TStitchStatistics s;
    s.MinX = Saturate<std::int32_t>(MinX_);
    s.MaxX = Saturate<std::int32_t>(MaxX_);
    s.MinY = Saturate<std::int32_t>(MinY_);
    s.MaxY = Saturate<std::int32_t>(MaxY_);
    s.StitchCount = Saturate<std::int32_t>(Records_);
    s.ThreadChanges = Saturate<std::int16_t>(ThreadChanges_);
    s.ColourCount = Saturate<std::int16_t>(colourCount);
    s.ColoursUsed = Saturate<std::uint16_t>(coloursUsed);
    s.ColourOrder = Order_;
    s.ColourOrderLength = std::uint16_t(OrderLength_);
    std::copy_n(Counted_.begin(), s.Sewing.Blocks.size(), s.Sewing.Blocks.begin());
    for (const TSewnFigures& block : Counted_) Add(s.Sewing.Total, block);
    s.Sewing.ColourStops = Saturate<std::int32_t>(std::max<std::int64_t>(stops, 0));
    return s;
  }

 private:
  std::int64_t PixelX(std::int64_t x) const { return RoundHalfEven64(double(x) * Kx_); }
  std::int64_t PixelY(std::int64_t y) const { return RoundHalfEven64(double(y) * Ky_); }

  void Measure(std::uint8_t code) {
    if (X_ > MaxX_)
      MaxX_ = X_;
    else if (X_ < MinX_)
      MinX_ = X_;
    if (Y_ > MaxY_)
      MaxY_ = Y_;
    else if (Y_ < MinY_)
      MinY_ = Y_;
    if (code == kColourChange && Previous_ == kNeedlePlusTen)
      StartNeedle_ = 10;
    else if (code > kColourChange && code <= 0x91)
      StartNeedle_ = std::uint8_t(code - kColourChange + (Previous_ == kNeedlePlusTen ? 10 : 0));
    else if (code == kEnd)
      EndSeen_ = true;
  }

  static void Add(TSewnFigures& to, const TSewnFigures& from) {
    to.Stitches += from.Stitches;
    to.Jumps += from.Jumps;
    to.Trims += from.Trims;
    to.StitchPath += from.StitchPath;
  }

  // Stitches, jumps and trims of the current block, and the length of each
  // stitch (the record's move); the total is their sum. Counted before a
  // colour change takes effect: its record belongs to the block it ends.
  void CountSewing(std::uint8_t code, const std::uint8_t* r) {
    TSewnFigures& block = Counted_[Block_];
    if (code == kStitch) {
      ++block.Stitches;
      block.StitchPath += std::sqrt(double(r[1] * r[1] + r[2] * r[2]));
    } else if (IsJumpRecord(code)) {
      ++block.Jumps;
    } else if (code == kTrim) {
      ++block.Trims;
    }
  }

  void Draw(std::uint8_t code) {
    bool moveOnly = IsJumpRecord(code) || IsJumpRecord(Previous_);
    if (Current_ != Loaded_) {
      Loaded_ = Current_;
      TColour c = Palette_[Current_];
      std::uint8_t r = RedOf(c), g = GreenOf(c), b = BlueOf(c);
      if (r > kNearWhite && g > kNearWhite && b > kNearWhite) {
        r = NinetyPercent(r);
        g = NinetyPercent(g);
        b = NinetyPercent(b);
      }
      Pen_.SetColour(MakeColour(r, g, b));
    }
    if (moveOnly)
      Pen_.MoveTo(PixelX(X_), PixelY(Y_));
    else
      Pen_.LineTo(PixelX(X_), PixelY(Y_));

    // The colour change itself is drawn in the old colour; the new one is
    // loaded at the next record.
    bool afterPrefix = Previous_ == kNeedlePlusTen;
    if (code == kColourChange) {
      if (NeedleMode_ && afterPrefix)
        SelectNeedle(10);
      else
        TakeNextColour();
    } else if (code > kColourChange && code <= 0x91) {
      if (NeedleMode_)
        SelectNeedle(code - kColourChange + (afterPrefix ? 10 : 0));
      else
        TakeNextColour();
    } else if (code == kEnd) {
      EndSeen_ = true;
    }
    ++SlotRecords_[Current_];
    ++BlockRecords_;
  }

  // A new colour block starts with the current entry. The first needle is a
  // guess (the last one the design selects): when the design selects another
  // before sewing anything, that block is replaced.
  void AddBlock() {
    if (NeedleMode_ && OrderLength_ > 0 && BlockRecords_ == 0) {
      Order_[OrderLength_ - 1] = std::uint8_t(Current_);
    } else {
      ++BlocksStarted_;
      Block_ = OrderLength_ < Order_.size() ? OrderLength_ : Order_.size();
      if (OrderLength_ < Order_.size()) Order_[OrderLength_++] = std::uint8_t(Current_);
    }
    BlockRecords_ = 0;
  }

  void SelectNeedle(int needle) {
    const bool newBlock = std::size_t(needle) != Current_;
    Current_ = std::size_t(needle);
    if (newBlock) AddBlock();
    Used_[Current_] = true;
    if (Palette_[Current_] != Palette_[Loaded_]) ++ThreadChanges_;
  }

  void TakeNextColour() {
    if (!NeedleMode_) {
      Current_ = Current_ >= kPaletteEntries ? 1 : Current_ + 1;
      AddBlock();
      Used_[Current_] = true;
      if (Palette_[Current_] != Palette_[Loaded_]) ++ThreadChanges_;
    }
    ++Stops_;
  }

  const TDrawRect Rect_;
  const double ScaleX_, ScaleY_;
  const TPalette& Palette_;
  TPen Pen_;
  const THoopSize Hoop_;

  std::int64_t X_ = 0, Y_ = 0;
  std::int64_t MinX_ = 0, MaxX_ = 0, MinY_ = 0, MaxY_ = 0;
  float Kx_ = 0, Ky_ = 0;
  std::uint8_t Previous_ = kStitch;
  bool EndSeen_ = false;
  std::uint8_t StartNeedle_ = 0;
  bool NeedleMode_ = false;
  std::size_t Current_ = 1;
  std::size_t Loaded_ = 0;
  std::int64_t Stops_ = 0;
  std::int64_t Records_ = 0;
  std::int64_t ThreadChanges_ = 0;
  std::array<bool, kPaletteEntries + 1> Used_{};
  std::array<std::int64_t, kPaletteEntries + 1> SlotRecords_{};
  std::array<std::uint8_t, kPaletteEntries> Order_{};  // the first blocks' entries, in sewing order
  std::size_t OrderLength_ = 0;
  std::int64_t BlockRecords_ = 0;  // records of the block being drawn
  std::int64_t BlocksStarted_ = 0;
  std::size_t Block_ = 0;  // the block being drawn in Counted_; its last entry holds those beyond the list
  std::array<TSewnFigures, kPaletteEntries + 1> Counted_{};
};

}  // namespace

void WidenForHoop(std::int32_t size, std::int32_t& low, std::int32_t& high) {
  if (-double(low) < size / 2.0) low = -(size / 2);
  if (double(high) < size / 2.0) high = size / 2;
}

void DrawStitchFile(const TStitchData& data, const TDrawRect& rect, double scaleX, double scaleY,
                    const TPalette& palette, TRaster& raster, bool& failed, TStitchStatistics& stats,
                    const THoopSize& hoop) {
  if (failed || data.empty()) return;
  TStitchDrawing drawing(rect, scaleX, scaleY, palette, raster, hoop);
  for (int pass = 0; pass < 2 && !failed; ++pass) {
    drawing.StartPass();
    for (std::size_t at = kStitchHeaderSize; at + kRecordSize <= data.size() && !drawing.EndSeen() && !failed;
         at += kRecordSize)
      drawing.Record(data.data() + at, pass);
    if (!drawing.EndSeen()) {
      static constexpr std::uint8_t kSuppliedEnd[3] = {0xF8, 0x00, 0x00};
      drawing.Record(kSuppliedEnd, pass);
    }
    if (pass == 0 && !failed && !drawing.SetUpDrawing()) failed = true;
  }
  if (!failed) drawing.DrawHoop();
  stats = drawing.Finish();
}

}  // namespace thumbrix
