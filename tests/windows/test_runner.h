// A small test runner for the Windows test program (GoogleTest is not packaged
// for mingw-w64). Every test is a function; checks record failures and a test
// passes when none failed. The program ends with the line "N passed, M failed".
#pragma once

#include <sstream>
#include <stdexcept>
#include <string>

namespace wintest {

using TTestFunction = void (*)();
bool RegisterTest(const char* name, TTestFunction function);
void RecordFailure(const std::string& message, const char* file, int line);

// Thrown by REQUIRE to end the current test.
struct TAbort : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Thrown by SKIP_TEST when a test cannot run here (counted as skipped).
struct TSkip : std::runtime_error {
  using std::runtime_error::runtime_error;
};

template <class A, class B>
bool CheckEqual(const A& actual, const B& expected, const char* actualText, const char* expectedText, const char* file,
                int line) {
  if (actual == expected) return true;
  std::ostringstream message;
  message << actualText << " == " << expectedText << " (got " << actual << ", expected " << expected << ")";
  RecordFailure(message.str(), file, line);
  return false;
}

// Text with a case's name, for table rows.
std::string Narrow(const std::wstring& text);

}  // namespace wintest

#define WTEST(name)                                                                          \
  static void name();                                                                        \
  [[maybe_unused]] static const bool name##_registered = wintest::RegisterTest(#name, name); \
  static void name()

#define CHECK(condition) ((condition) ? true : (wintest::RecordFailure(#condition, __FILE__, __LINE__), false))
#define CHECK_EQ(actual, expected) wintest::CheckEqual((actual), (expected), #actual, #expected, __FILE__, __LINE__)
#define REQUIRE(condition)                                    \
  do {                                                        \
    if (!(condition)) {                                       \
      wintest::RecordFailure(#condition, __FILE__, __LINE__); \
      throw wintest::TAbort("requirement failed");            \
    }                                                         \
  } while (0)
#define SKIP_TEST(reason) throw wintest::TSkip(reason)
// Names the table row in failure messages of the enclosed checks.
#define WINTEST_CONCAT_(a, b) a##b
#define WINTEST_CONCAT(a, b) WINTEST_CONCAT_(a, b)
#define SCOPED_CASE(text) wintest::TCaseScope WINTEST_CONCAT(case_scope_, __LINE__)(text)

namespace wintest {
class TCaseScope {
 public:
  explicit TCaseScope(std::string text);
  ~TCaseScope();
  TCaseScope(const TCaseScope&) = delete;
  TCaseScope& operator=(const TCaseScope&) = delete;

 private:
  std::string Previous_;
};
}  // namespace wintest
