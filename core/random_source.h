// Random words for names nobody can guess.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <random>

namespace thumbrix {

// Words from the system's random source, for the names of temporary files:
// the getrandom call where there is one (cheap, no file to open), else
// std::random_device, opened on first use.
class TRandomSource {
 public:
  void Fill(std::uint32_t* words, std::size_t count);

 private:
  std::optional<std::random_device> Device_;
};

}  // namespace thumbrix
