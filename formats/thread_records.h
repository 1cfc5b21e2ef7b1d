// Thread records that design files store beside their colours: the maker,
// the thread's number and its name, per colour block.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "core/byte_reader.h"
#include "core/preview_request.h"

namespace thumbrix {

// The longest text kept of a stored record; the rest is skipped.
constexpr std::size_t kMaxThreadText = 64;

// A text of `length` bytes at the reader's position: at most kMaxThreadText of
// them kept, all of them passed over (as far as the file goes).
std::string ReadThreadText(TByteReader& in, std::size_t length);

// The thread list of a PES file of version 5 to 6 (.pes written by the
// maker's software of those years), in the order the file stores it; empty
// for other versions, other files, and headers that hold objects before the
// list (fills, motifs, feathers), whose layout is not followed.
std::vector<TStoredThread> ReadPesThreads(std::span<const std::uint8_t> file);

// Spreads a PES thread list over the colour blocks whose PEC colour numbers
// are `pecColours`, one per block: by the colour number the records carry as
// their name, when every block finds its own; else a list as long as the
// blocks gives one thread per block in order, and a shorter one one thread
// per distinct colour number, in the order the numbers first occur. Index 0
// is unused; an empty result when no block gets a record.
std::vector<TStoredThread> PesThreadsPerBlock(const std::vector<TStoredThread>& threads, const std::string& pecColours);

// True when `threads` holds some text.
bool AnyStoredThread(const std::vector<TStoredThread>& threads);

}  // namespace thumbrix
