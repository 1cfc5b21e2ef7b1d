/*
 * Turns the argument list into a TOptions record and runs one of the info, render, thumbnail or
 * batch commands with it. ParseArguments takes the first plain argument as the command and every
 * later one as a file, and it checks each option against the kOptions table for that command.
 * EffectiveSettings lays the options over the host settings read beside the executable. Any step
 * can throw TUsageError, which RunCommand catches to print the usage text and return kExitUsage.
 * RunCli makes sure env.Stop is never null before any command runs.
 */
#include "cli/cli.h"

#include <algorithm>
#include <exception>
#include <optional>
#include <string_view>
#include <system_error>
#include <utility>

#include "cli/batch.h"
#include "cli/executable_path.h"
#include "cli/file_uri.h"
#include "cli/output_files.h"
#include "cli/png_writer.h"
#include "cli/terminal_text.h"
#include "core/file_access.h"
#include "core/host_settings.h"
#include "core/ini_file.h"
#include "core/json.h"
#include "core/sewing_estimate.h"
#include "core/preview_request.h"
#include "preview/format_registry.h"
#include "preview/preview_job.h"

#ifndef THUMBRIX_VERSION
// Printed by --version when the build does not define its own value.
#define THUMBRIX_VERSION "unknown"
#endif

namespace thumbrix::cli {

namespace fs = std::filesystem;

namespace {

// Printed after every usage error as well as with --help.
constexpr std::string_view kUsage =
    "Usage: thumbrix info [--json] [--inches | --mm] [--calib WxH] [--speed N] FILE...\n"
    "       thumbrix render FILE -o OUT.png [--size WxH] [--framed] [--hoop] [--calib WxH]\n"
    "       thumbrix thumbnail [-s SIZE] INPUT OUTPUT.png\n"
    "       thumbrix batch DIR... -o OUTDIR [--size N] [--jobs N] [--force] [--json REPORT]\n"
    "                      [--html INDEX.html] [--speed N]\n"
    "       thumbrix --help | --version\n";

constexpr std::string_view kHelp =
    "\n"
    "Previews machine-embroidery designs and pictures.\n"
    "\n"
    "Commands:\n"
    "  info       print each file's summary: size, stitches, thread changes, colours,\n"
    "             thread used and sewing time (for a picture: pixel size, bit depth\n"
    "             and bytes)\n"
    "  render     draw the file's preview into a PNG picture\n"
    "  thumbnail  draw a thumbnail for a desktop's file manager: INPUT is a path or\n"
    "             a file:// URI, OUTPUT.png at most SIZE x SIZE (default 256) in\n"
    "             the design's own shape; nothing is written when it fails\n"
    "  batch      draw a thumbnail of every file this program previews under the\n"
    "             folders, in parallel, into OUTDIR as NAME.EXT.png in the same\n"
    "             folder tree; files whose picture is newer than the file are skipped\n"
    "\n"
    "Options:\n"
    "  -o, --output PATH  the PNG file to write (render), the folder to fill (batch)\n"
    "  -s, --size SIZE    picture size in pixels, at most 4096: WxH for render\n"
    "                     (default: the context-menu picture size, 200x100), one\n"
    "                     number for thumbnail and batch (default: 256)\n"
    "  --framed           draw a sunken one-pixel frame around the picture\n"
    "  --hoop             draw the machine hoop outline when the design names one\n"
    "  --json             one JSON object per line and file instead of the summary (info)\n"
    "  --json REPORT      write a JSON report of every file and the totals (batch)\n"
    "  --html INDEX.html  write a catalogue page of every file, for a web browser,\n"
    "                     and a larger preview NAME.EXT.large.png of each (batch)\n"
    "  --jobs N           files previewed at once (batch; default: one per processor)\n"
    "  --force            redraw every picture, even those newer than their file (batch)\n"
    "  --inches, --mm     lengths in inches or millimetres (default: millimetres)\n"
    "  --calib WxH        screen calibration: millimetres that 200 pixels measure\n"
    "                     across and down (default: 60x60)\n"
    "  --speed N          machine speed in stitches per minute, 50 to 3000, for the\n"
    "                     sewing time (default: 650)\n"
    "  -h, --help         show this help\n"
    "  --version          show the version\n"
    "\n"
    "Defaults come from VORLEN.ini beside the thumbrix program, section [VORLENForm]\n"
    "(CALIB_WIDTH, CALIB_HEIGHT, UNITS_MMS, CONTEXTMENU_IMAGEWIDTH,\n"
    "CONTEXTMENU_IMAGEHEIGHT, STITCHES_PER_MINUTE); the options above override them.\n"
    "\n"
    "Thread used is the top thread: the stitches' length plus 1 mm a stitch for the\n"
    "thread through the fabric. Sewing time: every stitch and jump at the machine\n"
    "speed, plus 30 s a colour stop and 5 s a trim.\n"
    "\n"
    "Exit status: 0 when every file was previewed, 1 when some file failed,\n"
    "2 for a usage error.\n";

// Caps each side of every picture: render's WxH, the thumbnail and batch side, and the INI picture
// size through InPictureRange.
constexpr int kMaxPictureSide = 4096;
// Upper bound for each side of --calib, in millimetres.
constexpr int kMaxCalibration = 100000;
constexpr int kDefaultThumbnailSize = 256;
constexpr int kMaxJobs = 256;

// Holds the raw parse result. Optional members stay empty when an option is absent, so
// EffectiveSettings can fall back to the host settings. Size stays text because render wants WxH
// and thumbnail and batch want one number. A repeated option overwrites the earlier one.
struct TOptions {
  std::string Command;
  std::vector<std::string> Files;
  std::optional<std::string> Output;
  std::optional<std::string> Size;
  std::optional<TSize> Calib;
  std::optional<bool> Millimetres;
  std::optional<int> Jobs;
  std::optional<int> Speed;
  std::optional<std::string> JsonReport;
  std::optional<std::string> HtmlPage;
  bool Json = false;
  bool Framed = false;
  bool Hoop = false;
  bool Force = false;
  bool Help = false;
  bool Version = false;
};

// Thrown from parsing or from a command's own checks; RunCommand turns it into the message, the
// usage text and kExitUsage.
struct TUsageError {
  std::string Message;
};

// Plain decimal digits only: no signs, blanks or hexadecimal here.
std::optional<int> ParseCount(std::string_view text, int limit) {
  // The digit check runs first, so only plain digits ever reach ParseIniInteger.
  if (text.empty() || text.find_first_not_of("0123456789") != text.npos) return std::nullopt;
  std::optional<int> n = ParseIniInteger(text);
  // Zero and anything over the limit are refused: with limit 4096, "0" and "4097" give nullopt and
  // "4096" passes.
  if (!n || *n < 1 || *n > limit) return std::nullopt;
  return n;
}

// "200x100" with both sides in 1..`limit`.
std::optional<TSize> ParseSize(std::string_view text, int limit) {
  // "200x100" splits at index 3 into "200" and "100". "200x" leaves an empty height and "2x3x4"
  // leaves "3x4", and ParseCount refuses both.
  std::size_t x = text.find_first_of("xX");
  if (x == std::string_view::npos) return std::nullopt;
  std::optional<int> width = ParseCount(text.substr(0, x), limit), height = ParseCount(text.substr(x + 1), limit);
  if (!width || !height) return std::nullopt;
  return TSize{*width, *height};
}

// The commands an option applies to.
enum TCommandMask : unsigned { kInfo = 1, kRender = 2, kThumbnail = 4, kBatch = 8, kAll = 15 };

// An empty or unknown command gives kAll, so options placed before the command name match any row;
// a bad command name is then reported by RunCommand.
unsigned CommandBit(std::string_view command) {
  if (command == "info") return kInfo;
  if (command == "render") return kRender;
  if (command == "thumbnail") return kThumbnail;
  if (command == "batch") return kBatch;
  return kAll;
}

// Options each command accepts; a value follows the ones marked. --json is a
// switch for info and names the report file for batch.
struct TOptionSpec {
  std::string_view Long;
  char Short;
  bool TakesValue;
  unsigned Commands;
};
// Lookup takes the first row with a matching name whose Commands include the current command. That
// is how --json is a switch for info but takes a report name for batch. Before the command is
// known, the first --json row (the info switch) wins.
constexpr TOptionSpec kOptions[] = {
    {"--output", 'o', true, kRender | kBatch},
    {"--size", 's', true, kRender | kThumbnail | kBatch},
    {"--framed", 0, false, kRender},
    {"--hoop", 0, false, kRender},
    {"--json", 0, false, kInfo},
    {"--json", 0, true, kBatch},
    {"--jobs", 0, true, kBatch},
    {"--html", 0, true, kBatch},
    {"--force", 0, false, kBatch},
    {"--inches", 0, false, kInfo},
    {"--mm", 0, false, kInfo},
    {"--calib", 0, true, kInfo | kRender},
    {"--speed", 0, true, kInfo | kBatch},
    {"--help", 'h', false, kAll},
    {"--version", 0, false, kAll},
};

TOptions ParseArguments(const std::vector<std::string>& args) {
  TOptions o;
  bool optionsEnded = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    std::string_view arg = args[i];
    // A lone "-" is not an option, so it becomes the command or a file; after "--" every argument
    // is positional.
    bool isOption = !optionsEnded && arg.size() > 1 && arg[0] == '-';
    if (!isOption) {
      // Once --help or --version has been seen, later plain arguments go to Files, so "--help
      // batch" still prints the help.
      if (o.Command.empty() && !o.Help && !o.Version)
        o.Command = arg;
      else
        o.Files.emplace_back(arg);
      continue;
    }
    if (arg == "--") {
      optionsEnded = true;
      continue;
    }
    std::string_view name = arg;
    std::optional<std::string> inlineValue;
    // Only the long form "--name=value" splits; "-o=x" keeps its whole text as the name and is
    // refused as an unknown option.
    if (std::size_t eq = arg.find('='); arg.starts_with("--") && eq != arg.npos) {
      name = arg.substr(0, eq);
      inlineValue = std::string(arg.substr(eq + 1));
    }
    const unsigned command = CommandBit(o.Command);
    const TOptionSpec* option = nullptr;
    bool known = false;
    for (const TOptionSpec& s : kOptions) {
      // Known records that the name exists for some command. This separates "unknown option" from
      // "does not apply to", and the first applicable row is kept.
      if (name != s.Long && !(s.Short && name.size() == 2 && name[0] == '-' && name[1] == s.Short)) continue;
      known = true;
      if (!option && (s.Commands & command)) option = &s;
    }
    if (!known) throw TUsageError{"unknown option " + std::string(name)};
    if (!option) throw TUsageError{"option " + std::string(name) + " does not apply to " + o.Command};
    std::string value;
    if (option->TakesValue) {
      if (inlineValue) {
        value = *inlineValue;
      } else if (i + 1 < args.size()) {
        value = args[++i];
      } else {
        throw TUsageError{"option " + std::string(option->Long) + " needs a value"};
      }
    } else if (inlineValue) {
      throw TUsageError{"option " + std::string(option->Long) + " takes no value"};
    }
    // Branching on the row's long name makes -o, -s and -h land in the same branches as their long
    // forms.
    std::string_view l = option->Long;
    if (l == "--output") {
      if (value.empty()) throw TUsageError{"empty output name"};
      o.Output = value;
    } else if (l == "--size") {
      // Kept as text here; ThumbnailSide or ParseSize checks it later, depending on the command.
      o.Size = value;
    } else if (l == "--calib") {
      o.Calib = ParseSize(value, kMaxCalibration);
      if (!o.Calib) throw TUsageError{"bad --calib '" + value + "': want WxH in millimetres, each at least 1"};
    } else if (l == "--jobs") {
      o.Jobs = ParseCount(value, kMaxJobs);
      if (!o.Jobs) throw TUsageError{"bad --jobs '" + value + "': want 1 to " + std::to_string(kMaxJobs)};
    } else if (l == "--speed") {
      o.Speed = ParseCount(value, kMaxStitchesPerMinute);
      // ParseCount only refuses values below 1, so the machine minimum is checked here; with a
      // minimum of 50, "--speed 49" is refused.
      if (!o.Speed || *o.Speed < kMinStitchesPerMinute)
        throw TUsageError{"bad --speed '" + value + "': want " + std::to_string(kMinStitchesPerMinute) + " to " +
                          std::to_string(kMaxStitchesPerMinute) + " stitches per minute"};
    } else if (l == "--json") {
      // The row's TakesValue tells batch's report name apart from info's switch.
      if (option->TakesValue) {
        if (value.empty()) throw TUsageError{"empty report name"};
        o.JsonReport = value;
      } else {
        o.Json = true;
      }
    } else if (l == "--html") {
      if (value.empty()) throw TUsageError{"empty catalogue page name"};
      o.HtmlPage = value;
    } else if (l == "--framed") {
      o.Framed = true;
    } else if (l == "--hoop") {
      o.Hoop = true;
    } else if (l == "--force") {
      o.Force = true;
    } else if (l == "--inches") {
      o.Millimetres = false;
    } else if (l == "--mm") {
      o.Millimetres = true;
    } else if (l == "--help") {
      o.Help = true;
    } else if (l == "--version") {
      o.Version = true;
    }
  }
  return o;
}

// The side of a square thumbnail from --size: one number, or WxH with equal sides.
int ThumbnailSide(const TOptions& o) {
  // Only a single plain number passes ParseCount, so "300" gives 300 and "300x300" is a usage
  // error; without --size the side is 256.
  if (!o.Size) return kDefaultThumbnailSize;
  std::optional<int> side = ParseCount(*o.Size, kMaxPictureSide);
  if (!side) throw TUsageError{"bad --size '" + *o.Size + "': want one number, 1 to 4096 pixels"};
  return *side;
}

// The first summary line becomes "name", so lines must not be empty. "error" is JSON null when the
// outcome holds no error text.
std::string JsonLine(const std::string& file, const TPreviewOutcome& outcome, const std::vector<std::string>& lines,
                     int stitchesPerMinute) {
  const PreviewRequest& r = outcome.Req;
  std::string j = "{\"file\":" + JsonString(file);
  j += ",\"name\":" + JsonString(lines.front());
  j += std::string(",\"failed\":") + (r.Failed ? "true" : "false");
  j += ",\"error\":" + (outcome.Error.empty() ? std::string("null") : JsonString(outcome.Error));
  // Appended piece by piece: GCC 12 at -O3 takes "text" + temporary string
  // for an overlapping copy (-Wrestrict, a false positive).
  j += ',';
  j += StatisticsJson(r, stitchesPerMinute);
  j += ",\"summary\":[";
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i) j += ',';
    j += JsonString(lines[i]);
  }
  return j + "]}";
}

struct TSettings {
  THostSettings Host;
  double ScaleX = 0, ScaleY = 0;
  bool Millimetres = true;
  int StitchesPerMinute = kDefaultStitchesPerMinute;
};

// The INI file beside env.Executable comes first. --calib replaces the calibration before ScaleX
// and ScaleY are worked out from it, so the scales follow the option; units and speed use the
// option when one was given.
TSettings EffectiveSettings(const TOptions& o, const TCliEnvironment& env) {
  TSettings s;
  s.Host = ReadHostSettings(env.Executable);
  if (o.Calib) {
    s.Host.CalibWidth = o.Calib->Width;
    s.Host.CalibHeight = o.Calib->Height;
  }
  s.ScaleX = s.Host.ScaleX();
  s.ScaleY = s.Host.ScaleY();
  s.Millimetres = o.Millimetres.value_or(s.Host.UnitsMillimetres);
  s.StitchesPerMinute = o.Speed.value_or(s.Host.StitchesPerMinute);
  return s;
}

bool InPictureRange(int width, int height) {
  return width >= 1 && height >= 1 && width <= kMaxPictureSide && height <= kMaxPictureSide;
}

// Thumbnails keep the proportion of the calibration and draw the design to fill the picture.
TPreviewOptions ThumbnailOptions(const TOptions& o, const TCliEnvironment& env, int side) {
  TSettings s = EffectiveSettings(o, env);
  TPreviewOptions options;
  options.Size = {side, side};
  options.ScaleX = s.ScaleX;
  options.ScaleY = s.ScaleY;
  options.Fit = true;
  options.StitchesPerMinute = s.StitchesPerMinute;
  return options;
}

// Writes the picture of a successful preview to `output`; reports a failure
// (and writes nothing) otherwise, or after a stop signal.
int WritePreview(const std::string& file, const TPreviewOutcome& outcome, const fs::path& output,
                 const TCliEnvironment& env) {
  std::ostream& err = env.Err;
  // A stop request ends the call with failure before anything is encoded or written, and no
  // message is printed.
  if (env.Stop->Requested()) return kExitFailed;
  if (outcome.Req.Failed) {
    err << "thumbrix: " << TerminalText(file) << ": " << TerminalText(outcome.Error) << "; nothing written\n";
    return kExitFailed;
  }
  std::vector<std::uint8_t> png = EncodePng(outcome.Req.Bitmap);
  // An empty buffer from EncodePng means the bitmap could not be encoded, and that counts as a
  // failure.
  if (png.empty()) {
    err << "thumbrix: " << TerminalText(file) << ": the preview produced no usable picture; nothing written\n";
    return kExitFailed;
  }
  std::string error;
  // The stop request goes along so that writing itself can be cut short.
  if (!WriteWholeFile(output, png, *env.Stop, error)) {
    err << "thumbrix: " << TerminalText(PathToUtf8(output)) << ": cannot write: " << TerminalText(error) << "\n";
    return kExitFailed;
  }
  return kExitOk;
}

// Each file is reported on its own. A failed file sets the exit status to kExitFailed but the rest
// are still processed, and a stop request is checked before each file.
int RunInfo(const TOptions& o, const TCliEnvironment& env) {
  if (o.Files.empty()) throw TUsageError{"info needs at least one FILE"};
  TSettings s = EffectiveSettings(o, env);
  // The statistics do not depend on the picture size; the context menu's is used.
  TSize size{s.Host.ContextMenuImageWidth, s.Host.ContextMenuImageHeight};
  // The statistics do not depend on the picture, so a bad INI size falls back to 200x100 here
  // instead of being a usage error as in render.
  if (!InPictureRange(size.Width, size.Height)) size = TSize{200, 100};
  int status = kExitOk;
  bool first = true;
  for (const std::string& file : o.Files) {
    if (env.Stop->Requested()) return kExitFailed;
    fs::path path = PathFromUtf8(file);
    TPreviewOutcome outcome = PreviewOne(path, {size, s.ScaleX, s.ScaleY, true, false, false, s.StitchesPerMinute});
    std::vector<std::string> lines =
        outcome.Req.Failed ? FailureLines(path) : FormatSummary(outcome.Req, s.Millimetres);
    const std::string sewing = SewingSummaryLine(outcome.Req, s.StitchesPerMinute);
    if (outcome.Req.Failed) {
      env.Err << "thumbrix: " << TerminalText(file) << ": " << TerminalText(outcome.Error) << "\n";
      status = kExitFailed;
    }
    if (o.Json) {
      env.Out << JsonLine(file, outcome, lines, s.StitchesPerMinute) << "\n";
    } else {
      // Text mode puts a blank line between the files' summaries, never before the first.
      if (!first) env.Out << "\n";
      for (const std::string& line : lines) env.Out << TerminalText(line) << "\n";
      if (!sewing.empty()) env.Out << sewing << "\n";
    }
    // Flushed after each file so results appear while later files are still being previewed.
    env.Out.flush();
    first = false;
  }
  return status;
}

// Render is the one command where an out-of-range INI picture size is a usage error; giving --size
// avoids it.
int RunRender(const TOptions& o, const TCliEnvironment& env) {
  if (o.Files.size() != 1) throw TUsageError{"render needs exactly one FILE"};
  if (!o.Output) throw TUsageError{"render needs -o OUT.png"};
  TSettings s = EffectiveSettings(o, env);
  TSize size;
  if (o.Size) {
    std::optional<TSize> given = ParseSize(*o.Size, kMaxPictureSide);
    if (!given) throw TUsageError{"bad --size '" + *o.Size + "': want WxH, each 1 to 4096 pixels"};
    size = *given;
  } else {
    size = TSize{s.Host.ContextMenuImageWidth, s.Host.ContextMenuImageHeight};
    if (!InPictureRange(size.Width, size.Height))
      throw TUsageError{"the context-menu picture size in VORLEN.ini (" + std::to_string(size.Width) + "x" +
                        std::to_string(size.Height) + ") is out of range; give --size WxH"};
  }
  const std::string& file = o.Files.front();
  TPreviewOutcome outcome =
      PreviewOne(PathFromUtf8(file), {size, s.ScaleX, s.ScaleY, o.Framed, o.Hoop, false, s.StitchesPerMinute});
  return WritePreview(file, outcome, PathFromUtf8(*o.Output), env);
}

// The freedesktop thumbnailer contract: INPUT is a path or a file:// URI,
// OUTPUT a PNG no larger than SIZE x SIZE; nothing is written on failure.
int RunThumbnail(const TOptions& o, const TCliEnvironment& env) {
  // Exactly INPUT and OUTPUT; the size comes only from --size.
  if (o.Files.size() != 2) throw TUsageError{"thumbnail needs INPUT and OUTPUT"};
  const int side = ThumbnailSide(o);
  const std::string& input = o.Files[0];
  std::string error;
  std::optional<fs::path> path = PathFromFileArgument(input, error);
  // An input that cannot be made into a path is a run failure, not a usage error, and nothing is
  // written.
  if (!path) {
    env.Err << "thumbrix: " << TerminalText(input) << ": " << TerminalText(error) << "; nothing written\n";
    return kExitFailed;
  }
  TPreviewOutcome outcome = PreviewOne(*path, ThumbnailOptions(o, env, side));
  return WritePreview(input, outcome, PathFromUtf8(o.Files[1]), env);
}

// Gathers the parsed options into TBatchOptions. Jobs stays 0 without --jobs, which TBatchOptions
// reads as one job per processor.
int RunBatchCommand(const TOptions& o, const TCliEnvironment& env) {
  if (o.Files.empty()) throw TUsageError{"batch needs at least one DIR"};
  if (!o.Output) throw TUsageError{"batch needs -o OUTDIR"};
  TBatchOptions b;
  for (const std::string& dir : o.Files) b.Inputs.push_back(PathFromUtf8(dir));
  b.OutputFolder = PathFromUtf8(*o.Output);
  if (o.JsonReport) b.JsonReport = PathFromUtf8(*o.JsonReport);
  if (o.HtmlPage) b.HtmlPage = PathFromUtf8(*o.HtmlPage);
  b.Jobs = o.Jobs.value_or(0);
  b.Force = o.Force;
  // ThumbnailSide also checks --size here, so a bad size is a usage error before any file is read.
  b.Preview = ThumbnailOptions(o, env, ThumbnailSide(o));
  // The larger preview is never smaller than the thumbnail: with --size 1024 LargeSide becomes
  // 1024 instead of 768.
  b.LargeSide = std::max(b.LargeSide, b.Preview.Size.Width);
  std::string problem = CheckBatchOptions(b);
  // Problems that CheckBatchOptions finds are reported like parse errors, with the usage text and
  // kExitUsage.
  if (!problem.empty()) throw TUsageError{problem};
  return RunBatch(b, env);
}

int RunCommand(const std::vector<std::string>& args, const TCliEnvironment& env) {
  try {
    TOptions o = ParseArguments(args);
    // Help is checked before version, so giving both prints the help; "help" also works as a
    // command word.
    if (o.Help || o.Command == "help") {
      env.Out << kUsage << kHelp;
      return kExitOk;
    }
    if (o.Version) {
      env.Out << "thumbrix " << THUMBRIX_VERSION << "\n";
      return kExitOk;
    }
    if (o.Command == "info") return RunInfo(o, env);
    if (o.Command == "render") return RunRender(o, env);
    if (o.Command == "thumbnail") return RunThumbnail(o, env);
    if (o.Command == "batch") return RunBatchCommand(o, env);
    // Reached with an empty command when only files were given or no arguments at all.
    throw TUsageError{o.Command.empty() ? "no command given" : "unknown command '" + o.Command + "'"};
  } catch (const TUsageError& e) {
    env.Err << "thumbrix: " << e.Message << "\n" << kUsage << "Try 'thumbrix --help' for more.\n";
    return kExitUsage;
  }
}

}  // namespace

// Commands read env.Stop without checking it. When the caller gives no stop request, a local one
// that nothing else can reach, and so never asked, is put into a copy of the environment for this
// call.
int RunCli(const std::vector<std::string>& args, const TCliEnvironment& env) {
  if (env.Stop) return RunCommand(args, env);
  TStopRequest never;
  TCliEnvironment withStop = env;
  withStop.Stop = &never;
  return RunCommand(args, withStop);
}

}  // namespace thumbrix::cli
