// Estimates of the thread a design uses and the time it takes to sew, from
// the figures the renderer counts.
//
// Thread: the top thread of a block is the length of its stitches plus
// kThreadAllowanceMm for every stitch, the thread that goes down through the
// fabric and backing and up again where it locks with the bobbin thread
// (about twice their thickness). With stitches of 4 mm, a usual average, that
// makes 5 m per 1000 stitches, the thread makers' rule of thumb for top
// thread. Jumps are cut away and count no thread; the bobbin thread is not
// included.
//
// Time: every stitch and jump is one turn of the machine at the given speed
// (stitches per minute), plus kColourStopSeconds for each stop for a new
// thread (rethreading a single-needle machine) and kTrimSeconds for each trim
// (the machine slows down, cuts and starts again).
#pragma once

#include <cstdint>
#include <string>

#include "core/preview_request.h"

namespace thumbrix {

constexpr double kThreadAllowanceMm = 1.0;
constexpr double kColourStopSeconds = 30;
constexpr double kTrimSeconds = 5;
// A home embroidery machine's usual top speed; the settings can change it
// within the range below.
constexpr int kDefaultStitchesPerMinute = 650;
constexpr int kMinStitchesPerMinute = 50;
constexpr int kMaxStitchesPerMinute = 3000;

// `stitchesPerMinute` when it is in range, else the default.
constexpr int UsableSpeed(int stitchesPerMinute) {
  return stitchesPerMinute >= kMinStitchesPerMinute && stitchesPerMinute <= kMaxStitchesPerMinute
             ? stitchesPerMinute
             : kDefaultStitchesPerMinute;
}

// Top thread in metres.
double ThreadMetres(const TSewnFigures& figures);

// Seconds the machine takes for the whole design at `stitchesPerMinute`
// (the default speed when out of range).
double SewingSeconds(const TSewingFigures& figures, int stitchesPerMinute);

// "1 h 05 min", "12 min 30 s" or "45 s", rounded to the second (the minute
// from one hour on).
std::string FormatDuration(double seconds);

// "12.3 m": metres to one decimal.
std::string FormatMetres(double metres);

// The line that adds thread and time to a design's summary: "12.3 m thread,
// 14 min 20 s to sew at 650 stitches/min"; empty for anything but a design.
std::string SewingSummaryLine(const PreviewRequest& req, int stitchesPerMinute);

}  // namespace thumbrix
