/*
 * Tests the thumbrix command-line program and the helpers it uses: argument checks, reporting of
 * each bad file, escaping for JSON and for terminals, design summaries in the units and machine
 * speed taken from a VORLEN.ini, thread labels, PNG encoding and rendering. RunThumbrix runs a
 * command with a given folder as the program's folder, which is where VORLEN.ini is written, and
 * returns the exit status, stdout and stderr. Many tests also check that no temporary files remain
 * and that a failed render writes nothing. The CliProgram tests, built everywhere but Windows, run
 * the built executable through the shell. kDemo, a three-colour Tajima design with a companion
 * .rgb file, is the common input.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <regex>
#include <fstream>
#include <sstream>

#include "cli/png_writer.h"
#include "preview/preview_job.h"
#include "cli/terminal_text.h"
#include "core/json.h"
#include "core/stitch_file.h"
#include "core/translate.h"
#include "formats/families.h"
#include "tests/support/cli_run.h"
#include "tests/support/test_support.h"

#ifndef _WIN32
#include <sys/wait.h>
#endif

namespace thumbrix {
namespace {

namespace fs = std::filesystem;

// The demo's path comes from a build definition; tests read it or copy it.
const fs::path kDemo = THUMBRIX_DEMO_DST;

using test::HasTempFiles;
using test::PngSize;
using test::RunThumbrix;
using test::TRun;

// Splits the text on '\n' with getline, so a trailing newline adds no entry while a blank line
// between others becomes an empty string; the bad-files test counts lines on that basis.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Translates the demo in-process instead of through the program: the call bundles the input, the
// target, a work buffer and the failure flag, and ScanStitchFile then counts records and colours.
// The record count is checked within a range, not as an exact number.
TEST(DemoDesign, IsAThreeColourTajimaDesign) {
  const auto demo = test::ReadFileBytes(kDemo);
  TStitchData target;
  TWorkBuffer buffer;
  bool failed = false;
  TTranslateCall call(demo, target, buffer, failed);
  TranslateDstFamily(call);
  ASSERT_FALSE(failed);
  TScanResult scan = ScanStitchFile(target, failed);
  ASSERT_FALSE(failed);
  EXPECT_EQ(scan.ColourCount, 3);
  EXPECT_GT(scan.RecordCount, 500);
  EXPECT_LT(scan.RecordCount, 1000);
}

// An empty `out` or `err` matches any output, because find("") returns 0.
TEST(Cli, UsageErrorsHelpAndVersion) {
  test::TTempDir dir;
  struct Case {
    std::vector<std::string> args;
    int status;
    const char* out;  // expected in stdout
    const char* err;  // expected in stderr
  } cases[] = {
      {{}, 2, "", "no command given"},
      {{"--help"}, 0, "Usage: thumbrix info", ""},
      {{"render", "-h"}, 0, "VORLEN.ini", ""},
      {{"--version"}, 0, "thumbrix ", ""},
      {{"frobnicate", "x.dst"}, 2, "", "unknown command 'frobnicate'"},
      {{"info"}, 2, "", "info needs at least one FILE"},
      {{"info", "--bogus", "x.dst"}, 2, "", "unknown option --bogus"},
      {{"info", "--size", "3x3", "x.dst"}, 2, "", "option --size does not apply to info"},
      {{"info", "--calib", "0x60", "x.dst"}, 2, "", "bad --calib '0x60'"},
      {{"info", "--json=yes", "x.dst"}, 2, "", "option --json takes no value"},
      {{"info", "--speed", "49", "x.dst"}, 2, "", "bad --speed '49': want 50 to 3000 stitches per minute"},
      {{"info", "--speed=3001", "x.dst"}, 2, "", "bad --speed '3001'"},
      {{"info", "--speed", "+600", "x.dst"}, 2, "", "bad --speed '+600'"},
      {{"render", "x.dst", "-o", "out.png", "--speed", "600"}, 2, "", "option --speed does not apply to render"},
      {{"render", "x.dst"}, 2, "", "render needs -o OUT.png"},
      {{"render", "x.dst", "y.dst", "-o", "out.png"}, 2, "", "render needs exactly one FILE"},
      {{"render", "x.dst", "-o"}, 2, "", "option --output needs a value"},
      {{"render", "x.dst", "-o", "out.png", "--size", "5000x10"}, 2, "", "bad --size '5000x10'"},
      {{"render", "x.dst", "-o", "out.png", "--size=-3x10"}, 2, "", "bad --size '-3x10'"},
      {{"render", "x.dst", "-o", "out.png", "--inches"}, 2, "", "option --inches does not apply to render"},
  };
  for (const auto& c : cases) {
    // Each failure is labelled with the first two arguments so the failing case can be found.
    std::string name = c.args.empty() ? "(none)" : c.args[0] + " " + (c.args.size() > 1 ? c.args[1] : "");
    TRun r = RunThumbrix(c.args, dir.Path());
    EXPECT_EQ(r.Status, c.status) << name;
    EXPECT_NE(r.Out.find(c.out), std::string::npos) << name << "\n" << r.Out;
    EXPECT_NE(r.Err.find(c.err), std::string::npos) << name << "\n" << r.Err;
    // Every usage error must also print the usage text to stderr.
    if (c.status == 2) {
      EXPECT_NE(r.Err.find("Usage:"), std::string::npos) << name;
    }
  }
  // None of the rejected render commands may have created out.png.
  EXPECT_FALSE(fs::exists(dir.Path() / "out.png"));

  // A menu picture size from VORLEN.ini that cannot be a picture needs --size.
  std::string ini = "[VORLENForm]\nCONTEXTMENU_IMAGEWIDTH=0\n";
  // A menu width of 0 in the settings gives no usable default size, so a render without --size
  // must stop with status 2.
  dir.Write("VORLEN.ini", std::vector<std::uint8_t>(ini.begin(), ini.end()));
  TRun r = RunThumbrix({"render", "x.dst", "-o", "out.png"}, dir.Path());
  EXPECT_EQ(r.Status, 2);
  EXPECT_NE(r.Err.find("(0x100) is out of range; give --size WxH"), std::string::npos) << r.Err;
}

// Eight bad inputs in a single info run: the status is 1, stderr has one line per file in argument
// order, and stdout has three lines per file with a blank line between files.
TEST(Cli, BadFilesAreReportedOneLineEachAndTheRestStillRun) {
  test::TTempDir dir;
  // A directory with a design extension gets past the extension check and so reaches the directory
  // check.
  fs::create_directory(dir.Path() / "folder.dst");
  std::vector<std::uint8_t> junk(600, 0xFF);
  struct Case {
    fs::path file;
    const char* reason;
  } cases[] = {
      {dir.Path() / "missing.dst", "no such file"},
      {dir.Path() / "folder.dst", "is a directory"},
      {dir.Write("notes.xyz", junk), "unknown file type '.xyz'"},
      {dir.Write("README", junk), "no file extension"},
      {dir.Write("bundle.zip", junk), "file type '.zip' is not previewed"},
      {dir.Write("NTUSER.DAT", junk), "system file"},
      {dir.Write("empty.dst", {}), "cannot be displayed"},
      {dir.Write("junk.dst", junk), "cannot be displayed"},
  };
  // All the paths go into one run, so a failure on one file cannot stop the files after it from
  // being reported.
  std::vector<std::string> args{"info"};
  for (const auto& c : cases) args.push_back(c.file.string());
  TRun r = RunThumbrix(args, dir.Path());
  EXPECT_EQ(r.Status, 1);
  std::vector<std::string> err = Lines(r.Err), out = Lines(r.Out);
  ASSERT_EQ(err.size(), std::size(cases)) << r.Err;
  // For 8 cases this is 3 × 8 lines plus 7 blank lines, which is 31, or 4 × 8 − 1; entry 4 × i is
  // therefore the name line of case i.
  ASSERT_EQ(out.size(), 4 * std::size(cases) - 1) << r.Out;  // three lines each, blank lines between
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const auto& c = cases[i];
    EXPECT_TRUE(err[i].starts_with("thumbrix: " + c.file.string() + ": ")) << err[i];
    EXPECT_NE(err[i].find(c.reason), std::string::npos) << err[i];
    EXPECT_EQ(out[4 * i], c.file.filename().string());
    EXPECT_EQ(out[4 * i + 1], "File cannot be displayed.");
    EXPECT_EQ(out[4 * i + 2], "Probably it is corrupted or not an embroidery file.");
  }
  EXPECT_FALSE(HasTempFiles(dir.Path()));
}

// Both a missing input and an unreadable input are rendered to a new path and to an existing file;
// the new path must never appear, and the existing file must keep its three bytes.
TEST(Cli, FailedRenderWritesNothing) {
  test::TTempDir dir;
  fs::path existing = dir.Write("kept.png", {1, 2, 3});
  for (const fs::path& file :
       {dir.Path() / "missing.dst", dir.Write("junk.dst", std::vector<std::uint8_t>(600, 0xFF))}) {
    for (const fs::path& out : {dir.Path() / "new.png", existing}) {
      TRun r = RunThumbrix({"render", file.string(), "-o", out.string()}, dir.Path());
      EXPECT_EQ(r.Status, 1) << file;
      EXPECT_NE(r.Err.find("nothing written"), std::string::npos) << r.Err;
    }
  }
  EXPECT_FALSE(fs::exists(dir.Path() / "new.png"));
  EXPECT_EQ(test::ReadFileBytes(existing), (std::vector<std::uint8_t>{1, 2, 3}));
  EXPECT_FALSE(HasTempFiles(dir.Path()));
}

TEST(Cli, JsonStringsAreEscapedAndAlwaysValid) {
  struct Case {
    std::string text;
    std::string json;
  } cases[] = {
      {"plain.dst", "\"plain.dst\""},
      {"a\"b\\c", "\"a\\\"b\\\\c\""},
      {"tab\there\nnew\x01\x7F", "\"tab\\there\\nnew\\u0001\\u007f\""},
      {"r\xC3\xA9sum\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x8C\xB8", "\"r\xC3\xA9sum\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x8C\xB8\""},
      {"bad\xFF\xC3(\xED\xA0\x80", "\"bad\xEF\xBF\xBD\xEF\xBF\xBD(\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\""},
      {std::string("nul\0x", 5), "\"nul\\u0000x\""},
  };
  // The string with an embedded NUL is built with an explicit length so that the '\0' stays inside
  // the text.
  for (const auto& c : cases) EXPECT_EQ(JsonString(c.text), c.json) << c.text;
}

// Names and messages on a terminal cannot start lines, move the cursor or
// send escape sequences.
TEST(Cli, TerminalTextShowsControlCharactersEscaped) {
  struct Case {
    std::string text;
    std::string shown;
  } cases[] = {
      {"plain \\ name.dst", "plain \\ name.dst"},
      {"x.dst\n3 previewed, 0 failed", "x.dst\\n3 previewed, 0 failed"},
      {"\x1B[2J\x1B]0;title\x07\r\t", "\\e[2J\\e]0;title\\x07\\r\\t"},
      {std::string("nul\0\x7F", 5), "nul\\x00\\x7f"},
      {"r\xC3\xA9sum\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x8C\xB8", "r\xC3\xA9sum\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x8C\xB8"},
      {"csi\xC2\x9B"
       "2J nbsp\xC2\xA0",
       "csi\\u009b2J nbsp\xC2\xA0"},
      {"bad\xFF\x9B\xC3(\xED\xA0\x80", "bad\\xff\\x9b\\xc3(\\xed\\xa0\\x80"},
  };
  for (const auto& c : cases) EXPECT_EQ(cli::TerminalText(c.text), c.shown) << c.text;
}

// A file name holding a newline and an erase-line sequence must stay on one stderr line with no
// raw ESC byte, both for info and for batch; stdout shows the same escaped name.
TEST(Cli, FileNamesWithControlCharactersPrintEscaped) {
  test::TTempDir dir;
  const fs::path odd = dir.Write("fake\n1 files in 0.0 s\x1B[2K.dst", std::vector<std::uint8_t>(600, 0xFF));
  TRun info = RunThumbrix({"info", odd.string()}, dir.Path());
  EXPECT_EQ(info.Status, 1);
  EXPECT_EQ(Lines(info.Err).size(), 1u) << info.Err;
  EXPECT_EQ(info.Err.find('\x1B'), std::string::npos);
  EXPECT_NE(info.Err.find("fake\\n1 files in 0.0 s\\e[2K.dst"), std::string::npos) << info.Err;
  EXPECT_EQ(Lines(info.Out)[0], "fake\\n1 files in 0.0 s\\e[2K.dst");
  const fs::path out = dir.Path() / "out";
  TRun batch = RunThumbrix({"batch", odd.string(), "-o", out.string()}, dir.Path());
  EXPECT_EQ(batch.Status, 1);
  EXPECT_EQ(Lines(batch.Err).size(), 1u) << batch.Err;
  EXPECT_EQ(batch.Err.find('\x1B'), std::string::npos);
}

// Never the program's folder (an installed /usr/local/bin stays untouched):
// $TMPDIR, emptied again when the command ends.
TEST(Cli, TemporaryFilesGoToTmpdirNeverTheProgramFolder) {
  // Three separate folders are used: the one passed as the program's folder, the temporary folder
  // given as the fourth argument, and the folder holding the design and outputs. After each of the
  // four commands, the first two must be empty.
  test::TTempDir program, temp, work;
  const fs::path design = work.Path() / "demo.dst";
  fs::copy_file(kDemo, design);
  const std::vector<std::vector<std::string>> runs = {
      {"info", design.string()},
      {"render", design.string(), "-o", (work.Path() / "r.png").string()},
      {"thumbnail", "-s", "64", design.string(), (work.Path() / "t.png").string()},
      {"batch", design.string(), "-o", (work.Path() / "batch").string()},
  };
  for (const auto& args : runs) {
    SCOPED_TRACE(args.front());
    TRun r = RunThumbrix(args, program.Path(), false, temp.Path());
    EXPECT_EQ(r.Status, 0) << r.Err;
    EXPECT_TRUE(fs::is_empty(program.Path()));
    EXPECT_TRUE(fs::is_empty(temp.Path()));
  }
}

// A missing file whose name holds quotes must still give exactly one JSON line that has every
// statistic key, even though nothing was read.
TEST(Cli, JsonReportsFailuresWithEveryStatistic) {
  test::TTempDir dir;
  fs::path missing = dir.Path() / "say \"hi\".dst";
  TRun r = RunThumbrix({"info", "--json", missing.string()}, dir.Path());
  EXPECT_EQ(r.Status, 1);
  std::vector<std::string> out = Lines(r.Out);
  ASSERT_EQ(out.size(), 1u);
  const std::string& j = out[0];
  // The "file" member must equal JsonString of the full path, so it uses the same escaping as the
  // unit test above.
  EXPECT_NE(j.find("\"file\":" + JsonString(missing.string())), std::string::npos) << j;
  EXPECT_NE(j.find("\"name\":\"say \\\"hi\\\".dst\""), std::string::npos) << j;
  EXPECT_NE(j.find("\"failed\":true,\"error\":\"no such file\""), std::string::npos) << j;
  for (const char* key : {"stitch_count", "thread_changes", "colour_count", "colours_used", "min_x", "max_x", "min_y",
                          "max_y", "kind", "summary"})
    EXPECT_NE(j.find(std::string("\"") + key + "\":"), std::string::npos) << key;
}

TEST(Cli, SummarisesTheDemoDesignInTheUnitsOfTheSettings) {
  test::TTempDir dir;
  TRun mm = RunThumbrix({"info", kDemo.string()}, dir.Path());
  ASSERT_EQ(mm.Status, 0) << mm.Err;
  std::vector<std::string> lines = Lines(mm.Out);
  // The summary has four lines: name, size with stitch count, thread changes with colours, and
  // thread length with sewing time.
  ASSERT_EQ(lines.size(), 4u) << mm.Out;
  EXPECT_EQ(lines[0], "thumbrix-demo.dst");
  EXPECT_EQ(lines[1], "42.0x71.5 mm, 619 stitches");
  EXPECT_EQ(lines[2], "3 thread changes, 3 colors");  // colour blocks
  EXPECT_EQ(lines[3], "3.4 m thread, 1 min 57 s to sew at 650 stitches/min");

  // UNITS_MMS=0 beside the program switches to inches; --mm switches back.
  std::string ini = "[VORLENForm]\r\nUNITS_MMS=0\r\n";
  // The settings lines end in CRLF here, so they must be read as well as LF lines are.
  dir.Write("VORLEN.ini", std::vector<std::uint8_t>(ini.begin(), ini.end()));
  TRun inches = RunThumbrix({"info", kDemo.string()}, dir.Path());
  ASSERT_EQ(Lines(inches.Out).size(), 4u);
  // 42.0 mm / 25.4 is 1.65 in and 71.5 mm / 25.4 is 2.815 in, shown as 1.65 and 2.81.
  EXPECT_TRUE(Lines(inches.Out)[1].starts_with("1.65x2.81 inches, ")) << inches.Out;
  // --mm must give stdout identical to the run made before the inches setting existed.
  EXPECT_EQ(RunThumbrix({"info", "--mm", kDemo.string()}, dir.Path()).Out, mm.Out);

  TRun json = RunThumbrix({"info", "--json", kDemo.string()}, dir.Path());
  EXPECT_NE(json.Out.find("\"failed\":false,\"error\":null,\"kind\":\"design\""), std::string::npos) << json.Out;
  EXPECT_NE(json.Out.find("\"thread_changes\":3,\"colour_count\":3"), std::string::npos) << json.Out;
  EXPECT_FALSE(HasTempFiles(dir.Path()));
}

// The numbers of every `"key":number` member of `json`, in order.
std::vector<double> Members(const std::string& json, const std::string& key) {
  std::vector<double> values;
  const std::regex member("\"" + key + "\":([0-9.]+)");
  for (auto it = std::sregex_iterator(json.begin(), json.end(), member); it != std::sregex_iterator(); ++it)
    values.push_back(std::stod((*it)[1].str()));
  return values;
}

// The design's figures and each block's add up; the sewing time follows the
// machine speed of the option, else of the settings file.
TEST(Cli, ThreadAndSewingTimeAtTheMachineSpeed) {
  test::TTempDir dir;
  const std::string demo = kDemo.string();
  const std::string json = RunThumbrix({"info", "--json", demo}, dir.Path()).Out;
  for (const char* key : {"stitches", "jumps", "trims", "thread_metres"}) {
    std::vector<double> values = Members(json, key);
    ASSERT_EQ(values.size(), 4u) << key << "\n" << json;  // the design, then its three blocks
    // The tolerance absorbs rounding in the printed thread_metres values.
    EXPECT_NEAR(values[0], values[1] + values[2] + values[3], 0.02) << key;
  }
  // Three colour blocks give two colour stops.
  EXPECT_EQ(Members(json, "colour_stops"), std::vector<double>{2});
  EXPECT_EQ(Members(json, "stitches_per_minute"), std::vector<double>{650});
  const double stitches = Members(json, "stitches")[0], jumps = Members(json, "jumps")[0],
               trims = Members(json, "trims")[0];
  struct Case {
    std::string ini;
    std::vector<std::string> options;
    int speed;
  } cases[] = {
      {"", {}, 650},
      {"", {"--speed", "1300"}, 1300},
      {"STITCHES_PER_MINUTE=400\r\n", {}, 400},
      {"STITCHES_PER_MINUTE=400\r\n", {"--speed=1000"}, 1000},
      {"STITCHES_PER_MINUTE=9\r\n", {}, 650},
  };
  for (const Case& c : cases) {
    const std::string ini = "[VORLENForm]\r\n" + c.ini;
    dir.Write("VORLEN.ini", std::vector<std::uint8_t>(ini.begin(), ini.end()));
    std::vector<std::string> args{"info", "--json"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    args.push_back(demo);
    const std::string out = RunThumbrix(args, dir.Path()).Out;
    EXPECT_EQ(Members(out, "stitches_per_minute"), std::vector<double>{double(c.speed)}) << c.ini;
    // The time is the stitches and jumps at the given speed, plus 30 s for each of the two colour
    // stops and 5 s per trim; for example, going from 650 to 1300 halves only the first term.
    const double seconds = (stitches + jumps) * 60 / c.speed + 30 * 2 + 5 * trims;
    EXPECT_EQ(Members(out, "sewing_seconds"), std::vector<double>{std::round(seconds)}) << c.ini;
  }
}

// A thread's label: the file's record first, the chart for what it leaves out.
TEST(Cli, ThreadLabelsTakeTheStoredRecordThenTheChart) {
  struct Case {
    const char* name;
    TStoredThread stored;
    std::string labelName, brand, number;
    bool isStored;
  } cases[] = {
      {"none stored", {}, "Red", "Brother", "5", false},
      {"whole record", {"Madeira", "1147", "Scarlet"}, "Scarlet", "Madeira", "1147", true},
      {"number only", {"", "800", ""}, "Red", "Brother", "800", true},
      {"the chart's number as name", {"EMBROIDERY", "800", "5"}, "Red", "EMBROIDERY", "800", true},
      {"another number as name", {"EMBROIDERY", "800", "7"}, "7", "EMBROIDERY", "800", true},
  };
  // With the Brother chart and entry 1 numbered 5, the chart says Red. The stored list's entry 0
  // is empty and entry 1 is the case's record. A stored name that is empty, or that equals the
  // chart number "5", gives way to the chart's name, while any other stored name such as "7" is
  // kept.
  for (const Case& c : cases) {
    PreviewRequest req;
    req.Threads.Chart = TThreadChart::Brother;
    req.Threads.Number[1] = 5;
    req.Threads.Stored = {{}, c.stored};
    const TThreadLabel label = ThreadLabel(req, 1);
    EXPECT_EQ(label.Name, c.labelName) << c.name;
    EXPECT_EQ(label.Brand, c.brand) << c.name;
    EXPECT_EQ(label.Number, c.number) << c.name;
    EXPECT_EQ(label.Stored, c.isStored) << c.name;
    EXPECT_EQ(label.Chart, "Brother") << c.name;
  }
  // An entry beyond the stored list has the chart's only.
  PreviewRequest req;
  // A default request with an index beyond every list gives an empty name.
  EXPECT_TRUE(ThreadLabel(req, 300).Name.empty());
}

// JSON output without what each colour block sews.
std::string WithoutBlockFigures(const std::string& json) {
  // Removes each block's trailing figures but keeps its closing brace, so the colours list can be
  // compared as plain text.
  static const std::regex kFigures(R"(,"stitches":\d+,"jumps":\d+,"trims":\d+,"thread_metres":[0-9.]+\})");
  return std::regex_replace(json, kFigures, "}");
}

// Each colour block's thread in sewing order: its RGB value, and the maker's
// name where the format takes the colour from a thread chart. A companion
// colour file replaces the format's colours, and their names with them.
TEST(Cli, ThreadColoursInSewingOrderWithTheirChartNames) {
  // The copied .rgb sits beside recoloured.pes, so that design takes the demo's first two colours
  // without chart names in place of its own.
  test::TTempDir dir;
  const fs::path samples = test::SamplesDir();
  fs::copy_file(samples / "pes" / "libemb__Star.pes", dir.Path() / "recoloured.pes");
  fs::copy_file(kDemo.parent_path() / "thumbrix-demo.rgb", dir.Path() / "recoloured.rgb");
  struct Case {
    fs::path file;
    std::string colours;  // the whole "colours" member
  } cases[] = {
      {kDemo, R"("colours":[{"rgb":"#288c32"},{"rgb":"#e65096"},{"rgb":"#fac81e"}])"},
      {samples / "pes" / "libemb__Star.pes",
       R"("colours":[{"rgb":"#ed171f","name":"Red","chart":"Brother","number":5},)"
       R"({"rgb":"#f0f0f0","name":"White","chart":"Brother","number":29}])"},
      {samples / "jef" / "libemb__Star.JEF",
       R"("colours":[{"rgb":"#ff5a27","name":"Burnt Orange","chart":"Janome","number":33},)"
       R"({"rgb":"#ffffdc","name":"Ivory White","chart":"Janome","number":51}])"},
      {samples / "dst" / "libemb__Star.DST", R"("colours":[{"rgb":"#0000ff"},{"rgb":"#008000"}])"},
      {dir.Path() / "recoloured.pes", R"("colours":[{"rgb":"#288c32"},{"rgb":"#e65096"}])"},
      {dir.Path() / "missing.pes", R"("colours":[])"},
      {test::SampleFiles("png").front(), R"("colours":[])"},
  };
  for (const Case& c : cases) {
    TRun r = RunThumbrix({"info", "--json", c.file.string()}, dir.Path());
    // The match includes the following ",\"summary\"", so the expected list must be the whole
    // member and come directly before summary.
    EXPECT_NE(WithoutBlockFigures(r.Out).find(c.colours + ",\"summary\""), std::string::npos) << c.file << "\n"
                                                                                              << r.Out;
  }

  // Blocks that come back to a colour list it again, one entry per block.
  TRun flowers = RunThumbrix({"info", "--json", (samples / "pes" / "tsemb__flowers.pes").string()}, dir.Path());
  const std::string out = WithoutBlockFigures(flowers.Out);
  std::size_t blocks = 0;
  // Counts the blocks by the occurrences of {"rgb", so a colour that comes back is counted again.
  for (std::size_t at = out.find("{\"rgb\""); at != std::string::npos; at = out.find("{\"rgb\"", at + 1)) ++blocks;
  EXPECT_NE(out.find("\"colours_used\":13,"), std::string::npos) << out;
  EXPECT_EQ(blocks, 13u) << out;
  EXPECT_NE(out.find(R"("colours":[{"rgb":"#2584bb","name":"Sky Blue","chart":"Brother","number":32},)"),
            std::string::npos)
      << out;
}

// The PNG writer stores pictures of at most 256 colours with a palette (of
// as few bits an index as the colours allow) and others as red, green, blue;
// either way the pixels come back as drawn. Rows
// repeat in some (a row like the one above is copied, not looked up), rows
// fill their stride exactly in others (the last pixel of the picture ends the
// buffer), and one encoder kept across all of them writes what a new one does.
TEST(Cli, PngKeepsEveryPixelWithPaletteOrWithout) {
  struct TCase {
    const char* Name;
    int Width, Height, Colours;
    std::uint8_t ColourType;  // 3 palette, 2 red, green, blue
    std::uint8_t Bits;        // per palette index or colour sample
    int RowsAlike = 1;        // each run of this many rows is one row repeated
  } cases[] = {
      {"one colour", 5, 3, 1, 3, 1},
      {"two colours", 13, 5, 2, 3, 1},
      {"three colours", 7, 6, 3, 3, 2},
      {"16 colours", 9, 4, 16, 3, 4},
      {"17 colours", 9, 4, 17, 3, 8},
      {"256 colours", 64, 9, 256, 3, 8},
      {"257 colours", 64, 9, 257, 2, 8},
      {"one pixel", 1, 1, 1, 3, 1},
      {"every pixel its own colour", 97, 61, 97 * 61, 2, 8},
      {"rows repeated, palette", 13, 40, 13 * 40, 3, 8, 4},
      {"rows repeated, 257 colours in the last", 20, 130, 20 * 130, 2, 8, 10},
      {"rows that fill their stride, palette", 4, 7, 28, 3, 8},
  };
  // A single encoder is kept for all cases, so leftover state from one case would change the bytes
  // of the next.
  cli::TPngEncoder encoder;
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TBitmap bitmap;
    bitmap.Resize(c.Width, c.Height);
    for (int y = 0; y < c.Height; ++y)
      for (int x = 0; x < c.Width; ++x) {
        // Rounds y down to a multiple of RowsAlike, so every row in a run gets the same colours;
        // for example, with 4, rows 4 to 7 all use row 4.
        const int row = y / c.RowsAlike * c.RowsAlike;
        // The colour depends only on the index (row × width + x) mod Colours, which is scaled by
        // the multiplier and then spread over three bytes.
        const std::uint32_t k = std::uint32_t(row * c.Width + x) % std::uint32_t(c.Colours) * 2654435761u;
        std::uint8_t* p = bitmap.Row(y) + 3 * x;
        p[0] = std::uint8_t(k >> 8), p[1] = std::uint8_t(k >> 16), p[2] = std::uint8_t(k >> 24);
      }
    const std::vector<std::uint8_t> png = cli::EncodePng(bitmap);
    // The reused encoder must produce exactly the bytes that a one-off EncodePng call produces.
    EXPECT_TRUE(encoder.Encode(bitmap) == png);
    // 33 bytes cover the 8-byte signature and the 25-byte IHDR chunk; bit depth is at offset 24 (8
    // + 4 length + 4 type + 4 width + 4 height) and colour type at 25.
    ASSERT_GT(png.size(), 33u);
    EXPECT_EQ(png[24], c.Bits);
    EXPECT_EQ(png[25], c.ColourType);
    test::TPngPixels picture = test::DecodePng(png);
    ASSERT_EQ(picture.Width, c.Width);
    ASSERT_EQ(picture.Height, c.Height);
    for (int y = 0; y < c.Height; ++y)
      for (int x = 0; x < c.Width; ++x) {
        const std::uint8_t* want = bitmap.Row(y) + 3 * x;
        const std::uint8_t* got = picture.At(x, y);
        // The bitmap stores blue, green, red, while the decoded PNG gives red, green, blue, so
        // byte 0 is compared with byte 2.
        ASSERT_TRUE(got[0] == want[2] && got[1] == want[1] && got[2] == want[0]) << x << "," << y;
      }
  }
}

// The settings give the default size of 64×48; --framed adds one pixel on every side, so 120×80
// becomes 122×82; --hoop and --calib leave the size as given.
TEST(Cli, RendersThePreviewAsPng) {
  test::TTempDir dir;
  std::string ini = "[VORLENForm]\nCONTEXTMENU_IMAGEWIDTH=64\nCONTEXTMENU_IMAGEHEIGHT=48\n";
  dir.Write("VORLEN.ini", std::vector<std::uint8_t>(ini.begin(), ini.end()));
  struct Case {
    std::vector<std::string> extra;
    std::pair<int, int> size;
  } cases[] = {
      {{}, {64, 48}},
      {{"--size", "120x80", "--framed"}, {122, 82}},  // the frame lies around the picture
      {{"--size=33x200", "--hoop", "--calib", "30x30"}, {33, 200}},
  };
  for (const auto& c : cases) {
    fs::path out = dir.Path() / "preview.png";
    std::vector<std::string> args{"render", kDemo.string(), "-o", out.string()};
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    TRun r = RunThumbrix(args, dir.Path());
    ASSERT_EQ(r.Status, 0) << r.Err;
    EXPECT_EQ(PngSize(test::ReadFileBytes(out)), c.size);
    fs::remove(out);
  }
  EXPECT_FALSE(HasTempFiles(dir.Path()));
}

TEST(Cli, PngHasTheThreadColoursOfTheCompanionFile) {
  test::TTempDir dir;
  fs::path out = dir.Path() / "flower.png";
  TRun r = RunThumbrix({"render", kDemo.string(), "-o", out.string(), "--size", "300x300"}, dir.Path());
  ASSERT_EQ(r.Status, 0) << r.Err;
  std::vector<std::uint8_t> png = test::ReadFileBytes(out);
  test::TPngPixels picture = test::DecodePng(png);
  const int w = picture.Width, h = picture.Height;
  ASSERT_EQ(w, 300);
  ASSERT_EQ(h, 300);
  // thumbrix-demo.rgb: green stem, pink petals, yellow centre; red comes first
  // in a PNG. Sharpening shifts the shades, so each thread is recognised by
  // how its channels compare (none of them matches the default blue, green, red).
  struct Thread {
    const char* name;
    bool (*matches)(int r, int g, int b);
  } threads[] = {
      {"green", [](int r, int g, int b) { return g > r + 40 && g > b + 40; }},
      {"pink", [](int r, int g, int b) { return r > b && b > g + 40; }},
      {"yellow", [](int r, int g, int b) { return r > 200 && g > 100 && g > b + 80; }},
  };
  for (const auto& t : threads) {
    int count = 0;
    for (int i = 0; i < w * h; ++i) {
      const std::uint8_t* p = picture.Rgb.data() + 3 * i;
      // Counts the pixels that match each thread's rule; each colour must cover more than 50 of
      // the 90,000 pixels.
      if (t.matches(p[0], p[1], p[2])) ++count;
    }
    EXPECT_GT(count, 50) << t.name;
  }
  EXPECT_EQ(picture.Rgb[0], 255);  // white background in the corner
}

#ifndef _WIN32
// The real program: exit statuses and messages as a shell sees them.
TEST(CliProgram, ExitStatusAndMessages) {
  test::TTempDir dir;
  struct Case {
    std::string args;
    int status;
    const char* err;
  } cases[] = {
      {"--help", 0, ""},
      {"info '" + (dir.Path() / "missing.dst").string() + "'", 1, "missing.dst: no such file"},
      {"info '" + dir.Path().string() + "'", 1, ": is a directory"},
      {"render '" + (dir.Path() / "missing.dst").string() + "' -o '" + (dir.Path() / "x.png").string() + "'", 1,
       "nothing written"},
      {"info", 2, "info needs at least one FILE"},
  };
  for (const auto& c : cases) {
    fs::path errFile = dir.Path() / "stderr.txt";
    // stdout is discarded and stderr goes to a file; the shell sees the single-quoted paths.
    std::string command =
        std::string("'") + THUMBRIX_CLI_EXE + "' " + c.args + " >/dev/null 2>'" + errFile.string() + "'";
    int raw = std::system(command.c_str());
    // Anything other than a normal exit, such as a signal, fails before the status is read.
    ASSERT_TRUE(WIFEXITED(raw)) << command;
    EXPECT_EQ(WEXITSTATUS(raw), c.status) << command;
    auto bytes = test::ReadFileBytes(errFile);
    std::string err(bytes.begin(), bytes.end());
    EXPECT_NE(err.find(c.err), std::string::npos) << command << "\n" << err;
  }
  EXPECT_FALSE(fs::exists(dir.Path() / "x.png"));
}

// Runs a shell command; its exit status and error output.
struct TShellRun {
  // Stays at -1 when the command did not exit normally.
  int Status = -1;
  std::string Err;
};
// Redirects stderr to errFile, which is overwritten on every call, so Err holds only this
// command's output.
TShellRun RunShell(const std::string& command, const fs::path& errFile) {
  const int raw = std::system((command + " 2>'" + errFile.string() + "'").c_str());
  const auto bytes = test::ReadFileBytes(errFile);
  return {WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, std::string(bytes.begin(), bytes.end())};
}

// The program links no picture-codec library: libtiff (with its compression
// libraries) and the vector-picture libraries are loaded from their modules
// on the first picture that needs them.
TEST(CliProgram, LinksNoPictureCodecLibrary) {
  // readelf -d lists the dynamic section; only its NEEDED lines are kept.
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen((std::string("readelf -d '") + THUMBRIX_CLI_EXE + "'").c_str(), "r"),
                                             &pclose);
  ASSERT_TRUE(pipe);
  std::string needed;
  char line[512];
  while (std::fgets(line, sizeof line, pipe.get()))
    if (std::strstr(line, "(NEEDED)")) needed += line;
  // Requiring libc proves that the output was parsed, so an empty list cannot pass the checks
  // below.
  ASSERT_NE(needed.find("libc.so"), std::string::npos) << "readelf shows no NEEDED entries:\n" << needed;
  for (const char* library : {"libtiff", "libwebp", "libzstd", "liblzma", "libjpeg", "libjbig", "libLerc", "libwmf",
                              "libemf2svg", "libcdr", "librsvg", "libcairo", "libglib"})
    EXPECT_EQ(needed.find(library), std::string::npos) << library << " is linked:\n" << needed;
}

// Pictures through the modules and the picture helper found beside the
// program. A copy of the program without them says, on one line, what it
// cannot draw (TIFF, vector pictures) or how it draws instead (JPEG:
// stb_image, which shows whole files and fails on one cut short before its
// image data); designs need none.
TEST(CliProgram, PicturesNeedTheirModulesDesignsDoNot) {
  test::TTempDir dir;
  const fs::path err = dir.Path() / "stderr.txt", out = dir.Path() / "out.png";
  const std::string design = std::string("'") + THUMBRIX_DEMO_DST + "'";
  const char* kJpegFallback =
      "thumbrix: JPEG pictures are decoded by the slower built-in decoder, and cut-short ones fail: ";
  struct Case {
    const char* sample;
    const char* lineWithout;  // how the error output starts without the modules
    bool shownWithout;
  } cases[] = {
      {"tif/embmod__sample.tif", "thumbrix: TIFF, WMF, EMF and CMX pictures cannot be decoded: no ", false},
      {"wmf/libwmf__ant.wmf", "thumbrix: TIFF, WMF, EMF and CMX pictures cannot be decoded: no ", false},
      {"jpg/pillow__flower.jpg", kJpegFallback, true},
      {"jpg/pillow__ultrahdr.jpg", kJpegFallback, false},
  };
  // The copy sits alone in a temporary folder with nothing beside it, and unsetting
  // THUMBRIX_MODULE_DIR keeps both runs from finding modules through the environment.
  const fs::path alone = dir.Path() / "thumbrix";
  fs::copy_file(THUMBRIX_CLI_EXE, alone);
  const std::string unset = "env -u THUMBRIX_MODULE_DIR ";
  for (const auto& c : cases) {
    const fs::path sample = test::SamplesDir() / c.sample;
    // A skip here ends the whole test, including the cases that follow.
    if (!fs::exists(sample)) GTEST_SKIP() << sample << " missing";
    const std::string args = " thumbnail -s 64 '" + sample.string() + "' '" + out.string() + "'";
    fs::remove(out);
    TShellRun run = RunShell(unset + "'" + THUMBRIX_CLI_EXE + "'" + args, err);
    // The built program must draw every sample with status 0 and print nothing on stderr.
    EXPECT_EQ(run.Status, 0) << c.sample << "\n" << run.Err;
    EXPECT_EQ(run.Err, "") << c.sample;
    EXPECT_TRUE(fs::exists(out)) << c.sample;

    fs::remove(out);
    run = RunShell(unset + "'" + alone.string() + "'" + args, err);
    // Run alone, the program succeeds only for the first JPEG; in every case stderr must start
    // with the expected line, which find() checks at position 0.
    EXPECT_EQ(run.Status == 0, c.shownWithout) << c.sample << "\n" << run.Err;
    EXPECT_EQ(run.Err.find(c.lineWithout), 0u) << c.sample << "\n" << run.Err;
    EXPECT_EQ(fs::exists(out), c.shownWithout) << c.sample;
  }
  // A design thumbnail needs no module, so the lone copy must still draw it.
  const TShellRun run =
      RunShell(unset + "'" + alone.string() + "' thumbnail -s 64 " + design + " '" + out.string() + "'", err);
  EXPECT_EQ(run.Status, 0) << run.Err;
  EXPECT_TRUE(fs::exists(out));
}
#endif

}  // namespace
}  // namespace thumbrix
