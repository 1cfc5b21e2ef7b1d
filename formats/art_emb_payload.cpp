// The inflated .art/.emb design payload: a header of offsets, an event table
// counted in command bytes (colours, jump and trim), a colour block, and
// command bytes that code each step as a change of the previous step on two
// axes, with variable-length integers for the large changes.
#include <algorithm>
#include <cstdint>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "core/byte_reader.h"
#include "core/format_codes.h"
#include "core/stitch_file.h"
#include "formats/art_emb.h"
#include "formats/art_emb_payload.h"

namespace thumbrix {
namespace {

constexpr std::uint32_t kPayloadMagic = 0x193866DE;
constexpr std::size_t kSearchLimitField = 8;    // int32 L: end of the colour block search
constexpr std::size_t kCommandCountField = 20;  // int32 N
constexpr std::size_t kSearchStartField = 56;   // int32 S
constexpr std::size_t kEventTableField = 80;    // int32 T: offset of the event table
constexpr std::size_t kEventCountField = 88;    // int32 K
constexpr std::size_t kCommandsOffset = 116;

constexpr int kSearchCounterLead = 4;  // the search counter starts this far past S
constexpr std::uint8_t kColourBlockMark[2] = {0x82, 0x01};
constexpr std::uint8_t kColourBlockEnd[2] = {0x86, 0x01};
constexpr std::uint8_t kLargeColourCountBit = 0x08;  // in the count's high byte: a varint follows
constexpr std::size_t kColourRecordHead = 7;         // red, green, blue, unused, a1, a2, a3

// Event types.
constexpr std::uint8_t kEventColour = 1;
constexpr std::uint8_t kEventTrim = 2;
constexpr std::uint8_t kEventEmbJump = 3;
constexpr std::uint8_t kEventArtJump = 5;

// Position units per 0.1 mm.
constexpr std::int32_t kUnitsPerX = 18;
constexpr std::int32_t kUnitsPerY = 36;

struct TEvent {
  std::uint32_t Countdown = 0;
  std::uint8_t Type = 0;
  std::uint8_t Value = 0;
};

// Skips runs of zero bytes. Every candidate colour block skips the zeros
// behind its stated length, and a hostile payload can point thousands of
// candidates at the same long run: each zero byte is walked only once.
class TZeroRuns {
 public:
  // The first position at or after `q` (below `end`) that holds no zero.
  std::int64_t Skip(std::span<const std::uint8_t> bytes, std::int64_t q, std::int64_t end) {
    std::int64_t start = q;
    while (q < end) {
      auto known = Runs_.upper_bound(q);
      if (known != Runs_.begin() && std::prev(known)->second > q) {
        q = std::prev(known)->second;  // a run walked before: it ends where the walk ended then
        continue;
      }
      if (bytes[std::size_t(q)] != 0) break;
      ++q;
    }
    if (q > start) Runs_[start] = q;
    return q;
  }

 private:
  std::map<std::int64_t, std::int64_t> Runs_;  // start -> end (exclusive) of walked zero runs
};

std::int32_t ClampedInt(TByteReader& r, std::size_t offset, std::int32_t least) {
  r.Seek(offset);
  std::int32_t v = r.S32LE();
  return v < least ? least : v;
}

// Writes the needle positions as records: colour changes, stitches and jumps.
class TPointWriter {
 public:
  TPointWriter(TStitchWriter& out, std::string& threads, const std::vector<std::uint8_t>& colours)
      : Out_(out), Threads_(threads), Colours_(colours) {}

  std::int64_t Points() const { return Points_; }

  void Colour(std::size_t k) {
    ++Points_;
    if (3 * k + 2 < Colours_.size())
      Threads_.append(Colours_.begin() + std::ptrdiff_t(3 * k), Colours_.begin() + std::ptrdiff_t(3 * k + 3));
    if (FirstColour_) {
      FirstColour_ = false;
      return;
    }
    Out_.ColourChange();
    LastWasJump_ = false;
  }

  // Returns false once the design can no longer be valid: it spans more than
  // 1 m. (The record writer caps the records a small compressed file can
  // announce.)
  bool Point(std::int32_t x, std::int32_t y, bool jump) {
    ++Points_;
    std::int64_t dx = std::int64_t(x) - PrevX_, dy = std::int64_t(y) - PrevY_;
    if (dx > kMaxDesignExtent || dx < -kMaxDesignExtent || dy > kMaxDesignExtent || dy < -kMaxDesignExtent)
      return false;
    X_ += dx, Y_ += dy;
    MinX_ = std::min(MinX_, X_), MaxX_ = std::max(MaxX_, X_), MinY_ = std::min(MinY_, Y_), MaxY_ = std::max(MaxY_, Y_);
    if (MaxX_ - MinX_ > kMaxDesignExtent || MaxY_ - MinY_ > kMaxDesignExtent) return false;
    if (LastWasJump_ && !jump) Out_.Record(MakeRecord(kStitch, 0, 0));
    LastWasJump_ = jump;
    Out_.Move(int(dx), int(dy), jump ? kJump : kStitch);
    SetPrevious(x, y);
    return true;
  }

  void SetPrevious(std::int32_t x, std::int32_t y) {
    PrevX_ = std::int16_t(x);
    PrevY_ = std::int16_t(y);
  }

 private:
  TStitchWriter& Out_;
  std::string& Threads_;
  const std::vector<std::uint8_t>& Colours_;
  std::int16_t PrevX_ = 0, PrevY_ = 0;
  std::int64_t X_ = 0, Y_ = 0, MinX_ = 0, MaxX_ = 0, MinY_ = 0, MaxY_ = 0;  // position in the stitch file
  std::int64_t Points_ = 0;
  bool FirstColour_ = true, LastWasJump_ = false;
};

}  // namespace

std::uint32_t ReadArtEmbVarint(TByteReader& r) {
  std::uint32_t v = 0;
  for (int i = 0; i < 4; ++i) {
    std::uint8_t b = r.U8();
    v |= std::uint32_t(b & 0x7F) << (7 * i);
    if (!(b & 0x80)) break;
  }
  return v;
}

void StepArtEmbAxis(TArtEmbAxis& a, std::uint8_t nibble, TByteReader& r) {
  std::uint32_t d;
  if (nibble & 0x08) {
    std::uint32_t c = 2 * ReadArtEmbVarint(r) + ((nibble & 0x04) ? 1u : 0u);
    if (nibble & 0x02) c = ~c;
    if (nibble & 0x01) a.Sign = -a.Sign;
    c += std::uint32_t(a.Magnitude);
    d = a.Sign > 0 ? c : ~c;
    a.Magnitude = std::int32_t(c);
  } else {
    std::uint32_t v = (nibble >> 1) & 0x07;
    if (nibble & 0x01) v = ~v;
    d = v + std::uint32_t(a.Step);
    if (std::int32_t(d) >= 0) {
      a.Sign = 1;
      a.Magnitude = std::int32_t(d);
    } else {
      a.Sign = -1;
      a.Magnitude = std::int32_t(~d);
    }
  }
  a.Step = std::int32_t(d);
  a.Position = std::int32_t(std::uint32_t(a.Position) + d);
}

std::span<const std::uint8_t> FindArtEmbColourData(std::span<const std::uint8_t> payload, std::int64_t start,
                                                   std::int64_t limit) {
  const std::int64_t size = std::int64_t(payload.size());
  auto at = [&payload](std::int64_t i) { return payload[std::size_t(i)]; };
  TZeroRuns zeros;
  std::int64_t pos = start;
  while (pos + kSearchCounterLead < limit && pos + 1 < size) {
    if (at(pos) != kColourBlockMark[0] || at(pos + 1) != kColourBlockMark[1]) {
      ++pos;
      continue;
    }
    TByteReader r(payload);
    r.Seek(std::uint64_t(pos + 2));
    std::int64_t m = ReadArtEmbVarint(r) / 4;
    std::int64_t dataStart = std::int64_t(r.Position());
    if (m > 0 && !r.Overrun()) {
      std::int64_t q = zeros.Skip(payload, dataStart + m, limit < size ? limit : size);
      if (q + 2 < limit && q + 1 < size && at(q) == kColourBlockEnd[0] && at(q + 1) == kColourBlockEnd[1])
        return payload.subspan(std::size_t(dataStart), std::size_t(q - dataStart));
    }
    pos += 2;
  }
  return {};
}

TArtEmbColours ReadArtEmbColours(std::span<const std::uint8_t> data) {
  TArtEmbColours colours;
  TByteReader r(data);
  std::uint8_t c0 = r.U8(), c1 = r.U8();
  std::int64_t count = c0 + 256 * std::int64_t(c1);
  if (c1 & kLargeColourCountBit) count = (std::int64_t(ReadArtEmbVarint(r)) * 128) | (count & ~std::int64_t(0x80));
  if (r.Overrun()) return colours;
  colours.Count = count;
  for (std::int64_t i = 0; i < count && r.Has(kColourRecordHead); ++i) {
    auto head = r.Bytes(kColourRecordHead);
    colours.Rgb.insert(colours.Rgb.end(), head.begin(), head.begin() + 3);
    r.Skip(std::uint64_t(head[4]) + head[5] + head[6] + 1);
  }
  return colours;
}

void DecodeArtEmbPayload(std::span<const std::uint8_t> payload, TStitchData& output, std::uint8_t member, bool& failed,
                         std::string& threadList, std::int32_t payloadLength, std::uint64_t sourceBytes) {
  bool present = !failed && payloadLength > 0 && std::uint64_t(payloadLength) <= std::uint64_t(kMaxArtEmbPayload) &&
                 payload.size() == std::uint64_t(payloadLength);
  if (!present) {
    // No payload of the announced size: no design.
    failed = true;
    output.clear();
    return;
  }

  TStitchWriter out(output, failed, sourceBytes);
  TByteReader r(payload);
  bool invalid = false;
  if (r.U32LE() == kPayloadMagic) {
    bool emb = member == variant::Emb;
    std::int64_t limit = ClampedInt(r, kSearchLimitField, 0);
    std::int64_t commands = ClampedInt(r, kCommandCountField, 0);
    std::int64_t searchStart = ClampedInt(r, kSearchStartField, 0);
    std::int64_t table = ClampedInt(r, kEventTableField, 0);
    std::int64_t eventCount = ClampedInt(r, kEventCountField, 1);

    // A table of one entry has no defined content: no events.
    std::vector<TEvent> events;
    if (eventCount > 1) {
      r.Seek(std::uint64_t(table));
      for (std::int64_t i = 0; i < eventCount && r.Has(3); ++i) {
        TEvent e;
        e.Countdown = ReadArtEmbVarint(r);
        e.Type = r.U8();
        e.Value = r.U8();
        if (r.Overrun()) break;
        events.push_back(e);
      }
    }
    TArtEmbColours colours = ReadArtEmbColours(FindArtEmbColourData(payload, searchStart, limit));
    threadList.clear();

    TPointWriter writer(out, threadList, colours.Rgb);
    TArtEmbAxis ax, ay;
    bool jumpOn = false, trimOn = false, firstPoint = true;
    std::size_t next = 0;
    r.Seek(kCommandsOffset);
    for (std::int64_t i = 0; i < commands && r.Has(1) && !failed; ++i) {
      int fired = 0;
      while (next < events.size()) {
        TEvent& e = events[next];
        if (e.Countdown > 0) {
          --e.Countdown;
          break;
        }
        switch (e.Type) {
          case kEventColour:
            if (e.Value < colours.Count) writer.Colour(e.Value);
            break;
          case kEventTrim: trimOn = e.Value == 0; break;
          case kEventEmbJump:
            if (emb) jumpOn = e.Value == 1 && fired == 0;
            break;
          case kEventArtJump:
            if (!emb) jumpOn = e.Value == 1;
            break;
          default: break;
        }
        ++fired;
        ++next;
      }
      std::uint8_t command = r.U8();
      StepArtEmbAxis(ax, command & 0x0F, r);
      StepArtEmbAxis(ay, command >> 4, r);
      std::int32_t x = ax.Position / kUnitsPerX, y = ay.Position / kUnitsPerY;
      if (writer.Points() > 0) {
        if (!writer.Point(x, y, jumpOn || trimOn)) {
          invalid = true;
          break;
        }
      } else if (firstPoint) {
        firstPoint = false;
        if (emb) writer.SetPrevious(x, y);
      }
    }
  }
  if (invalid) failed = true;
  out.Finish();
}

}  // namespace thumbrix
