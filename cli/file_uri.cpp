/*
 * Turns a command-line file argument into a local path. Plain text passes through as a UTF-8 path.
 * A "file:" URI has its optional host checked and its %XX escapes decoded, and on Windows the
 * slash before a drive letter is dropped. A failure gives no path and leaves the reason in the
 * caller's string.
 */
#include "cli/file_uri.h"

#include <cctype>
#include <string_view>

#include "cli/executable_path.h"

namespace thumbrix::cli {

namespace {

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The prefix must be lower case; only the text is folded.
bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(text[i])) != prefix[i]) return false;
  return true;
}

// "scheme://..." with a scheme of two or more characters (one letter and a
// colon is a Windows drive).
bool HasOtherScheme(std::string_view text) {
  std::size_t colon = text.find("://");
  if (colon == text.npos || colon < 2 || !std::isalpha(static_cast<unsigned char>(text[0]))) return false;
  for (char c : text.substr(0, colon))
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.') return false;
  return true;
}

}  // namespace

std::optional<std::filesystem::path> PathFromFileArgument(const std::string& argument, std::string& error) {
  std::string_view text = argument;
  if (!StartsWithNoCase(text, "file:")) {
    if (HasOtherScheme(text)) {
      error = "not a local file (only file:// addresses can be previewed)";
      return std::nullopt;
    }
    return PathFromUtf8(argument);
  }
  text.remove_prefix(5);
  if (text.starts_with("//")) {
    text.remove_prefix(2);
    std::size_t slash = text.find('/');
    std::string_view host = text.substr(0, slash);
    if (!host.empty() && !(host.size() == 9 && StartsWithNoCase(host, "localhost"))) {
      error = "a file on another computer cannot be previewed";
      return std::nullopt;
    }
    text = slash == text.npos ? std::string_view() : text.substr(slash);
  }
  if (!text.starts_with('/')) {
    error = "malformed file address";
    return std::nullopt;
  }
  std::string decoded;
  decoded.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      decoded += text[i];
      continue;
    }
    // Both digits must be present and hexadecimal. "%2F" adds the byte 0x2F, and "%00" is rejected
    // so that no NUL byte enters the path.
    int high = i + 2 < text.size() ? HexValue(text[i + 1]) : -1, low = high >= 0 ? HexValue(text[i + 2]) : -1;
    if (low < 0 || (high == 0 && low == 0)) {
      error = "malformed file address";
      return std::nullopt;
    }
    decoded += char(high * 16 + low);
    i += 2;
  }
#ifdef _WIN32
  // file:///C:/folder/name names C:/folder/name.
  if (decoded.size() >= 3 && std::isalpha(static_cast<unsigned char>(decoded[1])) && decoded[2] == ':')
    decoded.erase(0, 1);
#endif
  return PathFromUtf8(decoded);
}

}  // namespace thumbrix::cli
