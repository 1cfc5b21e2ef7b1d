// Opening a picture module (every target but Windows). Codecs whose libraries
// are many or slow to load live in modules of their own, opened on the first
// picture that needs them, so that a process pays only for what its file
// needs: imaging/vector_module/ (WMF, EMF, CMX), imaging/tiff_module/ (TIFF)
// and imaging/jpeg_module/ (JPEG).
#pragma once

#include <filesystem>
#include <vector>

namespace thumbrix::imaging {

struct TPictureModule {
  const char* File;       // the module's file name
  const char* EntryName;  // the function it exports
  const char* Pictures;   // the pictures it serves, for the failure line
  // Calls the exported function and returns the entry it gives when it is of
  // this build, null otherwise.
  const void* (*Accept)(void* entryFunction);
  // What becomes of those pictures without it, for the failure line.
  const char* Consequence = "cannot be drawn";
};

// Where a file that lies beside the picture modules may be, in the order
// tried: the folder THUMBRIX_MODULE_DIR names, else beside the running
// program, its library folder, and the installed library folder (a plugin
// runs inside another program).
std::vector<std::filesystem::path> PictureModuleCandidates(const char* file);

// The module's entry, or null with the failure line already shown on the
// error output. The module stays loaded for the life of the process.
const void* OpenPictureModule(const TPictureModule& module);

}  // namespace thumbrix::imaging
