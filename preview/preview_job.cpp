/*
 * Previews one file for a batch job and turns the filled request into JSON. PreviewOne first
 * checks the path without reading it (existence, type, excluded name, recognised and accepted
 * extension, whether it opens), then copies the options into the request and runs PreviewFile.
 * Every refusal or exception becomes a Reason worded the same for all files, plus an Error with
 * this file's details. KindOf decides which statistics appear, and ThreadLabel merges a thread
 * chart's entry with the names the file stores.
 */
#include "preview/preview_job.h"

#include <exception>
#include <system_error>

#include "core/file_access.h"
#include "core/file_names.h"
#include "core/json.h"
#include "formats/thread_charts.h"
#include "preview/format_registry.h"
#include "preview/preview.h"

namespace thumbrix {

namespace fs = std::filesystem;

namespace {

struct TProblem {
  std::string Reason;  // the same words for every file
  std::string Error;   // with this file's details; the reason alone when empty
};

// Why `file` cannot be previewed before anything is read; an empty reason
// when it can be tried.
TProblem CheckInput(const fs::path& file) {
  std::error_code ec;
  // The error_code form does not throw; status follows symbolic links, so a dangling link reads as
  // missing.
  fs::file_status status = fs::status(file, ec);
  // An error other than a missing path, such as a refused permission on a folder on the way, is
  // reported with its message; otherwise the file simply does not exist.
  if (!fs::exists(status))
    return ec && ec != std::errc::no_such_file_or_directory
               ? TProblem{"cannot be read", "cannot be read: " + ec.message()}
               : TProblem{"no such file", {}};
  if (fs::is_directory(status)) return {"is a directory", {}};
  // Devices and pipes could block or never end.
  if (!fs::is_regular_file(status)) return {"not a regular file", {}};
  // Checked before LookupFormat, which fails excluded names too, so they get their own reason
  // instead of "unknown file type".
  if (IsExcludedFileName(Utf8Name(file.filename()))) return {"system file, not previewed", {}};
  bool failed = false;
  LookupFormat(file, failed);
  std::string ext = LowerExtension(file);
  if (failed)
    return ext.empty() ? TProblem{"no file extension, file type unknown", {}}
                       : TProblem{"unknown file type", "unknown file type '" + ext + "'"};
  // Recognised but not listed for preview, such as a numbered extension outside 01 to 36.
  if (!IsAcceptedExtension(ext)) return {"file type not previewed", "file type '" + ext + "' is not previewed"};
  try {
    // The file is only opened and closed again; a TFileError from the opening is the sign it
    // cannot be read.
    TBlockFile probe(file, TFileMode::ReadOnly);
  } catch (const TFileError& e) {
    return {"cannot be read", std::string("cannot be read: ") + e.what()};
  }
  return {};
}

void SetProblem(TPreviewOutcome& outcome, TProblem problem) {
  outcome.Req.Failed = true;
  // Error is filled first, falling back to a copy of Reason, because the next line moves Reason
  // out.
  outcome.Error = problem.Error.empty() ? problem.Reason : std::move(problem.Error);
  outcome.Reason = std::move(problem.Reason);
}

}  // namespace

TPreviewOutcome PreviewOne(const fs::path& file, const TPreviewOptions& options) {
  TPreviewOutcome outcome;
  PreviewRequest& req = outcome.Req;
  req.FileName = file;
  try {
    if (TProblem problem = CheckInput(file); !problem.Reason.empty()) {
      SetProblem(outcome, std::move(problem));
      return outcome;
    }
    // Options reach the request only after the checks pass; a refused file leaves them at their
    // defaults.
    req.Width = options.Size.Width;
    req.Height = options.Size.Height;
    req.ScaleX = options.ScaleX;
    req.ScaleY = options.ScaleY;
    req.Framed = options.Framed;
    req.ShowHoop = options.Hoop;
    req.FitToPicture = options.Fit;
    PreviewFile(req);
    if (req.Failed)
      SetProblem(outcome, {"cannot be displayed: damaged, or not a design or picture this program reads", {}});
  } catch (const TFileError& e) {
    // Exceptions from CheckInput and PreviewFile alike end here; TFileError has its own clause
    // ahead of the general one, so it keeps the read-error reason.
    SetProblem(outcome, {"read error", std::string("read error: ") + e.what()});
  } catch (const std::exception& e) {
    SetProblem(outcome, {"cannot be displayed", std::string("cannot be displayed: ") + e.what()});
  }
  return outcome;
}

std::string KindOf(const PreviewRequest& req) {
  if (req.Failed) return "none";
  if (req.StitchCount < 0) return "no-statistics";
  // A failed request has no kind; a negative StitchCount marks a preview without statistics;
  // otherwise a positive MinX tells a raster from a design.
  return req.MinX > 0 ? "raster" : "design";
}

std::string StatisticsJson(const PreviewRequest& r, int stitchesPerMinute) {
  // Builds object members without the enclosing braces, for the caller to wrap.
  std::string j = "\"kind\":" + JsonString(KindOf(r));
  j += ",\"stitch_count\":" + std::to_string(r.StitchCount);
  j += ",\"thread_changes\":" + std::to_string(r.ThreadChanges);
  j += ",\"colour_count\":" + std::to_string(r.ColourCount);
  j += ",\"colours_used\":" + std::to_string(r.ColoursUsed);
  j += ",\"min_x\":" + std::to_string(r.MinX);
  j += ",\"max_x\":" + std::to_string(r.MaxX);
  j += ",\"min_y\":" + std::to_string(r.MinY);
  j += ",\"max_y\":" + std::to_string(r.MaxY);
  if (KindOf(r) == "design") {
    const TSewnFigures& total = r.Sewing.Total;
    j += ",\"stitches\":" + std::to_string(total.Stitches);
    j += ",\"jumps\":" + std::to_string(total.Jumps);
    j += ",\"trims\":" + std::to_string(total.Trims);
    j += ",\"colour_stops\":" + std::to_string(r.Sewing.ColourStops);
    j += ",\"thread_metres\":" + FixedNumber(ThreadMetres(total), 2);
    j += ",\"sewing_seconds\":" + FixedNumber(SewingSeconds(r.Sewing, stitchesPerMinute), 0);
    j += ",\"stitches_per_minute\":" + std::to_string(stitchesPerMinute);
  }
  j += ",\"colours\":" + ColoursJson(r);
  return j;
}

std::string ColourHex(TColour c) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string text = "#";
  // Two lower-case hex digits per channel: red 255, green 128 and blue 0 give "#ff8000".
  for (std::uint8_t v : {RedOf(c), GreenOf(c), BlueOf(c)}) {
    text += kHex[v >> 4];
    text += kHex[v & 15];
  }
  return text;
}

TThreadLabel ThreadLabel(const PreviewRequest& r, std::size_t entry) {
  TThreadLabel label;
  // An entry past the thread numbers gives an empty label, which ColoursJson writes as rgb alone.
  if (entry >= r.Threads.Number.size()) return label;
  const std::string_view chartName = ThreadName(r.Threads.Chart, r.Threads.Number[entry]);
  if (!chartName.empty()) {
    label.Chart = ThreadChartName(r.Threads.Chart);
    label.ChartNumber = r.Threads.Number[entry];
    label.Name = chartName;
    label.Brand = label.Chart;
    label.Number = std::to_string(label.ChartNumber);
  }
  if (entry < r.Threads.Stored.size()) {
    const TStoredThread& stored = r.Threads.Stored[entry];
    if (!stored.Name.empty() || !stored.Brand.empty() || !stored.Number.empty()) {
      // With chart number 1801 and a stored name "1801", the chart's name stays; with no chart
      // entry, any stored name is taken.
      label.Stored = true;
      // What the file leaves empty keeps the chart's. Some writers store the
      // chart's number where the name goes: the chart's name says more.
      if (!stored.Name.empty() && (label.Chart.empty() || stored.Name != std::to_string(label.ChartNumber)))
        label.Name = stored.Name;
      if (!stored.Brand.empty()) label.Brand = stored.Brand;
      if (!stored.Number.empty()) label.Number = stored.Number;
    }
  }
  return label;
}

std::string ColoursJson(const PreviewRequest& r) {
  std::string j = "[";
  if (KindOf(r) != "design") return j + "]";
  for (std::size_t i = 0; i < r.ColourOrderLength && i < r.ColourOrder.size(); ++i) {
    const std::size_t entry = r.ColourOrder[i];
    if (i) j += ',';
    j += "{\"rgb\":\"" + ColourHex(r.Palette[entry]) + "\"";
    const TThreadLabel label = ThreadLabel(r, entry);
    // A stored label writes only its non-empty fields, with the number as a string; a chart-only
    // label writes its number as a JSON number.
    if (label.Stored) {
      if (!label.Name.empty()) j += ",\"name\":" + JsonString(label.Name);
      if (!label.Brand.empty()) j += ",\"brand\":" + JsonString(label.Brand);
      if (!label.Number.empty()) j += ",\"number\":" + JsonString(label.Number);
      if (!label.Chart.empty()) j += ",\"chart\":" + JsonString(label.Chart);
    } else if (!label.Chart.empty()) {
      j += ",\"name\":" + JsonString(label.Name);
      j += ",\"chart\":" + JsonString(label.Chart);
      j += ",\"number\":" + std::to_string(label.ChartNumber);
    }
    // Blocks is indexed by position in the colour order, not by palette entry, and needs an entry
    // for each position walked.
    const TSewnFigures& block = r.Sewing.Blocks[i];
    j += ",\"stitches\":" + std::to_string(block.Stitches);
    j += ",\"jumps\":" + std::to_string(block.Jumps);
    j += ",\"trims\":" + std::to_string(block.Trims);
    j += ",\"thread_metres\":" + FixedNumber(ThreadMetres(block), 2);
    j += '}';
  }
  return j + "]";
}

}  // namespace thumbrix
