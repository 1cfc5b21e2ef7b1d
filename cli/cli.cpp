#include "cli/cli.h"

#include <exception>
#include <optional>
#include <string_view>
#include <system_error>
#include <utility>

#include "cli/executable_path.h"
#include "cli/json.h"
#include "cli/png_writer.h"
#include "core/file_access.h"
#include "core/format_registry.h"
#include "core/host_settings.h"
#include "core/ini_file.h"
#include "core/preview_request.h"

#ifndef THUMBRIX_VERSION
#define THUMBRIX_VERSION "unknown"
#endif

namespace thumbrix::cli {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kUsage =
    "Usage: thumbrix info [--json] [--inches | --mm] [--calib WxH] FILE...\n"
    "       thumbrix render FILE -o OUT.png [--size WxH] [--framed] [--hoop] [--calib WxH]\n"
    "       thumbrix --help | --version\n";

constexpr std::string_view kHelp =
    "\n"
    "Previews machine-embroidery designs and pictures.\n"
    "\n"
    "Commands:\n"
    "  info      print each file's summary: size, stitches, thread changes, colours\n"
    "            (for a picture: pixel size, bit depth and bytes)\n"
    "  render    draw the file's preview into a PNG picture\n"
    "\n"
    "Options:\n"
    "  -o, --output FILE  the PNG file to write (render)\n"
    "  --size WxH         picture size in pixels, at most 4096x4096\n"
    "                     (default: the context-menu picture size, 200x100)\n"
    "  --framed           draw a sunken one-pixel frame around the picture\n"
    "  --hoop             draw the machine hoop outline when the design names one\n"
    "  --json             one JSON object per line and file instead of the summary (info)\n"
    "  --inches, --mm     lengths in inches or millimetres (default: millimetres)\n"
    "  --calib WxH        screen calibration: millimetres that 200 pixels measure\n"
    "                     across and down (default: 60x60)\n"
    "  -h, --help         show this help\n"
    "  --version          show the version\n"
    "\n"
    "Defaults come from VORLEN.ini beside the thumbrix program, section [VORLENForm]\n"
    "(CALIB_WIDTH, CALIB_HEIGHT, UNITS_MMS, CONTEXTMENU_IMAGEWIDTH,\n"
    "CONTEXTMENU_IMAGEHEIGHT); the options above override them.\n"
    "\n"
    "Exit status: 0 when every file was previewed, 1 when some file failed,\n"
    "2 for a usage error.\n";

constexpr int kMaxPictureSide = 4096;
constexpr int kMaxCalibration = 100000;

struct TSize {
  int Width = 0;
  int Height = 0;
};

struct TOptions {
  std::string Command;
  std::vector<std::string> Files;
  std::optional<std::string> Output;
  std::optional<TSize> Size;
  std::optional<TSize> Calib;
  std::optional<bool> Millimetres;
  bool Json = false;
  bool Framed = false;
  bool Hoop = false;
  bool Help = false;
  bool Version = false;
};

struct TUsageError {
  std::string Message;
};

// "200x100" with both sides in 1..`limit`.
std::optional<TSize> ParseSize(std::string_view text, int limit) {
  std::size_t x = text.find_first_of("xX");
  if (x == std::string_view::npos) return std::nullopt;
  std::string_view w = text.substr(0, x), h = text.substr(x + 1);
  // Plain decimal digits only: no signs, blanks or hexadecimal here.
  auto digits = [](std::string_view s) { return !s.empty() && s.find_first_not_of("0123456789") == s.npos; };
  if (!digits(w) || !digits(h)) return std::nullopt;
  std::optional<int> width = ParseIniInteger(w), height = ParseIniInteger(h);
  if (!width || !height || *width < 1 || *height < 1 || *width > limit || *height > limit) return std::nullopt;
  return TSize{*width, *height};
}

// Options each command accepts; a value follows the ones marked.
struct TOptionSpec {
  std::string_view Long;
  char Short;
  bool TakesValue;
  bool ForInfo;
  bool ForRender;
};
constexpr TOptionSpec kOptions[] = {
    {"--output", 'o', true, false, true}, {"--size", 0, true, false, true},   {"--framed", 0, false, false, true},
    {"--hoop", 0, false, false, true},    {"--json", 0, false, true, false},  {"--inches", 0, false, true, false},
    {"--mm", 0, false, true, false},      {"--calib", 0, true, true, true},   {"--help", 'h', false, true, true},
    {"--version", 0, false, true, true},
};

TOptions ParseArguments(const std::vector<std::string>& args) {
  TOptions o;
  bool optionsEnded = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    std::string_view arg = args[i];
    bool isOption = !optionsEnded && arg.size() > 1 && arg[0] == '-';
    if (!isOption) {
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
    if (std::size_t eq = arg.find('='); arg.starts_with("--") && eq != arg.npos) {
      name = arg.substr(0, eq);
      inlineValue = std::string(arg.substr(eq + 1));
    }
    const TOptionSpec* option = nullptr;
    for (const TOptionSpec& s : kOptions)
      if (name == s.Long || (s.Short && name.size() == 2 && name[0] == '-' && name[1] == s.Short)) option = &s;
    if (!option) throw TUsageError{"unknown option " + std::string(name)};
    bool forCommand = o.Command == "info" ? option->ForInfo : o.Command == "render" ? option->ForRender : true;
    if (!forCommand) throw TUsageError{"option " + std::string(option->Long) + " does not apply to " + o.Command};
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
    std::string_view l = option->Long;
    if (l == "--output") {
      if (value.empty()) throw TUsageError{"empty output file name"};
      o.Output = value;
    } else if (l == "--size") {
      o.Size = ParseSize(value, kMaxPictureSide);
      if (!o.Size) throw TUsageError{"bad --size '" + value + "': want WxH, each 1 to 4096 pixels"};
    } else if (l == "--calib") {
      o.Calib = ParseSize(value, kMaxCalibration);
      if (!o.Calib) throw TUsageError{"bad --calib '" + value + "': want WxH in millimetres, each at least 1"};
    } else if (l == "--framed") {
      o.Framed = true;
    } else if (l == "--hoop") {
      o.Hoop = true;
    } else if (l == "--json") {
      o.Json = true;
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

// The two temporary files of one preview; whatever PreviewFile leaves behind
// (it removes them itself) is removed when this goes.
struct TTempFiles {
  fs::path Stitch, Stage;
  ~TTempFiles() {
    if (!Stitch.empty()) DeleteFileForce(Stitch);
    if (!Stage.empty()) DeleteFileForce(Stage);
  }
};

struct TPreviewOutcome {
  PreviewRequest Req;
  std::string Error;  // empty on success
};

// Why `file` cannot be previewed before anything is read, or empty.
std::string CheckInput(const fs::path& file) {
  std::error_code ec;
  fs::file_status status = fs::status(file, ec);
  if (!fs::exists(status)) return ec && ec != std::errc::no_such_file_or_directory ? ec.message() : "no such file";
  if (fs::is_directory(status)) return "is a directory";
  // Devices and pipes could block or never end.
  if (!fs::is_regular_file(status)) return "not a regular file";
  if (IsExcludedFileName(PathToUtf8(file.filename()))) return "system file, not previewed";
  bool failed = false;
  LookupFormat(file, failed);
  std::string ext = LowerExtension(file);
  if (failed) return ext.empty() ? "no file extension, file type unknown" : "unknown file type '" + ext + "'";
  if (!IsAcceptedExtension(ext)) return "file type '" + ext + "' is not previewed";
  try {
    TBlockFile probe(file, FileMode::ReadOnly);
  } catch (const FileError& e) {
    return std::string("cannot be read: ") + e.what();
  }
  return {};
}

TPreviewOutcome PreviewOne(const fs::path& file, TSize size, double scaleX, double scaleY, bool framed, bool hoop,
                           const fs::path& tempFolder) {
  TPreviewOutcome outcome;
  PreviewRequest& req = outcome.Req;
  req.FileName = file;
  TTempFiles temps;
  try {
    outcome.Error = CheckInput(file);
    if (!outcome.Error.empty()) {
      req.Failed = true;
      return outcome;
    }
    temps.Stitch = MakeTempFile(tempFolder);
    temps.Stage = MakeTempFile(tempFolder);
    req.StitchTemp = temps.Stitch;
    req.StageTemp = temps.Stage;
    req.Width = size.Width;
    req.Height = size.Height;
    req.ScaleX = scaleX;
    req.ScaleY = scaleY;
    req.Framed = framed;
    req.ShowHoop = hoop;
    req.UseDesignBackground = false;
    req.UseColourFiles = true;
    req.ResetPalette = true;
    req.Failed = false;
    PreviewFile(req);
    if (req.Failed) outcome.Error = "cannot be displayed: damaged, or not a design or picture this program reads";
  } catch (const FileError& e) {
    req.Failed = true;
    outcome.Error = std::string("read error: ") + e.what();
  } catch (const std::exception& e) {
    req.Failed = true;
    outcome.Error = std::string("cannot be displayed: ") + e.what();
  }
  return outcome;
}

std::string KindOf(const PreviewRequest& req) {
  if (req.Failed) return "none";
  if (req.StitchCount < 0) return "no-statistics";
  return req.MinX > 0 ? "raster" : "design";
}

std::string JsonLine(const std::string& file, const TPreviewOutcome& outcome, const std::vector<std::string>& lines) {
  const PreviewRequest& r = outcome.Req;
  std::string j = "{\"file\":" + JsonString(file);
  j += ",\"name\":" + JsonString(lines.front());
  j += std::string(",\"failed\":") + (r.Failed ? "true" : "false");
  j += ",\"error\":" + (outcome.Error.empty() ? std::string("null") : JsonString(outcome.Error));
  j += ",\"kind\":" + JsonString(KindOf(r));
  j += ",\"stitch_count\":" + std::to_string(r.StitchCount);
  j += ",\"thread_changes\":" + std::to_string(r.ThreadChanges);
  j += ",\"colour_count\":" + std::to_string(r.ColourCount);
  j += ",\"colours_used\":" + std::to_string(r.ColoursUsed);
  j += ",\"min_x\":" + std::to_string(r.MinX);
  j += ",\"max_x\":" + std::to_string(r.MaxX);
  j += ",\"min_y\":" + std::to_string(r.MinY);
  j += ",\"max_y\":" + std::to_string(r.MaxY);
  j += ",\"summary\":[";
  for (std::size_t i = 0; i < lines.size(); ++i) j += (i ? "," : "") + JsonString(lines[i]);
  return j + "]}";
}

struct TSettings {
  THostSettings Host;
  double ScaleX = 0, ScaleY = 0;
  bool Millimetres = true;
};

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
  return s;
}

bool InPictureRange(int width, int height) {
  return width >= 1 && height >= 1 && width <= kMaxPictureSide && height <= kMaxPictureSide;
}

int RunInfo(const TOptions& o, const TCliEnvironment& env) {
  if (o.Files.empty()) throw TUsageError{"info needs at least one FILE"};
  TSettings s = EffectiveSettings(o, env);
  // The statistics do not depend on the picture size; the context menu's is used.
  TSize size{s.Host.ContextMenuImageWidth, s.Host.ContextMenuImageHeight};
  if (!InPictureRange(size.Width, size.Height)) size = TSize{200, 100};
  fs::path tempFolder = env.Executable.parent_path();
  int status = kExitOk;
  bool first = true;
  for (const std::string& file : o.Files) {
    fs::path path = PathFromUtf8(file);
    TPreviewOutcome outcome = PreviewOne(path, size, s.ScaleX, s.ScaleY, true, false, tempFolder);
    std::vector<std::string> lines =
        outcome.Req.Failed ? FailureLines(path) : FormatSummary(outcome.Req, s.Millimetres);
    if (outcome.Req.Failed) {
      env.Err << "thumbrix: " << file << ": " << outcome.Error << "\n";
      status = kExitFailed;
    }
    if (o.Json) {
      env.Out << JsonLine(file, outcome, lines) << "\n";
    } else {
      if (!first) env.Out << "\n";
      for (const std::string& line : lines) env.Out << line << "\n";
    }
    env.Out.flush();
    first = false;
  }
  return status;
}

int RunRender(const TOptions& o, const TCliEnvironment& env) {
  if (o.Files.size() != 1) throw TUsageError{"render needs exactly one FILE"};
  if (!o.Output) throw TUsageError{"render needs -o OUT.png"};
  TSettings s = EffectiveSettings(o, env);
  TSize size;
  if (o.Size) {
    size = *o.Size;
  } else {
    size = TSize{s.Host.ContextMenuImageWidth, s.Host.ContextMenuImageHeight};
    if (!InPictureRange(size.Width, size.Height))
      throw TUsageError{"the context-menu picture size in VORLEN.ini (" + std::to_string(size.Width) + "x" +
                        std::to_string(size.Height) + ") is out of range; give --size WxH"};
  }
  const std::string& file = o.Files.front();
  TPreviewOutcome outcome =
      PreviewOne(PathFromUtf8(file), size, s.ScaleX, s.ScaleY, o.Framed, o.Hoop, env.Executable.parent_path());
  if (outcome.Req.Failed) {
    env.Err << "thumbrix: " << file << ": " << outcome.Error << "; nothing written\n";
    return kExitFailed;
  }
  std::vector<std::uint8_t> png = EncodePng(outcome.Req.Bitmap);
  if (png.empty()) {
    env.Err << "thumbrix: " << file << ": the preview produced no usable picture; nothing written\n";
    return kExitFailed;
  }
  std::string error;
  if (!WriteWholeFile(PathFromUtf8(*o.Output), png, error)) {
    env.Err << "thumbrix: " << *o.Output << ": cannot write: " << error << "\n";
    return kExitFailed;
  }
  return kExitOk;
}

}  // namespace

int RunCli(const std::vector<std::string>& args, const TCliEnvironment& env) {
  try {
    TOptions o = ParseArguments(args);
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
    throw TUsageError{o.Command.empty() ? "no command given" : "unknown command '" + o.Command + "'"};
  } catch (const TUsageError& e) {
    env.Err << "thumbrix: " << e.Message << "\n" << kUsage << "Try 'thumbrix --help' for more.\n";
    return kExitUsage;
  }
}

}  // namespace thumbrix::cli
