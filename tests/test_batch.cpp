// `thumbrix thumbnail` (the desktop thumbnailer contract) and `thumbrix batch`.
#include <gtest/gtest.h>

#include <cctype>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <map>
#include <sstream>
#include <thread>

#ifndef _WIN32
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include "cli/catalogue.h"
#include "cli/executable_path.h"
#include "cli/output_files.h"
#include "tests/support/cli_run.h"
#include "tests/support/test_support.h"

namespace thumbrix {
namespace {

namespace fs = std::filesystem;
using test::PngSize;
using test::RunThumbrix;
using test::TRun;

// Path of the demo design, fixed at build time; several tests copy it into a temporary folder. As
// a design it is 420 by 715, so its height is its longer side.
const fs::path kDemo = THUMBRIX_DEMO_DST;

// True when part occurs anywhere in text; an empty part always matches.
bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// The box of the pixels that are not (nearly) white: where the picture is.
struct TInkBox {
  // The size of the whole decoded picture, not of the box.
  int Width = 0, Height = 0;
  // Right and Bottom start at -1, so a picture with no ink leaves Right below Left and Bottom
  // below Top.
  int Left = 0, Top = 0, Right = -1, Bottom = -1;
};

// Decodes the PNG and scans every pixel, widening the box around each pixel whose darkest channel
// is below 245. For example, (250, 240, 250) has a darkest channel of 240 and counts as ink, while
// (250, 246, 250) is skipped as white.
TInkBox InkBox(const fs::path& png) {
  test::TPngPixels picture = test::DecodePng(test::ReadFileBytes(png));
  // Left and Top start one past the last column and row, so the first ink pixel found sets all
  // four edges.
  TInkBox box{picture.Width, picture.Height, picture.Width, picture.Height, -1, -1};
  for (int y = 0; y < box.Height; ++y)
    for (int x = 0; x < box.Width; ++x) {
      const std::uint8_t* p = picture.At(x, y);
      // Only the first three channels are read; alpha, if any, plays no part.
      if (std::min({p[0], p[1], p[2]}) >= 245) continue;
      box.Left = std::min(box.Left, x);
      box.Right = std::max(box.Right, x);
      box.Top = std::min(box.Top, y);
      box.Bottom = std::max(box.Bottom, y);
    }
  return box;
}

// "file://" and the path with every byte outside the unreserved set escaped.
std::string FileUri(const fs::path& path, const std::string& host = "") {
  std::string uri = "file://" + host;
  // The generic form uses forward slashes and UTF-8 bytes, so a non-ASCII letter is escaped one
  // byte at a time: ü becomes %C3%BC.
  for (unsigned char c : path.generic_u8string()) {
    if (std::isalnum(c) || std::string_view("/-._~").find(char(c)) != std::string_view::npos) {
      uri += char(c);
    } else {
      char escaped[4];
      // The buffer of 4 holds '%', two hex digits and the terminating NUL. A space becomes %20 and
      // '#' becomes %23.
      std::snprintf(escaped, sizeof escaped, "%%%02X", c);
      uri += escaped;
    }
  }
  return uri;
}

// Each sample is drawn at three sizes. The longer side of a design always equals the size, and the
// design touches all four edges. The JPEG keeps its 4:3 shape and is never scaled up.
TEST(Thumbnail, FillsTheSizeInTheDesignsShape) {
  test::TTempDir dir;
  const fs::path samples = test::SamplesDir();
  struct Case {
    fs::path file;
    bool design;
  } cases[] = {
      {samples / "dst" / "aabbas__A001.dst", true},             // upright
      {samples / "pes" / "embmod__Embroidermodder.PES", true},  // wide
      {samples / "jef" / "libemb__Star.JEF", true},
      {samples / "hus" / "embmod__Embroidermodder.HUS", true},
      {samples / "jpg" / "pillow__flower.jpg", false},
  };
  for (const auto& c : cases) {
    for (int size : {128, 256, 512}) {
      SCOPED_TRACE(c.file.filename().string() + " at " + std::to_string(size));
      // The same output name is used on every pass. Removing it at the end of each pass means a
      // leftover picture can't pass for the next one.
      fs::path out = dir.Path() / "thumbnail.png";
      TRun r = RunThumbrix({"thumbnail", "-s", std::to_string(size), c.file.string(), out.string()}, dir.Path());
      ASSERT_EQ(r.Status, 0) << r.Err;
      TInkBox box = InkBox(out);
      ASSERT_GT(box.Width, 0) << "not a PNG";
      EXPECT_LE(std::max(box.Width, box.Height), size);
      if (c.design) {
        // The design is drawn as large as the size allows and the picture
        // takes its shape: it reaches all four edges but for a thin border.
        EXPECT_EQ(std::max(box.Width, box.Height), size);
        // A border of at most 4 pixels is allowed. At size 128 that means Left and Top are at most
        // 4, and Right is at least 123 in a box 128 wide.
        EXPECT_LE(box.Left, 4);
        EXPECT_LE(box.Top, 4);
        EXPECT_GE(box.Right, box.Width - 5);
        EXPECT_GE(box.Bottom, box.Height - 5);
      } else {
        // A picture keeps its proportions (400 x 300) and is never enlarged.
        EXPECT_EQ(box.Width * 3, box.Height * 4);
      }
      // Cleared here so that the check for temporary files below sees only what the program left.
      fs::remove(out);
    }
  }
  // After all fifteen runs, no temporary file may remain in the working folder.
  EXPECT_FALSE(test::HasTempFiles(dir.Path()));
}

// The same design, named by a plain path and by three file address forms, must give byte-identical
// pictures.
TEST(Thumbnail, TakesPathsAndFileUris) {
  test::TTempDir dir;
  // A space, a non-ASCII letter and '#' in the name force percent escapes in every address form.
  fs::path design = dir.Path() / fs::path(u8"my design \u00fc#1.dst");
  fs::copy_file(kDemo, design);
  fs::path byPath = dir.Path() / "by-path.png";
  // The picture drawn from the plain path is the reference for the address forms.
  ASSERT_EQ(RunThumbrix({"thumbnail", "-s", "128", design.string(), byPath.string()}, dir.Path()).Status, 0);
  const std::vector<std::uint8_t> expected = test::ReadFileBytes(byPath);
  // The demo design is taller than it is wide, so its height takes the full 128.
  EXPECT_EQ(PngSize(expected).second, 128);

  // Three address forms: an empty host, host "localhost", and an upper-case scheme. substr(5)
  // drops "file:", which leaves "//..." after "FILE:".
  for (const std::string& uri : {FileUri(design), FileUri(design, "localhost"), "FILE:" + FileUri(design).substr(5)}) {
    fs::path out = dir.Path() / "by-uri.png";
    TRun r = RunThumbrix({"thumbnail", "-s", "128", uri, out.string()}, dir.Path());
    ASSERT_EQ(r.Status, 0) << uri << "\n" << r.Err;
    // Any difference in decoding the address would change the picture or fail the run.
    EXPECT_EQ(test::ReadFileBytes(out), expected) << uri;
    fs::remove(out);
  }
}

// Each failing input must exit with status 1, name its reason and say that nothing was written.
TEST(Thumbnail, FailureWritesNothing) {
  test::TTempDir dir;
  // Six hundred junk bytes with a .dst name, which the program can't display.
  fs::path junk = dir.Write("junk.dst", std::vector<std::uint8_t>(600, 0xFF));
  struct Case {
    std::string input;
    const char* err;
  } cases[] = {
      {(dir.Path() / "missing.dst").string(), "no such file"},
      {junk.string(), "cannot be displayed"},
      {dir.Path().string(), "is a directory"},
      {FileUri(dir.Path() / "missing.dst"), "no such file"},
      {FileUri(junk, "otherhost"), "another computer"},
      {"file:///tmp/bad%zzescape.dst", "malformed file address"},
      {"file:///tmp/nul%00.dst", "malformed file address"},
      {"https://example.com/design.dst", "not a local file"},
  };
  // One output path serves every case, so an existing file at the end of any case means that case
  // wrote something.
  fs::path out = dir.Path() / "thumbnail.png";
  for (const auto& c : cases) {
    TRun r = RunThumbrix({"thumbnail", "-s", "256", c.input, out.string()}, dir.Path());
    EXPECT_EQ(r.Status, 1) << c.input;
    EXPECT_TRUE(Contains(r.Err, c.err)) << c.input << "\n" << r.Err;
    EXPECT_TRUE(Contains(r.Err, "nothing written")) << r.Err;
    EXPECT_FALSE(fs::exists(out)) << c.input;
  }
  EXPECT_FALSE(test::HasTempFiles(dir.Path()));
}

// Mistakes in the command line exit with status 2, unlike failures while drawing, which exit with
// 1.
TEST(Batch, UsageErrors) {
  test::TTempDir dir;
  // The out folder is never created by the program in any of these cases, as the final check
  // shows.
  const std::string folder = dir.Path().string(), out = (dir.Path() / "out").string();
  struct Case {
    std::vector<std::string> args;
    const char* err;
  } cases[] = {
      {{"thumbnail", "a.dst"}, "thumbnail needs INPUT and OUTPUT"},
      {{"thumbnail", "-s", "0", "a.dst", "a.png"}, "bad --size '0'"},
      {{"thumbnail", "-s", "128x64", "a.dst", "a.png"}, "want one number"},
      {{"thumbnail", "--framed", "a.dst", "a.png"}, "option --framed does not apply to thumbnail"},
      {{"batch", folder}, "batch needs -o OUTDIR"},
      {{"batch", "-o", out}, "batch needs at least one DIR"},
      {{"batch", folder + "/missing", "-o", out}, "no such folder or file"},
      {{"batch", folder, "-o", out, "--jobs", "0"}, "bad --jobs '0'"},
      {{"batch", folder, "-o", out, "--json"}, "option --json needs a value"},
      {{"batch", folder, folder + "/.", "-o", out}, "their pictures would mix"},
      {{"batch", folder, "-o", kDemo.string()}, "is not a folder"},
      {{"batch", folder, "-o", out, "--html", folder}, "is a folder"},
      {{"batch", folder, "-o", out, "--html="}, "empty catalogue page name"},
      {{"info", "--html", "x.html", "a.dst"}, "option --html does not apply to info"},
  };
  for (const auto& c : cases) {
    TRun r = RunThumbrix(c.args, dir.Path());
    // Only the first two words are printed on failure, which is enough to tell the cases apart.
    EXPECT_EQ(r.Status, 2) << c.args[0] << " " << c.args[1];
    EXPECT_TRUE(Contains(r.Err, c.err)) << r.Err;
  }
  // No usage error may create the output folder.
  EXPECT_FALSE(fs::exists(out));
}

// The batch rebuilds the input tree under the output folder, with ".png" added to each file name.
// It skips pictures newer than their designs and carries on past a broken file.
TEST(Batch, MirrorsTheTreeSkipsFreshPicturesAndGoesPastDamage) {
  test::TTempDir dir;
  const fs::path in = dir.Path() / "designs", out = dir.Path() / "pictures";
  fs::create_directories(in / "a" / "b");
  fs::create_directories(in / "c");
  fs::copy_file(kDemo, in / "a" / "x.dst");
  fs::copy_file(test::SamplesDir() / "pes" / "embmod__Embroidermodder.PES", in / "a" / "b" / "y.pes");
  fs::copy_file(test::SamplesDir() / "jef" / "libemb__Star.JEF", in / "c" / "z.jef");
  dir.Write("designs/a/bad.dst", std::vector<std::uint8_t>(600, 0xFF));  // walked between y.pes and x.dst
  // notes.doc is not counted among the files. The "4 files" below are x.dst, y.pes, z.jef and
  // bad.dst.
  dir.Write("designs/notes.doc", {1, 2, 3});
  const fs::path pictures[] = {out / "a" / "x.dst.png", out / "a" / "b" / "y.pes.png", out / "c" / "z.jef.png"};
  const fs::path report = dir.Path() / "report.json";

  TRun first =
      RunThumbrix({"batch", in.string(), "-o", out.string(), "--size", "64", "--json", report.string()}, dir.Path());
  // One failure among the four files makes the exit status 1.
  EXPECT_EQ(first.Status, 1);
  EXPECT_TRUE(Contains(first.Out, "4 files in")) << first.Out;
  EXPECT_TRUE(Contains(first.Out, "previewed:  3")) << first.Out;
  // Failures are summed up by reason, each with its count.
  EXPECT_TRUE(Contains(first.Out, "failed:     1\n    1  cannot be displayed")) << first.Out;
  EXPECT_TRUE(Contains(first.Err, "bad.dst: cannot be displayed")) << first.Err;
  for (const fs::path& p : pictures) {
    auto size = PngSize(test::ReadFileBytes(p));
    // With --size 64 the longer side of each picture is 64.
    EXPECT_EQ(std::max(size.first, size.second), 64) << p;
  }
  // Neither the failed design nor the non-design file gets a picture.
  EXPECT_FALSE(fs::exists(out / "a" / "bad.dst.png"));
  EXPECT_FALSE(fs::exists(out / "notes.doc.png"));
  std::vector<std::uint8_t> json = test::ReadFileBytes(report);
  std::string text(json.begin(), json.end());
  // The JSON totals give previewed, up to date and failed counts for the same 3, 0 and 1.
  EXPECT_TRUE(Contains(text, "\"previewed\":3,\"up_to_date\":0,\"failed\":1")) << text;
  EXPECT_TRUE(Contains(text, "bad.dst\",\"picture\":null,\"status\":\"failed\"")) << text;
  EXPECT_TRUE(Contains(text, "y.pes.png\",\"status\":\"previewed\",\"error\":null,\"kind\":\"design\"")) << text;
  // Each design's thread and sewing time, at the default machine speed.
  EXPECT_TRUE(Contains(text, "\"stitches_per_minute\":650,\"colours\":[{\"rgb\":")) << text;
  EXPECT_TRUE(Contains(text, "\"thread_metres\":")) << text;

  // Nothing changed: every picture is newer than its design.
  const auto drawn = fs::last_write_time(pictures[0]);
  TRun second = RunThumbrix({"batch", in.string(), "-o", out.string(), "--size", "64"}, dir.Path());
  // All three pictures are newer than their designs, so none is drawn again.
  EXPECT_TRUE(Contains(second.Out, "previewed:  0\n  up to date: 3")) << second.Out;
  EXPECT_EQ(fs::last_write_time(pictures[0]), drawn);

  // A design changed since its picture was drawn is drawn again; --force
  // draws all; a terminal gets a progress bar.
  fs::last_write_time(pictures[1], fs::last_write_time(in / "a" / "b" / "y.pes") - std::chrono::hours(1));
  TRun third = RunThumbrix({"batch", in.string(), "-o", out.string(), "--size", "64"}, dir.Path());
  EXPECT_TRUE(Contains(third.Out, "previewed:  1\n  up to date: 2")) << third.Out;
  // --force redraws all three, and --speed changes the stitches per minute recorded in the report.
  TRun forced = RunThumbrix({"batch", in.string(), "-o", out.string(), "--size", "64", "--force", "--speed", "1000",
                             "--json", report.string()},
                            dir.Path(), true);
  EXPECT_TRUE(Contains(forced.Out, "previewed:  3\n  up to date: 0")) << forced.Out;
  json = test::ReadFileBytes(report);
  text.assign(json.begin(), json.end());
  EXPECT_TRUE(Contains(text, "\"stitches_per_minute\":1000,")) << text;
  // The bar counts all four files, the failing one included, and is full at 4/4.
  EXPECT_TRUE(Contains(forced.Err, "\r[########################] 4/4")) << forced.Err;
  EXPECT_FALSE(test::HasTempFiles(dir.Path()));
}

// Drawing with one job and with two must give the same set of files with the same bytes.
TEST(Batch, OneOrTwoJobsDrawTheSamePictures) {
  test::TTempDir dir;
  const fs::path samples = test::SamplesDir();
  auto run = [&](const char* jobs) {
    const fs::path out = dir.Path() / (std::string("jobs") + jobs);
    // Three input folders go into one output, and each input gets a folder named after it.
    TRun r = RunThumbrix({"batch", (samples / "dst").string(), (samples / "vp3").string(), (samples / "png").string(),
                          "-o", out.string(), "--jobs", jobs},
                         dir.Path());
    EXPECT_EQ(r.Status, 0) << r.Err;
    // The map is keyed by relative path, so the order in which jobs finish plays no part in the
    // comparison.
    std::map<fs::path, std::vector<std::uint8_t>> pictures;
    for (const auto& e : fs::recursive_directory_iterator(out))
      if (e.is_regular_file()) pictures[e.path().lexically_relative(out)] = test::ReadFileBytes(e.path());
    return pictures;
  };
  auto one = run("1"), two = run("2");
  // At least 15 pictures are needed for the comparison to cover a fair number of files.
  EXPECT_GE(one.size(), 15u);
  EXPECT_TRUE(one.count("vp3/libemb__shamrockin.vp3.png")) << "each input gets its own folder";
  // Map equality compares both the relative paths and the bytes of each picture.
  EXPECT_TRUE(one == two);
}

// A batch worker keeps its temporary files and PNG encoder from file to file;
// its pictures are those that `thumbrix thumbnail` draws with fresh ones, byte
// for byte, whatever the files before left behind (failures, the two-stage
// formats), and no temporary file remains.
TEST(Batch, PicturesAreThoseOfSingleThumbnails) {
  // temps is handed to every run as its temporary folder, so the checks for leftover temporary
  // files look there.
  test::TTempDir dir, temps;
  const fs::path samples = test::SamplesDir(), in = dir.Path() / "designs", out = dir.Path() / "pictures";
  fs::create_directories(in);
  const auto art = test::ReadFileBytes(samples / "art" / "rustcat__02_Cozy_Slippers_.ART");
  const auto dsz = test::ReadFileBytes(samples / "dsz" / "libemb__Star.DSZ");
  // Six working samples, copied under their own names.
  for (const char* file : {"dsz/libemb__Star.DSZ", "art/rustcat__02_Cozy_Slippers_.ART", "pes/embmod__sample1.pes",
                           "hus/libemb__Embroidermodder.hus", "png/pillow__hopper.png", "dsz/rustcat__rectangle.dsz"})
    fs::copy_file(samples / file, in / fs::path(file).filename());
  // Files cut to half their length, a four-byte PES, junk bytes and ART content under an .emb
  // name. Their letter prefixes place them among the working samples in name order.
  dir.Write("designs/b-half.art", std::vector<std::uint8_t>(art.begin(), art.begin() + std::ptrdiff_t(art.size() / 2)));
  dir.Write("designs/d-half.dsz", std::vector<std::uint8_t>(dsz.begin(), dsz.begin() + std::ptrdiff_t(dsz.size() / 2)));
  dir.Write("designs/f-damaged.pes", {'#', 'P', 'E', 'S'});
  dir.Write("designs/h-junk.dst", std::vector<std::uint8_t>(600, 0xFF));
  dir.Write("designs/l-art-bytes.emb", art);

  TRun batch = RunThumbrix({"batch", in.string(), "-o", out.string(), "--jobs", "1"}, dir.Path(), false, temps.Path());
  // Eleven files: the six samples plus the ART bytes named .emb make 7 pictures, and the two
  // halves, the damaged PES and the junk fail, making 4.
  EXPECT_TRUE(Contains(batch.Out, "previewed:  7\n  up to date: 0 (skipped)\n  failed:     4")) << batch.Out;
  EXPECT_FALSE(test::HasTempFiles(temps.Path()));
  // Each input is drawn again on its own with thumbnail and compared with the batch picture.
  for (const auto& e : fs::directory_iterator(in)) {
    SCOPED_TRACE(e.path().filename().string());
    const fs::path single = dir.Path() / "single.png", batched = out / (e.path().filename().string() + ".png");
    // Removed first so a picture from the previous file can't be taken for this one.
    fs::remove(single);
    TRun r = RunThumbrix({"thumbnail", e.path().string(), single.string()}, dir.Path(), false, temps.Path());
    // A file gets a batch picture exactly when it gets a single picture.
    ASSERT_EQ(fs::exists(single), fs::exists(batched));
    if (fs::exists(single)) {
      EXPECT_TRUE(test::ReadFileBytes(single) == test::ReadFileBytes(batched));
    }
  }
  EXPECT_FALSE(test::HasTempFiles(temps.Path()));
}

// Reads a whole file as bytes and returns them as a string, unchanged.
std::string ReadText(const fs::path& path) {
  std::vector<std::uint8_t> bytes = test::ReadFileBytes(path);
  return std::string(bytes.begin(), bytes.end());
}

// The catalogue page lists every file with its figures, up to date or not,
// refers to the thumbnails and larger previews by relative addresses, and
// carries names from files only as escaped data. (tests/browser opens it.)
TEST(Batch, CataloguePageWithLargerPreviews) {
  test::TTempDir dir;
  const fs::path in = dir.Path() / "designs", out = dir.Path() / "pictures", page = dir.Path() / "page" / "index.html";
  // A folder name with a space, which must be escaped as %20 in the addresses.
  fs::create_directories(in / "a b");
  fs::create_directories(page.parent_path());
  // A file name made of markup and an entity, which must reach the page only as escaped data.
  const std::string hostile = "<b onmouseover=alert(1)>&amp;.pes";
  fs::copy_file(test::SamplesDir() / "pes" / "libemb__Star.pes", in / "a b" / hostile);
  fs::copy_file(kDemo, in / "x.dst");
  dir.Write("designs/bad.dst", std::vector<std::uint8_t>(600, 0xFF));

  // The second pass finds every picture up to date, yet the page must still list each file with
  // its full figures.
  for (const char* pass : {"first", "up to date"}) {
    TRun r =
        RunThumbrix({"batch", in.string(), "-o", out.string(), "--size", "64", "--html", page.string()}, dir.Path());
    // bad.dst fails on both passes, so the status is 1 each time.
    EXPECT_EQ(r.Status, 1) << pass << r.Err;
    const std::string html = ReadText(page);
    EXPECT_TRUE(Contains(html, "<script type=\"application/json\" id=\"catalogue-data\">")) << pass;
    // Folders by name; a file's folder by number, its name's markup escaped
    // and its addresses with every byte outside the unreserved set escaped.
    EXPECT_TRUE(Contains(html, R"("folders":["","a b"])")) << pass;
    EXPECT_TRUE(Contains(html,
                         R"({"folder":1,"name":"\u003cb onmouseover=alert(1)\u003e\u0026amp;.pes",)"
                         R"("picture":"../pictures/a%20b/%3Cb%20onmouseover%3Dalert%281%29%3E%26amp%3B.pes.png",)"
                         R"("large":"../pictures/a%20b/%3Cb%20onmouseover%3Dalert%281%29%3E%26amp%3B.pes.large.png",)"
                         R"("kind":"design","width":591,"height":623,"stitches":2555,"changes":2,"colours":2,)"))
        << pass << html.substr(html.find("\"entries\""), 800);
    EXPECT_TRUE(Contains(html, R"("threads":[{"rgb":"#ed171f",)")) << pass;
    EXPECT_TRUE(Contains(html, R"(,"name":"Red")")) << pass;
    EXPECT_TRUE(Contains(html, R"({"folder":0,"name":"x.dst","picture":"../pictures/x.dst.png",)"
                               R"("large":"../pictures/x.dst.large.png","kind":"design","width":420,"height":715,)"
                               R"("stitches":619,"changes":3,"colours":3,)"))
        << pass;
    EXPECT_TRUE(Contains(html, R"("failures":[)"
                               "\n"
                               R"({"folder":"","name":"bad.dst","reason":"cannot be displayed)"))
        << pass;
    // No raw "<b " anywhere on the page, so the name never appears as markup.
    EXPECT_FALSE(Contains(html, "<b ")) << pass;
    EXPECT_EQ(PngSize(test::ReadFileBytes(out / "x.dst.png")).second, 64);
    // The larger preview is 768 high whatever --size is; the demo design is taller than wide, so
    // its height takes the full 768.
    EXPECT_EQ(PngSize(test::ReadFileBytes(out / "x.dst.large.png")).second, 768);
  }
  EXPECT_FALSE(test::HasTempFiles(dir.Path()));
}

// The page's data names every figure; a figure that is zero, not finite or
// not known, and a text that is empty, is left out (the page reads it as
// not known), and the thread used reads with a decimal point.
TEST(Batch, CatalogueDataNamesEveryKnownFigure) {
  // The catalogue is built by hand and rendered directly, without running the program.
  cli::TCatalogue c;
  cli::TCatalogueEntry& full = c.Entries.emplace_back();
  full.Name = "rose.pes";
  full.Picture = "rose.pes.png";
  full.Width = 500;
  full.Height = 400;
  full.Stitches = 1200;
  full.ThreadChanges = 1;
  full.Colours = 2;
  full.Jumps = 12;
  full.Trims = 3;
  full.ThreadMetres = 4.5;
  full.SewingSeconds = 930.25;
  // Fields in order: colour, name, brand, number, stitches, jumps, trims, metres. The output
  // writes brand, number and name after the colour, and rounds the metres 3.126 to 3.13.
  full.Threads.push_back({"#112233", "Christmas Red", "Madeira", "1147", 1000, 2, 1, 3.126});
  // Empty texts, zero jumps and trims, and a NaN length are all left out, so only the colour and
  // 200 stitches remain in the output.
  full.Threads.push_back({"#ffffff", "", "", "", 200, 0, 0, std::nan("")});
  cli::TCatalogueEntry& picture = c.Entries.emplace_back();
  picture.Name = "rose.png";
  picture.Picture = "rose.png.png";
  // A raster entry carries only its size: no stitch figures and no threads.
  picture.Kind = cli::TCatalogueKind::Raster;
  picture.Width = 64;
  picture.Height = 48;
  const std::string html = cli::CatalogueHtml(c);
  // The folder is 0 because neither entry sets one.
  EXPECT_TRUE(Contains(html,
                       R"({"folder":0,"name":"rose.pes","picture":"rose.pes.png","kind":"design",)"
                       R"("width":500,"height":400,"stitches":1200,"changes":1,"colours":2,"jumps":12,)"
                       R"("trims":3,"metres":4.5,"seconds":930.25,"threads":[)"
                       R"({"rgb":"#112233","brand":"Madeira","number":"1147","name":"Christmas Red",)"
                       R"("stitches":1000,"jumps":2,"trims":1,"metres":3.13},{"rgb":"#ffffff","stitches":200}]})"))
      << html.substr(html.find("\"entries\""), 600);
  EXPECT_TRUE(Contains(html, R"({"folder":0,"name":"rose.png","picture":"rose.png.png","kind":"raster",)"
                             R"("width":64,"height":48})"));
}

// Each case gives the address of a picture as seen from a folder, with bytes outside the
// unreserved set percent-escaped.
TEST(Batch, RelativeAddressesOfPictures) {
  struct Case {
    const char* target;
    const char* folder;
    const char* url;
  } cases[] = {
      {"/out/a/x.pes.png", "/out", "a/x.pes.png"},
      {"/out/a/x.pes.png", "/page/sub", "../../out/a/x.pes.png"},
      {"/out/r\xC3\xA9sum\xC3\xA9 #1?.pes.png", "/out", "r%C3%A9sum%C3%A9%20%231%3F.pes.png"},
      {"/out/javascript:alert(1).png", "/out", "javascript%3Aalert%281%29.png"},
  };
  // A target in another tree climbs out with ".." steps: from /page/sub, two steps reach / and
  // then go down into out.
  for (const Case& c : cases)
    EXPECT_EQ(cli::RelativeUrl(cli::PathFromUtf8(c.target), cli::PathFromUtf8(c.folder)), c.url) << c.target;
}

// An output folder inside the input is left out of the walk. Both runs see one file, and no nested
// thumbs folder appears.
TEST(Batch, LeavesOutTheOutputFolderInsideTheInput) {
  test::TTempDir dir;
  fs::copy_file(kDemo, dir.Path() / "x.dst");
  const fs::path out = dir.Path() / "thumbs";
  for (int run = 0; run < 2; ++run) {
    TRun r = RunThumbrix({"batch", dir.Path().string(), "-o", out.string(), "--force"}, dir.Path());
    EXPECT_EQ(r.Status, 0) << r.Err;
    EXPECT_TRUE(Contains(r.Out, "1 file in")) << r.Out;
  }
  EXPECT_FALSE(fs::exists(out / "thumbs"));
}

// The output folder inside the input tree, with links planted in it: a link
// where a picture goes is no up-to-date picture, even to a newer file, and is
// replaced by the picture, its target untouched; a linked folder fails the
// files below it with a clear reason and nothing is written into its target.
TEST(Batch, LinksInTheOutputAreNeitherTrustedNorFollowed) {
  test::TTempDir dir;
  // The output folder lies inside the input tree, and elsewhere is outside both.
  const fs::path in = dir.Path() / "designs", out = in / "previews", elsewhere = dir.Path() / "elsewhere";
  fs::create_directories(in / "sub");
  fs::create_directories(out);
  fs::create_directories(elsewhere / "folder");
  const std::vector<std::uint8_t> precious = {'k', 'e', 'e', 'p'};
  dir.Write("elsewhere/precious.png", precious);
  struct Case {
    const char* design;
    fs::path target;  // of the link planted where its picture goes
  } cases[] = {
      {"a.dst", elsewhere / "precious.png"},
      {"b.dst", elsewhere / "missing.png"},
      {"c.dst", elsewhere / "folder"},
  };
  for (const Case& c : cases) {
    fs::copy_file(kDemo, in / c.design);
    // A link stands at each picture's path: to an existing file, to a missing file, and to a
    // folder.
    fs::create_symlink(c.target, out / (std::string(c.design) + ".png"));
  }
  // Drawn later than the designs, as far as the link's target tells.
  fs::last_write_time(elsewhere / "precious.png", fs::last_write_time(in / "a.dst") + std::chrono::hours(1));
  fs::copy_file(kDemo, in / "sub" / "d.dst");
  // d.dst's picture would go under out/sub, which is a link to a folder elsewhere.
  fs::create_directory_symlink(elsewhere / "folder", out / "sub");

  TRun r = RunThumbrix({"batch", in.string(), "-o", out.string(), "--size", "32"}, dir.Path());
  EXPECT_EQ(r.Status, 1);
  // a, b and c are drawn in place of their links; d fails, and the reason is summed up once.
  EXPECT_TRUE(Contains(r.Out,
                       "previewed:  3\n  up to date: 0 (skipped)\n  failed:     1\n"
                       "    1  a folder of the output is a link, not followed\n"))
      << r.Out;
  EXPECT_TRUE(Contains(r.Err, "d.dst: a folder of the output is a link, not followed: " + (out / "sub").string()))
      << r.Err;
  for (const Case& c : cases) {
    const fs::path picture = out / (std::string(c.design) + ".png");
    // symlink_status sees the path itself, so a regular file here means the link was replaced, not
    // followed.
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(picture))) << c.design;
    EXPECT_EQ(PngSize(test::ReadFileBytes(picture)).second, 32) << c.design;
  }
  // The targets are unchanged: the existing file keeps its bytes, no missing file is created, and
  // the folder stays empty.
  EXPECT_EQ(test::ReadFileBytes(elsewhere / "precious.png"), precious);
  EXPECT_FALSE(fs::exists(elsewhere / "missing.png"));
  EXPECT_TRUE(fs::is_empty(elsewhere / "folder"));
  // The linked folder is left as a link.
  EXPECT_TRUE(fs::is_symlink(out / "sub"));
  EXPECT_FALSE(test::HasTempFiles(out));
}

// Output files are written whole or not at all: a rename into place replaces
// what has the name, a link included, and never writes through it; a write
// that fails, or comes after a stop, leaves nothing behind.
TEST(OutputFiles, WholeOrNothingNeverThroughALink) {
  test::TTempDir dir;
  const std::vector<std::uint8_t> bytes = {1, 2, 3}, old = {9, 9};
  const fs::path target = dir.Write("target", old);
  enum TPlace { kMissing, kFile, kLink, kFolder, kNoParent };
  struct Case {
    TPlace place;
    // replace picks ReplaceWholeFile; written is whether the call must succeed and leave the new
    // bytes.
    bool replace;  // ReplaceWholeFile, else WriteWholeFile
    bool stopped;
    bool written;
  } cases[] = {
      {kMissing, true, false, true},  {kFile, true, false, true},       {kLink, true, false, true},
      {kFolder, true, false, false},  {kNoParent, true, false, false},  {kMissing, false, false, true},
      {kFile, false, false, true},    {kNoParent, false, false, false}, {kFile, true, true, false},
      {kMissing, false, true, false},
  };
  int n = 0;
  for (const Case& c : cases) {
    const std::string name = "case" + std::to_string(n++);
    SCOPED_TRACE(name);
    const fs::path folder = dir.Path() / name;
    fs::create_directories(folder);
    fs::path path = folder / "out.png";
    // kFile places a file holding the old bytes at the path before the call.
    if (c.place == kFile) dir.Write(name + "/out.png", old);
    // kLink points the path at the shared target, whose bytes must never change.
    if (c.place == kLink) fs::create_symlink(target, path);
    if (c.place == kFolder) fs::create_directory(path);
    // kNoParent uses a parent folder that does not exist, and the call must not create it.
    if (c.place == kNoParent) path = folder / "missing" / "out.png";
    cli::TStopRequest stop;
    if (c.stopped) {
      // The stop is asked and abandoned before the write, so the write comes after it.
      stop.Ask(15);
      stop.Abandon();
    }
    std::string error;
    const bool ok =
        c.replace ? cli::ReplaceWholeFile(path, bytes, stop, error) : cli::WriteWholeFile(path, bytes, stop, error);
    EXPECT_EQ(ok, c.written) << error;
    // An error message is set exactly when nothing was written.
    EXPECT_EQ(error.empty(), c.written) << error;
    if (c.stopped) {
      EXPECT_EQ(error, cli::kStoppedWriting);
    }
    if (c.written) {
      EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(path)));
      EXPECT_EQ(test::ReadFileBytes(path), bytes);
    } else if (c.place == kFile) {
      // A failed replace leaves the existing file's old bytes in place.
      EXPECT_EQ(test::ReadFileBytes(path), old);
    }
    // Checked in every case, so the link case shows the write never went through the link.
    EXPECT_EQ(test::ReadFileBytes(target), old);
    // Only the output name may be in the folder afterwards, so no temporary file is left.
    for (const auto& e : fs::directory_iterator(folder))
      EXPECT_TRUE(e.path() == path || e.path() == folder / "out.png") << e.path();
  }
}

// What a stop removes: the files being written when it comes, and nothing
// that was finished before.
TEST(OutputFiles, AStopRemovesTheFilesBeingWritten) {
  test::TTempDir dir;
  cli::TStopRequest stop;
  const fs::path done = dir.Path() / "done", writing = dir.Path() / "writing";
  auto make = [&](const fs::path& path) {
    // Begin is given the path and a function that creates the file; dir.Write returns an empty
    // path on failure.
    return stop.Begin(path, [&] { return !dir.Write(path.filename().string(), {1}).empty(); });
  };
  ASSERT_TRUE(make(done));
  // End marks done as finished, so a later stop leaves it alone.
  ASSERT_TRUE(stop.End(done, [] { return true; }));
  ASSERT_TRUE(make(writing));
  // Only the first Ask counts: the second returns false, and Signal still reports the first value.
  EXPECT_TRUE(stop.Ask(2));
  EXPECT_FALSE(stop.Ask(15));
  EXPECT_EQ(stop.Signal(), 2);
  // Abandon removes files that were begun but not ended, and keeps those that were ended.
  stop.Abandon();
  EXPECT_TRUE(fs::exists(done));
  EXPECT_FALSE(fs::exists(writing));
  bool ran = false;
  // After the stop, End and Begin both return false without running their functions, so ran stays
  // false.
  EXPECT_FALSE(stop.End(writing, [&] { return ran = true; }));
  EXPECT_FALSE(stop.Begin(dir.Path() / "late", [&] { return ran = true; }));
  EXPECT_FALSE(ran);
}

// A stop asked before a batch starts: no file is previewed and neither the
// report nor the catalogue is written.
TEST(Batch, AskedToStopStartsNoFile) {
  test::TTempDir dir;
  fs::copy_file(kDemo, dir.Path() / "x.dst");
  const fs::path out = dir.Path() / "out", report = dir.Path() / "report.json", page = dir.Path() / "page.html";
  cli::TStopRequest stop;
  stop.Ask(2);
  std::ostringstream o, e;
  // The stop request is already asked when the command starts.
  cli::TCliEnvironment env{dir.Path() / "thumbrix", o, e, false, &stop};
  const int status = cli::RunCli(
      {"batch", dir.Path().string(), "-o", out.string(), "--json", report.string(), "--html", page.string()}, env);
  EXPECT_EQ(status, 1);
  // The stop is reported as 0 of 1 files, and the exit status is 1.
  EXPECT_TRUE(Contains(e.str(), "thumbrix: stopped after 0 of 1 files\n")) << e.str();
  EXPECT_FALSE(fs::exists(out / "x.dst.png"));
  // Neither the report nor the page is written after a stop.
  EXPECT_FALSE(fs::exists(report));
  EXPECT_FALSE(fs::exists(page));
}

#ifndef _WIN32
// The real program started as a child with the stop signals at their default
// actions (whatever the test's own are), its output in files and $TMPDIR set.
pid_t SpawnThumbrix(const std::vector<std::string>& args, const fs::path& tempFolder, const fs::path& errFile) {
  std::vector<std::string> words{THUMBRIX_CLI_EXE};
  words.insert(words.end(), args.begin(), args.end());
  // The test's TMPDIR goes first and any inherited one is dropped, so the child sees only this
  // one.
  std::vector<std::string> variables{"TMPDIR=" + tempFolder.string()};
  for (char** v = environ; *v; ++v)
    if (std::string_view(*v).substr(0, 7) != "TMPDIR=") variables.emplace_back(*v);
  // Takes the vectors by reference so the pointers lead into the caller's strings, which outlive
  // the posix_spawn call.
  auto pointers = [](std::vector<std::string>& texts) {
    std::vector<char*> p;
    for (std::string& t : texts) p.push_back(t.data());
    p.push_back(nullptr);
    return p;
  };
  std::vector<char*> argv = pointers(words), envp = pointers(variables);
  posix_spawn_file_actions_t files;
  posix_spawn_file_actions_init(&files);
  // Standard output is discarded; standard error goes to errFile, created or emptied, with mode
  // 0600.
  posix_spawn_file_actions_addopen(&files, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&files, STDERR_FILENO, errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t byDefault, none;
  sigemptyset(&byDefault);
  // Ignored signal actions and the signal mask are kept across exec. Resetting these three and
  // clearing the mask keeps the child from inheriting the test runner's settings.
  for (int signal : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&byDefault, signal);
  sigemptyset(&none);
  posix_spawnattr_setsigdefault(&attributes, &byDefault);
  posix_spawnattr_setsigmask(&attributes, &none);
  // Without these flags, posix_spawn ignores the default set and the mask set above.
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
  pid_t pid = -1;
  // posix_spawn reports failure by its return value, and pid is then set to -1 by hand so callers
  // can check pid > 0.
  if (posix_spawn(&pid, argv[0], &files, &attributes, argv.data(), envp.data()) != 0) pid = -1;
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&files);
  return pid;
}

// Lists every non-folder entry below folder, symlinks included. The error_code forms give an empty
// or partial list for a folder not yet created, instead of throwing.
std::vector<fs::path> FilesIn(const fs::path& folder) {
  std::vector<fs::path> files;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
    if (!it->is_directory()) files.push_back(it->path());
  return files;
}

// SIGINT or SIGTERM in the middle of a batch: the files in hand are finished,
// no more are started, and the program ends by the signal (a shell sees 128 +
// its number). A second signal ends it at once. Either way only whole
// pictures remain: no partial file, no temporary file, no report.
TEST(BatchProgram, StopsOnASignalLeavingNothingBehind) {
  test::TTempDir dir, temps;
  const fs::path in = dir.Path() / "designs";
  fs::create_directories(in);
  // 400 hard links to one design, cheap to make, give a batch long enough to interrupt.
  constexpr int kFiles = 400;
  fs::copy_file(kDemo, in / "0.dst");
  for (int i = 1; i < kFiles; ++i) fs::create_hard_link(in / "0.dst", in / (std::to_string(i) + ".dst"));
  struct Case {
    std::vector<int> signals;
    int endedBy;
    bool finishedInHand;
  } cases[] = {
      {{SIGINT}, SIGINT, true},
      {{SIGTERM}, SIGTERM, true},
      {{SIGINT, SIGTERM}, SIGTERM, false},
  };
  int n = 0;
  for (const Case& c : cases) {
    const std::string name = "run" + std::to_string(n++);
    SCOPED_TRACE(name);
    const fs::path out = dir.Path() / name, report = dir.Path() / (name + ".json"), err = dir.Path() / (name + ".err");
    const pid_t pid = SpawnThumbrix(
        {"batch", in.string(), "-o", out.string(), "--size", "1024", "--jobs", "2", "--json", report.string()},
        temps.Path(), err);
    ASSERT_GT(pid, 0);
    // Once the first picture is there, the batch is under way.
    int status = 0;
    bool exited = false;
    // The wait for the first picture gives up after 60 seconds.
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    for (;;) {
      const auto files = FilesIn(out);
      if (std::any_of(files.begin(), files.end(), [](const fs::path& f) { return f.extension() == ".png"; })) break;
      // waitpid with WNOHANG returns pid only if the child has already ended, which means there is
      // nothing left to interrupt.
      if ((exited = waitpid(pid, &status, WNOHANG) == pid) || std::chrono::steady_clock::now() > giveUp) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_FALSE(exited) << "ended before any picture";
    // The signals are sent back to back, with no wait between them.
    for (int signal : c.signals) kill(pid, signal);
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    // The child must die by the signal itself, not exit with a status.
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == c.endedBy) << status;
    const std::string messages = ReadText(err);
    EXPECT_EQ(Contains(messages, "thumbrix: stopped after "), c.finishedInHand) << messages;
    const std::vector<fs::path> files = FilesIn(out);
    // Some pictures were finished, but not all 400.
    EXPECT_GT(files.size(), 0u);
    EXPECT_LT(files.size(), std::size_t(kFiles));
    for (const fs::path& f : files) {
      // Only .png files remain, so no partial or temporary file is left in the output.
      ASSERT_EQ(f.extension(), ".png") << f;
      // Decoding every remaining picture in full shows each one was written whole.
      EXPECT_EQ(test::DecodePng(test::ReadFileBytes(f)).Height, 1024) << f;
    }
    EXPECT_FALSE(fs::exists(report));
    // Nothing is left in the temporary folder after any of the three runs.
    EXPECT_TRUE(fs::is_empty(temps.Path()));
  }
}
#endif

}  // namespace
}  // namespace thumbrix
