#include "cli/stop_signals.h"

#include <algorithm>
#include <csignal>
#include <system_error>

#ifdef _WIN32
#include <windows.h>
#else
#include <pthread.h>
#include <unistd.h>
#endif

namespace thumbrix::cli {

namespace fs = std::filesystem;

bool TStopRequest::Ask(int signal) {
  int none = 0;
  return Signal_.compare_exchange_strong(none, signal);
}

void TStopRequest::Abandon() {
  std::lock_guard lock(Mutex_);
  Ending_ = true;
  std::error_code ec;
  for (const fs::path& path : Writing_) fs::remove(path, ec);
  Writing_.clear();
}

bool TStopRequest::Locked(const std::function<bool()>& step) {
  std::lock_guard lock(Mutex_);
  return !Ending_ && step();
}

bool TStopRequest::Begin(const fs::path& path, const std::function<bool()>& open) {
  return Locked([&] {
    if (!open()) return false;
    Writing_.push_back(path);
    return true;
  });
}

bool TStopRequest::End(const fs::path& path, const std::function<bool()>& finish) {
  return Locked([&] {
    if (auto it = std::find(Writing_.begin(), Writing_.end(), path); it != Writing_.end()) Writing_.erase(it);
    return finish();
  });
}

#ifdef _WIN32

namespace {

// The status of a console program ended by Ctrl-C.
constexpr int kStoppedStatus = int(0xC000013AU);

std::atomic<TStopRequest*> gWatched{nullptr};

// Runs on a thread of its own that the system starts for the event.
BOOL WINAPI OnConsoleEvent(DWORD event) {
  TStopRequest* stop = gWatched.load();
  if (!stop) return FALSE;
  const bool key = event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT;
  if (!key && event != CTRL_CLOSE_EVENT) return FALSE;
  // The console closing ends the process when this returns: no waiting.
  if (stop->Ask(SIGINT) && key) return TRUE;
  stop->Abandon();
  ::ExitProcess(UINT(kStoppedStatus));
  return TRUE;
}

}  // namespace

TSignalWatcher::TSignalWatcher(TStopRequest& stop) : Stop_(stop) {
  gWatched.store(&stop);
  ::SetConsoleCtrlHandler(OnConsoleEvent, TRUE);
}

void TSignalWatcher::Close() {
  if (gWatched.exchange(nullptr)) ::SetConsoleCtrlHandler(OnConsoleEvent, FALSE);
}

int TSignalWatcher::Exit(int status) {
  if (!Stop_.Requested()) return status;
  Stop_.Abandon();
  Close();
  return kStoppedStatus;
}

#else

namespace {

constexpr int kWatched[] = {SIGINT, SIGTERM, SIGHUP};

// Ends the process by `signal` as its default action would; the calling
// thread has it blocked, so it stays pending until unblocked here.
[[noreturn]] void DieBy(int signal) {
  struct sigaction byDefault {};
  byDefault.sa_handler = SIG_DFL;
  ::sigemptyset(&byDefault.sa_mask);
  ::sigaction(signal, &byDefault, nullptr);
  ::pthread_kill(::pthread_self(), signal);
  sigset_t one;
  ::sigemptyset(&one);
  ::sigaddset(&one, signal);
  ::pthread_sigmask(SIG_UNBLOCK, &one, nullptr);
  ::_exit(128 + signal);  // not reached: the signal's default action ends the process
}

}  // namespace

TSignalWatcher::TSignalWatcher(TStopRequest& stop) : Stop_(stop) {
  ::sigemptyset(&Set_);
  for (int signal : kWatched) {
    struct sigaction current {};
    if (::sigaction(signal, nullptr, &current) != 0 || current.sa_handler == SIG_IGN) continue;
    ::sigaddset(&Set_, signal);
    if (!WakeSignal_) WakeSignal_ = signal;
  }
  if (!WakeSignal_) return;
  ::pthread_sigmask(SIG_BLOCK, &Set_, nullptr);
  Thread_ = std::thread([this] { Watch(); });
}

void TSignalWatcher::Watch() {
  for (;;) {
    int signal = 0;
    if (::sigwait(&Set_, &signal) != 0) continue;
    if (Closing_.load()) return;
    if (Stop_.Ask(signal)) continue;
    Stop_.Abandon();
    DieBy(signal);
  }
}

// The watcher is woken by a signal sent to it alone, after Closing_ is set.
void TSignalWatcher::Close() {
  if (!Thread_.joinable()) return;
  Closing_.store(true);
  ::pthread_kill(Thread_.native_handle(), WakeSignal_);
  Thread_.join();
}

int TSignalWatcher::Exit(int status) {
  const int signal = Stop_.Signal();
  if (!signal) return status;
  Stop_.Abandon();
  Close();
  DieBy(signal);
}

#endif

TSignalWatcher::~TSignalWatcher() { Close(); }

}  // namespace thumbrix::cli
