#include "cli/batch.h"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <map>
#include <mutex>
#include <set>
#include <system_error>
#include <thread>

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include "cli/catalogue.h"
#include "cli/executable_path.h"
#include "cli/output_files.h"
#include "cli/png_writer.h"
#include "cli/terminal_text.h"
#include "core/file_access.h"
#include "core/file_names.h"
#include "core/json.h"
#include "preview/format_registry.h"

namespace thumbrix::cli {

namespace fs = std::filesystem;
using TClock = std::chrono::steady_clock;

namespace {

struct TItem {
  fs::path Source;
  fs::path Picture;
  fs::path Large;  // the catalogue's larger preview
};

// A folder or file left out before previewing, and why.
struct TSkipped {
  fs::path Path;
  std::string Reason;  // the same words for every file
  std::string Error;   // with details; empty when the reason says it all
};

enum class TStatus { Previewed, UpToDate, Failed };

struct TResult {
  TStatus Status = TStatus::Failed;
  std::string Reason, Error;
  std::string Statistics;  // JSON members, for the report
  TCatalogueEntry Entry;   // the figures, for the catalogue
};

// The name an input's pictures are gathered under when there are several.
fs::path InputName(const fs::path& input) {
  fs::path name = input.filename();
  if (name.empty() || name == "." || name == "..") {
    std::error_code ec;
    name = fs::weakly_canonical(fs::absolute(input, ec), ec).filename();
  }
  return name.empty() ? fs::path("root") : name;
}

bool IsPreviewable(const fs::path& file) {
  return IsAcceptedExtension(LowerExtension(file)) && !IsExcludedFileName(PathToUtf8(file.filename()));
}

TItem MakeItem(const fs::path& source, const fs::path& root, const fs::path& relative) {
  TItem item{source, root / relative, root / relative};
  item.Picture += ".png";
  item.Large += ".large.png";
  return item;
}

bool SamePlace(const fs::path& a, const fs::path& b) {
  std::error_code ec;
  return fs::equivalent(a, b, ec);
}

constexpr const char* kUnreadableFolder = "folder cannot be read";
constexpr const char* kNotUnicode = "name is not valid Unicode, skipped";

// Every previewable file under `input` (not following links to folders, so
// that a loop of links cannot trap the walk), leaving out the output folder.
// Folders that cannot be read, and names no UTF-8 text (hence no report or
// message) can carry, are skipped and reported as failures.
void CollectFiles(const fs::path& input, const fs::path& root, const fs::path& outputFolder, std::vector<TItem>& items,
                  std::vector<TSkipped>& skipped) {
  std::error_code ec;
  if (!HasUnicodeName(input)) {
    skipped.push_back({input, kNotUnicode, {}});
    return;
  }
  if (!fs::is_directory(input, ec)) {
    items.push_back(MakeItem(input, root, input.filename()));
    return;
  }
  std::vector<fs::path> folders{input};
  while (!folders.empty()) {
    fs::path folder = std::move(folders.back());
    folders.pop_back();
    fs::directory_iterator it(folder, ec);
    if (ec) {
      skipped.push_back({folder, kUnreadableFolder, ec.message()});
      continue;
    }
    for (; it != fs::directory_iterator(); it.increment(ec)) {
      const fs::directory_entry& entry = *it;
      if (entry.is_symlink(ec) && entry.is_directory(ec)) continue;
      if (!HasUnicodeName(entry.path().filename())) {
        if (entry.is_directory(ec) || (entry.is_regular_file(ec) && IsAcceptedExtension(LowerExtension(entry.path()))))
          skipped.push_back({entry.path(), kNotUnicode, {}});
        continue;
      }
      if (entry.is_directory(ec)) {
        if (!SamePlace(entry.path(), outputFolder)) folders.push_back(entry.path());
      } else if (entry.is_regular_file(ec) && IsPreviewable(entry.path())) {
        items.push_back(MakeItem(entry.path(), root, entry.path().lexically_relative(input)));
      }
    }
    if (ec) skipped.push_back({folder, kUnreadableFolder, ec.message()});
  }
}

// The picture is newer than its file: drawn since the file last changed.
// Only a plain file counts as a picture: a link there is not one, whatever
// it points to, and its target's time is never read.
bool IsUpToDate(const fs::path& source, const fs::path& picture) {
#ifdef _WIN32
  std::error_code ec;
  if (!fs::is_regular_file(fs::symlink_status(picture, ec))) return false;
  fs::file_time_type drawn = fs::last_write_time(picture, ec);
  if (ec) return false;
  fs::file_time_type changed = fs::last_write_time(source, ec);
  return !ec && drawn > changed;
#else
  struct stat drawn {
  }, changed{};
  if (::lstat(picture.c_str(), &drawn) != 0 || !S_ISREG(drawn.st_mode) || ::stat(source.c_str(), &changed) != 0)
    return false;
  const auto time = [](const struct stat& st) { return std::pair(st.st_mtim.tv_sec, st.st_mtim.tv_nsec); };
  return time(drawn) > time(changed);
#endif
}

constexpr const char* kLinkedFolder = "a folder of the output is a link, not followed";

// Checks the folders between the output folder and `picture`, making missing
// ones when `make` is set: pictures go into real folders only, never through
// a link into a folder elsewhere. An empty text when they are fine (or, unless
// `make`, missing), else why not, with the folder in `detail`.
std::string CheckOutputFolders(const fs::path& output, const fs::path& picture, bool make, std::string& detail) {
  std::error_code made;
  if (make) fs::create_directories(output, made);  // the user's own folder: a link to it is fine
  fs::path folder = output;
  for (const fs::path& part : picture.parent_path().lexically_relative(output)) {
    if (part == ".") continue;
    folder /= part;
    std::error_code ec;
    fs::file_status status = fs::symlink_status(folder, ec);
    if (status.type() == fs::file_type::not_found) {
      if (!make) return {};
      fs::create_directory(folder, ec);
      status = fs::symlink_status(folder, ec);
    }
    if (fs::is_directory(status)) continue;
    detail = PathToUtf8(folder);
    if (fs::is_symlink(status)) return kLinkedFolder;
    if (ec) detail += ": " + ec.message();
    return "cannot make the folder of the picture";
  }
  return {};
}

TResult Failure(std::string reason, const std::string& detail = {}) {
  TResult r;
  r.Error = detail.empty() ? reason : reason + ": " + detail;
  r.Reason = std::move(reason);
  return r;
}

// What one worker thread keeps from file to file: its PNG encoder.
struct TWorker {
  TPngEncoder Png;
};

// Writes the preview's picture; an empty text, or why it could not. Most
// pictures go into a folder that exists already: the folder is made (by this
// worker or another at the same time) only when a first try fails.
std::string WritePicture(const TPreviewOutcome& outcome, const fs::path& path, const fs::path& output, TWorker& worker,
                         TStopRequest& stop, std::string& detail) {
  const std::vector<std::uint8_t>& png = worker.Png.Encode(outcome.Req.Bitmap);
  if (png.empty()) return "the preview produced no usable picture";
  if (ReplaceWholeFile(path, png, stop, detail)) return {};
  if (std::string reason = CheckOutputFolders(output, path, true, detail); !reason.empty()) return reason;
  detail.clear();
  if (!ReplaceWholeFile(path, png, stop, detail)) return "cannot write the picture";
  return {};
}

TCatalogueEntry CatalogueFigures(const PreviewRequest& req, int stitchesPerMinute) {
  TCatalogueEntry e;
  const std::string kind = KindOf(req);
  e.Kind = kind == "design"   ? TCatalogueKind::Design
           : kind == "raster" ? TCatalogueKind::Raster
                              : TCatalogueKind::Other;
  e.Width = e.Kind == TCatalogueKind::Raster ? req.MaxX : std::int64_t(req.MaxX) - req.MinX;
  e.Height = e.Kind == TCatalogueKind::Raster ? req.MaxY : std::int64_t(req.MaxY) - req.MinY;
  if (e.Kind != TCatalogueKind::Design) return e;
  e.Stitches = req.StitchCount;
  e.ThreadChanges = req.ThreadChanges;
  e.Colours = req.ColourCount;
  e.Jumps = req.Sewing.Total.Jumps;
  e.Trims = req.Sewing.Total.Trims;
  e.ThreadMetres = ThreadMetres(req.Sewing.Total);
  e.SewingSeconds = SewingSeconds(req.Sewing, stitchesPerMinute);
  for (std::size_t i = 0; i < req.ColourOrderLength && i < req.ColourOrder.size(); ++i) {
    const std::size_t entry = req.ColourOrder[i];
    TCatalogueThread& thread = e.Threads.emplace_back();
    thread.Rgb = ColourHex(req.Palette[entry]);
    TThreadLabel label = ThreadLabel(req, entry);
    thread.Name = std::move(label.Name);
    thread.Brand = std::move(label.Brand);
    thread.Number = std::move(label.Number);
    const TSewnFigures& block = req.Sewing.Blocks[i];
    thread.Stitches = block.Stitches;
    thread.Jumps = block.Jumps;
    thread.Trims = block.Trims;
    thread.ThreadMetres = ThreadMetres(block);
  }
  return e;
}

// Draws the pictures that are not up to date. The catalogue needs the figures
// of every file, so with it a file whose pictures are up to date is still
// read (and nothing written).
TResult ProcessItem(const TItem& item, const TBatchOptions& options, bool wantStatistics, TWorker& worker,
                    TStopRequest& stop) {
  std::string detail;
  if (std::string reason = CheckOutputFolders(options.OutputFolder, item.Picture, false, detail); !reason.empty())
    return Failure(reason, detail);
  const bool catalogue = options.HtmlPage.has_value();
  const bool pictureCurrent = !options.Force && IsUpToDate(item.Source, item.Picture);
  const bool largeCurrent = !catalogue || (!options.Force && IsUpToDate(item.Source, item.Large));
  if (pictureCurrent && largeCurrent && !catalogue) return {TStatus::UpToDate, {}, {}, {}, {}};
  TPreviewOutcome outcome = PreviewOne(item.Source, options.Preview);
  if (outcome.Req.Failed) return {TStatus::Failed, outcome.Reason, outcome.Error, {}, {}};
  const auto write = [&](const TPreviewOutcome& drawn, const fs::path& path) {
    return WritePicture(drawn, path, options.OutputFolder, worker, stop, detail);
  };
  if (!pictureCurrent)
    if (std::string reason = write(outcome, item.Picture); !reason.empty()) return Failure(reason, detail);
  if (!largeCurrent) {
    TPreviewOptions large = options.Preview;
    large.Size = {options.LargeSide, options.LargeSide};
    TPreviewOutcome big = PreviewOne(item.Source, large);
    if (big.Req.Failed) return {TStatus::Failed, big.Reason, big.Error, {}, {}};
    if (std::string reason = write(big, item.Large); !reason.empty()) return Failure(reason, detail);
  }
  TResult r;
  r.Status = pictureCurrent && largeCurrent ? TStatus::UpToDate : TStatus::Previewed;
  if (wantStatistics) r.Statistics = StatisticsJson(outcome.Req, options.Preview.StitchesPerMinute);
  if (catalogue) r.Entry = CatalogueFigures(outcome.Req, options.Preview.StitchesPerMinute);
  return r;
}

struct TCounts {
  std::atomic<std::size_t> Done{0}, Previewed{0}, UpToDate{0}, Failed{0};
};

double Seconds(TClock::duration d) { return std::chrono::duration<double>(d).count(); }

// "[######------] 120/400  85 files/s  2 failed  ETA 3 s" on one line that
// the next report overwrites.
std::string ProgressBar(std::size_t done, std::size_t total, std::size_t failed, double seconds) {
  constexpr int kBarWidth = 24;
  const int filled = total ? int(double(done) * kBarWidth / double(total)) : kBarWidth;
  std::string line = "\r[" + std::string(std::size_t(filled), '#') + std::string(std::size_t(kBarWidth - filled), '-');
  line += "] " + std::to_string(done) + "/" + std::to_string(total);
  if (seconds > 0 && done > 0) {
    const double rate = double(done) / seconds;
    line += "  " + FixedNumber(rate, 0) + " files/s";
    if (done < total) line += "  ETA " + FixedNumber(double(total - done) / rate, 0) + " s";
  }
  if (failed) line += "  " + std::to_string(failed) + " failed";
  return line + "\033[K";
}

std::string ReportJson(const TBatchOptions& options, const std::vector<TItem>& items,
                       const std::vector<TResult>& results, const TCounts& counts, std::size_t failed,
                       const std::map<std::string, std::size_t>& reasons, int jobs, double seconds) {
  static const char* const kStatus[] = {"previewed", "up-to-date", "failed"};
  std::string j = "{\"output\":" + JsonString(PathToUtf8(options.OutputFolder));
  j += ",\"size\":" + std::to_string(options.Preview.Size.Width);
  j += ",\"jobs\":" + std::to_string(jobs);
  j += ",\"seconds\":" + FixedNumber(seconds, 3);
  j += ",\"files\":" + std::to_string(results.size());
  j += ",\"previewed\":" + std::to_string(counts.Previewed.load());
  j += ",\"up_to_date\":" + std::to_string(counts.UpToDate.load());
  j += ",\"failed\":" + std::to_string(failed);
  j += ",\"failures\":{";
  bool first = true;
  for (const auto& [reason, count] : reasons) {
    j += (first ? "" : ",") + JsonString(reason) + ":" + std::to_string(count);
    first = false;
  }
  j += "},\"results\":[";
  for (std::size_t i = 0; i < results.size(); ++i) {
    const TResult& r = results[i];
    j += i ? ",\n" : "\n";
    j += "{\"file\":" + JsonString(PathToUtf8(items[i].Source));
    j += ",\"picture\":" +
         (r.Status == TStatus::Failed ? std::string("null") : JsonString(PathToUtf8(items[i].Picture)));
    j += ",\"status\":" + JsonString(kStatus[int(r.Status)]);
    j += ",\"error\":" + (r.Error.empty() ? std::string("null") : JsonString(r.Error));
    if (!r.Statistics.empty()) j += "," + r.Statistics;
    j += "}";
  }
  return j + "\n]}\n";
}

}  // namespace

std::string CheckBatchOptions(const TBatchOptions& options) {
  std::set<fs::path> names;
  for (const fs::path& input : options.Inputs) {
    std::error_code ec;
    fs::file_status status = fs::status(input, ec);
    if (!fs::is_directory(status) && !fs::is_regular_file(status))
      return "no such folder or file: " + PathToUtf8(input);
    if (options.Inputs.size() > 1 && !names.insert(InputName(input)).second)
      return "two inputs named '" + PathToUtf8(InputName(input)) +
             "': their pictures would mix; run them one at a time";
  }
  std::error_code ec;
  if (fs::exists(options.OutputFolder, ec) && !fs::is_directory(options.OutputFolder, ec))
    return "the output " + PathToUtf8(options.OutputFolder) + " is not a folder";
  if (options.HtmlPage && fs::is_directory(*options.HtmlPage, ec))
    return "the catalogue page " + PathToUtf8(*options.HtmlPage) + " is a folder";
  return {};
}

namespace {

// What the walk over the inputs found: the files to preview, by name, and the
// files and folders left out.
struct TCollected {
  std::vector<TItem> Items;
  std::vector<TSkipped> Skipped;
};

TCollected CollectBatch(const TBatchOptions& options) {
  TCollected c;
  for (const fs::path& input : options.Inputs) {
    fs::path root = options.Inputs.size() > 1 ? options.OutputFolder / InputName(input) : options.OutputFolder;
    CollectFiles(input, root, options.OutputFolder, c.Items, c.Skipped);
  }
  std::sort(c.Items.begin(), c.Items.end(), [](const TItem& a, const TItem& b) { return a.Source < b.Source; });
  return c;
}

int JobCount(const TBatchOptions& options, std::size_t items) {
  int jobs = options.Jobs > 0 ? options.Jobs : int(std::max(1u, std::thread::hardware_concurrency()));
  return int(std::min<std::size_t>(std::size_t(jobs), std::max<std::size_t>(items, 1)));
}

// Previews the items on `jobs` threads into `results`. This thread reports:
// failures as they come, and the progress, redrawn on a terminal several times
// a second and written as a plain line every few seconds otherwise. Once a
// stop is asked, the workers finish the files in hand and start no more.
void RunItems(const std::vector<TItem>& items, const TBatchOptions& options, const TCliEnvironment& env, int jobs,
              TClock::time_point start, std::vector<TResult>& results, TCounts& counts) {
  std::atomic<std::size_t> next{0};
  std::mutex mutex;
  std::condition_variable wake;
  std::vector<std::string> messages;  // failure lines waiting to be shown
  int running = jobs;                 // workers still at work
  const bool wantStatistics = options.JsonReport.has_value();
  TStopRequest& stop = *env.Stop;

  auto work = [&] {
    TWorker worker;
    for (std::size_t i; !stop.Requested() && (i = next++) < items.size();) {
      TResult& r = results[i];
      try {
        r = ProcessItem(items[i], options, wantStatistics, worker, stop);
      } catch (const std::exception& e) {
        r = Failure("cannot be displayed", e.what());
      }
      std::atomic<std::size_t>& counter = r.Status == TStatus::Previewed  ? counts.Previewed
                                          : r.Status == TStatus::UpToDate ? counts.UpToDate
                                                                          : counts.Failed;
      ++counter;
      std::lock_guard lock(mutex);
      ++counts.Done;
      // The reporter wakes for a failure to show and at the end; the progress
      // it redraws on its own clock (a wake per file would cost a switch).
      if (r.Status == TStatus::Failed) {
        messages.push_back("thumbrix: " + TerminalText(PathToUtf8(items[i].Source)) + ": " + TerminalText(r.Error) +
                           "\n");
        wake.notify_one();
      }
    }
    std::lock_guard lock(mutex);
    if (--running == 0) wake.notify_one();
  };
  std::vector<std::thread> workers;
  for (int k = 0; k < jobs; ++k) workers.emplace_back(work);

  const auto interval = env.ErrIsTerminal ? std::chrono::milliseconds(100) : std::chrono::milliseconds(5000);
  TClock::time_point lastLine = start;
  for (bool finished = false; !finished;) {
    std::vector<std::string> shown;
    {
      std::unique_lock lock(mutex);
      wake.wait_for(lock, interval, [&] { return !messages.empty() || running == 0; });
      shown.swap(messages);
      finished = running == 0;
    }
    const std::size_t done = counts.Done, failed = counts.Failed;
    const double seconds = Seconds(TClock::now() - start);
    if (env.ErrIsTerminal) {
      for (const std::string& line : shown) env.Err << "\r\033[K" << line;
      env.Err << ProgressBar(done, items.size(), failed, seconds);
      if (finished) env.Err << "\n";
    } else {
      for (const std::string& line : shown) env.Err << line;
      if (!finished && TClock::now() - lastLine >= interval) {
        env.Err << "thumbrix: " << done << "/" << items.size() << " files, " << failed << " failed, "
                << FixedNumber(double(done) / std::max(seconds, 1e-9), 0) << " files/s\n";
        lastLine = TClock::now();
      }
    }
    env.Err.flush();
  }
  for (std::thread& t : workers) t.join();
}

// A path as the catalogue shows it: its parts joined by "/".
std::string DisplayPath(const fs::path& path) {
  std::string text;
  for (const fs::path& part : path) {
    if (part == ".") continue;
    if (!text.empty()) text += '/';
    text += PathToUtf8(part);
  }
  return text;
}

fs::path AbsolutePath(const fs::path& path) {
  std::error_code ec;
  fs::path absolute = fs::weakly_canonical(fs::absolute(path, ec), ec);
  return ec ? fs::absolute(path, ec).lexically_normal() : absolute;
}

std::string CatalogueTitle(const TBatchOptions& options) {
  std::string title;
  for (const fs::path& input : options.Inputs) title += (title.empty() ? "" : ", ") + PathToUtf8(InputName(input));
  return title;
}

// Writes the catalogue page; false (with a message) when it cannot.
bool WriteCatalogue(const TBatchOptions& options, const TCliEnvironment& env, const TCollected& collected,
                    const std::vector<TResult>& results) {
  const fs::path page = AbsolutePath(*options.HtmlPage);
  const fs::path pageFolder = page.parent_path();
  const fs::path output = AbsolutePath(options.OutputFolder);
  TCatalogue c;
  c.Title = CatalogueTitle(options);
  for (std::size_t i = 0; i < results.size(); ++i) {
    const TItem& item = collected.Items[i];
    const fs::path picture = AbsolutePath(item.Picture);
    const std::string folder = DisplayPath(picture.parent_path().lexically_relative(output));
    const std::string name = PathToUtf8(item.Source.filename());
    if (results[i].Status == TStatus::Failed) {
      c.Failures.push_back({folder, name, results[i].Error});
      continue;
    }
    TCatalogueEntry e = results[i].Entry;
    e.Folder = folder;
    e.Name = name;
    e.Picture = RelativeUrl(picture, pageFolder);
    e.Large = RelativeUrl(AbsolutePath(item.Large), pageFolder);
    c.Entries.push_back(std::move(e));
  }
  for (const TSkipped& s : collected.Skipped)
    c.Failures.push_back({DisplayPath(s.Path.parent_path()), PathToUtf8(s.Path.filename()),
                          s.Error.empty() ? s.Reason : s.Reason + ": " + s.Error});
  const std::string html = CatalogueHtml(c);
  std::string error;
  if (ReplaceWholeFile(page, std::vector<std::uint8_t>(html.begin(), html.end()), *env.Stop, error)) return true;
  env.Err << "thumbrix: " << TerminalText(PathToUtf8(*options.HtmlPage))
          << ": cannot write the catalogue: " << TerminalText(error) << "\n";
  return false;
}

// The summary on standard output, the JSON report and the catalogue page;
// returns the exit status.
int ReportBatch(const TBatchOptions& options, const TCliEnvironment& env, const TCollected& collected,
                const std::vector<TResult>& results, const TCounts& counts, int jobs, double seconds) {
  const std::vector<TItem>& items = collected.Items;
  std::map<std::string, std::size_t> reasons;
  for (const TResult& r : results)
    if (r.Status == TStatus::Failed) ++reasons[r.Reason];
  for (const TSkipped& s : collected.Skipped) ++reasons[s.Reason];

  env.Out << items.size() << (items.size() == 1 ? " file in " : " files in ") << FixedNumber(seconds, 1) << " s ("
          << FixedNumber(double(items.size()) / std::max(seconds, 1e-9), 0) << " files/s, " << jobs
          << (jobs == 1 ? " job" : " jobs") << ") into " << TerminalText(PathToUtf8(options.OutputFolder)) << "\n";
  env.Out << "  previewed:  " << counts.Previewed << "\n";
  env.Out << "  up to date: " << counts.UpToDate << " (skipped)\n";
  const std::size_t failed = counts.Failed + collected.Skipped.size();
  env.Out << "  failed:     " << failed << "\n";
  for (const auto& [reason, count] : reasons) env.Out << "    " << count << "  " << reason << "\n";
  env.Out.flush();

  bool reportWritten = true;
  if (options.JsonReport) {
    std::string json = ReportJson(options, items, results, counts, failed, reasons, jobs, seconds);
    std::string error;
    reportWritten =
        ReplaceWholeFile(*options.JsonReport, std::vector<std::uint8_t>(json.begin(), json.end()), *env.Stop, error);
    if (!reportWritten)
      env.Err << "thumbrix: " << TerminalText(PathToUtf8(*options.JsonReport))
              << ": cannot write the report: " << TerminalText(error) << "\n";
  }
  const bool pageWritten = !options.HtmlPage || WriteCatalogue(options, env, collected, results);
  return failed == 0 && reportWritten && pageWritten ? kExitOk : kExitFailed;
}

}  // namespace

// Collect, run, report.
int RunBatch(const TBatchOptions& options, const TCliEnvironment& env) {
  const TClock::time_point start = TClock::now();
  const TCollected collected = CollectBatch(options);
  for (const TSkipped& s : collected.Skipped)
    env.Err << "thumbrix: " << TerminalText(PathToUtf8(s.Path)) << ": " << s.Reason
            << (s.Error.empty() ? "" : ": " + TerminalText(s.Error)) << "\n";
  const int jobs = JobCount(options, collected.Items.size());
  std::vector<TResult> results(collected.Items.size());
  TCounts counts;
  RunItems(collected.Items, options, env, jobs, start, results, counts);
  // A stopped run leaves the report and catalogue of the last whole one.
  if (env.Stop->Requested()) {
    env.Err << "thumbrix: stopped after " << counts.Done << " of " << collected.Items.size() << " files\n";
    return kExitFailed;
  }
  return ReportBatch(options, env, collected, results, counts, jobs, Seconds(TClock::now() - start));
}

}  // namespace thumbrix::cli
