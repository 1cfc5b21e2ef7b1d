// Opening a picture module: it lies beside the program (build tree) or in the
// program's library folder (installed); a missing or stale module leaves its
// pictures undrawn and says so once on the error output.
#ifndef _WIN32

#include <dlfcn.h>

#include <algorithm>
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

namespace fs = std::filesystem;

std::vector<fs::path> PictureModuleCandidates(const char* file) {
  if (const char* named = std::getenv("THUMBRIX_MODULE_DIR"); named && *named) return {fs::path(named) / file};
  std::vector<fs::path> candidates;
  std::error_code ec;
  const fs::path program = fs::read_symlink("/proc/self/exe", ec);
  if (!ec && !program.empty()) {
    const fs::path folder = program.parent_path();
    candidates = {folder / file, (folder / THUMBRIX_PICTURE_MODULE_DIR / file).lexically_normal()};
  }
  // Where this build installs them, and where its Debian package does.
#if defined(THUMBRIX_PICTURE_MODULE_FULL_DIR) && defined(THUMBRIX_PICTURE_MODULE_PACKAGE_DIR)
  for (const char* folder : {THUMBRIX_PICTURE_MODULE_FULL_DIR, THUMBRIX_PICTURE_MODULE_PACKAGE_DIR}) {
    const fs::path installed = fs::path(folder) / file;
    if (std::find(candidates.begin(), candidates.end(), installed) == candidates.end()) candidates.push_back(installed);
  }
#endif
  if (candidates.empty()) candidates.push_back(fs::path(file));  // the loader's own search
  return candidates;
}

const void* OpenPictureModule(const TPictureModule& module) {
  std::string failure;
  for (const fs::path& candidate : PictureModuleCandidates(module.File)) {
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
