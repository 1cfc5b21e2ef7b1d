/*
 * Turns the figures the renderer counts into top thread and sewing time, and formats both as text
 * that does not depend on the locale. SewingSummaryLine chains the other functions into one line.
 */
#include "core/sewing_estimate.h"

#include <cmath>

namespace thumbrix {

double ThreadMetres(const TSewnFigures& figures) {
  // StitchPath is in 0.1 mm, so dividing by 10 gives mm. Example: 4000 stitches of 4 mm give 16000
  // + 4000 mm, which is 20 m, or 5 m per 1000 stitches.
  return (figures.StitchPath / 10 + kThreadAllowanceMm * figures.Stitches) / 1000;
}

double SewingSeconds(const TSewingFigures& figures, int stitchesPerMinute) {
  stitchesPerMinute = UsableSpeed(stitchesPerMinute);
  const double turns = double(figures.Total.Stitches) + figures.Total.Jumps;
  // Stitches and jumps each cost one turn of the machine. Colour stops and trims add fixed pauses
  // on top.
  return turns * 60 / stitchesPerMinute + kColourStopSeconds * figures.ColourStops + kTrimSeconds * figures.Total.Trims;
}

std::string FormatDuration(double seconds) {
  const std::int64_t whole = std::isfinite(seconds) && seconds > 0 ? std::llround(seconds) : 0;
  if (whole >= 3600) {
    // Rounds to the nearest minute. Example: 3929 s gives (3929+30)/60 = 65, which prints as "1 h
    // 05 min".
    const std::int64_t minutes = (whole + 30) / 60;
    const std::int64_t m = minutes % 60;
    return std::to_string(minutes / 60) + " h " + (m < 10 ? "0" : "") + std::to_string(m) + " min";
  }
  if (whole >= 60) return std::to_string(whole / 60) + " min " + std::to_string(whole % 60) + " s";
  return std::to_string(whole) + " s";
}

std::string FormatMetres(double metres) {
  // In whole tenths: the same text whatever the process locale.
  const std::int64_t tenths = std::isfinite(metres) && metres > 0 && metres < 1e12 ? std::llround(metres * 10) : 0;
  return std::to_string(tenths / 10) + "." + std::to_string(tenths % 10) + " m";
}

std::string SewingSummaryLine(const PreviewRequest& req, int stitchesPerMinute) {
  if (req.Failed || req.StitchCount < 0 || req.MinX > 0) return {};
  // Clamped here as well, so the speed printed is the one SewingSeconds actually used.
  stitchesPerMinute = UsableSpeed(stitchesPerMinute);
  return FormatMetres(ThreadMetres(req.Sewing.Total)) + " thread, " +
         FormatDuration(SewingSeconds(req.Sewing, stitchesPerMinute)) + " to sew at " +
         std::to_string(stitchesPerMinute) + " stitches/min";
}

}  // namespace thumbrix
