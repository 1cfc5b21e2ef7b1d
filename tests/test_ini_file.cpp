#include <gtest/gtest.h>

#include "core/ini_file.h"
#include "tests/support/test_support.h"

namespace thumbrix {
namespace {

TEST(IniFile, ReadsValuesWithCaseInsensitiveNamesAndDefaults) {
  TIniFile ini(
      "\xEF\xBB\xBF; comment\r\n"
      "[Other]\r\n"
      "WIDTH=1\r\n"
      "[VorlenForm]\r\n"
      "  width = 42  \r\n"
      "width=7\r\n"
      "Name = \"quoted text\"\r\n"
      "flag=0\n"
      "no equals sign here\n"
      "=nameless\n");
  EXPECT_EQ(ini.ReadInteger("VORLENFORM", "WIDTH", -1), 42);  // the first entry wins
  EXPECT_EQ(ini.ReadInteger("other", "width", -1), 1);
  EXPECT_EQ(ini.ReadInteger("VorlenForm", "missing", -1), -1);
  EXPECT_EQ(ini.ReadInteger("Missing", "width", -1), -1);
  EXPECT_EQ(ini.ReadString("vorlenform", "name", "x"), "quoted text");
  EXPECT_EQ(ini.ReadString("vorlenform", "absent", "x"), "x");
  EXPECT_FALSE(ini.ReadBool("vorlenform", "flag", true));
  EXPECT_TRUE(ini.ReadBool("vorlenform", "absent", true));
}

TEST(IniFile, IntegersAndBooleansFallBackOnAnythingElse) {
  // clang-format off
  struct Case {
    const char* text;
    int integer;  // read with the default -1
    bool flag;    // read with the default true
  } cases[] = {
      {"60", 60, true},        {"-5", -5, true},         {"+7", 7, true},           {"0", 0, false},
      {"$1F", 31, true},       {"0x10", 16, true},       {"2147483647", INT32_MAX, true},
      {"-2147483648", INT32_MIN, true},                  {"2147483648", -1, true},  {"99999999999999999999", -1, true},
      {"abc", -1, true},       {"12abc", -1, true},      {"", -1, true},            {"-", -1, true},
      {"0x", -1, true},        {"1.5", -1, true},        {"false", -1, false},      {"No", -1, false},
      {"TRUE", -1, true},      {"off", -1, false},
  };
  // clang-format on
  for (const auto& c : cases) {
    TIniFile ini(std::string("[s]\nk=") + c.text + "\n");
    EXPECT_EQ(ini.ReadInteger("s", "k", -1), c.integer) << c.text;
    EXPECT_EQ(ini.ReadBool("s", "k", true), c.flag) << c.text;
  }
}

TEST(IniFile, LoadsFilesAndTreatsMissingOnesAsEmpty) {
  test::TTempDir dir;
  std::string text = "[a]\nk=5\n";
  auto file = dir.Write("x.ini", std::vector<std::uint8_t>(text.begin(), text.end()));
  EXPECT_EQ(TIniFile::Load(file).ReadInteger("a", "k", 0), 5);
  EXPECT_TRUE(TIniFile::Load(dir.Path() / "absent.ini").Empty());
  EXPECT_TRUE(TIniFile::Load(dir.Path()).Empty());  // a folder, not a file
  // Binary garbage parses without harm.
  std::vector<std::uint8_t> junk(5000);
  for (std::size_t i = 0; i < junk.size(); ++i) junk[i] = std::uint8_t(i * 37 + 11);
  EXPECT_EQ(TIniFile::Load(dir.Write("junk.ini", junk)).ReadInteger("a", "k", 3), 3);
}

// Short entries by the hundred thousand: the reader holds the text and no
// more, at most kMaxFileSize bytes of it; what lies beyond is not read.
TEST(IniFile, HoldsNoMoreThanItsTextHoweverManyEntries) {
  std::string text = "[s]\nfirst=1\n";
  while (text.size() < TIniFile::kMaxFileSize) text += "a=\n";
  const std::size_t inside = (TIniFile::kMaxFileSize - 12) / 3 + 1;  // "first" and the whole "a=" lines
  text += "last=2\n";
  const TIniFile ini(text);
  EXPECT_EQ(ini.TextSize(), TIniFile::kMaxFileSize);
  EXPECT_EQ(ini.EntryCount(), inside);
  EXPECT_EQ(ini.ReadInteger("s", "first", 0), 1);
  EXPECT_EQ(ini.ReadInteger("s", "last", 0), 0);
}

}  // namespace
}  // namespace thumbrix
