/*
 * Converts path and UTF-16 text to UTF-8. On Windows, Utf8Name passes the wide native text through
 * Utf16ToUtf8; elsewhere it copies path::u8string. LowerExtension works on the UTF-8 file name
 * that Utf8Name returns.
 */
#include "core/file_names.h"

namespace thumbrix {
namespace fs = std::filesystem;

std::string Utf16ToUtf8(std::u16string_view text, bool* paired) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    char32_t c = text[i];
    // A high surrogate followed by a low one joins into one code point: D83D DE00 gives 0x10000 +
    // (0x3D << 10) + 0x200 = 0x1F600, and i then skips the low half.
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
      c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
      ++i;
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      // A lone surrogate of either half becomes U+FFFD and clears `paired`; nothing here sets it
      // true, so the caller starts it true.
      c = 0xFFFD;
      if (paired) *paired = false;
    }
    // The code point's size picks one to four bytes; U+FFFD takes the three-byte branch.
    if (c < 0x80) {
      out += char(c);
    } else if (c < 0x800) {
      out += char(0xC0 | (c >> 6));
      out += char(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      out += char(0xE0 | (c >> 12));
      out += char(0x80 | ((c >> 6) & 0x3F));
      out += char(0x80 | (c & 0x3F));
    } else {
      out += char(0xF0 | (c >> 18));
      out += char(0x80 | ((c >> 12) & 0x3F));
      out += char(0x80 | ((c >> 6) & 0x3F));
      out += char(0x80 | (c & 0x3F));
    }
  }
  return out;
}

std::string Utf8Name(const fs::path& path) {
#ifdef _WIN32
  // libstdc++'s own conversion throws on an unpaired surrogate.
  const std::wstring& native = path.native();
  return Utf16ToUtf8(std::u16string(native.begin(), native.end()));
#else
  auto text = path.u8string();
  return std::string(text.begin(), text.end());
#endif
}

std::string LowerExtension(const fs::path& path) {
  std::string name = Utf8Name(path.filename());
  // The last dot counts, so "a.tar.GZ" gives ".gz" and ".ini" gives itself; filename() keeps dots
  // in folder names out.
  auto dot = name.rfind('.');
  if (dot == std::string::npos) return {};
  std::string ext = name.substr(dot);
  for (char& c : ext)
    if (c >= 'A' && c <= 'Z') c = char(c + 32);
  return ext;
}

}  // namespace thumbrix
