// The whole preview and its three stages on a small, a medium and the largest
// Tajima-family sample, at 256 x 256 pixels:
//   PreviewFile  everything a caller pays: temporary files, translation,
//                colours, scan, drawing, shrinking, sharpening; at 200 x 100
//                as the Explorer extensions ask, and at 256 x 256 filled, as
//                desktop thumbnails ask
//   Translate    TranslateDstFamily into the intermediate stitch file
//   Scan         ScanStitchFile over the translated file
//   DrawShrink   RenderPreview: scan, draw into the working raster, shrink
//                into the 256 x 256 bitmap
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
#include "core/file_names.h"
#include "core/preview_request.h"
#include "core/stitch_file.h"
#include "core/translate.h"
#include "formats/families.h"
#include "preview/format_registry.h"
#include "preview/preview.h"
#include "render/colours.h"
#include "render/render_stage.h"

namespace {

namespace fs = std::filesystem;
using namespace thumbrix;

constexpr int kSide = 256;

using bench::SamplesDir;

struct TSample {
  fs::path File;
  std::uintmax_t Size = 0;
};

// Tajima-family samples, smallest first.
std::vector<TSample> TajimaSamples() {
  std::vector<TSample> samples;
  for (const char* folder : {"dst", "tap", "exy", "t01"}) {
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(SamplesDir() / folder, ec))
      if (e.is_regular_file()) samples.push_back({e.path(), e.file_size()});
  }
  std::sort(samples.begin(), samples.end(),
            [](const TSample& a, const TSample& b) { return a.Size != b.Size ? a.Size < b.Size : a.File < b.File; });
  return samples;
}

std::vector<std::uint8_t> ReadBytes(const fs::path& file) {
  std::vector<std::uint8_t> bytes;
  if (!ReadWholeFile(file, bytes)) bytes.clear();
  return bytes;
}

// The registry row of a sample, as the dispatcher finds it.
const TFormatRow& RowOf(const fs::path& file) { return *RowOfExtension(LowerExtension(file)); }

void Translate(const std::vector<std::uint8_t>& bytes, const fs::path& file, TStitchData& target, TWorkBuffer& buffer,
               bool& failed) {
  TTranslateCall call(bytes, target, buffer, failed);
  call.Variant = RowOf(file).Variant;
  TranslateDstFamily(call);
}

// How the picture is asked for: as the Explorer extensions ask (200 x 100 at
// the screen scale) or as desktop thumbnails ask (256 x 256, the design
// filling it).
enum class TAsk { Explorer, Thumbnail };

void BM_PreviewFile(benchmark::State& state, fs::path file, TAsk ask) {
  for (auto _ : state) {
    PreviewRequest req;
    req.FileName = file;
    req.Width = ask == TAsk::Explorer ? 200 : kSide;
    req.Height = ask == TAsk::Explorer ? 100 : kSide;
    req.FitToPicture = ask == TAsk::Thumbnail;
    PreviewFile(req);
    if (req.Failed) {
      state.SkipWithError("preview failed");
      break;
    }
    benchmark::DoNotOptimize(req.Bitmap.Pixels.data());
  }
  state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(fs::file_size(file)));
}

void BM_Translate(benchmark::State& state, fs::path file) {
  const auto bytes = ReadBytes(file);
  TStitchData target;
  TWorkBuffer buffer;
  for (auto _ : state) {
    bool failed = false;
    Translate(bytes, file, target, buffer, failed);
    if (failed) {
      state.SkipWithError("translation failed");
      break;
    }
  }
  state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(fs::file_size(file)));
}

void BM_Scan(benchmark::State& state, fs::path file) {
  TStitchData target;
  TWorkBuffer buffer;
  bool failed = false;
  Translate(ReadBytes(file), file, target, buffer, failed);
  for (auto _ : state) {
    if (failed) {
      state.SkipWithError("translation failed");
      break;
    }
    TScanResult scan = ScanStitchFile(target, failed);
    benchmark::DoNotOptimize(scan.RecordCount);
  }
}

void BM_DrawShrink(benchmark::State& state, fs::path file) {
  TStitchData target;
  TWorkBuffer buffer;
  bool failed = false;
  Translate(ReadBytes(file), file, target, buffer, failed);
  const TFormatRow& row = RowOf(file);
  for (auto _ : state) {
    if (failed) {
      state.SkipWithError("translation failed");
      break;
    }
    PreviewRequest req;
    req.FileName = file;
    req.Width = kSide;
    req.Height = kSide;
    FillDefaultPalette(req.Palette);
    TDrawnFile drawn;
    drawn.Stitches = &target;
    drawn.Kind = row.Kind;
    drawn.Hoops = row.Hoops;
    if (!RenderPreview(drawn, req, buffer)) {
      state.SkipWithError("render failed");
      break;
    }
    benchmark::DoNotOptimize(req.Bitmap.Pixels.data());
  }
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<TSample> samples = TajimaSamples();
  if (samples.empty()) {
    std::fprintf(stderr, "no Tajima samples under %s\n", SamplesDir().string().c_str());
    return 1;
  }
  struct TPick {
    const char* Label;
    const TSample& Sample;
  } picks[] = {
      {"small", samples.front()},
      {"medium", samples[samples.size() / 2]},
      {"largest", samples.back()},
  };
  for (const TPick& p : picks) {
    std::string suffix = std::string("/") + p.Label + ":" + p.Sample.File.filename().string() + "(" +
                         std::to_string(p.Sample.Size) + "B)";
    benchmark::RegisterBenchmark(("PreviewFile/explorer" + suffix).c_str(), BM_PreviewFile, p.Sample.File,
                                 TAsk::Explorer);
    benchmark::RegisterBenchmark(("PreviewFile/thumbnail" + suffix).c_str(), BM_PreviewFile, p.Sample.File,
                                 TAsk::Thumbnail);
    benchmark::RegisterBenchmark(("Translate" + suffix).c_str(), BM_Translate, p.Sample.File);
    benchmark::RegisterBenchmark(("Scan" + suffix).c_str(), BM_Scan, p.Sample.File);
    benchmark::RegisterBenchmark(("DrawShrink" + suffix).c_str(), BM_DrawShrink, p.Sample.File);
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
