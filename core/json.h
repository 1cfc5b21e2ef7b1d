// The little JSON the command writes: quoted, escaped strings.
#pragma once

#include <string>
#include <string_view>

namespace thumbrix {

// `text` as a JSON string literal, quotes included. Control characters are
// escaped, and bytes that are not valid UTF-8 (file names need not be)
// become U+FFFD so that the output is always valid JSON.
std::string JsonString(std::string_view text);

// `value` with `decimals` places and always a decimal point, whatever the
// process locale: for JSON numbers and the command's texts. "0" when it
// cannot be written (not finite).
std::string FixedNumber(double value, int decimals);

}  // namespace thumbrix
