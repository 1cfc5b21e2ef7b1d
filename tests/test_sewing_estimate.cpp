#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "core/host_settings.h"
#include "core/sewing_estimate.h"
#include "tests/support/test_support.h"

namespace thumbrix {
namespace {

// The rules on figures worked out by hand: 20 stitches over a path of 70 mm
// (700 in 0.1 mm), one jump, two trims and one colour stop.
TEST(SewingEstimate, ThreadAndTimeRules) {
  TSewingFigures f;
  f.Total = {20, 1, 2, 700};
  f.ColourStops = 1;
  // 70 mm of path + 20 x 1 mm into the fabric.
  EXPECT_DOUBLE_EQ(ThreadMetres(f.Total), 0.090);
  struct Case {
    int speed;
    double seconds;
  } cases[] = {
      {600, 21 * 60.0 / 600 + 30 + 2 * 5},                        // 42.1 s
      {kDefaultStitchesPerMinute, 21 * 60.0 / 650 + 30 + 2 * 5},  // the default speed
      {1000, 21 * 60.0 / 1000 + 30 + 2 * 5},                      // an industrial machine
      {0, 21 * 60.0 / kDefaultStitchesPerMinute + 30 + 2 * 5},    // out of range: the default
      {1000000, 21 * 60.0 / kDefaultStitchesPerMinute + 30 + 2 * 5},
  };
  for (const Case& c : cases) EXPECT_DOUBLE_EQ(SewingSeconds(f, c.speed), c.seconds) << c.speed;
  // Nothing sewn, nothing used.
  EXPECT_EQ(ThreadMetres(TSewnFigures{}), 0);
  EXPECT_EQ(SewingSeconds(TSewingFigures{}, 650), 0);
}

TEST(SewingEstimate, DurationAndLengthTexts) {
  struct Case {
    double seconds;
    const char* text;
  } durations[] = {
      {0, "0 s"},
      {-5, "0 s"},
      {std::numeric_limits<double>::quiet_NaN(), "0 s"},
      {44.6, "45 s"},
      {59.4, "59 s"},
      {59.5, "1 min 0 s"},
      {860, "14 min 20 s"},
      {3599.4, "59 min 59 s"},
      {3600, "1 h 00 min"},
      {3929, "1 h 05 min"},
      {3930, "1 h 06 min"},
      {36000 * 10, "100 h 00 min"},
  };
  for (const Case& c : durations) EXPECT_EQ(FormatDuration(c.seconds), c.text) << c.seconds;
  struct Metres {
    double metres;
    const char* text;
  } lengths[] = {
      {0, "0.0 m"},      {0.04, "0.0 m"}, {0.05, "0.1 m"},
      {12.34, "12.3 m"}, {-1, "0.0 m"},   {std::numeric_limits<double>::infinity(), "0.0 m"},
  };
  for (const Metres& c : lengths) EXPECT_EQ(FormatMetres(c.metres), c.text) << c.metres;
}

TEST(SewingEstimate, SummaryLineForDesignsOnly) {
  PreviewRequest design;
  design.FileName = "a.dst";
  design.StitchCount = 22;
  design.MinX = -10;
  design.Sewing.Total = {20, 1, 2, 700};
  design.Sewing.ColourStops = 1;
  EXPECT_EQ(SewingSummaryLine(design, 600), "0.1 m thread, 42 s to sew at 600 stitches/min");
  PreviewRequest raster = design;
  raster.MinX = 1;
  PreviewRequest vector = design;
  vector.StitchCount = -1;
  PreviewRequest failed = design;
  failed.Failed = true;
  for (const PreviewRequest* r : {&raster, &vector, &failed}) EXPECT_EQ(SewingSummaryLine(*r, 600), "");
}

// The machine speed comes from the settings file beside the program, within
// the range; anything else keeps the default.
TEST(SewingEstimate, MachineSpeedFromTheSettingsFile) {
  struct Case {
    const char* line;
    int speed;
  } cases[] = {
      {"", kDefaultStitchesPerMinute},
      {"STITCHES_PER_MINUTE=800\r\n", 800},
      {"STITCHES_PER_MINUTE=50\r\n", 50},
      {"STITCHES_PER_MINUTE=49\r\n", kDefaultStitchesPerMinute},
      {"STITCHES_PER_MINUTE=3001\r\n", kDefaultStitchesPerMinute},
      {"STITCHES_PER_MINUTE=fast\r\n", kDefaultStitchesPerMinute},
  };
  for (const Case& c : cases) {
    test::TTempDir dir;
    std::string ini = std::string("[VORLENForm]\r\n") + c.line;
    dir.Write("VORLEN.ini", std::vector<std::uint8_t>(ini.begin(), ini.end()));
    EXPECT_EQ(ReadHostSettings(dir.Path() / "thumbrix").StitchesPerMinute, c.speed) << c.line;
  }
}

}  // namespace
}  // namespace thumbrix
