/*
 * Finds the running program's own path, asking the system first and falling back to argv0, and
 * converts paths to and from UTF-8 text.
 */
#include "cli/executable_path.h"

#include <system_error>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#endif

#include "core/file_access.h"
#include "core/file_names.h"

namespace thumbrix::cli {

namespace fs = std::filesystem;

// The bytes are taken as UTF-8 through a u8string, not as the narrow system encoding.
fs::path PathFromUtf8(const std::string& text) { return fs::path(std::u8string(text.begin(), text.end())); }

std::string PathToUtf8(const fs::path& path) { return Utf8Name(path); }

#ifdef _WIN32
bool HasUnicodeName(const fs::path& path) {
  bool paired = true;
  const std::wstring& native = path.native();
  Utf16ToUtf8(std::u16string(native.begin(), native.end()), &paired);
  return paired;
}
#else
// Names are bytes here; the JSON report escapes whatever they hold.
bool HasUnicodeName(const fs::path&) { return true; }
#endif

fs::path ExecutablePath(const std::string& argv0) {
#ifdef _WIN32
  std::vector<wchar_t> buffer(MAX_PATH);
  for (;;) {
    // A result equal to the buffer size means the name was cut short, so the buffer doubles from
    // MAX_PATH, 260, to 520 and onwards, up to 33280.
    DWORD n = GetModuleFileNameW(nullptr, buffer.data(), DWORD(buffer.size()));
    if (n == 0) break;
    if (n < buffer.size()) return fs::path(std::wstring(buffer.data(), n));
    if (buffer.size() >= 32768) break;  // the longest path Windows allows
    buffer.resize(buffer.size() * 2);
  }
#else
  std::error_code ec;
  fs::path self = fs::read_symlink("/proc/self/exe", ec);
  if (!ec && !self.empty()) return self;
#endif
  std::error_code ec2;
  fs::path fallback = fs::absolute(PathFromUtf8(argv0), ec2);
  return ec2 ? PathFromUtf8(argv0) : fallback;
}

}  // namespace thumbrix::cli
