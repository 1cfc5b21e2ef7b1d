// Vector pictures on every target but Windows: the drawing libraries live in
// the vector-picture module (imaging/vector_module/), opened here on the first
// vector picture so that designs and raster pictures never pay for loading
// them. The module lies beside the program (build tree) or in the program's
// library folder (installed); a missing or stale module leaves vector pictures
// undrawn and says so once on the error output.
#ifndef _WIN32

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "imaging/imaging.h"
#include "imaging/vector_module.h"

#ifndef THUMBRIX_VECTOR_MODULE_DIR
#define THUMBRIX_VECTOR_MODULE_DIR "../lib/thumbrix"
#endif

namespace thumbrix::imaging {

namespace {

namespace fs = std::filesystem;

// Where the module may lie: THUMBRIX_VECTOR_MODULE names it outright (tests
// and benchmarks run from their own folders); otherwise beside the running
// program, then in its library folder.
std::vector<fs::path> ModuleCandidates() {
  if (const char* named = std::getenv("THUMBRIX_VECTOR_MODULE"); named && *named) return {fs::path(named)};
  std::error_code ec;
  const fs::path program = fs::read_symlink("/proc/self/exe", ec);
  if (ec || program.empty()) return {fs::path(kVectorModuleFile)};  // the loader's own search
  const fs::path folder = program.parent_path();
  return {folder / kVectorModuleFile, (folder / THUMBRIX_VECTOR_MODULE_DIR / kVectorModuleFile).lexically_normal()};
}

// The module's entry, or null with the failure line already shown. The
// module stays loaded for the life of the process.
const TVectorModuleEntry* OpenVectorModule() {
  std::string failure;
  for (const fs::path& candidate : ModuleCandidates()) {
    std::error_code ec;
    if (candidate.has_parent_path() && !fs::exists(candidate, ec)) {
      failure += (failure.empty() ? "" : ", nor ") + candidate.string();
      continue;
    }
    void* module = dlopen(candidate.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!module) {
      const char* why = dlerror();
      failure = why ? why : candidate.string() + " cannot be opened";
      continue;
    }
    auto entryFunction = reinterpret_cast<TVectorModuleEntryFunction>(dlsym(module, kVectorModuleEntryName));
    const TVectorModuleEntry* entry = entryFunction ? entryFunction() : nullptr;
    if (entry && entry->Version == kVectorModuleVersion && entry->DrawingSize == sizeof(TVectorDrawing) &&
        entry->RasterSize == sizeof(TRaster))
      return entry;
    failure = candidate.string() + " belongs to another build of thumbrix";
    dlclose(module);
  }
  std::fprintf(stderr, "thumbrix: WMF, EMF and CMX pictures cannot be drawn: %s\n",
               failure.empty() ? "no vector-picture module" : failure.c_str());
  return nullptr;
}

const TVectorModuleEntry* VectorModule() {
  static const TVectorModuleEntry* const entry = OpenVectorModule();  // opened once, by the first caller
  return entry;
}

}  // namespace

bool MeasureVector(TVectorDrawing& drawing) {
  const TVectorModuleEntry* module = VectorModule();
  return module && module->Measure(drawing);
}

bool RenderVector(const TVectorDrawing& drawing, TRaster& raster) {
  const TVectorModuleEntry* module = VectorModule();
  return module && module->Render(drawing, raster);
}

}  // namespace thumbrix::imaging

#endif  // !_WIN32
