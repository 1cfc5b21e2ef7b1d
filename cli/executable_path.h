// Where the running program lies: its settings file and temporary files go
// beside it.
#pragma once

#include <filesystem>
#include <string>

namespace thumbrix::cli {

// The full path of the running executable; `argv0` (made absolute) when the
// system cannot tell.
std::filesystem::path ExecutablePath(const std::string& argv0);

// Paths from and to UTF-8 text, the encoding of the program's arguments and
// output on every platform.
std::filesystem::path PathFromUtf8(const std::string& text);
// Never throws: on Windows an unpaired UTF-16 surrogate in a name (which no
// UTF-8 text can hold) becomes U+FFFD.
std::string PathToUtf8(const std::filesystem::path& path);

// False for a name that UTF-8 cannot carry (Windows: an unpaired surrogate).
bool HasUnicodeName(const std::filesystem::path& path);

}  // namespace thumbrix::cli
