// PNG encoders on real thumbnails: every design sample (one per format
// folder, the first by name) drawn at 256 x 256 as the desktop asks, then
// encoded again and again. Each benchmark reports the PNG bytes per picture
// (counter "png_bytes"), so that time and size are read side by side:
//   Production    cli::EncodePng, what `thumbrix thumbnail` writes (a new
//                 compressor per picture)
//   Encoder       cli::TPngEncoder, what a `thumbrix batch` worker uses (one
//                 compressor and its buffers kept from picture to picture)
//   Rows          the rows alone: palette indices (or RGB beyond 256
//                 colours), unfiltered
//   Zlib/L/S      the production rows through zlib at level L, strategy S
//                 (0 default, 3 run-length)
//   Libdeflate/L  the production rows through libdeflate at level L
//   UpFiltered/L  the same rows filtered "up" (the difference from the row
//                 above, as the writer did before) through libdeflate at L
// Samples come from $THUMBRIX_SAMPLES or the build's samples folder.
#include <benchmark/benchmark.h>
#include <libdeflate.h>
#include <zlib.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <vector>

#include "bench/samples_dir.h"
#include "cli/png_writer.h"
#include "core/file_names.h"
#include "preview/format_registry.h"
#include "preview/preview_job.h"

namespace {

namespace fs = std::filesystem;
using namespace thumbrix;

using bench::SamplesDir;

struct TPictures {
  std::vector<TBitmap> Bitmaps;
  std::vector<std::vector<std::uint8_t>> Rows;
  std::vector<std::vector<std::uint8_t>> UpRows;  // the same, filtered "up"
  std::size_t Framing = 0;                        // bytes around the packed rows, all pictures together
  TPictures() {
    std::map<fs::path, fs::path> firstOfFolder;
    for (const auto& e : fs::recursive_directory_iterator(SamplesDir())) {
      if (!e.is_regular_file() || !IsAcceptedExtension(LowerExtension(e.path()))) continue;
      auto [at, added] = firstOfFolder.emplace(e.path().parent_path(), e.path());
      if (!added && e.path() < at->second) at->second = e.path();
    }
    TPreviewOptions options;
    options.Size = {256, 256};
    options.Fit = true;
    for (const auto& [folder, file] : firstOfFolder) {
      TPreviewOutcome outcome = PreviewOne(file, options);
      if (outcome.Req.Failed || outcome.Req.StitchCount < 0) continue;  // designs only
      std::vector<std::uint8_t> rows;
      std::vector<std::uint32_t> palette;
      if (!cli::FilteredPngRows(outcome.Req.Bitmap, rows, palette)) continue;
      // Signature, IHDR, IDAT and IEND; PLTE with a palette.
      Framing += 57 + (palette.empty() ? 0 : 12 + 3 * palette.size());
      const std::size_t line = rows.size() / std::size_t(outcome.Req.Bitmap.Height);
      std::vector<std::uint8_t> up = rows;
      for (std::size_t at = line; at < up.size(); ++at)
        if (at % line)
          up[at] = std::uint8_t(rows[at] - rows[at - line]);
        else
          up[at] = 2;
      up[0] = 2;
      UpRows.push_back(std::move(up));
      Rows.push_back(std::move(rows));
      Bitmaps.push_back(std::move(outcome.Req.Bitmap));
    }
  }
};

const TPictures& Pictures() {
  static const TPictures pictures;
  return pictures;
}

void Report(benchmark::State& state, std::size_t bytes, std::size_t pictures) {
  state.counters["png_bytes"] = double(bytes) / double(pictures);
  state.counters["pictures_per_s"] =
      benchmark::Counter(double(state.iterations() * pictures), benchmark::Counter::kIsRate);
}

void BM_Production(benchmark::State& state) {
  const TPictures& p = Pictures();
  std::size_t bytes = 0;
  for (auto _ : state) {
    bytes = 0;
    for (const TBitmap& b : p.Bitmaps) bytes += cli::EncodePng(b).size();
  }
  Report(state, bytes, p.Bitmaps.size());
}

void BM_Encoder(benchmark::State& state) {
  const TPictures& p = Pictures();
  std::size_t bytes = 0;
  cli::TPngEncoder encoder;
  for (auto _ : state) {
    bytes = 0;
    for (const TBitmap& b : p.Bitmaps) bytes += encoder.Encode(b).size();
  }
  Report(state, bytes, p.Bitmaps.size());
}

void BM_Rows(benchmark::State& state) {
  const TPictures& p = Pictures();
  std::vector<std::uint8_t> rows;
  std::vector<std::uint32_t> palette;
  std::size_t indexed = 0, bytes = 0;
  for (auto _ : state) {
    indexed = bytes = 0;
    for (const TBitmap& b : p.Bitmaps) {
      benchmark::DoNotOptimize(cli::FilteredPngRows(b, rows, palette));
      indexed += !palette.empty();
      bytes += rows.size();
    }
  }
  state.counters["indexed_share"] = double(indexed) / double(p.Bitmaps.size());
  state.counters["row_bytes"] = double(bytes) / double(p.Bitmaps.size());
  state.counters["pictures_per_s"] =
      benchmark::Counter(double(state.iterations() * p.Bitmaps.size()), benchmark::Counter::kIsRate);
}

void BM_Zlib(benchmark::State& state) {
  const TPictures& p = Pictures();
  std::size_t bytes = 0;
  std::vector<std::uint8_t> packed;
  for (auto _ : state) {
    bytes = p.Framing;
    for (const auto& rows : p.Rows) {
      z_stream z{};
      deflateInit2(&z, int(state.range(0)), Z_DEFLATED, 15, 8, int(state.range(1)));
      packed.resize(deflateBound(&z, uLong(rows.size())));
      z.next_in = const_cast<Bytef*>(rows.data());
      z.avail_in = uInt(rows.size());
      z.next_out = packed.data();
      z.avail_out = uInt(packed.size());
      deflate(&z, Z_FINISH);
      bytes += z.total_out;
      deflateEnd(&z);
    }
  }
  Report(state, bytes, p.Rows.size());
}

void Libdeflate(benchmark::State& state, const std::vector<std::vector<std::uint8_t>>& all) {
  const TPictures& p = Pictures();
  std::size_t bytes = 0;
  std::vector<std::uint8_t> packed;
  libdeflate_compressor* c = libdeflate_alloc_compressor(int(state.range(0)));
  for (auto _ : state) {
    bytes = p.Framing;
    for (const auto& rows : all) {
      packed.resize(libdeflate_zlib_compress_bound(c, rows.size()));
      bytes += libdeflate_zlib_compress(c, rows.data(), rows.size(), packed.data(), packed.size());
    }
  }
  libdeflate_free_compressor(c);
  Report(state, bytes, all.size());
}

void BM_Libdeflate(benchmark::State& state) { Libdeflate(state, Pictures().Rows); }
void BM_UpFiltered(benchmark::State& state) { Libdeflate(state, Pictures().UpRows); }

BENCHMARK(BM_Production)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Encoder)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Rows)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Zlib)
    ->Args({1, Z_DEFAULT_STRATEGY})
    ->Args({1, Z_RLE})
    ->Args({6, Z_DEFAULT_STRATEGY})
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Libdeflate)->Arg(1)->Arg(2)->Arg(3)->Arg(6)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_UpFiltered)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
