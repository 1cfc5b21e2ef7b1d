// Opening a picture module: it lies beside the program (build tree) or in the
// program's library folder (installed); a missing or stale module leaves its
// pictures undrawn and says so once on the error output.
#ifndef _WIN32

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "imaging/picture_module.h"

#ifndef THUMBRIX_PICTURE_MODULE_DIR
#define THUMBRIX_PICTURE_MODULE_DIR "../lib/thumbrix"
#endif

namespace thumbrix::imaging {

namespace {

namespace fs = std::filesystem;

// Where the module may lie: THUMBRIX_MODULE_DIR names the folder outright
// (tests and fuzzers run from their own folders); otherwise beside the running
// program, then in its library folder.
std::vector<fs::path> ModuleCandidates(const TPictureModule& module) {
  if (const char* named = std::getenv("THUMBRIX_MODULE_DIR"); named && *named) return {fs::path(named) / module.File};
  std::error_code ec;
  const fs::path program = fs::read_symlink("/proc/self/exe", ec);
  if (ec || program.empty()) return {fs::path(module.File)};  // the loader's own search
  const fs::path folder = program.parent_path();
  return {folder / module.File, (folder / THUMBRIX_PICTURE_MODULE_DIR / module.File).lexically_normal()};
}

}  // namespace

const void* OpenPictureModule(const TPictureModule& module) {
  std::string failure;
  for (const fs::path& candidate : ModuleCandidates(module)) {
    std::error_code ec;
    if (candidate.has_parent_path() && !fs::exists(candidate, ec)) {
      failure += (failure.empty() ? "" : ", nor ") + candidate.string();
      continue;
    }
    void* handle = dlopen(candidate.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
      const char* why = dlerror();
      failure = why ? why : candidate.string() + " cannot be opened";
      continue;
    }
    void* entryFunction = dlsym(handle, module.EntryName);
    if (const void* entry = entryFunction ? module.Accept(entryFunction) : nullptr) return entry;
    failure = candidate.string() + " belongs to another build of thumbrix";
    dlclose(handle);
  }
  std::fprintf(stderr, "thumbrix: %s %s: %s\n", module.Pictures, module.Consequence,
               failure.empty() ? (std::string("no module ") + module.File).c_str() : failure.c_str());
  return nullptr;
}

}  // namespace thumbrix::imaging

#endif  // !_WIN32
