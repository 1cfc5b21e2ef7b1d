// The picture shown when a file cannot be previewed: its file type's icon,
// centred on a white field.
#pragma once

#include <windows.h>

#include <filesystem>

#include "core/raster.h"

namespace thumbrix::shell {

// Fills `bitmap` with the file type's icon: from `module`'s icon groups "ICO_nnn"
// for an accepted extension, from the shell otherwise. Framed adds a one-pixel
// sunken frame around the width x height field. Returns false, leaving `bitmap`
// untouched, when no icon is found.
bool DrawFileTypeIcon(HMODULE module, const std::filesystem::path& fileName, TBitmap& bitmap, bool framed, int height,
                      int width);

}  // namespace thumbrix::shell
