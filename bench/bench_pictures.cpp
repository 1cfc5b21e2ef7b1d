// JPEG pictures: the decoders side by side on every JPEG sample, and the
// whole preview as the program makes it; vector pictures (WMF, EMF, CMX):
// the whole preview of every sample.
//   DecodeStb    stb_image at full size (Windows, and where the JPEG module is missing)
//   DecodeJpeg   libjpeg-turbo through the JPEG module, at full size (/full) and at the
//                DCT scale a 256 x 256 thumbnail needs (/thumbnail: at least 512 on the
//                picture's long side, as the picture loader asks)
//   PreviewFile  the whole in-process preview at 256 x 256
// The JPEG and vector-picture modules are copied beside this program, where
// the core looks first.
// Samples come from $THUMBRIX_SAMPLES or the build's samples folder.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/samples_dir.h"
#include "core/byte_reader.h"
#include "core/file_access.h"
#include "core/preview_request.h"
#include "imaging/imaging.h"
#include "preview/preview.h"

namespace {

namespace fs = std::filesystem;
using namespace thumbrix;

constexpr int kSide = 256;

using bench::SamplesDir;

std::vector<std::uint8_t> ReadBytes(const fs::path& file) {
  std::vector<std::uint8_t> bytes;
  (void)ReadWholeFile(file, bytes, kMaxPictureFileSize);
  return bytes;
}

void BM_DecodeStb(benchmark::State& state, fs::path file) {
  const std::vector<std::uint8_t> bytes = ReadBytes(file);
  for (auto _ : state) {
    TDecodedImage image;
    if (!imaging::DecodeWithStb(bytes, image)) {
      state.SkipWithError("stb_image fails");
      break;
    }
    benchmark::DoNotOptimize(image.Pixels.get());
  }
}

// minSide 0: full size.
void BM_DecodeJpeg(benchmark::State& state, fs::path file, int minSide) {
  const std::vector<std::uint8_t> bytes = ReadBytes(file);
  TPictureInfo info;
  (void)ReadPictureInfo(bytes, file, info);
  const bool wide = info.Width >= info.Height;
  const int minWidth = minSide == 0 ? info.Width : wide ? std::min(info.Width, minSide) : 1;
  const int minHeight = minSide == 0 ? info.Height : wide ? 1 : std::min(info.Height, minSide);
  for (auto _ : state) {
    TDecodedImage image;
    if (!imaging::DecodeJpeg(bytes, minWidth, minHeight, image)) {
      state.SkipWithError("decoding fails");
      break;
    }
    benchmark::DoNotOptimize(image.Pixels.get());
    state.counters["width"] = image.Width;
  }
}

void BM_PreviewFile(benchmark::State& state, fs::path file) {
  for (auto _ : state) {
    PreviewRequest req;
    req.FileName = file;
    req.Width = kSide;
    req.Height = kSide;
    PreviewFile(req);
    if (req.Failed) {
      state.SkipWithError("preview failed");
      break;
    }
    benchmark::DoNotOptimize(req.Bitmap.Pixels.data());
  }
}

std::vector<fs::path> SampleFiles(const char* folder) {
  std::vector<fs::path> files;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(SamplesDir() / folder, ec))
    if (e.is_regular_file()) files.push_back(e.path());
  std::sort(files.begin(), files.end());
  return files;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<fs::path> files = SampleFiles("jpg");
  if (files.empty()) {
    std::fprintf(stderr, "no JPEG samples under %s\n", SamplesDir().string().c_str());
    return 1;
  }
  for (const fs::path& file : files) {
    const std::string name = "/" + file.filename().string();
    benchmark::RegisterBenchmark(("DecodeStb" + name).c_str(), BM_DecodeStb, file)->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark(("DecodeJpeg/full" + name).c_str(), BM_DecodeJpeg, file, 0)
        ->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark(("DecodeJpeg/thumbnail" + name).c_str(), BM_DecodeJpeg, file, 2 * kSide)
        ->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark(("PreviewFile" + name).c_str(), BM_PreviewFile, file)->Unit(benchmark::kMicrosecond);
  }
  for (const char* folder : {"wmf", "emf", "cmx"})
    for (const fs::path& file : SampleFiles(folder))
      benchmark::RegisterBenchmark(("PreviewFile/" + file.filename().string()).c_str(), BM_PreviewFile, file)
          ->Unit(benchmark::kMicrosecond);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
