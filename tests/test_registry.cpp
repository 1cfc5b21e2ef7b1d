#include <gtest/gtest.h>

#include "preview/format_registry.h"

namespace thumbrix {
namespace {

TEST(LookupFormat, RecognisesExtensionsAndNumberedFamilies) {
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
  for (const auto& c : cases) {
    bool failed = false;
    EXPECT_EQ(LookupFormat(c.path, failed), c.code) << c.path;
    EXPECT_EQ(failed, c.code == 0) << c.path;
  }
}

TEST(LookupFormat, ExcludesSystemFilesInAnyCase) {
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
      {".pe2", true, 4},  {".vi2", true, 30}, {"", false, 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(IsAcceptedExtension(c.ext), c.accepted) << c.ext;
    EXPECT_EQ(IconNumberOf(c.ext), c.icon) << c.ext;
  }
}

TEST(AcceptedExtensions, EveryRecognisedFormatExceptArchivesIsAccepted) {
  // Every registry name but .cnd, .zip, .rar and .jif is accepted.
  for (const char* name : {"dst", "dsb", "dsz", "exp", "ksm", "10o", "pes", "pec", "pcs", "pcm", "sew", "tap", "uxy",
                           "exy", "fxy", "dat", "t01", "t03", "t04", "t05", "xxx", "hus", "bro", "shv", "jef", "phc",
                           "stx", "vip", "emd", "vof", "phb", "csd", "art", "emb", "vp3", "m1", "m2", "m3", "mit",
                           "sh2", "pe2", "pc2", "vi2", "ex2", "je2", "jpg", "jpe", "jpeg", "jfif", "bmp", "png", "tif",
                           "tiff", "pcx", "tga", "psd", "vxf", "pcq", "pcd", "max", "9mm", "wmf", "emf", "cmx"}) {
    bool failed = false;
    std::string path = std::string("x.") + name;
    EXPECT_NE(LookupFormat(path, failed), 0) << name;
    EXPECT_TRUE(IsAcceptedExtension(LowerExtension(path))) << name;
  }
}

}  // namespace
}  // namespace thumbrix
