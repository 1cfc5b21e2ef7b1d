// Stopping the command on a signal without leaving half-written files: the
// first SIGINT, SIGTERM or SIGHUP (on Windows: Ctrl-C or Ctrl-Break) asks the
// work to stop at its next safe point; a second one ends the process at once,
// after removing the output files being written.
#pragma once

#include <atomic>
#include <filesystem>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#ifndef _WIN32
#include <signal.h>
#endif

namespace thumbrix::cli {

// A request to stop, and the output files being written meanwhile.
class TStopRequest {
 public:
  // The signal that asked the command to stop; 0 while none has.
  int Signal() const { return Signal_.load(std::memory_order_relaxed); }
  bool Requested() const { return Signal() != 0; }

  // Records a stop signal. True for the first: the work stops at its next
  // safe point. False once a stop was asked before: the caller then ends the
  // process at once, after Abandon().
  bool Ask(int signal);

  // Removes every output file being written and refuses new ones and their
  // renames into place: the process is about to end.
  void Abandon();

  // Runs `step` under the registry's lock, so that a stop cannot come in its
  // middle, and returns what it returns. False, and `step` not run, once the
  // process is ending.
  bool Locked(const std::function<bool()>& step);

  // `open` makes the file `path` and tells whether it did; it runs under the
  // registry's lock, and a file it made is recorded as being written. False,
  // and `open` not run, once the process is ending.
  bool Begin(const std::filesystem::path& path, const std::function<bool()>& open);

  // Runs `finish` (a rename into place, or the removal of a failed file)
  // under the lock and forgets `path`; returns what `finish` returns. False,
  // and `finish` not run, once the process is ending: Abandon() has removed
  // the file.
  bool End(const std::filesystem::path& path, const std::function<bool()>& finish);

 private:
  std::atomic<int> Signal_{0};
  std::mutex Mutex_;
  bool Ending_ = false;
  std::vector<std::filesystem::path> Writing_;
};

// Watches the stop signals for the whole process and passes them to a
// TStopRequest. Signals ignored when the program started stay ignored (a job
// started in the background of a shell keeps running). Made once, by main(),
// before any other thread: the signals are blocked in every thread but its
// watcher, so threads started later, and the processes they start, inherit
// the blocked set.
class TSignalWatcher {
 public:
  explicit TSignalWatcher(TStopRequest& stop);
  ~TSignalWatcher();
  TSignalWatcher(const TSignalWatcher&) = delete;
  TSignalWatcher& operator=(const TSignalWatcher&) = delete;

  // `status` when no stop signal came. Otherwise the process ends as that
  // signal ends it by default (a shell sees 128 + its number; on Windows
  // the status of a program stopped by Ctrl-C).
  int Exit(int status);

 private:
  void Close();

  TStopRequest& Stop_;
#ifndef _WIN32
  void Watch();
  sigset_t Set_{};
  int WakeSignal_ = 0;
  std::atomic<bool> Closing_{false};
  std::thread Thread_;
#endif
};

}  // namespace thumbrix::cli
