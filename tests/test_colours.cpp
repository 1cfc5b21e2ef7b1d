/*
 * Tests how thumbrix chooses the colours for a design preview. They cover the repeating default
 * colour cycle, parsing of colour numbers and palette lines, reading companion colour files as
 * text lists or raw 4-byte records, and LoadDesignColours. LoadDesignColours takes colours from
 * companion files, from the design's own bytes or from a thread string, depending on the format
 * row. Each test builds a PreviewRequest the way the extensions do, writes files into a temporary
 * folder and runs the colour stage for a format code. It then checks Palette, Background,
 * PaletteSource or Threads. Tests that need sample designs or the key table skip when those are
 * absent.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include "core/file_names.h"
#include "formats/colour_data.h"
#include "formats/hus_vip.h"
#include "preview/format_registry.h"
#include "render/colours.h"
#include "tests/support/test_support.h"

namespace thumbrix {
namespace {
namespace fs = std::filesystem;

using TBytes = std::vector<std::uint8_t>;

// Copies the characters as bytes with no terminating zero, so Text("1 3 3 3") is exactly seven
// bytes.
TBytes Text(const std::string& s) { return TBytes(s.begin(), s.end()); }

// A file image with values placed at offsets.
struct TFileImage {
  // Starts zero-filled, so any byte a test does not place reads as 0.
  TBytes Bytes;
  explicit TFileImage(std::size_t size) : Bytes(size, 0) {}
  // Each setter returns *this so calls chain, as in TFileImage(30).U8(4, 2).Put(6, ...).Bytes; U8
  // and I32 write through at(), so an offset past the size throws instead of growing the image.
  TFileImage& U8(std::size_t at, std::uint8_t v) {
    Bytes.at(at) = v;
    return *this;
  }
  TFileImage& I32(std::size_t at, std::int32_t v) {
    // Writes little-endian through uint32, so I32(22, 4) stores 04 00 00 00 at offsets 22..25 and
    // I32(124, -5) stores FB FF FF FF.
    for (int i = 0; i < 4; ++i) Bytes.at(at + std::size_t(i)) = std::uint8_t(std::uint32_t(v) >> (8 * i));
    return *this;
  }
  TFileImage& Put(std::size_t at, const TBytes& v) {
    // Put copies v starting at offset at; the image must already be large enough to hold all of v.
    std::copy(v.begin(), v.end(), Bytes.begin() + std::ptrdiff_t(at));
    return *this;
  }
};

// A request for `design` as the extensions fill it: default cycle, white
// backgrounds, colour files on.
PreviewRequest ColourRequest(const fs::path& design) {
  PreviewRequest req;
  req.FileName = design;
  // Both palettes get the cycle, so when no colours load, entry 1 still reads as the cycle's blue,
  // which the tests use as their fallback.
  FillDefaultPalette(req.DefaultPalette);
  FillDefaultPalette(req.Palette);
  return req;
}

// The colour stage as the dispatcher runs it for a format code.
void LoadFormatColours(PreviewRequest& req, std::uint8_t code, const std::string& threads = {}) {
  // The row's Kind and Colours choose how colours are read for the format, so each test only needs
  // to pass a format code.
  const TFormatRow& row = *RowOfCode(code);
  // A design path that does not exist gives an empty byte buffer, and the colour stage still runs
  // on companions and threads.
  const auto design = FileExistsQuiet(req.FileName) ? test::ReadFileBytes(req.FileName) : test::Bytes{};
  LoadDesignColours(req, row.Kind, row.Colours, design, threads);
}

// Returns the filled request by value so a test can read Palette or Background straight from the
// call.
PreviewRequest LoadColours(const fs::path& design, std::uint8_t code, const std::string& threads = {}) {
  PreviewRequest req = ColourRequest(design);
  LoadFormatColours(req, code, threads);
  return req;
}

// Entries 1..36 form one cycle, and entries 37..254 repeat it through (i - 1) % 36 + 1, so entry
// 37 maps to 1, entry 72 to 36 and entry 73 to 1 again.
TEST(DefaultPalette, RepeatsTheCycleOf36Colours) {
  TPalette p{};
  FillDefaultPalette(p);
  EXPECT_EQ(p[1], MakeColour(0, 0, 255));
  EXPECT_EQ(p[2], MakeColour(0, 128, 0));
  EXPECT_EQ(p[3], MakeColour(255, 0, 0));
  EXPECT_EQ(p[36], MakeColour(255, 96, 95));
  for (int i = 37; i <= 254; ++i) EXPECT_EQ(p[std::size_t(i)], p[std::size_t((i - 1) % 36 + 1)]) << i;

  // The second half checks that a full preview of a real .dst design leaves the cycle in place,
  // with entry 37 again the cycle's blue.
  auto files = test::SampleFiles("dst");
  if (files.empty()) GTEST_SKIP() << "no samples";
  PreviewRequest req = test::Preview(files.front());
  EXPECT_EQ(req.Palette[1], MakeColour(0, 0, 255));
  EXPECT_EQ(req.Palette[37], MakeColour(0, 0, 255));
}

// The cases show leading spaces are allowed but a trailing space is not. "$" and "x"/"X" switch to
// hexadecimal, so "$1F" is 31 and "x10" is 16, while "1a" without a prefix fails. A lone "$"
// fails, a leading line feed fails where spaces pass, and "99999999999" fails even though it fits
// the int64 result.
TEST(ReadColourNumber, AcceptsDecimalAndHexadecimalOnly) {
  // clang-format off
  struct Case {
    const char* text;
    std::optional<std::int64_t> value;
  } cases[] = {
      {"12", 12},     {"  12", 12},        {"+5", 5},           {"-3", -3},       {"$1F", 31},
      {"x10", 16},    {"X0a", 10},         {"12 ", std::nullopt}, {"", std::nullopt}, {"1a", std::nullopt},
      {"$", std::nullopt}, {" - 1", std::nullopt}, {"99999999999", std::nullopt}, {"\n 7", std::nullopt},
  };
  // clang-format on
  for (const auto& c : cases) EXPECT_EQ(ReadColourNumber(c.text), c.value) << '"' << c.text << '"';
}

// The return value must be true exactly when a slot was written. Entry 0 stands for the
// background, and entries must lie in 1..254 with byte-sized components.
TEST(ParsePaletteLine, ReadsNeedleBackgroundAndNumericLines) {
  struct Case {
    const char* line;
    int entry;  // 0: background; -1: the line is ignored
    TColour colour;
  } cases[] = {
      {"5 255 0 0", 5, MakeColour(255, 0, 0)},
      {"\n5;1;2;3", 5, MakeColour(1, 2, 3)},
      {"entry 7 = (10, 20, 30)", 7, MakeColour(10, 20, 30)},
      {"Needle 9,red,255,0,0", 9, MakeColour(255, 0, 0)},
      {"\nNeedle 10,blue,0,0,$FF", 10, MakeColour(0, 0, 255)},  // later lines keep their line feed
      {"Background,white,250,251,252", 0, MakeColour(250, 251, 252)},
      {"\nBackground,x,1,2,3", 0, MakeColour(1, 2, 3)},
      {"3 0 0 0 7", -1, 0},              // five numbers
      {"0 1 2 3", -1, 0},                // no entry 0
      {"255 1 2 3", -1, 0},              // beyond 254
      {"5 256 0 0", -1, 0},              // not a byte
      {"Needle 5,red,255,0,0 ", -1, 0},  // trailing space
      {"Needle 0,red,255,0,0", -1, 0},
      {"Background,white,255,255", -1, 0},
      {"", -1, 0},
  };
  for (const auto& c : cases) {
    TPalette palette{};
    // The background starts at an odd value so a line that writes it is detectable even when the
    // new colour is near white.
    TColour background = 0x00ABCDEF;
    bool set = ParsePaletteLine(c.line, TColourSlots{palette, background});
    // A rejected line must report false; the case table gives those lines entry -1 and ignores
    // their colour.
    EXPECT_EQ(set, c.entry >= 0) << c.line;
    if (c.entry >= 0) {
      EXPECT_EQ(c.entry == 0 ? background : palette[std::size_t(c.entry)], c.colour) << c.line;
    }
  }
}

TEST(ReadColourFile, ReadsTextListsWithEitherLineEnd) {
  // Windows writes a carriage return before each line feed; it ends the line
  // like the line feed does, so Needle and Background lines still count.
  const std::vector<std::string> lines = {"Needle 1,red,255,0,0", "Needle 2,green,0,255,0", "Background,grey,9,9,9",
                                          "3 1 2 3", "Needle 4,cyan,0,255,255"};
  // Builds the same five lines once with LF and once with CRLF endings, so the expected entries
  // differ only in how lines end.
  for (const char* end : {"\n", "\r\n"}) {
    std::string text;
    for (const auto& l : lines) text += l + end;
    test::TTempDir dir;
    TPalette palette{};
    TColour background = kWhite;
    // The list mixes Needle lines, a plain numeric line ("3 1 2 3") and a Background line, so one
    // file checks that all three forms are read side by side.
    ASSERT_TRUE(ReadColourFile(dir.Write("d.txt", Text(text)), false, TColourSlots{palette, background}));
    std::string name = end[0] == '\r' ? "CRLF" : "LF";
    EXPECT_EQ(palette[1], MakeColour(255, 0, 0)) << name;
    EXPECT_EQ(palette[2], MakeColour(0, 255, 0)) << name;
    EXPECT_EQ(palette[3], MakeColour(1, 2, 3)) << name;
    EXPECT_EQ(palette[4], MakeColour(0, 255, 255)) << name;
    EXPECT_EQ(background, MakeColour(9, 9, 9)) << name;
  }
}

TEST(ReadColourFile, ReadsRawColourValues) {
  // Record i is (i, 2i, 255 - i) followed by a zero byte; 2i is narrowed to a byte, so record 255
  // becomes (255, 254, 0).
  auto values = [](int n) {
    TBytes b;
    for (int i = 1; i <= n; ++i) b.insert(b.end(), {std::uint8_t(i), std::uint8_t(2 * i), std::uint8_t(255 - i), 0});
    return b;
  };
  // 37 records are 148 bytes; resizing to 151 appends three zero bytes, a partial record that must
  // not change the result.
  TBytes cut = values(37);
  cut.resize(151);
  struct Case {
    const char* name;
    TBytes bytes;
    int entries;         // entries 1.. set from the file
    TColour background;  // expected background
  } cases[] = {
      {"d.vdr", values(37), 37, MakeColour(37, 74, 218)},  // 36 colours and the background
      {"d.vdr", cut, 37, MakeColour(37, 74, 218)},
      {"d.vdr", values(255), 254, MakeColour(255, 254, 0)},  // the value behind entry 254
      {"d.vdr", values(2), 2, kWhite},
      {"d.rgb", values(37), 37, kWhite},
      {"d.rgb", TBytes{}, 0, kWhite},
  };
  for (const auto& c : cases) {
    test::TTempDir dir;
    TPalette palette{};
    TColour background = kWhite;
    EXPECT_TRUE(ReadColourFile(dir.Write(c.name, c.bytes), false, TColourSlots{palette, background})) << c.name;
    // Every entry past the file's records must remain 0 from the zero-initialised palette, proving
    // nothing is written beyond what the file holds.
    for (int i = 1; i <= 254; ++i) {
      TColour expected = i <= c.entries ? MakeColour(std::uint8_t(i), std::uint8_t(2 * i), std::uint8_t(255 - i)) : 0;
      ASSERT_EQ(palette[std::size_t(i)], expected) << c.name << " entry " << i;
    }
    EXPECT_EQ(background, c.background) << c.name << " " << c.bytes.size();
  }
}

// Each case puts a different mix of companions beside a one-byte .dst design, and entry 1 shows
// which companion won, since each kind carries its own grey.
TEST(LoadDesignColours, PrefersVdrThenRgbThenTxtThenEdrThenInf) {
  const TColour vdr = MakeColour(1, 1, 1), rgb = MakeColour(2, 2, 2), txt = MakeColour(3, 3, 3);
  const TColour edr = MakeColour(4, 4, 4), inf = MakeColour(5, 5, 5);
  // A one-entry .inf list: count, then an entry of length 9 with colour 5,5,5.
  const TBytes infList = {0, 0, 0, 1, 0, 0, 0, 8, 0, 0, 0, 0x11, 0, 0, 0, 1, 0, 9, 0, 1, 5, 5, 5, 0, 0};
  const TColour fallback = MakeColour(0, 0, 255);  // the default cycle's first colour
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, TBytes>> files;
    bool useColourFiles;
    TColour first;
  } cases[] = {
      {"all three", {{"d.vdr", {1, 1, 1, 0}}, {"d.rgb", {2, 2, 2, 0}}, {"d.txt", Text("1 3 3 3\n")}}, true, vdr},
      {"rgb and txt", {{"d.rgb", {2, 2, 2, 0}}, {"d.txt", Text("1 3 3 3\n")}}, true, rgb},
      {"txt", {{"d.txt", Text("1 3 3 3")}}, true, txt},
      {"txt, edr and inf", {{"d.txt", Text("1 3 3 3")}, {"d.edr", {4, 4, 4, 0}}, {"d.inf", infList}}, true, txt},
      {"edr and inf", {{"d.edr", {4, 4, 4, 0}}, {"d.inf", infList}}, true, edr},
      {"inf", {{"d.inf", infList}}, true, inf},
      {"inf without entries", {{"d.inf", TBytes(infList.begin(), infList.begin() + 16)}}, true, fallback},
      {"inf entry longer than the file", {{"d.inf", TBytes(infList.begin(), infList.end() - 1)}}, true, fallback},
      {"malformed txt", {{"d.txt", Text("one two\nthree\n")}}, true, fallback},
      {"empty vdr ends the search", {{"d.vdr", {}}, {"d.txt", Text("1 3 3 3\n")}}, true, fallback},
      {"colour files off", {{"d.vdr", {1, 1, 1, 0}}}, false, fallback},
  };
  for (const auto& c : cases) {
    test::TTempDir dir;
    fs::path design = dir.Write("d.dst", {0});
    for (const auto& [name, bytes] : c.files) dir.Write(name, bytes);
    PreviewRequest req = ColourRequest(design);
    req.UseColourFiles = c.useColourFiles;
    LoadFormatColours(req, fmt::Dst);
    EXPECT_EQ(req.Palette[1], c.first) << c.name;
    // PaletteSource becomes the design path whether or not a companion supplied colours.
    EXPECT_EQ(req.PaletteSource, design) << c.name;
  }
  // Upper-case designs find upper-case companions.
  test::TTempDir dir;
  dir.Write("D.VDR", {1, 1, 1, 0});
  // The design and companion are both upper-case, so the companion is found by its matching
  // upper-case extension.
  EXPECT_EQ(LoadColours(dir.Write("D.DST", {0}), fmt::Dst).Palette[1], vdr);
}

// A companion that is a link, to a file elsewhere or beside the design, counts
// as none: its bytes never become thread colours and the next kind of
// companion is looked for. The design's folder may itself be reached through
// a link.
TEST(LoadDesignColours, LinkedCompanionsCountAsAbsent) {
  test::TTempDir dir;
  // Colour 7,7,7 exists only in files reached through links, so seeing it in entry 1 would mean a
  // linked file was read.
  const TColour secret = MakeColour(7, 7, 7), rgb = MakeColour(2, 2, 2), fallback = MakeColour(0, 0, 255);
  fs::create_directories(dir.Path() / "elsewhere" / "folder");
  dir.Write("elsewhere/raw", {7, 7, 7, 0});
  dir.Write("elsewhere/txt", Text("1 7 7 7\n"));
  // Same layout as infList in the preference test, with colour 7,7,7 in place of 5,5,5.
  dir.Write("elsewhere/inf", {0, 0, 0, 1, 0, 0, 0, 8, 0, 0, 0, 0x11, 0, 0, 0, 1, 0, 9, 0, 1, 7, 7, 7, 0, 0});
  // A .col list with a title line, then one entry line giving colour 7,7,7 for entry 1.
  dir.Write("elsewhere/col", Text("title\n1,7,7,7\n"));
  struct Case {
    const char* name;
    const char* design;
    std::uint8_t code;
    std::vector<std::pair<std::string, std::string>> links;  // name, target from the design's folder
    std::vector<std::pair<std::string, TBytes>> files;
    TColour first;
  } cases[] = {
      {"vdr", "d.dst", fmt::Dst, {{"d.vdr", "../elsewhere/raw"}}, {}, fallback},
      {"rgb", "d.dst", fmt::Dst, {{"d.rgb", "../elsewhere/raw"}}, {}, fallback},
      {"txt", "d.dst", fmt::Dst, {{"d.txt", "../elsewhere/txt"}}, {}, fallback},
      {"edr", "d.dst", fmt::Dst, {{"d.edr", "../elsewhere/raw"}}, {}, fallback},
      {"inf", "d.exp", fmt::Exp, {{"d.inf", "../elsewhere/inf"}}, {}, fallback},
      {"col", "d.emd", fmt::Emd, {{"d.col", "../elsewhere/col"}}, {}, fallback},
      {"upper-case", "D.DST", fmt::Dst, {{"D.VDR", "../elsewhere/raw"}}, {}, fallback},
      {"absolute target", "d.dst", fmt::Dst, {{"d.vdr", (dir.Path() / "elsewhere" / "raw").string()}}, {}, fallback},
      {"file beside", "d.dst", fmt::Dst, {{"d.vdr", "real.vdr"}}, {{"real.vdr", {7, 7, 7, 0}}}, fallback},
      {"folder", "d.dst", fmt::Dst, {{"d.vdr", "../elsewhere/folder"}}, {}, fallback},
      {"dangling", "d.dst", fmt::Dst, {{"d.vdr", "../elsewhere/none"}}, {}, fallback},
      {"linked vdr, real rgb", "d.dst", fmt::Dst, {{"d.vdr", "../elsewhere/raw"}}, {{"d.rgb", {2, 2, 2, 0}}}, rgb},
      {"real rgb, linked txt", "d.dst", fmt::Dst, {{"d.txt", "../elsewhere/txt"}}, {{"d.rgb", {2, 2, 2, 0}}}, rgb},
  };
  int n = 0;
  for (const auto& c : cases) {
    // Each case gets its own folder, so a link or file from one case can never be found as a
    // companion in another.
    const fs::path folder = dir.Path() / ("case" + std::to_string(n++));
    fs::create_directories(folder);
    // A relative target is resolved from the link's own folder, so "../elsewhere/raw" reaches the
    // shared files.
    for (const auto& [name, target] : c.links) fs::create_symlink(target, folder / name);
    // dir.Write takes paths relative to the temporary root, hence the case folder name prefix.
    for (const auto& [name, bytes] : c.files) dir.Write(folder.filename().string() + "/" + name, bytes);
    const fs::path design = dir.Write(folder.filename().string() + "/" + c.design, {0});
    EXPECT_EQ(LoadColours(design, c.code).Palette[1], c.first) << c.name;
    // Read directly, as after a look that found a plain file there.
    TPalette palette{};
    TColour background = kWhite;
    for (const auto& [name, target] : c.links)
      EXPECT_FALSE(ReadColourFile(folder / name, false, TColourSlots{palette, background})) << c.name;
    EXPECT_EQ(palette[1], 0u) << c.name;
  }
  // A real companion in a folder reached through a link is read.
  fs::create_directories(dir.Path() / "real");
  dir.Write("real/d.vdr", {7, 7, 7, 0});
  // Only the folder is a link here, and the companion inside it is a plain file.
  fs::create_directory_symlink(dir.Path() / "real", dir.Path() / "linked-folder");
  const fs::path viaLink = dir.Path() / "linked-folder" / "d.dst";
  dir.Write("real/d.dst", {0});
  // Colour 7,7,7 reaching entry 1 shows a link higher up the path does not hide a real companion;
  // only the companion itself being a link matters.
  EXPECT_EQ(LoadColours(viaLink, fmt::Dst).Palette[1], secret);
#ifndef _WIN32
  // A pipe is no companion either, and reading one directly returns at once.
  fs::create_directories(dir.Path() / "pipe");
  dir.Write("pipe/d.dst", {0});
  // The ASSERT stops the rest of the test if the named pipe could not be made, since the checks
  // below depend on it.
  ASSERT_EQ(::mkfifo((dir.Path() / "pipe" / "d.vdr").c_str(), 0600), 0);
  // A pipe is not a plain file, so the search passes over it and entry 1 keeps the cycle's blue.
  EXPECT_EQ(LoadColours(dir.Path() / "pipe" / "d.dst", fmt::Dst).Palette[1], fallback);
  TPalette palette{};
  TColour background = kWhite;
  EXPECT_FALSE(ReadColourFile(dir.Path() / "pipe" / "d.vdr", false, TColourSlots{palette, background}));
#endif
}

// Every case writes a .vdr beside its design, so any palette change that matches it would show a
// companion was read when it should not be.
TEST(LoadDesignColours, LeavesPicturesAndKnownPalettesAlone) {
  const TColour marker = MakeColour(9, 8, 7);
  struct Case {
    const char* name;
    std::uint8_t code;
    bool paletteSourceSet;
    TColour palette1, background;
  } cases[] = {
      {"x.vof", fmt::Vof, false, marker, kWhite},  // palette kept, background reset
      {"x.wmf", fmt::Wmf, false, marker, kWhite},
      {"x.jpg", fmt::Jpg, false, marker, marker},  // nothing changes
      {"x.dst", fmt::Dst, true, marker, marker},   // already computed for this design
      {"x.dst", fmt::Dst, false, MakeColour(0, 0, 255), kWhite},
  };
  for (const auto& c : cases) {
    test::TTempDir dir;
    fs::path file = dir.Write(c.name, {0});
    dir.Write(fs::path(c.name).replace_extension(".vdr").string(), {5, 5, 5, 0});
    PreviewRequest req = ColourRequest(file);
    // Colour files are on for every format but .dst, so the picture formats ignore companions even
    // when allowed. The plain .dst case gets the default cycle rather than the .vdr.
    req.UseColourFiles = c.code != fmt::Dst;
    req.Palette[1] = marker;
    req.Background = marker;
    // When PaletteSource already names this design, the colour stage treats the palette as
    // computed and leaves both palette and background untouched.
    if (c.paletteSourceSet) req.PaletteSource = file;
    LoadFormatColours(req, c.code);
    EXPECT_EQ(req.Palette[1], c.palette1) << c.name;
    EXPECT_EQ(req.Background, c.background) << c.name;
    // In every case PaletteSource ends up naming the design.
    EXPECT_EQ(req.PaletteSource, file) << c.name;
  }
}

// Each value is narrowed to one byte, so the result is the raw thread string handed to the colour
// stage, one byte per entry.
std::string Threads(std::initializer_list<int> bytes) {
  std::string s;
  for (int b : bytes) s.push_back(char(std::uint8_t(b)));
  return s;
}

// Writes each colour as red, green, blue and a fourth byte of 0xEE rather than zero, so the
// expected colours only match if formats take the first three bytes.
TBytes Rgb0(std::initializer_list<TColour> colours) {
  TBytes b;
  for (TColour c : colours) b.insert(b.end(), {RedOf(c), GreenOf(c), BlueOf(c), 0xEE});
  return b;
}

TEST(LoadDesignColours, TakesEachFormatsOwnColours) {
  const TColour a = MakeColour(10, 20, 30), b = MakeColour(40, 50, 60), c = MakeColour(70, 80, 90);
  // Expected wherever a thread number points past the end of its format's table or record list.
  const TColour silver = kFallbackColour;
  // .csd: 14 colour numbers, then 16 colour triples.
  std::string csd = Threads({2, 16, 0, 15, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
  for (int i = 0; i < 16; ++i) csd += Threads({i, i + 1, i + 2});

  TBytes colFile = Text("300\r\n");
  for (int i = 1; i <= 300; ++i) {
    TBytes line = Text(std::to_string(i) + ",0," + std::to_string(i % 256) + ",1\r\n");
    colFile.insert(colFile.end(), line.begin(), line.end());
  }

  // clang-format off
  struct Case {
    const char* name;
    std::uint8_t code;
    TBytes design;
    std::string threads;
    std::map<int, TColour> expected;  // entry 0: background
    // Extra files written beside the design; only the .emd case needs one, its .col list.
    std::vector<std::pair<std::string, TBytes>> beside = {};
  } cases[] = {
      {"x.pes", fmt::Pes, {0}, Threads({1, 94, 95}),
       {{1, MakeColour(14, 31, 124)}, {2, MakeColour(255, 170, 255)}, {3, silver}, {4, MakeColour(128, 0, 128)}}},
      {"x.pcm", fmt::Pcm, {0}, Threads({15, 16}), {{1, kWhite}, {2, silver}}},
      {"x.shv", fmt::Shv, {0}, Threads({28, 29}), {{1, MakeColour(231, 97, 33)}, {2, silver}}},
      {"x.csd", fmt::Csd, {0}, csd,
       {{1, MakeColour(2, 3, 4)}, {2, MakeColour(0, 128, 0)}, {3, MakeColour(0, 1, 2)}, {4, MakeColour(15, 16, 17)}}},
      {"x.vp3", fmt::Vp3, {0}, Threads({1, 2, 3, 4, 5, 6, 7}), {{1, MakeColour(1, 2, 3)}, {2, MakeColour(4, 5, 6)},
                                                                {3, MakeColour(255, 0, 0)}}},
      {"x.pcs", fmt::Pcs, TFileImage(80).Put(4, Rgb0({a, b})).Put(64, Rgb0({c})).Bytes, Threads({1, 15, 16, 0}),
       {{1, b}, {2, c}, {3, silver}, {4, a}}},
      {"x.pc2", fmt::Pc2, TFileImage(30).U8(4, 2).Put(6, Rgb0({a, b})).I32(22, 4).Bytes, Threads({1, 2, 0}),
       {{1, b}, {2, silver}, {3, a}}},
      {"x.ex2", fmt::Ex2,
       TFileImage(1100).I32(17, 30).Put(30, Rgb0({a, b, c})).U8(30 + 1016, 2).U8(1047, 3).U8(1048, 0).Bytes,
       Threads({1, 1, 1, 1}), {{1, c}, {2, silver}, {3, MakeColour(255, 0, 0)}}},
      {"x.max", fmt::Max, TFileImage(20).U8(12, 1).Put(16, {7, 8, 9}).Bytes, {}, {{1, MakeColour(7, 8, 9)}}},
      {"x.sew", fmt::Sew, TFileImage(10).U8(0, 3).Put(2, {1, 9, 78, 9, 79, 9}).Bytes, {},
       {{1, MakeColour(0, 0, 0)}, {2, MakeColour(227, 190, 129)}, {3, silver}, {4, MakeColour(128, 0, 128)}}},
      {"x.jef", fmt::Jef, TFileImage(140).I32(24, 3).I32(116, 2).I32(120, 0x102).I32(124, -5).Bytes, {},
       {{1, MakeColour(240, 240, 240)}, {2, MakeColour(240, 240, 240)}, {3, silver}}},
      // 6-bit steps: 63 becomes 255, 21 becomes 85, 100 stays; colour 0 is the background.
      {"x.stx", fmt::Stx,
       TFileImage(120).I32(12, 60).I32(16, 40).U8(36, 1).Put(40, {0, 2, 0, 1}).Put(60, {63, 21, 100, 1, 2, 3, 0, 0, 63}).Bytes,
       {}, {{0, MakeColour(255, 85, 100)}, {1, MakeColour(0, 0, 255)}, {2, MakeColour(4, 8, 12)}, {3, MakeColour(255, 0, 0)}}},
      {"x.xxx", fmt::Xxx, TFileImage(400).I32(252, 300).Put(300, {0x7F, 0x7F}).Put(307, Rgb0({a, b})).Bytes,
       Threads({2, 0, 21}), {{1, b}, {2, silver}, {3, silver}}},
      {"x.xxx", fmt::Xxx, TFileImage(600).I32(252, 300).Put(300, {1, 2}).Put(563, Rgb0({a, b})).Bytes,
       Threads({1}), {{1, a}}},
      {"x.emd", fmt::Emd, {0}, {}, {{1, MakeColour(0, 1, 1)}, {253, MakeColour(0, 253, 1)}, {254, MakeColour(0, 44, 1)}},
       {{"x.col", colFile}}},
  };
  // clang-format on
  for (const auto& t : cases) {
    // A fresh folder per case keeps each format's companion, such as the .emd's .col list, from
    // reaching the other cases.
    test::TTempDir dir;
    fs::path design = dir.Write(t.name, t.design);
    for (const auto& [name, bytes] : t.beside) dir.Write(name, bytes);
    PreviewRequest req = LoadColours(design, t.code, t.threads);
    for (const auto& [entry, colour] : t.expected) {
      // Only the listed entries are checked, and entry 0 in the map stands for the background.
      TColour got = entry == 0 ? req.Background : req.Palette[std::size_t(entry)];
      EXPECT_EQ(got, colour) << t.name << " entry " << entry;
    }
  }
}

TEST(LoadDesignColours, ReadsTheColoursOfRealDesigns) {
  // Designs of one kind come with a .col list of the same threads.
  struct Case {
    const char* design;
    std::uint8_t code;
    std::vector<TColour> colours;
  } cases[] = {
      {"vip/libemb__geometric_objects.vip",
       fmt::Vip,
       {MakeColour(0, 0, 200), MakeColour(255, 243, 128), MakeColour(255, 0, 255), MakeColour(130, 202, 255)}},
      {"vip/rustcat__rectangle.vip", fmt::Vip, {MakeColour(16, 140, 255)}},
      {"stx/libemb__geometric_objects.stx",
       fmt::Stx,  // 6-bit steps of the same threads
       {MakeColour(0, 0, 198), MakeColour(255, 243, 130), MakeColour(255, 0, 255), MakeColour(130, 202, 255)}},
  };
  // All cases read from the sample set, so one missing folder skips them all.
  if (test::SampleFiles("vip").empty()) GTEST_SKIP() << "no samples";
  for (const auto& c : cases) {
    // Each design is read directly from the sample folder, with no companion files beside it.
    PreviewRequest req = LoadColours(test::SamplesDir() / c.design, c.code);
    for (std::size_t i = 0; i < c.colours.size(); ++i)
      EXPECT_EQ(req.Palette[i + 1], c.colours[i]) << c.design << " " << i;
  }

  // An .emd design with its .col list, and an .rgb list, beside a design.
  test::TTempDir dir;
  // The .emd and its .col list are copied under the shared stem "g" so the list is found as the
  // design's companion.
  fs::path emd = dir.Write("g.emd", test::ReadFileBytes(test::SamplesDir() / "emd/libemb__geometric_objects.emd"));
  dir.Write("g.col", test::ReadFileBytes(test::SamplesDir() / "col/libemb__geometric_objects.col"));
  PreviewRequest req = LoadColours(emd, fmt::Emd);
  EXPECT_EQ(req.Palette[1], MakeColour(0, 0, 200));
  EXPECT_EQ(req.Palette[4], MakeColour(130, 202, 255));
  EXPECT_EQ(req.Palette[5], MakeColour(0, 0, 128));  // the default cycle goes on

  fs::path dst = dir.Write("s.dst", {0});
  dir.Write("s.rgb", test::ReadFileBytes(test::SamplesDir() / "rgb/libemb__shamrockin.rgb"));
  // A .dst has no colours of its own, so entry 1 can only come from the .rgb companion.
  EXPECT_EQ(LoadColours(dst, fmt::Dst).Palette[1], MakeColour(0, 255, 0));
}

// Embird .edr and Husqvarna .inf lists of real designs, beside their twins in
// other formats (the .edr lists end with one white entry more).
TEST(LoadDesignColours, ReadsEdrAndInfListsBesideADesign) {
  const std::vector<TColour> geometric = {MakeColour(0, 0, 200), MakeColour(255, 243, 128), MakeColour(255, 0, 255),
                                          MakeColour(130, 202, 255)};
  struct Case {
    const char* list;
    const char* design;
    std::uint8_t code;
    std::vector<TColour> colours;
  } cases[] = {
      {"edr/libemb__geometric_objects.edr", "dst/libemb__geometric_objects.dst", fmt::Dst, geometric},
      {"inf/libemb__geometric_objects.inf", "exp/libemb__geometric_objects.exp", fmt::Exp, geometric},
      {"edr/libemb__shamrockin.edr", "pes/libemb__shamrockin.pes", fmt::Pes, {MakeColour(0, 255, 0)}},
      {"inf/libemb__shamrockin.inf", "dst/libemb__shamrockin.dst", fmt::Dst, {MakeColour(0, 255, 0)}},
      {"inf/libemb__Embroidermodder.inf", "dst/libemb__Embroidermodder.dst", fmt::Dst, {MakeColour(0, 0, 255)}},
      {"edr/rustcat__rectangle.edr", "dst/rustcat__rectangle.dst", fmt::Dst, {MakeColour(16, 140, 255)}},
      {"inf/rustcat__rectangle.inf", "exp/rustcat__rectangle.exp", fmt::Exp, {MakeColour(16, 140, 255)}},
  };
  // Both list kinds are needed, so the test skips when either sample folder is empty.
  if (test::SampleFiles("edr").empty() || test::SampleFiles("inf").empty()) GTEST_SKIP() << "no samples";
  for (const auto& c : cases) {
    test::TTempDir dir;
    fs::path source = test::SamplesDir() / c.design;
    // Both files are copied under the stem "d" with a lower-case extension, so the list sits
    // beside the design as its companion whatever the sample names are.
    fs::path design = dir.Write("d" + LowerExtension(source), test::ReadFileBytes(source));
    dir.Write("d" + LowerExtension(fs::path(c.list)), test::ReadFileBytes(test::SamplesDir() / c.list));
    PreviewRequest req = LoadColours(design, c.code);
    for (std::size_t i = 0; i < c.colours.size(); ++i)
      EXPECT_EQ(req.Palette[i + 1], c.colours[i]) << c.list << " " << i;
  }
}

// The texts of an .inf entry (description, then chart) become the thread's
// name and brand; a cut, over-long or garbled entry ends cleanly.
TEST(LoadDesignColours, InfListsNameTheirThreads) {
  // Builds a 12-byte header, a 4-byte big-endian count, then each entry. An entry is a 2-byte
  // big-endian length, 7 fixed bytes carrying colour 10,20,30, then the texts. The length counts
  // its own two bytes, so texts of 15 bytes give 9 + 15 = 24.
  const auto list = [](std::vector<TBytes> entries) {
    TBytes bytes = {0, 0, 0, 1, 0, 0, 0, 8, 0, 0, 0, 0x11};
    test::AppendBE(bytes, std::uint32_t(entries.size()), 4);
    for (const TBytes& texts : entries) {
      const std::size_t length = 9 + texts.size();
      test::AppendBE(bytes, length, 2);
      bytes.insert(bytes.end(), {0, 1, 10, 20, 30, 0, 1});
      bytes.insert(bytes.end(), texts.begin(), texts.end());
    }
    return bytes;
  };
  // Writes two zero-terminated strings, description first and chart second, as an .inf entry
  // stores them.
  const auto texts = [](std::string_view a, std::string_view b) {
    TBytes t(a.begin(), a.end());
    t.push_back(0);
    t.insert(t.end(), b.begin(), b.end());
    t.push_back(0);
    return t;
  };
  // Eighty characters, where the expected stored name keeps only the first 64.
  const std::string longName(80, 'x');
  struct Case {
    const char* name;
    TBytes file;
    std::vector<TStoredThread> threads;  // palette entries 1 on
  } cases[] = {
      {"two threads",
       list({texts("Sun Gold", "Robison-Anton Rayon 40"), texts("Black", "Madeira")}),
       {{"Robison-Anton Rayon 40", "", "Sun Gold"}, {"Madeira", "", "Black"}}},
      {"no texts", list({{}}), {}},
      {"name only, no terminating zero", list({TBytes{'R', 'e', 'd'}}), {{"", "", "Red"}}},
      {"over-long name cut", list({texts(longName, "Chart")}), {{"Chart", "", std::string(64, 'x')}}},
      {"control character", list({texts("Bad\x01Name", "Chart")}), {{"Chart", "", ""}}},
      {"entry cut by the end of the file",
       [&] {
         TBytes b = list({texts("Sun Gold", "Chart")});
         b.resize(b.size() - 3);
         return b;
       }(),
       {}},
  };
  for (const auto& c : cases) {
    test::TTempDir dir;
    fs::path design = dir.Write("d.dst", {0});
    dir.Write("d.inf", c.file);
    PreviewRequest req = LoadColours(design, fmt::Dst);
    std::vector<TStoredThread> got;
    // Entry 0 is skipped and default-constructed entries are dropped, so got lists only the
    // threads the .inf actually named, in palette order.
    for (std::size_t i = 1; i < req.Threads.Stored.size(); ++i)
      if (req.Threads.Stored[i] != TStoredThread{}) got.push_back(req.Threads.Stored[i]);
    EXPECT_EQ(got, c.threads) << c.name;
  }
}

TEST(VipColourKey, MatchesTheFormatsKeyTable) {
  // The key is kept as a hex text file beside the samples, and the test skips when that file is
  // absent.
  fs::path hex = test::SamplesDir() / ".." / "format-tables" / "vip-colour-key.hex";
  std::ifstream in(hex);
  if (!in) GTEST_SKIP() << "no key table at " << hex;
  std::vector<std::uint8_t> key;
  for (std::string line; std::getline(in, line);) {
    // Empty lines and lines starting with '#' are skipped; each remaining whitespace-separated
    // word is parsed in base 16 into one byte.
    if (line.empty() || line[0] == '#') continue;
    std::istringstream words(line);
    for (std::string w; words >> w;) key.push_back(std::uint8_t(std::stoi(w, nullptr, 16)));
  }
  // Sizes are compared first so the element comparison below never reads past either sequence.
  ASSERT_EQ(key.size(), kVipColourKey.size());
  EXPECT_TRUE(std::equal(key.begin(), key.end(), kVipColourKey.begin()));
}

}  // namespace
}  // namespace thumbrix
