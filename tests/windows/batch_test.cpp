// `thumbrix batch` on Windows names: a folder whose UTF-16 name holds an
// unpaired surrogate (NTFS allows it, UTF-8 cannot carry it) is reported and
// skipped; the other files are previewed and the JSON report is written.
#include <windows.h>

#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "cli/cli.h"
#include "core/file_access.h"
#include "core/file_names.h"
#include "tests/windows/test_runner.h"
#include "tests/windows/test_support.h"

namespace wintest {
namespace {

// Arguments reach RunCli as UTF-8, so paths are converted with the same Utf8Name the tool uses for
// names.
std::string Narrow8(const fs::path& path) { return thumbrix::Utf8Name(path); }

WTEST(Utf8NameOfAnUnpairedSurrogateIsReplacementCharacter) {
  // 0xD800 is a high surrogate with no low surrogate after it, so this name has no exact UTF-8
  // form.
  const std::wstring name = std::wstring(L"bad") + wchar_t(0xD800) + L".dst";
  CHECK(thumbrix::Utf8Name(fs::path(name)) == "bad\xEF\xBF\xBD.dst");
}

WTEST(BatchSkipsAFolderNamedWithAnUnpairedSurrogate) {
  const fs::path folder = ScratchFolder(L"batch-surrogate");
  const fs::path input = folder / L"in";
  const fs::path bad = input / (std::wstring(L"bad") + wchar_t(0xD800));
  fs::create_directories(input / L"good");
  CopySample(Sample("dst", "libemb__Star.DST"), input / L"good" / L"star.dst");
  // The raw wide name goes straight to CreateDirectoryW; a folder that already exists counts as
  // created rather than as a reason to skip.
  if (!CreateDirectoryW(bad.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS)
    SKIP_TEST("this file system takes no unpaired surrogate in a name");
  CopySample(Sample("dst", "libemb__Star.DST"), bad / L"star.dst");
  const fs::path out = folder / L"out", report = folder / L"report.json";
  std::ostringstream o, e;
  const thumbrix::cli::TCliEnvironment env{folder / L"thumbrix.exe", o, e, false};
  const int status = thumbrix::cli::RunCli(
      {"batch", Narrow8(input), "-o", Narrow8(out), "--size", "64", "--json", Narrow8(report)}, env);
  // Status 1 reports the skipped folder even though the good file was still previewed.
  CHECK(status == 1);
  CHECK(e.str().find("name is not valid Unicode, skipped") != std::string::npos);
  CHECK(fs::exists(out / L"good" / L"star.dst.png"));
  std::ifstream in(report, std::ios::binary);
  const std::string json((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The report counts skips under their message: the value 1 is the one bad folder.
  CHECK(json.find("\"name is not valid Unicode, skipped\":1") != std::string::npos);
  CHECK(json.find("star.dst.png") != std::string::npos);
}

}  // namespace
}  // namespace wintest
