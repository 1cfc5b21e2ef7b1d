// Helpers shared by the fuzz targets: a private scratch folder per fuzzing
// process, writing the input as a file, and one whole preview with the checks
// every preview must pass whatever the bytes (no stray temporary files, no
// exception other than FileError).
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

// A small valid Tajima design: header, a square of stitches, a colour change
// and more stitches, end.
std::span<const std::uint8_t> TinyDesign();

}  // namespace thumbrix::fuzz
