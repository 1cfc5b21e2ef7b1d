/*
 * Builds pieces of JSON text. JsonString copies each UTF-8 sequence that Utf8SequenceLength
 * accepts and replaces each bad byte with U+FFFD. It escapes quotes, backslashes and control
 * characters. FixedNumber writes a number through to_chars, which does not depend on the locale.
 */
#include "core/json.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <system_error>

namespace thumbrix {

namespace {

// Length of the valid UTF-8 sequence starting at `s[i]`, or 0 when invalid.
std::size_t Utf8SequenceLength(std::string_view s, std::size_t i) {
  auto byte = [&](std::size_t k) { return std::uint8_t(s[k]); };
  std::uint8_t b0 = byte(i);
  std::size_t length;
  std::uint8_t low = 0x80, high = 0xBF;  // allowed range of the second byte
  if (b0 < 0x80) return 1;
  if (b0 >= 0xC2 && b0 <= 0xDF)
    length = 2;
  else if (b0 >= 0xE0 && b0 <= 0xEF) {
    length = 3;
    if (b0 == 0xE0) low = 0xA0;   // no overlong forms
    if (b0 == 0xED) high = 0x9F;  // no surrogates
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    length = 4;
    if (b0 == 0xF0) low = 0x90;
    if (b0 == 0xF4) high = 0x8F;  // nothing above U+10FFFF
  } else {
    return 0;
  }
  // A sequence cut off by the end of the text is invalid, so no byte past the end is read.
  if (i + length > s.size()) return 0;
  // The second byte's range rules out overlong forms, surrogates and values above U+10FFFF; after
  // E0 it must be A0 to BF, since E0 80 would repeat a two-byte form.
  if (byte(i + 1) < low || byte(i + 1) > high) return 0;
  for (std::size_t k = 2; k < length; ++k)
    if (byte(i + k) < 0x80 || byte(i + k) > 0xBF) return 0;
  return length;
}

}  // namespace

std::string JsonString(std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out = "\"";
  for (std::size_t i = 0; i < text.size();) {
    char c = text[i];
    std::uint8_t u = std::uint8_t(c);
    if (u >= 0x80) {
      std::size_t n = Utf8SequenceLength(text, i);
      if (n == 0) {
        // Only the first bad byte is replaced, and the next byte is checked afresh, so C3 followed
        // by 'A' gives U+FFFD and then 'A'.
        out += "\xEF\xBF\xBD";
        ++i;
      } else {
        out.append(text.substr(i, n));
        i += n;
      }
      continue;
    }
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (u < 0x20 || u == 0x7F) {
          out += "\\u00";
          out += kHex[u >> 4];
          out += kHex[u & 15];
        } else {
          out += c;
        }
    }
    ++i;
  }
  out += '"';
  return out;
}

std::string FixedNumber(double value, int decimals) {
  if (!std::isfinite(value)) return "0";
  char text[64];
  // Fixed notation at the given precision; a value too long for the 64-byte buffer, such as 1e300,
  // makes to_chars fail and the result is "0".
  const auto [end, error] = std::to_chars(text, text + sizeof text, value, std::chars_format::fixed, decimals);
  return error == std::errc() ? std::string(text, end) : "0";
}

}  // namespace thumbrix
