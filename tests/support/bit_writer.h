// Packs fields most significant bit first, as the ArCode decoder reads them:
// hand-made compressed streams for the tests.
#pragma once

#include <cstdint>
#include <vector>

namespace thumbrix::test {

class TBitWriter {
 public:
  TBitWriter& Put(unsigned value, int bits) {
    for (int i = bits - 1; i >= 0; --i) {
      if (Used_ == 0) Bytes_.push_back(0);
      if ((value >> i) & 1u) Bytes_.back() |= std::uint8_t(0x80u >> Used_);
      Used_ = (Used_ + 1) % 8;
    }
    return *this;
  }
  const std::vector<std::uint8_t>& Bytes() const { return Bytes_; }

 private:
  std::vector<std::uint8_t> Bytes_;
  int Used_ = 0;
};

}  // namespace thumbrix::test
