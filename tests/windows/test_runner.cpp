#include "tests/windows/test_runner.h"

#include <windows.h>
#include <objbase.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace wintest {
namespace {

struct TTestCase {
  const char* Name;
  TTestFunction Function;
};

std::vector<TTestCase>& Tests() {
  static std::vector<TTestCase> tests;
  return tests;
}

int gFailuresInTest = 0;
std::string gCaseName;

// With THUMBRIX_TEST_HANDSHAKE set, says where the program stands and waits
// for a line on standard input: a script that watches the file system while
// the tests run starts and ends its watch there.
void Handshake(const char* stage) {
  if (!std::getenv("THUMBRIX_TEST_HANDSHAKE")) return;
  std::printf("[ WAIT ] %s\n", stage);
  std::fflush(stdout);
  char line[64];
  static_cast<void>(std::fgets(line, sizeof line, stdin));  // the line's text does not matter
}

// With THUMBRIX_NO_TEMP_FOLDER set, TEMP and TMP name a folder that does not
// exist, as in a host that has no temporary folder it may use.
void TakeAwayTheTemporaryFolder() {
  if (!std::getenv("THUMBRIX_NO_TEMP_FOLDER")) return;
  const wchar_t* missing = L"C:\\thumbrix-no-such-folder\\temp";
  SetEnvironmentVariableW(L"TEMP", missing);
  SetEnvironmentVariableW(L"TMP", missing);
  std::printf("TEMP and TMP: a folder that does not exist\n");
}

}  // namespace

bool RegisterTest(const char* name, TTestFunction function) {
  Tests().push_back({name, function});
  return true;
}

void RecordFailure(const std::string& message, const char* file, int line) {
  ++gFailuresInTest;
  const char* base = std::strrchr(file, '/');
  const std::string caseName = gCaseName.empty() ? "" : "[" + gCaseName + "] ";
  std::printf("    %s:%d: %s%s\n", base ? base + 1 : file, line, caseName.c_str(), message.c_str());
  std::fflush(stdout);
}

std::string Narrow(const std::wstring& text) {
  if (text.empty()) return {};
  const int length = WideCharToMultiByte(CP_UTF8, 0, text.data(), int(text.size()), nullptr, 0, nullptr, nullptr);
  std::string narrow(std::size_t(length > 0 ? length : 0), '\0');
  if (length > 0) {
    WideCharToMultiByte(CP_UTF8, 0, text.data(), int(text.size()), narrow.data(), length, nullptr, nullptr);
  }
  return narrow;
}

TCaseScope::TCaseScope(std::string text) : Previous_(gCaseName) { gCaseName = std::move(text); }
TCaseScope::~TCaseScope() { gCaseName = Previous_; }

}  // namespace wintest

int main(int argc, char** argv) {
  using namespace wintest;
  CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  // Arguments: parts of test names; with any, only the tests whose name holds one run.
  auto selected = [argc, argv](const char* name) {
    for (int i = 1; i < argc; ++i) {
      if (std::strstr(name, argv[i])) return true;
    }
    return argc <= 1;
  };
  int passed = 0;
  int failed = 0;
  int skipped = 0;
  TakeAwayTheTemporaryFolder();
  Handshake("ready");
  for (const TTestCase& test : Tests()) {
    if (!selected(test.Name)) continue;
    gFailuresInTest = 0;
    gCaseName.clear();
    std::printf("[ RUN  ] %s\n", test.Name);
    std::fflush(stdout);
    try {
      test.Function();
    } catch (const TSkip& skip) {
      if (gFailuresInTest == 0) {
        ++skipped;
        std::printf("[ SKIP ] %s: %s\n", test.Name, skip.what());
        continue;
      }
    } catch (const TAbort&) {
    } catch (const std::exception& error) {
      RecordFailure(std::string("exception: ") + error.what(), __FILE__, __LINE__);
    } catch (...) {
      RecordFailure("unknown exception", __FILE__, __LINE__);
    }
    if (gFailuresInTest == 0) {
      ++passed;
      std::printf("[  OK  ] %s\n", test.Name);
    } else {
      ++failed;
      std::printf("[ FAIL ] %s\n", test.Name);
    }
    std::fflush(stdout);
  }
  if (skipped) {
    std::printf("%d passed, %d failed, %d skipped\n", passed, failed, skipped);
  } else {
    std::printf("%d passed, %d failed\n", passed, failed);
  }
  std::fflush(stdout);
  Handshake("done");
  CoUninitialize();
  return failed == 0 ? 0 : 1;
}
