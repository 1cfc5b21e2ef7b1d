// ArCode decompressor. Codes are read most significant bit first through a
// 16-bit bit buffer; the literal/length code is resolved by a 12-bit direct
// table and the pre-tree and distance codes by an 8-bit one, longer codes by
// walking a small binary tree hung off the table.
#include "formats/arcode.h"

#include <algorithm>
#include <array>
#include <memory>

namespace thumbrix {
namespace {

constexpr int kLiteralAlphabet = 511;  // 0-255 literal bytes, 256-510 match lengths 3-257
constexpr int kDistanceAlphabet = 17;  // distance classes 0-16
constexpr int kPreTreeAlphabet = 19;   // code-length symbols for the literal/length lengths
constexpr int kCountWidth = 5;         // bits of the pre-tree and distance symbol counts
constexpr int kLiteralCountWidth = 9;
constexpr int kPreTreeSpecialIndex = 3;  // a 2-bit run of zero lengths follows the third length
constexpr int kNoSpecialIndex = -1;
constexpr int kLiteralTableBits = 12;
constexpr int kShortTableBits = 8;
constexpr int kLiteralTableSize = 1 << kLiteralTableBits;    // 4096
constexpr int kShortTableSize = (1 << kShortTableBits) + 1;  // 257: entries 0-256
constexpr int kLiteralRunLimit = 8192;
constexpr int kShortRunLimit = 514;
constexpr int kShortLengthSlots = 20;  // up to 19 lengths are kept
constexpr int kLinkCount = 1022;       // tree nodes shared by the three codes
constexpr int kMaxCodeLength = 16;
constexpr int kMatchBias = 253;            // symbol 256 is a match of length 3
constexpr int kStraightCopyLimit = 26366;  // below this a match cannot reach the ring's end
constexpr int kWindowStorage = int(kArWindowSize) + 1;

class TArDecoder {
 public:
  TArDecoder(std::span<const std::uint8_t> input, std::vector<std::uint8_t>& output, std::size_t capacity)
      : Input_(input), Output_(output), Capacity_(capacity) {}

  bool Run(std::int64_t expected);

 private:
  // Bit input: the buffer always holds the next 16 unread bits, first bit high.
  void FillBits(int n) {
    BitBuf_ = std::uint16_t(unsigned(BitBuf_) << n);
    while (n > Unread_) {
      n -= Unread_;
      BitBuf_ = std::uint16_t(BitBuf_ | (unsigned(CurByte_) << n));
      CurByte_ = InPos_ < Input_.size() ? Input_[InPos_++] : 0;
      Unread_ = 8;
    }
    Unread_ -= n;
    BitBuf_ = std::uint16_t(BitBuf_ | (CurByte_ >> Unread_));
  }
  unsigned GetBits(int n) {
    unsigned v = unsigned(BitBuf_) >> (16 - n);
    FillBits(n);
    return v;
  }
  void StartBits() {
    BitBuf_ = 0;
    CurByte_ = 0;
    Unread_ = 0;
    FillBits(16);
  }

  bool MakeTable(int symbols, int tableBits, int runLimit, const std::uint8_t* lengths, std::uint16_t* table,
                 int highestIndex);
  void ReadPreTreeLengths(int symbols, int countWidth, int specialIndex);
  void ReadLiteralLengths();
  // Follows the tree from `node` while it names an inner node; `mask` selects
  // the bit of the bit buffer that decides the first step. A walk that runs
  // out of bits or leaves the link arrays is a damaged code.
  int WalkTree(int node, int symbols, unsigned mask);
  int DecodeLiteralLength();
  int DecodeDistance();
  void Flush(std::size_t count);

  std::span<const std::uint8_t> Input_;
  std::size_t InPos_ = 0;
  std::vector<std::uint8_t>& Output_;
  std::size_t Capacity_;

  std::uint16_t BitBuf_ = 0;
  std::uint8_t CurByte_ = 0;
  int Unread_ = 0;
  std::uint16_t SymbolsLeft_ = 0;
  bool Failed_ = false;

  std::array<std::uint8_t, kLiteralAlphabet> LiteralLengths_{};
  std::array<std::uint16_t, kLiteralTableSize> LiteralTable_{};
  std::array<std::uint8_t, kShortLengthSlots> ShortLengths_{};  // pre-tree, then distance
  std::array<std::uint16_t, kShortTableSize> ShortTable_{};
  std::array<std::uint16_t, kLinkCount> Left_{};
  std::array<std::uint16_t, kLinkCount> Right_{};
  std::array<std::uint8_t, kWindowStorage> Window_{};
};

bool TArDecoder::MakeTable(int symbols, int tableBits, int runLimit, const std::uint8_t* lengths, std::uint16_t* table,
                           int highestIndex) {
  std::array<std::uint16_t, kMaxCodeLength + 1> count{};
  std::array<std::uint16_t, kMaxCodeLength + 2> start{};
  std::array<std::uint16_t, kMaxCodeLength + 1> weight{};
  for (int s = 0; s < symbols; ++s) {
    if (lengths[s] > kMaxCodeLength) return false;  // lengths 17-20 can be sent but have no place
    ++count[lengths[s]];
  }
  start[1] = 0;
  for (int i = 1; i <= kMaxCodeLength; ++i) start[i + 1] = std::uint16_t(start[i] + (count[i] << (16 - i)));
  if (start[kMaxCodeLength + 1] != 0) return false;  // not a complete code

  int jut = 16 - tableBits;
  for (int i = 1; i <= tableBits; ++i) {
    start[i] = std::uint16_t(start[i] >> jut);
    weight[i] = std::uint16_t(1u << (tableBits - i));
  }
  for (int i = tableBits + 1; i <= kMaxCodeLength; ++i) weight[i] = std::uint16_t(1u << (16 - i));

  int j = start[tableBits + 1] >> jut;
  if (j != 0) {
    for (int k = j; k < (1 << tableBits) && k <= highestIndex; ++k) table[k] = 0;
  }

  int nextNode = symbols;
  unsigned mask = 1u << (15 - tableBits);
  for (int s = 0; s < symbols; ++s) {
    int len = lengths[s];
    if (len == 0) continue;
    std::uint16_t k = start[len];
    std::uint16_t next = std::uint16_t(k + weight[len]);
    if (len <= tableBits) {
      if (next > runLimit) return false;
      for (int i = k; i < next && i <= highestIndex; ++i) table[i] = std::uint16_t(s);
    } else {
      std::uint16_t* p = &table[k >> jut];
      for (int steps = len - tableBits; steps > 0; --steps) {
        if (*p == 0) {
          if (nextNode >= kLinkCount) return false;  // more nodes than a complete code needs
          Left_[nextNode] = Right_[nextNode] = 0;
          *p = std::uint16_t(nextNode++);
        }
        if (*p >= kLinkCount) return false;
        p = (k & mask) ? &Right_[*p] : &Left_[*p];
        k = std::uint16_t(k << 1);
      }
      *p = std::uint16_t(s);
    }
    start[len] = next;
  }
  return true;
}

void TArDecoder::ReadPreTreeLengths(int symbols, int countWidth, int specialIndex) {
  int n = int(GetBits(countWidth));
  if (n == 0) {
    auto c = std::uint16_t(GetBits(countWidth));
    std::fill_n(ShortLengths_.begin(), symbols, std::uint8_t(0));
    std::fill_n(ShortTable_.begin(), 256, c);
    return;
  }
  int i = 0;
  while (i < n) {
    int c = BitBuf_ >> 13;
    if (c == 7) {
      for (unsigned mask = 1u << 12; mask != 0 && (BitBuf_ & mask); mask >>= 1) ++c;
    }
    FillBits(c < 7 ? 3 : c - 3);
    if (i < kPreTreeAlphabet) ShortLengths_[std::size_t(i)] = std::uint8_t(c);
    ++i;
    if (i == specialIndex) {
      int zeros = int(GetBits(2));
      for (; zeros > 0; --zeros, ++i)
        if (i < kPreTreeAlphabet) ShortLengths_[std::size_t(i)] = 0;
    }
  }
  for (; i < symbols; ++i) ShortLengths_[std::size_t(i)] = 0;
  if (!MakeTable(symbols, kShortTableBits, kShortRunLimit, ShortLengths_.data(), ShortTable_.data(),
                 kShortTableSize - 1))
    Failed_ = true;
}

int TArDecoder::WalkTree(int node, int symbols, unsigned mask) {
  while (node >= symbols) {
    if (mask == 0 || node >= kLinkCount) {
      Failed_ = true;
      return 0;
    }
    node = (BitBuf_ & mask) ? Right_[std::size_t(node)] : Left_[std::size_t(node)];
    mask >>= 1;
  }
  return node;
}

void TArDecoder::ReadLiteralLengths() {
  int n = int(GetBits(kLiteralCountWidth));
  if (n == 0) {
    auto c = std::uint16_t(GetBits(kLiteralCountWidth));
    LiteralLengths_.fill(0);
    LiteralTable_.fill(c);
    return;
  }
  int i = 0;
  auto put = [&](std::uint8_t len) {
    if (i < kLiteralAlphabet) LiteralLengths_[std::size_t(i)] = len;
    ++i;
  };
  while (i < n && !Failed_) {
    int c = WalkTree(ShortTable_[BitBuf_ >> 8], kPreTreeAlphabet, 0x80);
    if (Failed_) return;
    FillBits(ShortLengths_[std::size_t(c)]);
    if (c == 0) {
      put(0);
    } else if (c == 1) {
      for (int z = int(GetBits(4)) + 3; z > 0; --z) put(0);
    } else if (c == 2) {
      for (int z = int(GetBits(9)) + 20; z > 0; --z) put(0);
    } else {
      put(std::uint8_t(c - 2));
    }
  }
  for (; i < kLiteralAlphabet; ++i) LiteralLengths_[std::size_t(i)] = 0;
  if (!MakeTable(kLiteralAlphabet, kLiteralTableBits, kLiteralRunLimit, LiteralLengths_.data(), LiteralTable_.data(),
                 kLiteralTableSize - 1))
    Failed_ = true;
}

int TArDecoder::DecodeLiteralLength() {
  if (SymbolsLeft_ == 0) {
    SymbolsLeft_ = std::uint16_t(GetBits(16));
    ReadPreTreeLengths(kPreTreeAlphabet, kCountWidth, kPreTreeSpecialIndex);
    if (!Failed_) ReadLiteralLengths();
    if (!Failed_) ReadPreTreeLengths(kDistanceAlphabet, kCountWidth, kNoSpecialIndex);
  }
  if (Failed_) return 0;
  if (SymbolsLeft_ == 0) {  // a fresh block announced no symbols
    Failed_ = true;
    return 0;
  }
  --SymbolsLeft_;
  int c = WalkTree(LiteralTable_[BitBuf_ >> 4], kLiteralAlphabet, 1u << 3);
  if (Failed_) return 0;
  FillBits(LiteralLengths_[std::size_t(c)]);
  return c;
}

int TArDecoder::DecodeDistance() {
  int c = WalkTree(ShortTable_[BitBuf_ >> 8], kDistanceAlphabet, 0x80);
  if (Failed_) return 0;
  FillBits(ShortLengths_[std::size_t(c)]);
  if (c == 0) return 0;
  return int((1u << (c - 1)) + GetBits(c - 1));
}

void TArDecoder::Flush(std::size_t count) {
  std::size_t room = Capacity_ - std::min(Capacity_, Output_.size());
  Output_.insert(Output_.end(), Window_.begin(), Window_.begin() + std::ptrdiff_t(std::min(count, room)));
}

bool TArDecoder::Run(std::int64_t expected) {
  constexpr int kRing = int(kArWindowSize);
  StartBits();
  int a = 0;
  std::int64_t produced = 0;
  while (produced < expected && !Failed_) {
    int c = DecodeLiteralLength();
    if (Failed_) break;
    if (c < 256) {
      Window_[std::size_t(a)] = std::uint8_t(c);
      ++produced;
      if (++a == kRing) {
        Flush(kArWindowSize);
        a = 0;
      }
      continue;
    }
    int length = c - kMatchBias;
    produced += length;
    int d = DecodeDistance();
    if (Failed_) break;
    int q = a - d - 1;
    if (q < 0) q += kRing;
    if (q >= 0 && q < a && a < kStraightCopyLimit) {
      for (int i = 0; i < length; ++i) Window_[std::size_t(a + i)] = Window_[std::size_t(q + i)];
      a += length;
      continue;
    }
    // Near the ring's end, or a source behind the ring's start: byte by byte.
    // A source before the window's first byte is skipped, the position still advances.
    for (int i = 0; i < length; ++i) {
      if (q >= 0 && q < kWindowStorage) Window_[std::size_t(a)] = Window_[std::size_t(q)];
      if (++a == kRing) {
        Flush(kArWindowSize);
        a = 0;
      }
      if (++q == kRing) q = 0;
    }
  }
  if (a > 0 && !Failed_) Flush(std::size_t(a));
  return Failed_;
}

}  // namespace

bool ArDecompress(std::span<const std::uint8_t> compressed, std::vector<std::uint8_t>& output, std::int32_t expected) {
  output.clear();
  if (expected <= 0) return false;
  // The output store holds whole windows, enough for the expected length.
  std::size_t capacity = (std::size_t(expected) + kArWindowSize - 1) / kArWindowSize * kArWindowSize;
  auto decoder = std::make_unique<TArDecoder>(compressed, output, capacity);
  return decoder->Run(expected);
}

}  // namespace thumbrix
