// The `thumbrix` command: summaries and PNG previews of design and picture
// files from the command line. Kept apart from main() so that tests can run it
// in-process.
#pragma once

#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "cli/stop_signals.h"

namespace thumbrix::cli {

enum TExitCode : int {
  kExitOk = 0,      // every file was previewed
  kExitFailed = 1,  // at least one file could not be previewed or written
  kExitUsage = 2,   // bad command line or settings
};

struct TCliEnvironment {
  std::filesystem::path Executable;  // VORLEN.ini is looked for beside it
  std::ostream& Out;
  std::ostream& Err;
  bool ErrIsTerminal = false;  // batch draws a progress bar on a terminal, plain lines otherwise
  // Asked by main()'s signal watcher to stop; none when the command runs in
  // a test, which then gets one of its own that nothing asks.
  TStopRequest* Stop = nullptr;
};

// Runs the command with `args` (UTF-8, without the program name) and returns
// the exit status. Never throws for a bad file; each one is reported on
// env.Err and the others are still processed. Once env.Stop is asked, it
// starts no more files and writes nothing more.
int RunCli(const std::vector<std::string>& args, const TCliEnvironment& env);

}  // namespace thumbrix::cli
