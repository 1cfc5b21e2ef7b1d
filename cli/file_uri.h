// File arguments given as a path or as a file:// URI (desktop thumbnailers
// are handed URIs).
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace thumbrix::cli {

// The local path `argument` names: a "file:" URI is decoded (%XX escapes; no
// host or "localhost"), anything else is taken as a path. Other URI schemes,
// other hosts and malformed escapes give no path and the reason in `error`.
std::optional<std::filesystem::path> PathFromFileArgument(const std::string& argument, std::string& error);

}  // namespace thumbrix::cli
