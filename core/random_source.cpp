/*
 * Fills the buffer from getrandom on Linux, retrying short reads and EINTR. Any other error, or a
 * build without getrandom, falls back to a std::random_device created on first use.
 */
#include "core/random_source.h"

#include <cerrno>

#ifdef __linux__
#include <sys/random.h>
#endif

namespace thumbrix {

void TRandomSource::Fill(std::uint32_t* words, std::size_t count) {
#ifdef __linux__
  auto* bytes = reinterpret_cast<unsigned char*>(words);
  std::size_t done = 0, wanted = count * sizeof *words;
  while (done < wanted) {
    const ssize_t n = ::getrandom(bytes + done, wanted - done, 0);
    if (n > 0)
      done += std::size_t(n);
    else if (n < 0 && errno != EINTR)
      break;
  }
  // A getrandom failure part way through leaves some bytes written, but the fallback below
  // overwrites every word.
  if (done == wanted) return;
#endif
  // Older systems, and Windows.
  if (!Device_) Device_.emplace();
  for (std::size_t i = 0; i < count; ++i) words[i] = (*Device_)();
}

}  // namespace thumbrix
