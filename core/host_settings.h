// The host application's settings (VORLEN.ini beside the module) and the
// summary texts shown under a preview.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "core/preview_request.h"
#include "core/sewing_estimate.h"

namespace thumbrix {

struct THostSettings {
  int CalibWidth = 60;
  int CalibHeight = 60;
  bool UnitsMillimetres = true;
  int ContextMenuImageWidth = 200;
  int ContextMenuImageHeight = 100;
  int StitchesPerMinute = kDefaultStitchesPerMinute;  // the machine speed sewing times are estimated at
  double ScaleX() const { return 200.0 / CalibWidth; }
  double ScaleY() const { return 200.0 / CalibHeight; }
};

// Reads VORLEN.ini in the folder of `moduleFile` (the DLL or executable),
// section "VORLENForm"; missing file or keys give the defaults.
THostSettings ReadHostSettings(const std::filesystem::path& moduleFile);

// A length in 0.1 mm as text: "12.3" in millimetres, "1.00" in inches, with
// " mm" or " inches" appended when `withUnit` is set.
std::string FormatLength(std::int32_t tenthsOfMm, bool millimetres, bool withUnit);

// The summary lines of a finished preview: three lines for a design or a
// raster picture, the file name alone when there are no statistics.
std::vector<std::string> FormatSummary(const PreviewRequest& req, bool millimetres);

// The lines shown instead when the preview failed.
std::vector<std::string> FailureLines(const std::filesystem::path& fileName);

}  // namespace thumbrix
