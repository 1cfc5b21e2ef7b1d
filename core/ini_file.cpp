/*
 * Reads a settings file into memory and answers look-ups by scanning that text. Load quietly reads
 * at most kMaxFileSize bytes, and the constructor's Parse keeps the text and counts its entries.
 * Value walks the entries through ForEachEntry on every query, and ReadString, ReadInteger and
 * ReadBool turn the first match into a typed value or the fallback. ReadInteger and ReadBool share
 * ParseIniInteger.
 */
#include "core/ini_file.h"

#include <algorithm>
#include <cstdint>
#include <exception>

#include "core/file_access.h"

namespace thumbrix {

namespace {

constexpr std::string_view kBlanks = " \t\r\n\f\v";

std::string_view Trim(std::string_view s) {
  std::size_t first = s.find_first_not_of(kBlanks);
  if (first == std::string_view::npos) return {};
  std::size_t last = s.find_last_not_of(kBlanks);
  return s.substr(first, last - first + 1);
}

char LowerAscii(char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; }

std::string LowerCopy(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = LowerAscii(c);
  return out;
}

int DigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  c = LowerAscii(c);
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  // 99 is above every base in use, so any other character makes ParseIniInteger reject the text.
  return 99;
}

bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return LowerAscii(x) == LowerAscii(y); });
}

}  // namespace

std::optional<int> ParseIniInteger(std::string_view text) {
  std::string_view s = Trim(text);
  bool negative = false;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    negative = s[0] == '-';
    s.remove_prefix(1);
  }
  int base = 10;
  if (!s.empty() && s[0] == '$') {
    base = 16;
    s.remove_prefix(1);
  } else if (s.size() > 2 && s[0] == '0' && LowerAscii(s[1]) == 'x') {
    base = 16;
    s.remove_prefix(2);
  }
  if (s.empty()) return std::nullopt;
  // Accumulated in 64 bits and checked against the int range at every digit.
  std::int64_t value = 0;
  // A negative value may reach 2147483648, one past INT32_MAX, so "-2147483648" fits while
  // "2147483648" is rejected; checking at each digit also keeps the 64-bit sum from overflowing.
  const std::int64_t limit = negative ? std::int64_t(INT32_MAX) + 1 : INT32_MAX;
  for (char c : s) {
    int digit = DigitValue(c);
    if (digit >= base) return std::nullopt;
    value = value * base + digit;
    if (value > limit) return std::nullopt;
  }
  return int(negative ? -value : value);
}

TIniFile TIniFile::Load(const std::filesystem::path& path) {
  std::string text;
  try {
    if (!FileExistsQuiet(path)) return {};
    TBlockFile file(path, TFileMode::ReadOnly);
    // The string is sized to the cap and read straight into, then cut to what arrived; a larger
    // file loses its tail.
    text.resize(kMaxFileSize);
    std::size_t got = 0;
    // Reads in pieces so that an error part-way keeps what came before it.
    while (got < text.size()) {
      std::size_t n = ReadBlock(file, reinterpret_cast<std::uint8_t*>(text.data()) + got,
                                std::min<std::size_t>(text.size() - got, 64 * 1024));
      // A read of 0 bytes means the end of the file.
      if (n == 0) break;
      got += n;
    }
    text.resize(got);
  } catch (const std::exception&) {
    // Missing or unreadable settings mean the defaults; nothing is reported.
  }
  return TIniFile(text);
}

// Hands every entry to `onEntry(section, key, value)`, trimmed, in file order,
// until it returns true.
template <typename OnEntry>
void TIniFile::ForEachEntry(OnEntry&& onEntry) const {
  std::string_view text = Text_;
  if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);  // UTF-8 byte order mark
  std::string_view section;
  while (!text.empty()) {
    std::size_t end = text.find('\n');
    std::string_view line = Trim(text.substr(0, end));
    // Adding 1 to end drops the newline, and a last line without one takes the rest; Trim removes
    // a '\r' left before the newline.
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    if (line.empty() || line[0] == ';' || line[0] == '#') continue;
    if (line[0] == '[') {
      std::size_t close = line.find(']');
      // An unclosed '[' takes the rest of the line as the section name; close - 1 is the length
      // between the brackets, so "[ Main ]" gives "Main".
      section = Trim(line.substr(1, close == std::string_view::npos ? line.npos : close - 1));
      continue;
    }
    std::size_t eq = line.find('=');
    // A line without '=', or with an empty key, is skipped and not counted. The value is
    // everything after the first '=', so it may contain more '=' signs.
    if (eq == std::string_view::npos) continue;
    std::string_view key = Trim(line.substr(0, eq));
    if (key.empty()) continue;
    if (onEntry(section, key, Trim(line.substr(eq + 1)))) return;
  }
}

void TIniFile::Parse(std::string_view text) {
  // Text beyond kMaxFileSize is dropped here as well, so text handed straight to the constructor
  // is capped like a loaded file.
  Text_.assign(text.substr(0, kMaxFileSize));
  EntryCount_ = 0;
  ForEachEntry([&](std::string_view, std::string_view, std::string_view) {
    ++EntryCount_;
    return false;
  });
}

std::optional<std::string> TIniFile::Value(std::string_view section, std::string_view key) const {
  const std::string_view s = Trim(section), k = Trim(key);
  std::optional<std::string> found;
  ForEachEntry([&](std::string_view entrySection, std::string_view entryKey, std::string_view v) {
    // Names are compared after trimming the arguments, ignoring ASCII case. Returning true stops
    // the walk at the first match, so a repeated key later in the file is never seen.
    if (!EqualsIgnoringCase(entrySection, s) || !EqualsIgnoringCase(entryKey, k)) return false;
    // Only one pair of matching outer quotes is removed; mismatched ones such as "a' stay, and so
    // does a lone quote.
    if (v.size() >= 2 && ((v.front() == '"' && v.back() == '"') || (v.front() == '\'' && v.back() == '\'')))
      v = v.substr(1, v.size() - 2);
    found = std::string(v);
    return true;
  });
  return found;
}

std::string TIniFile::ReadString(std::string_view section, std::string_view key, std::string_view fallback) const {
  std::optional<std::string> v = Value(section, key);
  return v ? *v : std::string(fallback);
}

int TIniFile::ReadInteger(std::string_view section, std::string_view key, int fallback) const {
  std::optional<std::string> v = Value(section, key);
  if (!v) return fallback;
  // A value that is present but not a number also gives the fallback.
  return ParseIniInteger(*v).value_or(fallback);
}

bool TIniFile::ReadBool(std::string_view section, std::string_view key, bool fallback) const {
  std::optional<std::string> v = Value(section, key);
  if (!v) return fallback;
  // Numbers are tried first, so "0x0" and "$0" are false; words then match after ASCII
  // lower-casing, so "YES" is true.
  if (std::optional<int> n = ParseIniInteger(*v)) return *n != 0;
  std::string word = LowerCopy(*v);
  if (word == "true" || word == "yes" || word == "on") return true;
  if (word == "false" || word == "no" || word == "off") return false;
  return fallback;
}

}  // namespace thumbrix
