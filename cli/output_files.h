// Writing the command's output files (pictures, reports, catalogue pages)
// whole or not at all, whether a write fails or a stop signal ends the run.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "cli/stop_signals.h"

namespace thumbrix::cli {

// What a write that a stop signal cut short reports.
inline constexpr const char* kStoppedWriting = "stopped by a signal";

// Writes `bytes` into `path`, created or truncated in place (a thumbnail
// factory may already hold the file open). On failure, or when a stop ends
// the process meanwhile, no partial file is left: false, with the reason in
// `error`.
bool WriteWholeFile(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes, TStopRequest& stop,
                    std::string& error);

// Writes `bytes` under a new random name in the folder of `path` and renames
// that over `path` when complete: a reader never sees half a file, an
// interrupted run leaves the old file (or none) rather than a truncated one
// that looks up to date, and a link at `path` is replaced, never written
// through. False, with the reason in `error`, when it cannot.
bool ReplaceWholeFile(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes, TStopRequest& stop,
                      std::string& error);

}  // namespace thumbrix::cli
