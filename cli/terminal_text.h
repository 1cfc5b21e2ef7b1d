// Text the command prints for people: file names and error messages made safe
// for a terminal.
#pragma once

#include <string>
#include <string_view>

namespace thumbrix::cli {

// `text` with every control character shown as a visible escape (\n, \r, \t,
// \e, \xHH; C1 controls as \u0080 to \u009f) and bytes that are not valid
// UTF-8 as \xHH, so that a file name can neither start a new line, move the
// cursor nor send an escape sequence. Other text is unchanged.
std::string TerminalText(std::string_view text);

}  // namespace thumbrix::cli
