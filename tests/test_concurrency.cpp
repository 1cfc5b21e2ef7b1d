// Previews running on several threads at once give the same pictures and
// statistics as one after another: every preview keeps its state to itself.
#include <gtest/gtest.h>

#include <thread>

#include "core/preview_request.h"
#include "tests/support/test_support.h"

namespace thumbrix {
namespace {

namespace fs = std::filesystem;

struct TOutcome {
  bool Failed = true;
  std::int32_t StitchCount = 0, MinX = 0, MaxX = 0, MinY = 0, MaxY = 0;
  std::int16_t ThreadChanges = 0, ColourCount = 0;
  std::vector<std::uint8_t> Pixels;
  bool operator==(const TOutcome&) const = default;
};

TOutcome PreviewOnce(const fs::path& file) {
  PreviewRequest req = test::Preview(file, 160, 120);
  TOutcome o{req.Failed, req.StitchCount,   req.MinX,        req.MaxX, req.MinY,
             req.MaxY,   req.ThreadChanges, req.ColourCount, {}};
  for (int y = 0; y < req.Bitmap.Height; ++y)
    o.Pixels.insert(o.Pixels.end(), req.Bitmap.Row(y), req.Bitmap.Row(y) + 3 * std::size_t(req.Bitmap.Width));
  return o;
}

TEST(PreviewFile, ConcurrentPreviewsGiveIdenticalPixelsAcrossThreads) {
  std::vector<fs::path> files;
  for (const char* folder : {"dst", "pes", "jef", "hus", "vip", "exp", "xxx", "vp3", "csd", "art", "emb", "dsz", "pcs",
                             "shv", "sew", "bro", "ksm", "m1", "pcq"}) {
    auto f = test::SampleFiles(folder);
    files.insert(files.end(), f.begin(), f.begin() + std::min<std::size_t>(f.size(), 2));
  }
  if (files.empty()) GTEST_SKIP() << "no samples in " << test::SamplesDir();

  std::vector<TOutcome> expected;
  for (const auto& f : files) expected.push_back(PreviewOnce(f));

  constexpr int kThreads = 4;
  std::vector<std::vector<TOutcome>> got(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      // Each thread starts at a different file so that different formats overlap.
      for (std::size_t i = 0; i < files.size(); ++i) {
        std::size_t k = (i + std::size_t(t) * files.size() / kThreads) % files.size();
        got[std::size_t(t)].resize(files.size());
        got[std::size_t(t)][k] = PreviewOnce(files[k]);
      }
    });
  }
  for (auto& th : threads) th.join();
  for (int t = 0; t < kThreads; ++t)
    for (std::size_t k = 0; k < files.size(); ++k)
      EXPECT_TRUE(got[std::size_t(t)][k] == expected[k]) << "thread " << t << ": " << files[k].filename();
}

// Previews `files` on several threads at once and checks that every thread
// draws the same pictures as one preview alone.
void ExpectConcurrentPreviewsAlike(const std::vector<fs::path>& files) {
  constexpr int kThreads = 4;
  std::vector<std::vector<TOutcome>> got(kThreads, std::vector<TOutcome>(files.size()));
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      for (std::size_t k = 0; k < files.size(); ++k) got[std::size_t(t)][k] = PreviewOnce(files[k]);
    });
  for (auto& th : threads) th.join();
  for (std::size_t k = 0; k < files.size(); ++k) {
    const TOutcome alone = PreviewOnce(files[k]);
    EXPECT_FALSE(alone.Failed) << files[k].filename();
    for (int t = 0; t < kThreads; ++t)
      EXPECT_TRUE(got[std::size_t(t)][k] == alone) << "thread " << t << ": " << files[k].filename();
  }
}

// The first TIFF previews of the process, on several threads at once: the
// TIFF module is opened once, by whichever thread comes first, and every
// thread draws the same pictures as one preview alone.
TEST(PreviewFile, ConcurrentFirstTiffsOpenTheModuleOnce) {
  std::vector<fs::path> files = test::SampleFiles("tif");
  if (files.empty()) GTEST_SKIP() << "no TIFF samples in " << test::SamplesDir();
  files.resize(std::min<std::size_t>(files.size(), 3));
  ExpectConcurrentPreviewsAlike(files);
}

// The same for the first JPEG previews and the JPEG module.
TEST(PreviewFile, ConcurrentFirstJpegsOpenTheModuleOnce) {
  const std::vector<fs::path> files = test::SampleFiles("jpg");
  if (files.empty()) GTEST_SKIP() << "no JPEG samples in " << test::SamplesDir();
  ExpectConcurrentPreviewsAlike(files);
}

}  // namespace
}  // namespace thumbrix
