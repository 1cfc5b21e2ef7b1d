// Bounded reading of untrusted bytes: every read knows how many bytes are left,
// and a read past the end yields zeros and marks the reader as overrun instead
// of touching memory outside the buffer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <span>
#include <vector>

namespace thumbrix {

class TByteReader {
 public:
  TByteReader() = default;
  explicit TByteReader(std::span<const std::uint8_t> bytes) : Bytes_(bytes) {}

  std::size_t Size() const { return Bytes_.size(); }
  std::size_t Position() const { return Pos_; }
  std::size_t Remaining() const { return Pos_ < Bytes_.size() ? Bytes_.size() - Pos_ : 0; }
  bool AtEnd() const { return Remaining() == 0; }
  // True once any read or seek went past the end.
  bool Overrun() const { return Overrun_; }
  bool Has(std::size_t count) const { return count <= Remaining(); }

  // Moves to `offset`; an offset beyond the end marks the reader overrun.
  void Seek(std::uint64_t offset) {
    if (offset > Bytes_.size()) {
      Overrun_ = true;
      Pos_ = Bytes_.size();
    } else {
      Pos_ = std::size_t(offset);
    }
  }
  void Skip(std::uint64_t count) { Seek(std::uint64_t(Pos_) + count); }

  std::uint8_t U8() { return Has(1) ? Bytes_[Pos_++] : Fail<std::uint8_t>(1); }
  std::int8_t S8() { return std::int8_t(U8()); }
  std::uint16_t U16LE() { return std::uint16_t(Unsigned(2, false)); }
  std::uint16_t U16BE() { return std::uint16_t(Unsigned(2, true)); }
  std::int16_t S16LE() { return std::int16_t(U16LE()); }
  std::int16_t S16BE() { return std::int16_t(U16BE()); }
  std::uint32_t U24LE() { return std::uint32_t(Unsigned(3, false)); }
  std::uint32_t U32LE() { return std::uint32_t(Unsigned(4, false)); }
  std::uint32_t U32BE() { return std::uint32_t(Unsigned(4, true)); }
  std::int32_t S32LE() { return std::int32_t(U32LE()); }
  std::int32_t S32BE() { return std::int32_t(U32BE()); }

  // The next `count` bytes, or an empty span (and overrun) when fewer are left.
  std::span<const std::uint8_t> Bytes(std::size_t count) {
    if (!Has(count)) {
      Fail<int>(count);
      return {};
    }
    auto s = Bytes_.subspan(Pos_, count);
    Pos_ += count;
    return s;
  }

  // Copies up to `count` bytes from the position on into `out` and moves past
  // them; fewer at the end, without marking the reader overrun: for reading
  // in chunks.
  std::size_t Read(std::uint8_t* out, std::size_t count) {
    const std::size_t got = count < Remaining() ? count : Remaining();
    if (got > 0) std::memcpy(out, Bytes_.data() + Pos_, got);
    Pos_ += got;
    return got;
  }

  // Reads the byte at an absolute offset without moving; 0 when outside.
  std::uint8_t At(std::size_t offset) const { return offset < Bytes_.size() ? Bytes_[offset] : 0; }

 private:
  template <typename T>
  T Fail(std::size_t count) {
    Overrun_ = true;
    Pos_ = Pos_ + count > Bytes_.size() ? Bytes_.size() : Pos_ + count;
    return T{};
  }
  std::uint64_t Unsigned(std::size_t width, bool bigEndian) {
    if (!Has(width)) return Fail<std::uint64_t>(width);
    std::uint64_t v = 0;
    for (std::size_t i = 0; i < width; ++i) {
      std::uint64_t b = Bytes_[Pos_ + i];
      v |= bigEndian ? b << (8 * (width - 1 - i)) : b << (8 * i);
    }
    Pos_ += width;
    return v;
  }

  std::span<const std::uint8_t> Bytes_;
  std::size_t Pos_ = 0;
  bool Overrun_ = false;
};

// Largest design file the translators load whole; larger files are refused.
constexpr std::uint64_t kMaxDesignFileSize = 64u << 20;

// Reads a whole file of at most `maxSize` bytes. Returns false (and leaves
// `bytes` empty) when the file is larger; throws TFileError on a read error.
bool ReadWholeFile(const std::filesystem::path& path, std::vector<std::uint8_t>& bytes,
                   std::uint64_t maxSize = kMaxDesignFileSize);

}  // namespace thumbrix
