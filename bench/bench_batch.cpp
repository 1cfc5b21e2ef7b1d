// Throughput of `thumbrix batch` over a library of a few thousand designs:
// every sample file repeated until the tree holds at least kLibraryFiles
// files, previewed into 256 x 256 thumbnails with 1 job and with one job per
// processor, into new pictures and over existing ones. ReadOnly reads the same files whole and does nothing else (what
// `cat` of them to /dev/null costs): the floor any preview stands on.
// files_per_s is in wall time; files_per_cpu_s counts the CPU time of every
// thread of the process (user and system), which other load on a shared
// machine disturbs far less.
// Samples come from $THUMBRIX_SAMPLES or the build's samples folder.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <thread>
#include <vector>

#include "bench/samples_dir.h"
#include "cli/batch.h"
#include "core/file_names.h"
#include "preview/format_registry.h"

namespace {

namespace fs = std::filesystem;
using namespace thumbrix;

constexpr std::size_t kLibraryFiles = 3000;

using bench::SamplesDir;

// The library: copies of the samples in folders copy0, copy1, ... under a
// temporary folder that lives as long as the program.
struct TLibrary {
  fs::path Root;
  std::vector<fs::path> Files;
  TLibrary() {
    Root = fs::temp_directory_path() / ("thumbrix-bench-" + std::to_string(std::random_device{}()));
    std::vector<fs::path> samples;
    for (const auto& e : fs::recursive_directory_iterator(SamplesDir()))
      if (e.is_regular_file() && IsAcceptedExtension(LowerExtension(e.path()))) samples.push_back(e.path());
    for (int copy = 0; !samples.empty() && Files.size() < kLibraryFiles; ++copy) {
      for (const fs::path& sample : samples) {
        fs::path target = Root / "designs" / ("copy" + std::to_string(copy)) / sample.lexically_relative(SamplesDir());
        fs::create_directories(target.parent_path());
        fs::copy_file(sample, target);
        Files.push_back(target);
      }
    }
  }
  ~TLibrary() {
    std::error_code ec;
    fs::remove_all(Root, ec);
  }
};

// User and system time of the whole process so far, in seconds.
double ProcessCpuSeconds() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  auto seconds = [](const timeval& t) { return double(t.tv_sec) + double(t.tv_usec) * 1e-6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

const TLibrary& Library() {
  static const TLibrary library;
  return library;
}

// Arguments: jobs, and whether the pictures exist already (a run with
// --force replaces them) or are new (the folder is emptied, untimed, before
// each run).
void BM_Batch(benchmark::State& state) {
  const TLibrary& library = Library();
  const int jobs = int(state.range(0));
  const bool replace = state.range(1) != 0;
  cli::TBatchOptions options;
  options.Inputs = {library.Root / "designs"};
  options.OutputFolder = library.Root / "pictures";
  options.Jobs = jobs;
  options.Force = true;
  options.Preview.Size = {256, 256};
  options.Preview.Fit = true;
  std::ostringstream out, err;
  cli::TCliEnvironment env{library.Root / "thumbrix", out, err};
  if (replace) cli::RunBatch(options, env);  // the pictures to replace
  double cpu = 0;
  for (auto _ : state) {
    if (!replace) {
      state.PauseTiming();
      fs::remove_all(options.OutputFolder);
      state.ResumeTiming();
    }
    out.str({});
    err.str({});
    const double before = ProcessCpuSeconds();
    cli::RunBatch(options, env);
    cpu += ProcessCpuSeconds() - before;
  }
  const double files = double(state.iterations() * library.Files.size());
  state.counters["files_per_cpu_s"] = cpu > 0 ? files / cpu : 0;
  state.counters["files_per_s"] = benchmark::Counter(files, benchmark::Counter::kIsRate);
  state.counters["files_per_s_per_job"] = benchmark::Counter(files / jobs, benchmark::Counter::kIsRate);
}

void BM_ReadOnly(benchmark::State& state) {
  const TLibrary& library = Library();
  std::vector<char> buffer(1 << 16);
  std::size_t bytes = 0;
  for (auto _ : state) {
    for (const fs::path& file : library.Files) {
      std::ifstream in(file, std::ios::binary);
      while (in.read(buffer.data(), std::streamsize(buffer.size())) || in.gcount() > 0)
        bytes += std::size_t(in.gcount());
    }
  }
  benchmark::DoNotOptimize(bytes);
  state.counters["files_per_s"] =
      benchmark::Counter(double(state.iterations() * library.Files.size()), benchmark::Counter::kIsRate);
}

BENCHMARK(BM_Batch)
    ->ArgNames({"jobs", "replace"})
    ->ArgsProduct({{1, int(std::max(1u, std::thread::hardware_concurrency()))}, {0, 1}})
    ->Unit(benchmark::kSecond)
    ->UseRealTime()
    ->Iterations(3);
BENCHMARK(BM_ReadOnly)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
