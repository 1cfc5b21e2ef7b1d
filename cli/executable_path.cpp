#include "cli/executable_path.h"

#include <system_error>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#endif

namespace thumbrix::cli {

namespace fs = std::filesystem;

fs::path PathFromUtf8(const std::string& text) { return fs::path(std::u8string(text.begin(), text.end())); }

std::string PathToUtf8(const fs::path& path) {
  std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

fs::path ExecutablePath(const std::string& argv0) {
#ifdef _WIN32
  std::vector<wchar_t> buffer(MAX_PATH);
  for (;;) {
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
