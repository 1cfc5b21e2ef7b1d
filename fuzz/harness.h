// Helpers shared by the fuzz targets: a private scratch folder per fuzzing
// process, writing the input as a file, one whole preview with the checks
// every preview must pass whatever the bytes (no stray temporary files, no
// exception other than TFileError), and the cost budget of one input.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string_view>

#include "core/preview_request.h"

namespace thumbrix::fuzz {

// A folder of this process's own under $THUMBRIX_FUZZ_TMP (default: the
// system's temporary folder), created on first use and emptied at exit.
const std::filesystem::path& ScratchDir();

// Replaces `name` in the scratch folder with `bytes` and returns its path.
std::filesystem::path WriteScratch(std::string_view name, std::span<const std::uint8_t> bytes);

// A request as the context menu fills it, for `file` at `width` x `height`;
// $THUMBRIX_FUZZ_SCALE (pixels per millimetre) overrides the drawing scale.
PreviewRequest MakeFuzzRequest(const std::filesystem::path& file, int width = 96, int height = 64);

// Runs PreviewFile; aborts (a finding) when a temporary file survives the call
// or a successful picture is empty or larger than requested.
void RunCheckedPreview(PreviewRequest& req);

// What one input may cost: a floor plus a share per input byte, so that cost
// grows at most linearly with the file whatever its header claims. Real files
// cost far less (every sample and regression fixture is replayed under these
// budgets); an input beyond them is a finding. CPU times are those of the
// AddressSanitizer build at -O1; a build without it (five times faster) gets
// kCpuShareWithoutAsan of them.
struct TCostBudget {
  double CpuSeconds;                 // thread CPU time: floor ...
  double CpuSecondsPerMiB;           // ... plus this per MiB of input
  std::int64_t HeapBytes;            // peak of live heap bytes above the start: floor ...
  std::int64_t HeapBytesPerByte;     // ... plus this per input byte
  std::int64_t WrittenBytes;         // bytes written (temporary files): floor ...
  std::int64_t WrittenBytesPerByte;  // ... plus this per input byte
};

// Stitch designs, outline and cross-stitch files, colour and settings files.
// Under AddressSanitizer at -O1 the costliest real files take 30 ms of CPU and
// 2.6 MB of heap (a cross-stitch grid), and write at most 5 bytes per input
// byte (compressed .hus and .art: stitch file and second stage together). The
// stitch file's own cap allows 32 records (96 bytes) per input byte beyond a
// fixed allowance (196 KB); 256 KB plus 128 bytes per byte leaves that and
// every real file alone, and still fails the long-move expansions (30 to 500
// records per byte). A file of a few hundred bytes may still name a design of
// the full 1 m extent, and drawing that at the extensions' scale fills the
// working raster up to its own cap (2^24 pixels of 4 bytes) whatever the file's
// size: the CPU and heap floors cover that cap (about 0.5 s and 32 MB under
// AddressSanitizer for a 1 m design).
inline constexpr TCostBudget kDesignBudget{2.0, 4.0, 96 << 20, 64, 256 << 10, 128};

// Pictures: the costliest real one (a 48 KB JPEG) takes 320 ms under
// AddressSanitizer, about 7 s per MiB, and 6 MB of heap. A compressed picture
// may decode to far more than its size: inflate's best ratio (1:1032) times
// four bytes a pixel bounds what a real file decodes to per input byte. So a
// PNG or TIFF of 30 to 100 KB reaches the picture layer's caps on decoded
// pixels and decoder memory; decoding, flattening and shrinking that much
// takes up to 1.5 s under AddressSanitizer (the pixel loops without coverage
// tracing: coverage-ignore.txt). The CPU floor covers those caps with room to
// spare for a slower machine, whatever the file's size.
// Pictures write no temporary files.
inline constexpr TCostBudget kPictureBudget{4.0, 10.0, 32 << 20, 4096, 256 << 10, 128};

inline constexpr double kCpuShareWithoutAsan = 0.4;

// The budget for a file of this extension (".pcx", ".dst", ...).
const TCostBudget& BudgetFor(std::string_view extension);

// Measures one input from construction to destruction: CPU time (a thread CPU
// timer that aborts the moment the budget is spent), the peak of live heap
// bytes (allocator hooks; aborts at once when the budget is passed) and bytes
// written by the fuzzing thread (/proc/thread-self/io, checked at the end). Aborting lets
// libFuzzer save the input as a crash with the budget named on stderr.
// $THUMBRIX_FUZZ_COSTS=1 prints each input's costs instead of only checking.
class TCostGuard {
 public:
  TCostGuard(std::size_t inputSize, const TCostBudget& budget);
  ~TCostGuard();
  TCostGuard(const TCostGuard&) = delete;
  TCostGuard& operator=(const TCostGuard&) = delete;

 private:
  std::size_t InputSize;
  std::int64_t WrittenLimit;
  std::int64_t WrittenAtStart;
  std::int64_t HeapAtStart;
  double CpuAtStart;
};

// A small valid Tajima design: header, a square of stitches, a colour change
// and more stitches, end.
std::span<const std::uint8_t> TinyDesign();

}  // namespace thumbrix::fuzz
