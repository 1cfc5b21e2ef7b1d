#include "core/host_settings.h"

#include <cstdlib>
#include <limits>

#include "core/ini_file.h"
#include "core/sewing_estimate.h"

namespace thumbrix {

namespace {

constexpr std::string_view kSection = "VORLENForm";
constexpr int kDefaultCalibration = 60;

// A file name as UTF-8 bytes, the same on every platform.
std::string NameOf(const std::filesystem::path& path) {
  std::u8string name = path.filename().u8string();
  return std::string(name.begin(), name.end());
}

// `value` / `divisor` rounded to `decimals` places (1 or 2), in integer
// arithmetic so that no binary fraction can tip a rounding.
std::string FormatQuotient(std::int64_t value, std::int64_t divisor, int decimals) {
  std::int64_t scale = decimals == 1 ? 10 : 100;
  bool negative = value < 0;
  std::uint64_t magnitude = negative ? std::uint64_t(-value) : std::uint64_t(value);
  std::uint64_t d = std::uint64_t(divisor);
  // Round half to even on the scaled quotient.
  std::uint64_t num = magnitude * std::uint64_t(scale);
  std::uint64_t q = num / d;
  std::uint64_t r = num % d;
  if (2 * r > d || (2 * r == d && (q & 1))) ++q;
  std::uint64_t whole = q / std::uint64_t(scale), fraction = q % std::uint64_t(scale);
  std::string text;
  if (negative && q != 0) text += '-';
  text += std::to_string(whole);
  text += '.';
  if (decimals == 2 && fraction < 10) text += '0';
  text += std::to_string(fraction);
  return text;
}

std::string FormatLength64(std::int64_t tenthsOfMm, bool millimetres, bool withUnit) {
  std::string text = millimetres ? FormatQuotient(tenthsOfMm, 10, 1) : FormatQuotient(tenthsOfMm, 254, 2);
  if (withUnit) text += millimetres ? " mm" : " inches";
  return text;
}

}  // namespace

THostSettings ReadHostSettings(const std::filesystem::path& moduleFile) {
  // The host's INI file: its executable's name with ".ini", beside the module.
  std::filesystem::path iniPath = moduleFile.parent_path() / "VORLEN.EXE";
  iniPath.replace_extension(".ini");
  TIniFile ini = TIniFile::Load(iniPath);

  THostSettings s;
  s.CalibWidth = ini.ReadInteger(kSection, "CALIB_WIDTH", kDefaultCalibration);
  s.CalibHeight = ini.ReadInteger(kSection, "CALIB_HEIGHT", kDefaultCalibration);
  if (s.CalibWidth == 0) s.CalibWidth = kDefaultCalibration;
  if (s.CalibHeight == 0) s.CalibHeight = kDefaultCalibration;
  s.UnitsMillimetres = ini.ReadBool(kSection, "UNITS_MMS", true);
  s.ContextMenuImageWidth = ini.ReadInteger(kSection, "CONTEXTMENU_IMAGEWIDTH", 200);
  s.ContextMenuImageHeight = ini.ReadInteger(kSection, "CONTEXTMENU_IMAGEHEIGHT", 100);
  s.StitchesPerMinute = UsableSpeed(ini.ReadInteger(kSection, "STITCHES_PER_MINUTE", kDefaultStitchesPerMinute));
  return s;
}

std::string FormatLength(std::int32_t tenthsOfMm, bool millimetres, bool withUnit) {
  return FormatLength64(tenthsOfMm, millimetres, withUnit);
}

std::vector<std::string> FormatSummary(const PreviewRequest& req, bool millimetres) {
  std::vector<std::string> lines{NameOf(req.FileName)};
  if (req.StitchCount < 0) return lines;
  if (req.MinX > 0) {
    // A raster picture: pixel size, bits per pixel and size in bytes.
    lines.push_back(std::to_string(req.MaxX) + "x" + std::to_string(req.MaxY) + " pixels, " +
                    std::to_string(req.ThreadChanges) + "-bit");
    lines.push_back(std::to_string(req.StitchCount) + " bytes");
    return lines;
  }
  // Differences in 64 bits: the extremes are whatever the renderer reported.
  std::int64_t width = std::int64_t(req.MaxX) - req.MinX;
  std::int64_t height = std::int64_t(req.MaxY) - req.MinY;
  lines.push_back(FormatLength64(width, millimetres, false) + "x" + FormatLength64(height, millimetres, true) + ", " +
                  std::to_string(req.StitchCount) + " stitches");
  lines.push_back(std::to_string(req.ThreadChanges) + " thread changes, " + std::to_string(req.ColourCount) +
                  " colors");
  return lines;
}

std::vector<std::string> FailureLines(const std::filesystem::path& fileName) {
  return {NameOf(fileName), "File cannot be displayed.", "Probably it is corrupted or not an embroidery file."};
}

}  // namespace thumbrix
