/*
 * TerminalText walks the text byte by byte, copying printable ASCII and valid UTF-8 sequences
 * unchanged and turning C0 controls, DEL, C1 controls and bytes outside valid UTF-8 into visible
 * escapes. Utf8SequenceLength validates each multibyte sequence, and AppendHexByte writes two
 * lowercase hex digits after a prefix.
 */
#include "cli/terminal_text.h"

#include <cstdint>

namespace thumbrix::cli {

namespace {

constexpr char kHex[] = "0123456789abcdef";

void AppendHexByte(std::string& out, const char* prefix, unsigned value) {
  out += prefix;
  out += kHex[(value >> 4) & 15];
  out += kHex[value & 15];
}

// The length of the valid UTF-8 sequence starting at `at` (shortest form, no
// surrogates, at most U+10FFFF), or 0.
std::size_t Utf8SequenceLength(std::string_view text, std::size_t at) {
  const auto byte = [&](std::size_t i) { return std::uint8_t(text[i]); };
  const std::uint8_t b = byte(at);
  std::size_t length = 0;
  // E0 and F0 raise the lower bound to refuse overlong forms, ED lowers the upper bound to refuse
  // surrogates, and F4 refuses anything above U+10FFFF.
  std::uint8_t low = 0x80, high = 0xBF;  // range of the second byte
  if (b >= 0xC2 && b <= 0xDF)
    length = 2;
  else if (b >= 0xE0 && b <= 0xEF) {
    length = 3;
    if (b == 0xE0) low = 0xA0;
    if (b == 0xED) high = 0x9F;
  } else if (b >= 0xF0 && b <= 0xF4) {
    length = 4;
    if (b == 0xF0) low = 0x90;
    if (b == 0xF4) high = 0x8F;
  }
  // Checked before any continuation byte is read, so a sequence cut off by the end of the text
  // yields 0.
  if (length == 0 || at + length > text.size()) return 0;
  if (byte(at + 1) < low || byte(at + 1) > high) return 0;
  for (std::size_t i = 2; i < length; ++i)
    if ((byte(at + i) & 0xC0) != 0x80) return 0;
  return length;
}

}  // namespace

std::string TerminalText(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const std::uint8_t b = std::uint8_t(text[i]);
    if (b < 0x20 || b == 0x7F) {
      switch (b) {
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        case 0x1B: out += "\\e"; break;
        default: AppendHexByte(out, "\\x", b);
      }
      ++i;
    } else if (b < 0x80) {
      out += char(b);
      ++i;
    } else if (const std::size_t length = Utf8SequenceLength(text, i); length == 0) {
      AppendHexByte(out, "\\x", b);
      ++i;
    } else if (b == 0xC2 && std::uint8_t(text[i + 1]) < 0xA0) {
      AppendHexByte(out, "\\u00", std::uint8_t(text[i + 1]));  // C1 control, e.g. U+009B (CSI)
      i += 2;
    } else {
      out.append(text.substr(i, length));
      i += length;
    }
  }
  return out;
}

}  // namespace thumbrix::cli
