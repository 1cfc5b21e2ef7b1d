// Closing the picture helper's cage before it reads any request.
#pragma once

#include <cstdint>

namespace thumbrix::imaging {

// Limits the helper for the rest of its life: no core files, at most
// `addressSpace` bytes of address space (0: no limit, as sanitizer builds
// need), and, where the kernel has Landlock, files readable only below the
// system's and the user's library, font and font-setting folders and the
// picture modules' folder, none writable, no TCP, no signal or abstract
// socket beyond the helper; then a seccomp filter that refuses opening files
// for writing, changing the file system, sockets, starting programs or
// processes (threads only), touching other processes and the kernel's rarer
// interfaces. False (with the reason on the error output) when the filter
// cannot be installed: the helper then serves nothing.
bool LockDown(std::uint64_t addressSpace);

// The processor-time limit for the next request: `seconds` beyond what the
// helper has spent so far, rounded up to whole seconds (the kernel's unit);
// the caller kills the helper sooner, this is the kernel's backstop.
void LimitProcessorTime(double seconds);

}  // namespace thumbrix::imaging
