// A small in-memory INI reader: the whole file is read once, then integer,
// boolean and string values are looked up with defaults. Section and key names
// match without regard to ASCII letter case, as on Windows.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace thumbrix {

class TIniFile {
 public:
  // Settings files are small; anything past this many bytes is ignored.
  static constexpr std::size_t kMaxFileSize = 1 << 20;

  TIniFile() = default;
  explicit TIniFile(std::string_view text) { Parse(text); }

  // Reads `path` whole. A missing or unreadable file gives an empty reader;
  // an error part-way keeps what was read before it. Never throws.
  static TIniFile Load(const std::filesystem::path& path);

  // The raw value (trimmed, surrounding quotes removed) of the first entry
  // `key` in the first-listed matching `section`s; nothing when absent.
  std::optional<std::string> Value(std::string_view section, std::string_view key) const;

  std::string ReadString(std::string_view section, std::string_view key, std::string_view fallback) const;
  // Decimal, or hexadecimal with a "$" or "0x" prefix, optionally signed; a
  // value that is not such a number or does not fit an int gives `fallback`.
  int ReadInteger(std::string_view section, std::string_view key, int fallback) const;
  // A number (0 = false, anything else = true) or true/false, yes/no, on/off;
  // anything else gives `fallback`.
  bool ReadBool(std::string_view section, std::string_view key, bool fallback) const;

  bool Empty() const { return EntryCount_ == 0; }
  std::size_t EntryCount() const { return EntryCount_; }
  // The bytes of settings text held: what the reader keeps in memory.
  std::size_t TextSize() const { return Text_.size(); }

 private:
  // The text is kept as it is and walked for every look-up: memory stays the
  // file's size however many short lines it has, and a look-up its length.
  void Parse(std::string_view text);
  template <typename OnEntry>
  void ForEachEntry(OnEntry&& onEntry) const;
  std::string Text_;
  std::size_t EntryCount_ = 0;
};

// Parses an INI integer as ReadInteger does; nothing when it is not one.
std::optional<int> ParseIniInteger(std::string_view text);

}  // namespace thumbrix
