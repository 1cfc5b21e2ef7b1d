/*
 * Tests the text and settings shown to the host. It covers lengths in tenths of a millimetre
 * written as millimetres or inches, the summary lines built from a preview request's statistics
 * for a design or a raster, and the lines for a file that cannot be displayed. It also covers the
 * settings read from an INI file beside a module path, with defaults for anything absent or
 * unusable.
 */
#include <gtest/gtest.h>

#include "core/host_settings.h"
#include "tests/support/test_support.h"

namespace thumbrix {
namespace {

// Fills only the bounds, the counts and a file name. The name sits under folders, one with a space
// in it, so each summary must show the bare file name.
PreviewRequest Statistics(std::int32_t minX, std::int32_t maxX, std::int32_t minY, std::int32_t maxY,
                          std::int32_t stitches, std::int16_t changes, std::int16_t colours) {
  PreviewRequest req;
  req.FileName = "/designs/sub folder/rose.dst";
  req.MinX = minX;
  req.MaxX = maxX;
  req.MinY = minY;
  req.MaxY = maxY;
  req.StitchCount = stitches;
  req.ThreadChanges = changes;
  req.ColourCount = colours;
  return req;
}

TEST(FormatLength, MillimetresWithOneDecimalAndInchesWithTwo) {
  struct Case {
    std::int32_t tenths;
    bool mm;
    bool unit;
    const char* text;
  } cases[] = {
      {123, true, false, "12.3"},     {123, true, true, "12.3 mm"}, {0, true, true, "0.0 mm"},
      {5, true, false, "0.5"},        {1000, true, false, "100.0"}, {254, false, true, "1.00 inches"},
      {254, false, false, "1.00"},    {1000, false, false, "3.94"}, {500, false, true, "1.97 inches"},
      {1, false, false, "0.00"},      {2, false, false, "0.01"},    {-7, true, false, "-0.7"},
      {10000, false, false, "39.37"},
  };
  // Millimetres divide the tenths by 10. Inches divide by 254 and round to two places, so 1000
  // gives 3.94, 1 gives 0.00 and 2 gives 0.01. The unit flag appends " mm" or " inches".
  for (const auto& c : cases) EXPECT_EQ(FormatLength(c.tenths, c.mm, c.unit), c.text) << c.tenths;
}

TEST(FormatSummary, DesignRasterAndNoStatistics) {
  using Lines = std::vector<std::string>;
  struct Case {
    const char* name;
    PreviewRequest req;
    bool mm;
    Lines lines;
  } cases[] = {
      {"design in mm",
       Statistics(-400, 600, -300, 200, 12345, 7, 8),
       true,
       {"rose.dst", "100.0x50.0 mm, 12345 stitches", "7 thread changes, 8 colors"}},
      {"design in inches",
       Statistics(-400, 600, -300, 200, 12345, 7, 8),
       false,
       {"rose.dst", "3.94x1.97 inches, 12345 stitches", "7 thread changes, 8 colors"}},
      {"example",
       Statistics(0, 850, -605, 0, 12345, 7, 8),
       true,
       {"rose.dst", "85.0x60.5 mm, 12345 stitches", "7 thread changes, 8 colors"}},
      {"raster",
       Statistics(1, 640, 0, 480, 921654, 24, 0),
       true,
       {"rose.dst", "640x480 pixels, 24-bit", "921654 bytes"}},
      {"raster in inches",
       Statistics(1, 640, 0, 480, 921654, 24, 0),
       false,
       {"rose.dst", "640x480 pixels, 24-bit", "921654 bytes"}},
      {"no statistics", Statistics(0, 0, 0, 0, -1, 0, 0), true, {"rose.dst"}},
  };
  // A design's size is MaxX - MinX by MaxY - MinY, so 1000 x 500 tenths gives 100.0x50.0 mm. The
  // raster cases carry the pixel size in MaxX and MaxY, the bit depth in the thread change count
  // and the byte count in the stitch count, and units do not change them. A stitch count of -1
  // leaves only the name.
  for (const auto& c : cases) EXPECT_EQ(FormatSummary(c.req, c.mm), c.lines) << c.name;
}

TEST(FailureLines, NameAndTheTwoFixedLines) {
  EXPECT_EQ(FailureLines("/a/b/broken.pes"),
            (std::vector<std::string>{"broken.pes", "File cannot be displayed.",
                                      "Probably it is corrupted or not an embroidery file."}));
}

TEST(ReadHostSettings, IniBesideTheModuleOrDefaults) {
  struct Case {
    const char* name;
    const char* ini;  // nullptr: no INI file
    THostSettings expected;
  } cases[] = {
      {"no file", nullptr, {60, 60, true, 200, 100}},
      {"other section only", "[Other]\nCALIB_WIDTH=30\n", {60, 60, true, 200, 100}},
      {"all keys",
       "[VORLENForm]\nCALIB_WIDTH=50\nCALIB_HEIGHT=40\nUNITS_MMS=0\nCONTEXTMENU_IMAGEWIDTH=320\n"
       "CONTEXTMENU_IMAGEHEIGHT=160\n",
       {50, 40, false, 320, 160}},
      {"zero calibration", "[VORLENForm]\nCALIB_WIDTH=0\nCALIB_HEIGHT=0\n", {60, 60, true, 200, 100}},
      {"bad values",
       "[VORLENForm]\nCALIB_WIDTH=wide\nCALIB_HEIGHT=\nUNITS_MMS=maybe\nCONTEXTMENU_IMAGEWIDTH=1e9\n",
       {60, 60, true, 200, 100}},
      {"negative kept", "[VORLENForm]\nCALIB_WIDTH=-100\n", {-100, 60, true, 200, 100}},
  };
  for (const auto& c : cases) {
    test::TTempDir dir;
    if (c.ini) {
      std::string text = c.ini;
      // The INI goes in the same directory as the module path passed below, and only keys in its
      // [VORLENForm] section count. Zero calibration, unparsable text and values such as 1e9 fall
      // back to the defaults, while a negative width is kept as it is.
      dir.Write("VORLEN.ini", std::vector<std::uint8_t>(text.begin(), text.end()));
    }
    THostSettings s = ReadHostSettings(dir.Path() / "VorlenCh.dll");
    EXPECT_EQ(s.CalibWidth, c.expected.CalibWidth) << c.name;
    EXPECT_EQ(s.CalibHeight, c.expected.CalibHeight) << c.name;
    EXPECT_EQ(s.UnitsMillimetres, c.expected.UnitsMillimetres) << c.name;
    EXPECT_EQ(s.ContextMenuImageWidth, c.expected.ContextMenuImageWidth) << c.name;
    EXPECT_EQ(s.ContextMenuImageHeight, c.expected.ContextMenuImageHeight) << c.name;
  }
}

TEST(ReadHostSettings, DefaultScaleIsTwoHundredOverSixty) {
  test::TTempDir dir;
  THostSettings s = ReadHostSettings(dir.Path() / "thumbrix");
  // With no INI file, both scales come out at 200/60, about 3.33.
  EXPECT_DOUBLE_EQ(s.ScaleX(), 200.0 / 60);
  EXPECT_DOUBLE_EQ(s.ScaleY(), 200.0 / 60);
  EXPECT_NEAR(s.ScaleX(), 3.33, 0.01);
}

}  // namespace
}  // namespace thumbrix
