// One file's preview as the command and the desktop thumbnailers run it: the
// checks before anything is read, and the outcome with a reason for the user.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

#include "core/preview_request.h"

namespace thumbrix {

struct TSize {
  int Width = 0;
  int Height = 0;
};

struct TPreviewOptions {
  TSize Size;
  double ScaleX = 200.0 / 60, ScaleY = 200.0 / 60;  // pixels per millimetre
  bool Framed = false;
  bool Hoop = false;
  bool Fit = false;  // thumbnails: the picture takes the design's shape, filled
};

struct TPreviewOutcome {
  PreviewRequest Req;
  std::string Reason;  // why it failed, the same words for every file; empty on success
  std::string Error;   // the reason with this file's details
};

TPreviewOutcome PreviewOne(const std::filesystem::path& file, const TPreviewOptions& options);

// "design", "raster", "no-statistics" (vector, outline, cross-stitch) or "none".
std::string KindOf(const PreviewRequest& req);

// The statistics as JSON members: "kind":...,"stitch_count":...,... "max_y":...
// and "colours": see ColoursJson.
std::string StatisticsJson(const PreviewRequest& req);

// "#rrggbb".
std::string ColourHex(TColour colour);

// The thread maker's name of palette entry `entry`, where the design's format
// took that colour from a maker's chart; empty otherwise.
std::string_view ThreadNameOf(const PreviewRequest& req, std::size_t entry);

// A design's threads in sewing order, one per colour block, as a JSON array:
// {"rgb":"#rrggbb"} with "name", "chart" and "number" where the format takes
// the colour from a thread maker's chart. Empty for anything but a design.
std::string ColoursJson(const PreviewRequest& req);

}  // namespace thumbrix
