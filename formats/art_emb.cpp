// Bernina .art and Wilcom .emb: compound documents whose design stream
// "Contents" holds a DEFLATE-compressed payload (scrambled byte by byte in
// .art). Three stages, each through a temporary file: extract the stream,
// inflate it, decode the payload (art_emb_payload.cpp).
#include "formats/art_emb.h"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <string_view>
#include <vector>

#include "core/byte_reader.h"
#include "formats/art_emb_payload.h"
#include "formats/colour_data.h"
#include "formats/families.h"

namespace thumbrix {
namespace {

// The fixed places of the design stream in a document whose directory starts
// in the first sector and whose design stream is its third entry.
constexpr std::uint64_t kFixedStartSector = 884;  // int32 start sector
constexpr std::uint64_t kFixedLength = 888;       // int32 length in bytes
constexpr std::uint64_t kFixedSectorSize = 512;

// The stream: uint32 payload length, the zlib header, raw DEFLATE data.
constexpr std::size_t kLengthFieldSize = 4;
constexpr std::size_t kDeflateStart = 6;
constexpr std::array<std::uint8_t, 2> kZlibHeader = {0x78, 0x9C};

// What the stream's bytes 3..5 look like in the source, per family member: the top
// byte of the length field and the zlib header, scrambled in .art files.
constexpr std::array<std::uint8_t, 3> kArtSignature = {0xD2, 0xEE, 0x9C};
constexpr std::array<std::uint8_t, 3> kEmbSignature = {0x00, 0x78, 0x9C};
constexpr std::size_t kSignatureLead = 3;  // stream bytes before the signature

constexpr std::uint8_t kArtScrambleKey = 0xD2;

// Compound document layout.
constexpr std::array<std::uint8_t, 8> kCompoundSignature = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
constexpr std::uint32_t kLastRegularSector = 0xFFFFFFF9;  // larger ids end a chain
constexpr std::size_t kHeaderDifatEntries = 109;
constexpr std::size_t kDirEntrySize = 128;
constexpr std::uint8_t kStreamEntry = 2;
constexpr std::uint8_t kRootEntry = 5;
constexpr std::size_t kDesignEntryIndex = 2;  // where the design stream sits when no entry is named so
constexpr std::u16string_view kDesignStreamName = u"Contents";

std::uint8_t UnscrambleArtByte(std::uint8_t b) {
  std::uint8_t x = b ^ kArtScrambleKey;
  return std::uint8_t((x << 1) | (x >> 7));
}

std::uint32_t U32At(std::span<const std::uint8_t> bytes, std::uint64_t offset) {
  TByteReader r(bytes);
  r.Seek(offset);
  return r.U32LE();
}

// Walks a sector chain from `start` through `table`, calling step(sector) for
// each sector until step says Done or an end mark comes. A sector outside the
// table, or one that comes round again, ends the walk as damage: no chain
// takes more steps than the table has entries, whatever the document claims.
enum class TChainStep { Next, Done, Damaged };

template <typename Step>
bool WalkChain(const std::vector<std::uint32_t>& table, std::uint32_t start, Step&& step) {
  std::vector<bool> seen(table.size());
  for (std::uint32_t s = start; s <= kLastRegularSector; s = table[s]) {
    if (s >= table.size() || seen[s]) return false;
    seen[s] = true;
    switch (step(s)) {
      case TChainStep::Next: break;
      case TChainStep::Done: return true;
      case TChainStep::Damaged: return false;
    }
  }
  return true;
}

// A compound document: its sector size, allocation table and chains. Every
// table it builds holds at most one entry per 4 bytes of the file.
class TCompoundDocument {
 public:
  explicit TCompoundDocument(std::span<const std::uint8_t> file) : File_(file) {}

  bool Open() {
    if (File_.size() < 512 || !std::equal(kCompoundSignature.begin(), kCompoundSignature.end(), File_.begin()))
      return false;
    TByteReader h(File_);
    h.Seek(0x1E);
    unsigned shift = h.U16LE(), miniShift = h.U16LE();
    if (shift < 7 || shift > 16 || miniShift > shift) return false;
    SectorSize_ = std::uint64_t(1) << shift;
    MiniSectorSize_ = std::uint64_t(1) << miniShift;
    h.Seek(0x2C);
    std::uint32_t fatSectors = h.U32LE();
    DirStart_ = h.U32LE();
    h.Skip(4);
    MiniCutoff_ = h.U32LE();
    MiniFatStart_ = h.U32LE();
    h.Skip(4);
    std::uint32_t difatNext = h.U32LE();
    h.Skip(4);

    // The FAT's own sectors: 109 in the header, then the DIFAT chain. Each
    // sector of the file serves at most once, as a DIFAT or a FAT sector.
    std::uint64_t sectorsInFile = File_.size() / SectorSize_;
    if (fatSectors > sectorsInFile) return false;
    std::vector<bool> used(std::size_t(sectorsInFile), false);
    auto claim = [&](std::uint32_t id) {
      if (!SectorInFile(id) || id >= used.size() || used[id]) return false;
      used[id] = true;
      return true;
    };
    std::vector<std::uint32_t> fatSectorIds;
    for (std::size_t i = 0; i < kHeaderDifatEntries && fatSectorIds.size() < fatSectors; ++i)
      fatSectorIds.push_back(h.U32LE());
    std::uint64_t perDifat = SectorSize_ / 4 - 1;
    while (fatSectorIds.size() < fatSectors && difatNext <= kLastRegularSector) {
      if (!claim(difatNext)) return false;
      TByteReader d(File_);
      d.Seek(SectorOffset(difatNext));
      for (std::uint64_t i = 0; i < perDifat && fatSectorIds.size() < fatSectors; ++i)
        fatSectorIds.push_back(d.U32LE());
      difatNext = d.U32LE();
    }
    if (fatSectorIds.size() < fatSectors) return false;
    for (std::uint32_t id : fatSectorIds) {
      if (!claim(id)) return false;
      TByteReader f(File_);
      f.Seek(SectorOffset(id));
      for (std::uint64_t i = 0; i < SectorSize_ / 4; ++i) Fat_.push_back(f.U32LE());
    }
    return !Fat_.empty();
  }

  // Byte ranges of the regular stream that starts at `start` and has `length` bytes.
  bool Chain(std::uint32_t start, std::uint64_t length, TStreamExtents& out) const {
    out = {};
    std::uint64_t remaining = length;
    if (remaining > 0) {
      bool walked = WalkChain(Fat_, start, [&](std::uint32_t sector) {
        if (!SectorInFile(sector)) return TChainStep::Damaged;
        std::uint64_t take = remaining < SectorSize_ ? remaining : SectorSize_;
        Append(out, SectorOffset(sector), take);
        remaining -= take;
        return remaining == 0 ? TChainStep::Done : TChainStep::Next;
      });
      if (!walked || remaining > 0) return false;
    }
    out.Length = length;
    return true;
  }

  // Byte ranges of a small stream kept in the mini stream.
  bool MiniChain(std::uint32_t start, std::uint64_t length, const TStreamExtents& miniStream,
                 TStreamExtents& out) const {
    out = {};
    // The mini FAT is itself a regular stream.
    std::vector<std::uint32_t> miniFat;
    bool read = WalkChain(Fat_, MiniFatStart_, [&](std::uint32_t s) {
      if (!SectorInFile(s)) return TChainStep::Damaged;
      TByteReader m(File_);
      m.Seek(SectorOffset(s));
      for (std::uint64_t i = 0; i < SectorSize_ / 4; ++i) miniFat.push_back(m.U32LE());
      return TChainStep::Next;
    });
    if (!read) return false;
    // Where each range of the mini stream starts within it, for a binary search.
    std::vector<std::uint64_t> rangeStarts;
    std::uint64_t total = 0;
    for (const auto& range : miniStream.Ranges) {
      rangeStarts.push_back(total);
      total += range.second;
    }
    std::uint64_t remaining = length;
    if (remaining > 0) {
      bool walked = WalkChain(miniFat, start, [&](std::uint32_t sector) {
        std::uint64_t take = remaining < MiniSectorSize_ ? remaining : MiniSectorSize_;
        std::uint64_t offset;
        if (!MapMiniOffset(miniStream, rangeStarts, sector * MiniSectorSize_, take, offset)) return TChainStep::Damaged;
        Append(out, offset, take);
        remaining -= take;
        return remaining == 0 ? TChainStep::Done : TChainStep::Next;
      });
      if (!walked || remaining > 0) return false;
    }
    out.Length = length;
    return true;
  }

  struct TEntry {
    std::u16string Name;
    std::uint8_t Type = 0;
    std::uint32_t Start = 0;
    std::uint64_t Size = 0;
  };

  bool Directory(std::vector<TEntry>& entries) const {
    // The directory's length is not stored: follow its chain to the end.
    return WalkChain(Fat_, DirStart_, [&](std::uint32_t sector) {
      if (!SectorInFile(sector)) return TChainStep::Damaged;
      for (std::uint64_t at = 0; at + kDirEntrySize <= SectorSize_; at += kDirEntrySize) {
        TByteReader e(File_);
        e.Seek(SectorOffset(sector) + at);
        TEntry entry;
        std::span<const std::uint8_t> name = e.Bytes(64);
        std::uint16_t nameBytes = e.U16LE();
        for (std::size_t i = 0; i + 1 < nameBytes && i + 1 < name.size(); i += 2)
          entry.Name.push_back(char16_t(name[i] | (name[i + 1] << 8)));
        while (!entry.Name.empty() && entry.Name.back() == 0) entry.Name.pop_back();
        entry.Type = e.U8();
        e.Seek(SectorOffset(sector) + at + 116);
        entry.Start = e.U32LE();
        entry.Size = e.U32LE();
        entries.push_back(std::move(entry));
      }
      return TChainStep::Next;
    });
  }

  std::uint64_t MiniCutoff() const { return MiniCutoff_; }

 private:
  std::uint64_t SectorOffset(std::uint32_t s) const { return (std::uint64_t(s) + 1) * SectorSize_; }
  bool SectorInFile(std::uint32_t s) const {
    return s <= kLastRegularSector && SectorOffset(s) + SectorSize_ <= File_.size();
  }
  static void Append(TStreamExtents& out, std::uint64_t offset, std::uint64_t length) {
    if (!out.Ranges.empty() && out.Ranges.back().first + out.Ranges.back().second == offset)
      out.Ranges.back().second += length;
    else
      out.Ranges.emplace_back(offset, length);
  }
  // The file offset of `length` bytes at `at` in the mini stream, when they
  // lie within one of its ranges.
  static bool MapMiniOffset(const TStreamExtents& miniStream, const std::vector<std::uint64_t>& rangeStarts,
                            std::uint64_t at, std::uint64_t length, std::uint64_t& offset) {
    auto after = std::upper_bound(rangeStarts.begin(), rangeStarts.end(), at);
    if (after == rangeStarts.begin()) return false;
    std::size_t i = std::size_t(after - rangeStarts.begin()) - 1;
    std::uint64_t within = at - rangeStarts[i];
    const auto& [start, size] = miniStream.Ranges[i];
    if (within >= size || within + length > size) return false;
    offset = start + within;
    return true;
  }

  std::span<const std::uint8_t> File_;
  std::uint64_t SectorSize_ = 512, MiniSectorSize_ = 64;
  std::uint32_t DirStart_ = 0, MiniFatStart_ = 0;
  std::uint64_t MiniCutoff_ = 4096;
  std::vector<std::uint32_t> Fat_;
};

std::vector<std::uint8_t> CopyRanges(std::span<const std::uint8_t> file, const TStreamExtents& extents) {
  std::vector<std::uint8_t> out;
  for (const auto& [offset, length] : extents.Ranges)
    if (offset <= file.size() && length <= file.size() - offset)
      out.insert(out.end(), file.begin() + std::ptrdiff_t(offset), file.begin() + std::ptrdiff_t(offset + length));
  return out;
}

// n bytes from `start`, or fewer at the end of the file.
std::vector<std::uint8_t> CopyContiguous(std::span<const std::uint8_t> file, std::uint64_t start, std::uint64_t n) {
  if (start >= file.size()) return {};
  std::uint64_t take = n < file.size() - start ? n : file.size() - start;
  return std::vector<std::uint8_t>(file.begin() + std::ptrdiff_t(start), file.begin() + std::ptrdiff_t(start + take));
}

bool HasZlibHeader(std::span<const std::uint8_t> stream) {
  return stream.size() >= kDeflateStart && stream[kLengthFieldSize] == kZlibHeader[0] &&
         stream[kLengthFieldSize + 1] == kZlibHeader[1];
}

}  // namespace

TStreamExtents FindDesignStreamChain(std::span<const std::uint8_t> file) {
  TCompoundDocument doc(file);
  std::vector<TCompoundDocument::TEntry> entries;
  if (!doc.Open() || !doc.Directory(entries) || entries.empty() || entries[0].Type != kRootEntry) return {};
  const TCompoundDocument::TEntry* design = nullptr;
  for (const auto& e : entries)
    if (e.Type == kStreamEntry && e.Name == kDesignStreamName) {
      design = &e;
      break;
    }
  if (!design && entries.size() > kDesignEntryIndex && entries[kDesignEntryIndex].Type == kStreamEntry)
    design = &entries[kDesignEntryIndex];
  if (!design || design->Size > file.size()) return {};
  TStreamExtents extents;
  if (design->Size >= doc.MiniCutoff()) {
    if (!doc.Chain(design->Start, design->Size, extents)) return {};
  } else {
    TStreamExtents mini;
    if (!doc.Chain(entries[0].Start, entries[0].Size, mini) ||
        !doc.MiniChain(design->Start, design->Size, mini, extents))
      return {};
  }
  return extents;
}

TExtractedStream ExtractArtEmbStream(std::span<const std::uint8_t> file, std::uint8_t member,
                                     std::vector<std::uint8_t>& stream) {
  TExtractedStream result;
  stream.clear();
  bool art = member == variant::Art;

  // The stream through the document's sector chain; where the document cannot
  // be followed, the fixed places of a contiguous stream.
  TStreamExtents chain = FindDesignStreamChain(file);
  std::int64_t length = 0;
  if (!chain.Ranges.empty() && chain.Length > kDeflateStart) {
    length = std::int64_t(chain.Length);
    stream = CopyRanges(file, chain);
  } else {
    std::int64_t sector = std::int32_t(U32At(file, kFixedStartSector));
    length = std::int32_t(U32At(file, kFixedLength));
    std::int64_t start = (sector + 1) * std::int64_t(kFixedSectorSize);
    if (file.size() < kFixedLength + 4 || start <= 0 || length <= std::int64_t(kDeflateStart) ||
        start + length > std::int64_t(file.size()))
      return result;  // nothing to copy, and no search either
    stream = CopyContiguous(file, std::uint64_t(start), std::uint64_t(length));
  }
  if (art)
    for (auto& b : stream) b = UnscrambleArtByte(b);

  if (!HasZlibHeader(stream)) {
    // Search the file for the stream's signature and read it from there.
    const auto& signature = art ? kArtSignature : kEmbSignature;
    auto found = std::search(file.begin(), file.end(), signature.begin(), signature.end());
    if (found != file.end() && found - file.begin() >= std::ptrdiff_t(kSignatureLead)) {
      stream = CopyContiguous(file, std::uint64_t(found - file.begin()) - kSignatureLead, std::uint64_t(length));
      if (art)
        for (auto& b : stream) b = UnscrambleArtByte(b);
    }
  }
  result.Length = length;
  if (stream.size() >= kLengthFieldSize) result.PayloadLength = std::int32_t(U32At(stream, 0));
  return result;
}

bool InflateArtEmbStream(std::span<const std::uint8_t> stream, std::int64_t streamLength, std::int32_t payloadLength,
                         std::vector<std::uint8_t>& payload) {
  payload.clear();
  if (payloadLength <= 0 || payloadLength > kMaxArtEmbPayload || streamLength <= std::int64_t(kDeflateStart))
    return false;
  if (stream.size() <= kDeflateStart) return false;
  std::uint64_t compressed = std::uint64_t(streamLength) - kDeflateStart;
  if (compressed > stream.size() - kDeflateStart) compressed = stream.size() - kDeflateStart;
  if (std::uint64_t(payloadLength) > kArtEmbInflateAllowance + kArtEmbInflateRatio * compressed) return false;

  // One byte of room beyond the announced length tells a longer stream from an exact one.
  payload.resize(std::size_t(payloadLength) + 1);
  z_stream z{};
  if (inflateInit2(&z, -MAX_WBITS) != Z_OK) {
    payload.clear();
    return false;
  }
  z.next_in = const_cast<std::uint8_t*>(stream.data()) + kDeflateStart;  // zlib reads through a non-const pointer
  z.avail_in = uInt(compressed);
  z.next_out = payload.data();
  z.avail_out = uInt(payload.size());
  int status = inflate(&z, Z_FINISH);
  std::uint64_t produced = z.total_out;
  inflateEnd(&z);
  if (status != Z_STREAM_END || produced != std::uint64_t(payloadLength)) {
    payload.clear();
    return false;
  }
  payload.pop_back();
  return true;
}

void TranslateArtEmb(TTranslateCall& call) {
  if (call.Failed) return;
  // The inflated payload goes to the first target and the design to the
  // second, which is drawn, as for the other two-stage formats.
  std::vector<std::uint8_t> stream;
  TExtractedStream extracted = ExtractArtEmbStream(call.Source, call.Variant, stream);
  std::vector<std::uint8_t>& payload = *call.Target;
  payload.clear();
  if (extracted.PayloadLength > 0 && extracted.Length > std::int64_t(kDeflateStart))
    InflateArtEmbStream(stream, extracted.Length, extracted.PayloadLength, payload);
  stream = {};
  DecodeArtEmbPayload(payload, *call.Stage, call.Variant, call.Failed, call.ThreadList, extracted.PayloadLength,
                      call.SourceBytes);
  if (call.Failed) payload.clear();
}

// --- The family in the registry ----------------------------------------------

namespace {

// clang-format off
constexpr TFormatRow kRows[] = {
    {.Extension = ".art", .Code = fmt::Art, .Icon = 35, .Translate = TranslateArtEmb, .Variant = variant::Art,
     .Draw = TDrawFrom::StageTemp, .Colours = ColoursOfTriples},
    {.Extension = ".emb", .Code = fmt::Emb, .Icon = 36, .Translate = TranslateArtEmb, .Variant = variant::Emb,
     .Draw = TDrawFrom::StageTemp, .Colours = ColoursOfTriples},
};
// clang-format on

}  // namespace

std::span<const TFormatRow> ArtEmbRows() { return kRows; }

}  // namespace thumbrix
