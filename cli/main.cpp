// Entry point of the `thumbrix` command.
#include <cstdio>
#include <exception>
#include <iostream>
#include <string>
#include <vector>

#include "cli/cli.h"
#include "cli/executable_path.h"
#include "cli/stop_signals.h"

#ifdef _WIN32
#include <io.h>
#include <windows.h>
#include <shellapi.h>
#else
#include <unistd.h>
#endif
#ifdef __GLIBC__
#include <malloc.h>
#endif

namespace {

// The arguments as UTF-8: on Windows from the wide command line, so that any
// file name survives; elsewhere they are bytes already.
std::vector<std::string> Arguments(int argc, char** argv) {
  std::vector<std::string> args;
#ifdef _WIN32
  int count = 0;
  if (LPWSTR* wide = CommandLineToArgvW(GetCommandLineW(), &count)) {
    for (int i = 1; i < count; ++i) {
      int n = WideCharToMultiByte(CP_UTF8, 0, wide[i], -1, nullptr, 0, nullptr, nullptr);
      std::string arg(n > 0 ? std::size_t(n) : 1, '\0');
      if (n > 0) WideCharToMultiByte(CP_UTF8, 0, wide[i], -1, arg.data(), n, nullptr, nullptr);
      arg.pop_back();  // the terminating zero
      args.push_back(std::move(arg));
    }
    LocalFree(wide);
    return args;
  }
#endif
  for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
  return args;
}

// A preview allocates a few blocks of a few hundred kilobytes (the working
// raster, the picture, the PNG rows) and frees them again. By default glibc
// maps each such block afresh and unmaps it on release, so every one of its
// pages faults in again the next time such a block is asked for. Taken from
// the heap and kept there instead, freed blocks serve the next ones; blocks
// beyond 16 MB (large pictures) are still mapped and returned.
void KeepFreedBlocks() {
#ifdef __GLIBC__
  mallopt(M_MMAP_THRESHOLD, 16 << 20);
  mallopt(M_TRIM_THRESHOLD, 64 << 20);
#endif
}

}  // namespace

int main(int argc, char** argv) {
  KeepFreedBlocks();
#ifdef _WIN32
  SetConsoleOutputCP(CP_UTF8);
#endif
  // Before any other thread starts.
  thumbrix::cli::TStopRequest stop;
  thumbrix::cli::TSignalWatcher watcher(stop);
  int status = thumbrix::cli::kExitFailed;
  try {
#ifdef _WIN32
    const bool terminal = _isatty(_fileno(stderr));
#else
    const bool terminal = isatty(STDERR_FILENO);
#endif
    thumbrix::cli::TCliEnvironment env{thumbrix::cli::ExecutablePath(argc > 0 ? argv[0] : "thumbrix"), std::cout,
                                       std::cerr, terminal, &stop};
    status = thumbrix::cli::RunCli(Arguments(argc, argv), env);
  } catch (const std::exception& e) {
    std::cerr << "thumbrix: " << e.what() << "\n";
  }
  std::cout.flush();
  std::cerr.flush();
  return watcher.Exit(status);
}
