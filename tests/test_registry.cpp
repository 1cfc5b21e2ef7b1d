/*
 * Checks how file paths map to format codes, accepted extensions and icon numbers, and that the
 * single format table agrees with every lookup built on it. LookupFormat takes a whole path and
 * sets a failure flag exactly when it returns code 0. IsAcceptedExtension and IconNumberOf take an
 * extension that includes its dot. FormatRows, RowOfCode and FormatKindOf expose the table that
 * all of these lookups read.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "core/file_access.h"
#include "core/file_names.h"

#include "preview/format_registry.h"

namespace thumbrix {
namespace {

TEST(LookupFormat, RecognisesExtensionsAndNumberedFamilies) {
  // clang-format off
  struct Case {
    const char* path;
    std::uint8_t code;  // 0: not recognised
  } cases[] = {
      {"/designs/rose.dst", fmt::Dst},  {"C:\\X\\ROSE.DST", fmt::Dst}, {"a.u07", fmt::Uxy},
      {"a.U00", fmt::Uxy},              {"a.u40", fmt::Uxy},           {"a.e01", fmt::Exy},
      {"a.f99", fmt::Fxy},              {"a.e1", 0},                   {"pes", 0},
      {"a.jfi", 0},                     {"a.jif", fmt::Jpg},           {"user.dat", fmt::Dat},
      {"folder.pes/x", 0},              {"a.10O", fmt::T10o},          {"a.9mm", fmt::Mm9},
      {"a.uxy", fmt::Uxy},              {"a.tiff", fmt::Tif},          {"a.ux1", 0},
  };
  // clang-format on
  for (const auto& c : cases) {
    bool failed = false;
    EXPECT_EQ(LookupFormat(c.path, failed), c.code) << c.path;
    // A zero code and a raised failure flag always come together, which the caller can rely on.
    EXPECT_EQ(failed, c.code == 0) << c.path;
  }
}

TEST(LookupFormat, ExcludesSystemFilesInAnyCase) {
  // user.dat is recognised as Dat elsewhere, so these names are excluded by the whole file name,
  // with or without a folder and in any case, and not by their extension.
  for (const char* name : {"/x/ntuser.dat", "NTUSER.DAT", "y/Anti-Vir.DAT", "FILE_CTL.dat"}) {
    bool failed = false;
    LookupFormat(name, failed);
    EXPECT_TRUE(failed) << name;
  }
}

TEST(AcceptedExtensions, TableDecidesWhatMayBeDrawn) {
  struct Case {
    const char* ext;
    bool accepted;
    int icon;
  } cases[] = {
      {".dst", true, 21}, {".DST", true, 21}, {".vdr", false, 2}, {".jfi", true, 38}, {".jif", false, 0},
      {".cnd", false, 0}, {".zip", false, 0}, {".rar", false, 0}, {".u01", true, 8},  {".u36", true, 8},
      {".u37", false, 0}, {".u00", false, 0}, {".e12", true, 6},  {".f36", true, 7},  {".cmx", true, 57},
      {".pe2", true, 4},  {".vi2", true, 30}, {".zxy", true, 70}, {".SST", true, 71}, {".spx", true, 72},
      {".t09", true, 73}, {".100", true, 74}, {".gt", true, 58},  {".jpx", true, 60}, {".zhs", true, 64},
      {".pmv", true, 75}, {"", false, 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(IsAcceptedExtension(c.ext), c.accepted) << c.ext;
    EXPECT_EQ(IconNumberOf(c.ext), c.icon) << c.ext;
  }
}

TEST(AcceptedExtensions, EveryRecognisedFormatExceptArchivesIsAccepted) {
  // Every registry name but .cnd, .zip, .rar and .jif is accepted.
  for (const char* name : {"dst",  "dsb", "dsz", "exp", "ksm", "10o", "pes", "pec", "pcs",  "pcm",  "sew", "tap", "uxy",
                           "exy",  "fxy", "dat", "t01", "t03", "t04", "t05", "xxx", "hus",  "bro",  "shv", "jef", "phc",
                           "stx",  "vip", "emd", "vof", "phb", "csd", "art", "emb", "vp3",  "m1",   "m2",  "m3",  "mit",
                           "sh2",  "pe2", "pc2", "vi2", "ex2", "je2", "jpg", "jpe", "jpeg", "jfif", "bmp", "png", "tif",
                           "tiff", "pcx", "tga", "psd", "vxf", "pcq", "pcd", "max", "9mm",  "wmf",  "emf", "cmx", "zxy",
                           "sst",  "spx", "t09", "100", "gt",  "inb", "jpx", "new", "stc",  "tbf",  "zhs", "pmv"}) {
    bool failed = false;
    std::string path = std::string("x.") + name;
    EXPECT_NE(LookupFormat(path, failed), 0) << name;
    // LowerExtension returns the lower-case extension with its dot, for example ".dst" from x.dst,
    // which is the form IsAcceptedExtension expects.
    EXPECT_TRUE(IsAcceptedExtension(LowerExtension(path))) << name;
  }
}

// The one table: every extension once, in lower case with its dot; every
// format code of one kind with one translator and variant, wherever its rows
// come from; the counts the tables have (81 recognised names, 79 listed ones
// besides the numbered families).
TEST(FormatRows, OneRowPerExtension) {
  std::set<std::string_view> extensions;
  int recognised = 0, listed = 0;
  for (const TFormatRow& row : FormatRows()) {
    EXPECT_TRUE(extensions.insert(row.Extension).second) << row.Extension << " twice";
    ASSERT_GE(row.Extension.size(), 2u);
    EXPECT_EQ(row.Extension[0], '.');
    EXPECT_EQ(LowerExtension("x" + std::string(row.Extension)), row.Extension);
    // Rows for numbered families hold '#' in place of their digits and are left out of both
    // counts.
    const bool numbered = row.Extension.find('#') != std::string_view::npos;
    if (row.Code != 0 && !numbered) ++recognised;
    if (row.Icon != 0 && !numbered) ++listed;
    if (row.Code == 0) continue;
    // RowOfCode gives the first row that holds a code. Every later row with the same code must
    // agree with it on kind, translator, variant and drawing source.
    const TFormatRow& first = *RowOfCode(row.Code);
    EXPECT_EQ(row.Kind, first.Kind) << row.Extension;
    EXPECT_EQ(row.Translate, first.Translate) << row.Extension;
    EXPECT_EQ(row.Variant, first.Variant) << row.Extension;
    EXPECT_EQ(row.Draw, first.Draw) << row.Extension;
    EXPECT_EQ(FormatKindOf(row.Code), row.Kind) << row.Extension;
    EXPECT_EQ(IsRasterPicture(row.Code), row.Kind == TFormatKind::Raster) << row.Extension;
    // A row has a translator exactly when it is not drawn straight from its source bytes.
    EXPECT_EQ(row.Translate != nullptr, row.Draw != TDrawFrom::Source) << row.Extension;
  }
  EXPECT_EQ(recognised, 81);
  EXPECT_EQ(listed, 79);
}

// Each row's extension finds that row's format and icon.
TEST(FormatRows, LookupsReadTheRows) {
  for (const TFormatRow& row : FormatRows()) {
    std::string ext(row.Extension);
    // "##" becomes "07", a number inside every numbered range checked above, so that for example
    // .u## is looked up as .u07.
    if (auto hash = ext.find("##"); hash != std::string::npos) ext.replace(hash, 2, "07");
    bool failed = false;
    EXPECT_EQ(LookupFormat("design" + ext, failed), row.Code) << ext;
    EXPECT_EQ(failed, row.Code == 0) << ext;
    EXPECT_EQ(IconNumberOf(ext), row.Icon) << ext;
    // Accepted means listed with a non-zero icon other than kIconListedNotAccepted. .vdr has icon
    // 2 and is still refused.
    EXPECT_EQ(IsAcceptedExtension(ext), row.Icon != 0 && row.Icon != kIconListedNotAccepted) << ext;
  }
}

}  // namespace
}  // namespace thumbrix
