// Thread colours: the default colour cycle, machine palettes, the format's own
// colour data and companion colour files beside a design.
#pragma once

#include <cstdint>
#include <string>

#include "core/preview_request.h"
#include "core/work_buffer.h"

namespace thumbrix {

// Fills req.Palette and req.Background for the design req.FileName of format
// `formatCode`, from a companion colour file (when req.UseColourFiles is set)
// or from the translator's thread list and the format's own colour data.
void LoadDesignColours(PreviewRequest& req, std::uint8_t formatCode, const std::string& threadList,
                       TWorkBuffer& buffer);

// Fills entries 1 to 254 of `palette` with the 36-colour default cycle.
void FillDefaultPalette(TPalette& palette);

}  // namespace thumbrix
