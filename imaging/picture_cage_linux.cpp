// The caller's side of the picture cage: starting the helper, handing it a
// file's bytes, waiting for its answer under the picture's budget, and
// killing it when it overruns, crashes or answers out of turn.
#ifndef _WIN32

#include "imaging/picture_cage.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>
#include <system_error>
#include <utility>

#include "imaging/picture_module.h"

extern char** environ;

namespace thumbrix::imaging {

namespace fs = std::filesystem;

namespace {

constexpr const char* kTiffPictures = "a TIFF picture";
constexpr const char* kVectorPictures = "a WMF, EMF or CMX picture";

// Sanitizer builds run the helper several times slower.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr double kSanitizerSlowdown = 5;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || __has_feature(memory_sanitizer)
constexpr double kSanitizerSlowdown = 5;
#else
constexpr double kSanitizerSlowdown = 1;
#endif
#else
constexpr double kSanitizerSlowdown = 1;
#endif

double Seconds(clockid_t clock) {
  timespec t{};
  if (clock_gettime(clock, &t) != 0) return -1;
  return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

// The reply's payload goes here; an empty span when it cannot be placed.
using TPlace = std::span<std::uint8_t> (*)(void* target, const cage::TReply& reply);

}  // namespace

namespace cage {

bool ReplyAcceptable(const TReply& reply, const TExpectation& expect, std::uint64_t& payload) {
  payload = 0;
  if (reply.Magic != kReplyMagic) return false;
  if (reply.Status == TStatus::Failed) return reply.Size == 0;
  if (reply.Status == TStatus::NotHeld) return reply.Size == 0 && expect.Op == TOp::VectorRender;
  if (reply.Status != TStatus::Done) return false;
  const std::int64_t w = reply.Width, h = reply.Height;
  switch (expect.Op) {
    case TOp::TiffInfo: return reply.Size == 0 && w >= 1 && h >= 1 && reply.BitsPerPixel >= 1;
    case TOp::TiffCost: return reply.Size == 0;
    case TOp::TiffDecode:
      if (reply.Channels < 1 || reply.Channels > 4 || w < 1 || h < 1 || w > (1 << 16) || h > (1 << 16) ||
          w * h > kMaxDecodedPixels || reply.Size != std::uint64_t(w * h * reply.Channels))
        return false;
      payload = reply.Size;
      return true;
    case TOp::VectorMeasure:
      return reply.Size == 0 && std::isfinite(reply.DrawingWidth) && std::isfinite(reply.DrawingHeight) &&
             reply.DrawingWidth > 0 && reply.DrawingHeight > 0;
    case TOp::VectorRender:
      if (w != expect.Width || h != expect.Height || w < 1 || h < 1 ||
          reply.Size != RowStride(int(w)) * std::uint64_t(h))
        return false;
      payload = reply.Size;
      return true;
  }
  return false;
}

}  // namespace cage

// One request and its answer, timed against the picture's budget: processor
// time of the helper (its CPU clock, read while waiting) and wall-clock time.
class TPictureCage::TCall {
 public:
  enum class TEnd { Ready, CpuSpent, WallSpent, Broken };

  TCall(pid_t helper, int socket, double cpuBudget, double wallBudget)
      : Socket_(socket), CpuBudget_(cpuBudget), WallBudget_(wallBudget) {
    if (clock_getcpuclockid(helper, &HelperClock_) != 0) HelperClock_ = -1;
    CpuStart_ = HelperClock_ == -1 ? -1 : Seconds(HelperClock_);
    WallStart_ = Seconds(CLOCK_MONOTONIC);
  }

  TEnd Send(const void* data, std::size_t size) {
    return Transfer(static_cast<const std::uint8_t*>(data), size, POLLOUT,
                    [](int fd, const void* p, std::size_t n) { return send(fd, p, n, MSG_NOSIGNAL | MSG_DONTWAIT); });
  }

  // Broken when the helper closed its end or died.
  TEnd Receive(void* data, std::size_t size) {
    return Transfer(static_cast<std::uint8_t*>(data), size, POLLIN,
                    [](int fd, void* p, std::size_t n) { return recv(fd, p, n, MSG_DONTWAIT); });
  }

  double CpuBudget() const { return CpuBudget_; }
  double WallBudget() const { return WallBudget_; }

 private:
  template <typename TByte, typename TStep>
  TEnd Transfer(TByte* p, std::size_t size, short events, TStep step) {
    while (size > 0) {
      const ssize_t n = step(Socket_, p, size);
      if (n > 0) {
        p += n;
        size -= std::size_t(n);
      } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
        if (const TEnd end = Wait(events); end != TEnd::Ready) return end;
      } else {
        return TEnd::Broken;
      }
    }
    return TEnd::Ready;
  }

  // Waits until the socket is ready, checking the helper's spending at
  // least every half second and as often as its remaining budget needs
  // (its threads may spend processor time faster than the clock runs).
  TEnd Wait(short events) {
    for (;;) {
      const double cpu = HelperClock_ == -1 ? 0 : Seconds(HelperClock_) - CpuStart_;
      const double wall = Seconds(CLOCK_MONOTONIC) - WallStart_;
      if (cpu > CpuBudget_) return TEnd::CpuSpent;
      if (wall > WallBudget_) return TEnd::WallSpent;
      const double slice = std::min({(CpuBudget_ - cpu) / 2, WallBudget_ - wall, 0.5});
      pollfd p{Socket_, events, 0};
      const int ready = poll(&p, 1, std::max(1, int(slice * 1000)));
      if (ready > 0) return TEnd::Ready;  // readable, writable, or closed: the next call tells
      if (ready < 0 && errno != EINTR) return TEnd::Broken;
    }
  }

  int Socket_;
  double CpuBudget_, WallBudget_;
  clockid_t HelperClock_ = -1;
  double CpuStart_ = 0, WallStart_ = 0;
};

TPictureCage::TPictureCage(fs::path helper, TCageLimits limits) : HelperPath_(std::move(helper)), Limits_(limits) {}

TPictureCage::~TPictureCage() { Stop(); }

bool TPictureCage::Start(const char* pictures) {
  int ends[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) {
    std::fprintf(stderr, "thumbrix: %s cannot be decoded: no socket for its helper: %s\n", pictures,
                 std::strerror(errno));
    return false;
  }
  // The helper's end becomes its descriptor 3: moved above the standard
  // descriptors (a host may have closed them, and the helper's are opened
  // first) and off 3 itself (dup2 onto itself would keep close-on-exec).
  int child = ends[1];
  if (child <= 3) {
    child = fcntl(ends[1], F_DUPFD_CLOEXEC, 4);
    close(ends[1]);
  }
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attributes;
  posix_spawn_file_actions_init(&actions);
  posix_spawnattr_init(&attributes);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  if (child >= 0) posix_spawn_file_actions_adddup2(&actions, child, 3);
  // Every signal at its default and none blocked, whatever the host program
  // set (a helper that ignores SIGXCPU would outlive its limit); a process
  // group of its own, so that the terminal's signals reach only the caller,
  // whose end of the socket then closes.
  sigset_t all, none;
  sigfillset(&all);
  sigemptyset(&none);
  posix_spawnattr_setsigdefault(&attributes, &all);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setpgroup(&attributes, 0);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETPGROUP);
  const std::string path = HelperPath_.string(), parent = std::to_string(getpid());
  char serve[] = "--serve";
  char* argv[] = {const_cast<char*>(path.c_str()), serve, const_cast<char*>(parent.c_str()), nullptr};
  pid_t pid = 0;
  const int failed = child < 0 ? errno : posix_spawn(&pid, path.c_str(), &actions, &attributes, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  if (child >= 0) close(child);
  if (failed != 0) {
    close(ends[0]);
    std::fprintf(stderr, "thumbrix: %s cannot be decoded: its helper %s cannot be started: %s\n", pictures,
                 path.c_str(), std::strerror(failed));
    return false;
  }
  Helper_ = pid;
  Socket_ = ends[0];
  Held_.reset();
  return true;
}

int TPictureCage::Reap(bool grace, bool& ended) {
  const pid_t helper = Helper_;
  int status = 0;
  ended = false;
  for (int wait = 0; helper > 0 && grace && wait < 100 && !ended; ++wait) {
    ended = waitpid(helper, &status, WNOHANG) == helper;
    if (!ended) usleep(1000);
  }
  // Killed before its socket closes, so that it never runs its exit.
  if (helper > 0 && !ended) {
    kill(helper, SIGKILL);
    while (waitpid(helper, &status, 0) < 0 && errno == EINTR) {
    }
  }
  if (Socket_ >= 0) close(Socket_);
  Socket_ = -1;
  Helper_ = 0;
  Held_.reset();
  return status;
}

void TPictureCage::Stop() {
  bool ended = false;
  (void)Reap(false, ended);
}

bool TPictureCage::Exchange(const cage::TRequest& request, std::span<const std::uint8_t> bytes, std::size_t fileSize,
                            cage::TReply& reply, TPlace place, void* target, const char* pictures) {
  if (Helper_ == 0 && !Start(pictures)) return false;
  const double cpu =
      (Limits_.CpuSeconds + Limits_.CpuSecondsPerMiB * double(fileSize) / double(1 << 20)) * kSanitizerSlowdown;
  cage::TRequest sent = request;
  sent.Size = bytes.size();
  sent.CpuMillis = std::uint32_t(std::min(cpu * 1000, double(std::numeric_limits<std::uint32_t>::max())));
  TCall call(Helper_, Socket_, cpu, cpu * Limits_.WallSecondsPerCpuSecond + Limits_.WallSecondsSlack);
  using TEnd = TCall::TEnd;
  TEnd end = call.Send(&sent, sizeof sent);
  if (end == TEnd::Ready) end = call.Send(bytes.data(), bytes.size());
  std::uint64_t payload = 0;
  bool acceptable = false;
  if (end == TEnd::Ready) end = call.Receive(&reply, sizeof reply);
  if (end == TEnd::Ready) {
    const cage::TExpectation expect{request.Op, request.Width, request.Height};
    acceptable = cage::ReplyAcceptable(reply, expect, payload);
    if (acceptable && payload > 0) {
      const std::span<std::uint8_t> into = place ? place(target, reply) : std::span<std::uint8_t>();
      if (into.size() != payload) {
        // No memory for the pixels: the helper's answer cannot be taken in.
        Stop();
        return false;
      }
      end = call.Receive(into.data(), into.size());
    }
  }
  if (end == TEnd::Ready && acceptable) return true;

  // Whatever went wrong, this helper is done: given a moment to end by
  // itself when it closed the socket (a crash), else killed; what became of
  // it told in one line.
  bool ended = false;
  const int status = Reap(end == TEnd::Broken, ended);
  if (end == TEnd::CpuSpent || (ended && WIFSIGNALED(status) && WTERMSIG(status) == SIGXCPU)) {
    std::fprintf(stderr, "thumbrix: the decoder of %s was stopped: it took more than %.1f s of processor time\n",
                 pictures, call.CpuBudget());
  } else if (end == TEnd::WallSpent) {
    std::fprintf(stderr, "thumbrix: the decoder of %s was stopped: it did not answer within %.0f s\n", pictures,
                 call.WallBudget());
  } else if (end == TEnd::Ready) {
    std::fprintf(stderr, "thumbrix: the decoder of %s answered out of turn and was stopped\n", pictures);
  } else if (ended && WIFSIGNALED(status)) {
    std::fprintf(stderr, "thumbrix: the decoder of %s crashed (signal %d, %s)\n", pictures, WTERMSIG(status),
                 strsignal(WTERMSIG(status)));
  } else if (ended && WIFEXITED(status)) {
    std::fprintf(stderr, "thumbrix: the decoder of %s ended unexpectedly (exit status %d)\n", pictures,
                 WEXITSTATUS(status));
  } else {
    std::fprintf(stderr, "thumbrix: the decoder of %s stopped answering and was stopped\n", pictures);
  }
  return false;
}

bool TPictureCage::ReadTiffInfo(std::span<const std::uint8_t> bytes, TPictureInfo& info) {
  cage::TReply reply;
  if (!Exchange({.Op = cage::TOp::TiffInfo}, bytes, bytes.size(), reply, nullptr, nullptr, kTiffPictures) ||
      reply.Status != cage::TStatus::Done)
    return false;
  info.Width = reply.Width;
  info.Height = reply.Height;
  info.BitsPerPixel = reply.BitsPerPixel;
  return true;
}

TDecodeCost TPictureCage::TiffDecodeCost(std::span<const std::uint8_t> bytes) {
  cage::TReply reply;
  if (!Exchange({.Op = cage::TOp::TiffCost}, bytes, bytes.size(), reply, nullptr, nullptr, kTiffPictures) ||
      reply.Status != cage::TStatus::Done)
    return {};
  return {reply.Memory, reply.Work};
}

bool TPictureCage::DecodeTiff(std::span<const std::uint8_t> bytes, TDecodedImage& image) {
  TPlace place = [](void* target, const cage::TReply& reply) {
    auto* into = static_cast<TDecodedImage*>(target);
    if (!into->Allocate(reply.Width, reply.Height, reply.Channels)) return std::span<std::uint8_t>();
    return std::span<std::uint8_t>(into->Pixels.get(), into->Size());
  };
  cage::TReply reply;
  if (Exchange({.Op = cage::TOp::TiffDecode}, bytes, bytes.size(), reply, place, &image, kTiffPictures) &&
      reply.Status == cage::TStatus::Done)
    return true;
  image = {};
  return false;
}

bool TPictureCage::MeasureVector(TVectorDrawing& drawing) {
  cage::TReply reply;
  const cage::TRequest request{.Op = cage::TOp::VectorMeasure, .Kind = std::uint32_t(drawing.Kind)};
  if (!Exchange(request, drawing.Bytes, drawing.Bytes.size(), reply, nullptr, nullptr, kVectorPictures) ||
      reply.Status != cage::TStatus::Done)
    return false;
  drawing.Width = reply.DrawingWidth;
  drawing.Height = reply.DrawingHeight;
  // The helper now holds this drawing parsed; the token tells it apart.
  drawing.Player = std::make_shared<char>(0);
  Held_ = drawing.Player;
  return true;
}

bool TPictureCage::RenderVector(const TVectorDrawing& drawing, TRaster& raster) {
  TPlace place = [](void* target, const cage::TReply&) {
    auto* into = static_cast<TRaster*>(target);
    return std::span<std::uint8_t>(into->Pixels);
  };
  const cage::TRequest request{.Op = cage::TOp::VectorRender,
                               .Kind = std::uint32_t(drawing.Kind),
                               .Width = raster.Width,
                               .Height = raster.Height};
  if (raster.Pixels.size() != raster.Stride * std::size_t(raster.Height) || raster.Stride != RowStride(raster.Width))
    return false;
  cage::TReply reply;
  // Drawn from the parsed drawing the helper holds, else from the bytes.
  if (drawing.Player && Held_.lock() == drawing.Player) {
    if (!Exchange(request, {}, drawing.Bytes.size(), reply, place, &raster, kVectorPictures)) return false;
    if (reply.Status != cage::TStatus::NotHeld) return reply.Status == cage::TStatus::Done;
  }
  if (!Exchange(request, drawing.Bytes, drawing.Bytes.size(), reply, place, &raster, kVectorPictures) ||
      reply.Status != cage::TStatus::Done)
    return false;
  Held_ = drawing.Player;
  return true;
}

TPictureCage* ThreadPictureCage() {
  static const fs::path helper = [] {
    std::string tried;
    for (const fs::path& candidate : PictureModuleCandidates(kPictureHelperFile)) {
      if (access(candidate.c_str(), X_OK) == 0) return candidate;
      tried += (tried.empty() ? "" : ", nor ") + candidate.string();
    }
    std::fprintf(stderr, "thumbrix: TIFF, WMF, EMF and CMX pictures cannot be decoded: no %s\n", tried.c_str());
    return fs::path();
  }();  // found once, by the first caller
  if (helper.empty()) return nullptr;
  thread_local TPictureCage cage(helper);
  return &cage;
}

}  // namespace thumbrix::imaging

#endif  // !_WIN32
