#include "fuzz/harness.h"

#include <fcntl.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <limits>
#include <string>
#include <vector>

#include "core/file_access.h"
#include "preview/preview.h"

// The allocator hooks of the sanitizers (AddressSanitizer, LeakSanitizer);
// weak, so that a build with neither still links and only loses the heap
// budget.
extern "C" {
__attribute__((weak)) int __sanitizer_install_malloc_and_free_hooks(void (*)(const volatile void*, std::size_t),
                                                                    void (*)(const volatile void*));
__attribute__((weak)) std::size_t __sanitizer_get_allocated_size(const volatile void*);
}

namespace thumbrix::fuzz {
namespace fs = std::filesystem;

namespace {

// What the budget checks share with the allocator hooks and the CPU timer's
// signal handler. This is the fuzzing process's own bookkeeping: one input at
// a time, never part of the core.
std::atomic<std::int64_t> gHeapLive{0};
std::atomic<std::int64_t> gHeapPeak{0};
std::atomic<std::int64_t> gHeapLimit{std::numeric_limits<std::int64_t>::max()};
std::atomic<bool> gTripped{false};

// Names the spent budget on stderr and aborts; libFuzzer's handler then saves
// the input. Only async-signal-safe calls: this runs in a signal handler and
// in allocator hooks.
[[noreturn]] void OverBudget(const char* message) {
  if (!gTripped.exchange(true)) {
    gHeapLimit.store(std::numeric_limits<std::int64_t>::max());
    (void)!::write(2, message, std::strlen(message));
  }
  std::abort();
}

void OnMalloc(const volatile void*, std::size_t size) {
  const std::int64_t live = gHeapLive.fetch_add(std::int64_t(size), std::memory_order_relaxed) + std::int64_t(size);
  std::int64_t peak = gHeapPeak.load(std::memory_order_relaxed);
  while (live > peak && !gHeapPeak.compare_exchange_weak(peak, live, std::memory_order_relaxed)) {
  }
  if (live > gHeapLimit.load(std::memory_order_relaxed) && !gTripped.load())
    OverBudget("\n==thumbrix-fuzz: HEAP BUDGET EXCEEDED: one input holds more memory than its size allows\n");
}

void OnFree(const volatile void* p) {
  if (p) gHeapLive.fetch_sub(std::int64_t(__sanitizer_get_allocated_size(p)), std::memory_order_relaxed);
}

void OnCpuTimer(int) {
  OverBudget("\n==thumbrix-fuzz: CPU BUDGET EXCEEDED: one input takes more CPU time than its size allows\n");
}

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr double kCpuShare = 1.0;
#else
constexpr double kCpuShare = kCpuShareWithoutAsan;
#endif
#else
constexpr double kCpuShare = kCpuShareWithoutAsan;
#endif

double ThreadCpuSeconds() {
  timespec t{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

// The process-wide measuring tools, set up once: the hooks, a CPU timer on
// the fuzzing thread (it delivers SIGXCPU) and the fuzzing thread's
// /proc/thread-self/io, kept open. The thread's own count, not the
// process's: the process's takes in all a child wrote when it is reaped,
// and a picture helper stopped during an input has written the pixels of
// every earlier input to its socket.
struct TMeters {
  bool Heap = false;
  bool Cpu = false;
  int IoFd = -1;
  timer_t Timer{};
  bool Report = false;

  TMeters() {
    const char* report = std::getenv("THUMBRIX_FUZZ_COSTS");
    Report = report && *report && *report != '0';
    if (__sanitizer_install_malloc_and_free_hooks && __sanitizer_get_allocated_size)
      Heap = __sanitizer_install_malloc_and_free_hooks(OnMalloc, OnFree) != 0;
    struct sigaction action {};
    action.sa_handler = OnCpuTimer;
    sigemptyset(&action.sa_mask);
    sigevent event{};
    event.sigev_notify = SIGEV_SIGNAL;
    event.sigev_signo = SIGXCPU;
    Cpu = ::sigaction(SIGXCPU, &action, nullptr) == 0 && ::timer_create(CLOCK_THREAD_CPUTIME_ID, &event, &Timer) == 0;
    IoFd = ::open("/proc/thread-self/io", O_RDONLY | O_CLOEXEC);
    if (!Heap) std::fprintf(stderr, "thumbrix-fuzz: no allocator hooks in this build: heap budget not checked\n");
    if (!Cpu) std::fprintf(stderr, "thumbrix-fuzz: no thread CPU timer: CPU budget not checked\n");
    if (IoFd < 0) std::fprintf(stderr, "thumbrix-fuzz: no /proc/thread-self/io: written bytes not checked\n");
  }

  // Bytes the fuzzing thread has handed to write() and its kin so far (the
  // "wchar" line), or -1.
  std::int64_t Written() const {
    if (IoFd < 0) return -1;
    char text[512];
    const ssize_t n = ::pread(IoFd, text, sizeof text - 1, 0);
    if (n <= 0) return -1;
    text[n] = '\0';
    const char* line = std::strstr(text, "wchar:");
    return line ? std::strtoll(line + 6, nullptr, 10) : -1;
  }

  void ArmCpu(double seconds) {
    if (!Cpu) return;
    itimerspec due{};
    due.it_value.tv_sec = time_t(seconds);
    due.it_value.tv_nsec = long((seconds - double(due.it_value.tv_sec)) * 1e9);
    ::timer_settime(Timer, 0, &due, nullptr);
  }
  void DisarmCpu() {
    if (!Cpu) return;
    itimerspec due{};
    ::timer_settime(Timer, 0, &due, nullptr);
  }
};

TMeters& Meters() {
  static TMeters meters;
  return meters;
}

struct TScratch {
  fs::path Path;
  TScratch() {
    const char* base = std::getenv("THUMBRIX_FUZZ_TMP");
    fs::path root = base && *base ? fs::path(base) : fs::temp_directory_path();
    Path = root / ("thumbrix-fuzz-" + std::to_string(::getpid()));
    std::error_code ec;
    fs::remove_all(Path, ec);
    fs::create_directories(Path);
  }
  ~TScratch() {
    std::error_code ec;
    fs::remove_all(Path, ec);
  }
};

std::vector<std::uint8_t> MakeTinyDesign() {
  std::vector<std::uint8_t> b(512, 0x20);
  for (int i = 0; i < 8; ++i) b.insert(b.end(), {0x04, 0x00, 0x03});  // stitch (+9, 0)
  for (int i = 0; i < 8; ++i) b.insert(b.end(), {0x20, 0x00, 0x03});  // stitch (0, +9)
  b.insert(b.end(), {0x00, 0x00, 0xC3});                              // colour change
  for (int i = 0; i < 8; ++i) b.insert(b.end(), {0x08, 0x00, 0x03});  // stitch (-9, 0)
  for (int i = 0; i < 8; ++i) b.insert(b.end(), {0x10, 0x00, 0x03});  // stitch (0, -9)
  b.insert(b.end(), {0x00, 0x00, 0xF3});
  return b;
}

}  // namespace

const fs::path& ScratchDir() {
  static TScratch scratch;
  return scratch.Path;
}

fs::path WriteScratch(std::string_view name, std::span<const std::uint8_t> bytes) {
  fs::path path = ScratchDir() / fs::path(std::string(name));
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  if (!out) std::abort();
  return path;
}

PreviewRequest MakeFuzzRequest(const fs::path& file, int width, int height) {
  PreviewRequest req;
  req.FileName = file;
  req.Width = width;
  req.Height = height;
  req.Framed = true;
  // Exploring runs draw at a small scale: the same code paths, far less raster
  // work per input. Replays keep the screen scale of the extensions.
  static const double scale = [] {
    const char* e = std::getenv("THUMBRIX_FUZZ_SCALE");
    return e && *e ? std::atof(e) : 0.0;
  }();
  if (scale > 0) req.ScaleX = req.ScaleY = scale;
  return req;
}

void RunCheckedPreview(PreviewRequest& req) {
  try {
    PreviewFile(req);
  } catch (const TFileError&) {
    req.Failed = true;
  }
  // A framed picture carries a one-pixel frame around the requested size.
  const int frame = req.Framed ? 2 : 0;
  if (!req.Failed && (req.Bitmap.Width < 1 || req.Bitmap.Width > req.Width + frame || req.Bitmap.Height < 1 ||
                      req.Bitmap.Height > req.Height + frame)) {
    std::fprintf(stderr, "picture of %dx%d for a request of %dx%d\n", req.Bitmap.Width, req.Bitmap.Height, req.Width,
                 req.Height);
    std::abort();
  }
}

const TCostBudget& BudgetFor(std::string_view extension) {
  constexpr std::string_view kPictures[] = {".jpg", ".jpeg", ".bmp", ".png", ".tif", ".tiff",
                                            ".pcx", ".tga",  ".psd", ".wmf", ".emf", ".cmx"};
  std::string lower(extension);
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return char(std::tolower(c)); });
  return std::find(std::begin(kPictures), std::end(kPictures), lower) != std::end(kPictures) ? kPictureBudget
                                                                                             : kDesignBudget;
}

TCostGuard::TCostGuard(std::size_t inputSize, const TCostBudget& budget) : InputSize(inputSize) {
  TMeters& meters = Meters();
  const double mib = double(inputSize) / double(1 << 20);
  WrittenLimit = budget.WrittenBytes + budget.WrittenBytesPerByte * std::int64_t(inputSize);
  WrittenAtStart = meters.Written();
  HeapAtStart = gHeapLive.load();
  gHeapPeak.store(HeapAtStart);
  if (!meters.Report) {
    gHeapLimit.store(HeapAtStart + budget.HeapBytes + budget.HeapBytesPerByte * std::int64_t(inputSize));
    meters.ArmCpu(kCpuShare * (budget.CpuSeconds + budget.CpuSecondsPerMiB * mib));
  }
  CpuAtStart = ThreadCpuSeconds();
}

TCostGuard::~TCostGuard() {
  TMeters& meters = Meters();
  meters.DisarmCpu();
  gHeapLimit.store(std::numeric_limits<std::int64_t>::max());
  const std::int64_t writtenAtEnd = meters.Written();
  const std::int64_t written = WrittenAtStart >= 0 && writtenAtEnd >= 0 ? writtenAtEnd - WrittenAtStart : -1;
  if (meters.Report) {
    std::fprintf(stderr, "thumbrix-fuzz cost: bytes %zu cpu_ms %.1f heap_peak %lld written %lld\n", InputSize,
                 (ThreadCpuSeconds() - CpuAtStart) * 1e3, static_cast<long long>(gHeapPeak.load() - HeapAtStart),
                 static_cast<long long>(written));
    return;
  }
  if (written > WrittenLimit)
    OverBudget(
        "\n==thumbrix-fuzz: WRITE BUDGET EXCEEDED: one input wrote more bytes (temporary files) than its "
        "size allows\n");
}

std::span<const std::uint8_t> TinyDesign() {
  static const std::vector<std::uint8_t> design = MakeTinyDesign();
  return design;
}

}  // namespace thumbrix::fuzz

// Creates what lives for the whole process (the scratch folder, the tiny
// design, the core's own caches) before the first input. libFuzzer runs an
// input a second time when it allocated more than it freed, to look for a
// leak; on the first input that would otherwise always happen, with the first
// run's memory still held by AddressSanitizer's quarantine.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  using namespace thumbrix;
  (void)fuzz::Meters();
  PreviewRequest req = fuzz::MakeFuzzRequest(fuzz::WriteScratch("warm-up.dst", fuzz::TinyDesign()));
  fuzz::RunCheckedPreview(req);
  return 0;
}
