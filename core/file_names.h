// File names as text: a path as UTF-8, its lower-case extension, and UTF-16
// text as UTF-8.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace thumbrix {

// The path as UTF-8 text. Unlike path::string(), it never fails on Windows
// for names that the ANSI code page cannot hold, nor (unlike u8string()) for
// an unpaired UTF-16 surrogate, which becomes U+FFFD.
std::string Utf8Name(const std::filesystem::path& path);

// The extension of a path from the last dot of its file name, dot included,
// lower-cased (ASCII letters only); empty when the name has no dot.
std::string LowerExtension(const std::filesystem::path& path);

// UTF-16 text as UTF-8, each unpaired surrogate as U+FFFD; `paired`, when
// given, is cleared if there was one.
std::string Utf16ToUtf8(std::u16string_view text, bool* paired = nullptr);

}  // namespace thumbrix
