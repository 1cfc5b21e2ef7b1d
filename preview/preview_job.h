// One file's preview as the command and the desktop thumbnailers run it: the
// checks before anything is read, and the outcome with a reason for the user.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

#include "core/preview_request.h"
#include "core/sewing_estimate.h"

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
  bool Fit = false;                                   // thumbnails: the picture takes the design's shape, filled
  int StitchesPerMinute = kDefaultStitchesPerMinute;  // the machine speed for the sewing time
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
// and "colours": see ColoursJson. A design adds what it sews: "stitches",
// "jumps", "trims", "colour_stops", "thread_metres" and "sewing_seconds" at
// "stitches_per_minute".
std::string StatisticsJson(const PreviewRequest& req, int stitchesPerMinute);

// "#rrggbb".
std::string ColourHex(TColour colour);

// What is known of the thread of a palette entry: the record the file stores,
// where it leaves a text empty (or names the thread by its chart number) the
// name and number in the chart the format takes the colour from.
struct TThreadLabel {
  std::string Name, Brand, Number;
  std::string_view Chart;  // the chart's name, or empty
  int ChartNumber = 0;     // the number in it, or 0
  bool Stored = false;     // Name, Brand and Number come from the file
};
TThreadLabel ThreadLabel(const PreviewRequest& req, std::size_t entry);

// A design's threads in sewing order, one per colour block, as a JSON array:
// {"rgb":"#rrggbb"} and what the block sews: "stitches", "jumps", "trims" and
// "thread_metres". Where the file stores thread records, "name", "brand" and
// "number" (a text) from there; where the format takes the colour from a
// thread maker's chart, "chart" and (unless stored) "name" and "number" (its
// number in the chart). Empty for anything but a design.
std::string ColoursJson(const PreviewRequest& req);

}  // namespace thumbrix
