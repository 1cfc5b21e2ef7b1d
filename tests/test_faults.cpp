// Faults around a preview: a disk that fills while translating, a design that
// shrinks or disappears while it is read, read-only designs and companion
// files, and settings or sizes out of range.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <fstream>
#include <limits>
#include <map>
#include <thread>

#include "core/file_access.h"
#include "core/file_names.h"
#include "core/host_settings.h"
#include "core/preview_request.h"
#include "core/stitch_file.h"
#include "preview/format_registry.h"
#include "preview/preview.h"
#include "render/colours.h"
#include "tests/support/test_support.h"

namespace thumbrix {
namespace {

namespace fs = std::filesystem;

// The largest sample of a format folder: the one with the most records.
fs::path LargestSample(const std::string& folder) {
  auto files = test::SampleFiles(folder);
  if (files.empty()) return {};
  return *std::max_element(files.begin(), files.end(),
                           [](const fs::path& a, const fs::path& b) { return fs::file_size(a) < fs::file_size(b); });
}

// A small tmpfs mounted for one test (needs root), filled up to `freeBytes`
// of free space by a filler file. Unmounted on destruction.
class TFullDisk {
 public:
  explicit TFullDisk(std::size_t freeBytes) {
    Mount_ = Dir_.Path() / "disk";
    fs::create_directory(Mount_);
    if (::geteuid() != 0) {
      Why_ = "needs root to mount a small tmpfs";
      return;
    }
    if (::mount("tmpfs", Mount_.c_str(), "tmpfs", 0, "size=256k") != 0) {
      Why_ = std::string("cannot mount a tmpfs: ") + std::strerror(errno);
      return;
    }
    Mounted_ = true;
    // Fill the disk, then give back `freeBytes` (rounded to whole pages).
    std::vector<std::uint8_t> block(4096, 0x5A);
    {
      TBlockFile filler(Mount_ / "filler", TFileMode::Rewrite);
      bool full = false;
      while (!full) WriteBlock(filler, block.data(), block.size(), full);
      std::uint64_t size = filler.Size();
      filler.Seek(size > freeBytes ? size - freeBytes : 0);
      filler.Truncate();
    }
  }
  ~TFullDisk() {
    if (Mounted_) ::umount2(Mount_.c_str(), MNT_DETACH);
  }
  TFullDisk(const TFullDisk&) = delete;
  TFullDisk& operator=(const TFullDisk&) = delete;

  bool Ready() const { return Mounted_; }
  const std::string& WhyNot() const { return Why_; }
  const fs::path& Path() const { return Mount_; }

  // What the disk holds besides the filler, with sizes (0 for a folder).
  std::map<std::string, std::uintmax_t> Others() const {
    std::map<std::string, std::uintmax_t> files;
    for (const auto& e : fs::recursive_directory_iterator(Mount_))
      if (e.path().filename() != "filler")
        files[fs::relative(e.path(), Mount_).string()] = e.is_regular_file() ? e.file_size() : 0;
    return files;
  }

 private:
  test::TTempDir Dir_;
  fs::path Mount_;
  bool Mounted_ = false;
  std::string Why_;
};

constexpr const char* kFullDiskFolders[] = {"dst", "dsb", "dsz", "exp", "ksm", "pes", "pec", "pcs", "sew",
                                            "jef", "xxx", "hus", "vip", "bro", "shv", "csd", "art", "emb",
                                            "vp3", "m1",  "mit", "pcq", "max", "t04", "10o", "stx"};

// A preview writes nothing: with the temporary folder on a full disk it
// still succeeds, and the disk stays as it was.
TEST(FullDisk, PreviewNeedsNoSpace) {
  int shown = 0;
  for (const char* folder : kFullDiskFolders) {
    SCOPED_TRACE(folder);
    fs::path sample = LargestSample(folder);
    if (sample.empty()) continue;
    TFullDisk disk(0);
    if (!disk.Ready()) GTEST_SKIP() << disk.WhyNot();
    test::TScopedVariable tmpdir("TMPDIR", disk.Path().string());
    PreviewRequest req = test::MakeRequest(sample, 100, 100);
    PreviewFile(req);
    shown += !req.Failed;
    EXPECT_TRUE(disk.Others().empty());
  }
  EXPECT_GT(shown, 20);
}

struct TFileState {
  std::vector<std::uint8_t> Bytes;
  fs::file_time_type Time;
  fs::perms Perms;
};

TFileState StateOf(const fs::path& p) {
  return {test::ReadFileBytes(p), fs::last_write_time(p), fs::status(p).permissions()};
}

// A design and its companion colour files, all read-only, come out of a
// preview byte for byte as they went in, still read-only, and nothing new
// appears beside them.
TEST(ReadOnlyFiles, AreNeverWritten) {
  auto cols = test::SampleFiles("col");
  auto rgbs = test::SampleFiles("rgb");
  const char* folders[] = {"dst", "pes", "jef", "hus", "vip", "exp", "xxx", "vp3", "csd", "art", "emb", "dsz", "pcs"};
  for (const char* folder : folders) {
    for (bool withCompanions : {false, true}) {
      SCOPED_TRACE(std::string(folder) + (withCompanions ? " with companion files" : ""));
      fs::path sample = LargestSample(folder);
      if (sample.empty()) continue;
      test::TTempDir dir;
      fs::path design = dir.Path() / sample.filename();
      fs::copy_file(sample, design);
      if (withCompanions) {
        if (!cols.empty()) fs::copy_file(cols.front(), fs::path(design).replace_extension(".col"));
        if (!rgbs.empty()) fs::copy_file(rgbs.front(), fs::path(design).replace_extension(".rgb"));
      }
      std::map<fs::path, TFileState> before;
      for (const auto& e : fs::directory_iterator(dir.Path())) {
        fs::permissions(e.path(), fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
        before[e.path()] = StateOf(e.path());
      }
      PreviewRequest req = test::MakeRequest(design, 200, 100);
      EXPECT_NO_THROW(PreviewFile(req));
      std::map<fs::path, TFileState> after;
      for (const auto& e : fs::directory_iterator(dir.Path())) after[e.path()] = StateOf(e.path());
      ASSERT_EQ(after.size(), before.size());
      for (const auto& [path, state] : before) {
        ASSERT_TRUE(after.count(path)) << path;
        EXPECT_EQ(after[path].Bytes, state.Bytes) << path;
        EXPECT_EQ(after[path].Time, state.Time) << path;
        EXPECT_EQ(after[path].Perms, state.Perms) << path;
      }
    }
  }
}

// A design that is cut short, emptied or deleted while previews of it run
// makes each of them succeed or fail cleanly: no crash, no exception other
// than TFileError.
TEST(ChangingFiles, ShrinkingOrVanishingDesignFailsCleanly) {
  const char* folders[] = {"dst", "pes", "jef", "hus", "exp", "xxx", "vp3", "csd", "emb", "dsz", "shv", "pcs"};
  for (const char* folder : folders) {
    SCOPED_TRACE(folder);
    fs::path sample = LargestSample(folder);
    if (sample.empty()) continue;
    const auto original = test::ReadFileBytes(sample);
    test::TTempDir dir;
    const fs::path design = dir.Path() / ("design" + LowerExtension(sample));
    std::atomic<bool> stop{false};
    // Rewrites the design, then cuts it to a shrinking length or removes it.
    std::thread vandal([&] {
      for (std::size_t round = 0; !stop; ++round) {
        {
          std::ofstream(design, std::ios::binary)
              .write(reinterpret_cast<const char*>(original.data()), std::streamsize(original.size()));
        }
        std::this_thread::sleep_for(std::chrono::microseconds(50 * (round % 20)));
        std::error_code ec;
        if (round % 3 == 0)
          fs::remove(design, ec);
        else
          fs::resize_file(design, original.size() * (round % 7) / 8, ec);
        std::this_thread::yield();
      }
    });
    for (int i = 0; i < 40; ++i) {
      PreviewRequest req = test::MakeRequest(design, 120, 80);
      try {
        PreviewFile(req);
      } catch (const TFileError&) {
      }
    }
    stop = true;
    vandal.join();
  }
}

// A design 1 m wide, as stitches of 12.1 mm: the largest extent allowed.
std::vector<std::uint8_t> MetreWideDst() {
  std::vector<std::uint8_t> b(512, 0x20);
  auto stitches = [&](std::uint8_t b1, std::uint8_t b2, int n) {
    for (int i = 0; i < n; ++i) b.insert(b.end(), {b1, b2, 0x03});
  };
  // +121 in x: +81 (byte 3 bit 2) +27 +9 +3 +1; +121 in y likewise.
  for (int i = 0; i < 82; ++i) b.insert(b.end(), {0x05, 0x05, 0x07});
  for (int i = 0; i < 82; ++i) b.insert(b.end(), {0xA0, 0xA0, 0x23});
  stitches(0x01, 0x00, 10);  // and +1 in x ten times
  b.insert(b.end(), {0x00, 0x00, 0xF3});
  return b;
}

// The screen calibration decides the drawing scale; the working raster is
// capped, so the finest calibration on the largest design still previews.
TEST(Bounds, FinestCalibrationOnAMetreWideDesign) {
  test::TTempDir dir;
  fs::path design = dir.Write("metre.dst", MetreWideDst());
  for (int calib : {1, 2, 60, 200}) {
    SCOPED_TRACE(calib);
    THostSettings s;
    s.CalibWidth = s.CalibHeight = calib;
    PreviewRequest req = test::MakeRequest(design, 200, 100);
    req.ScaleX = s.ScaleX();
    req.ScaleY = s.ScaleY();
    PreviewFile(req);
    ASSERT_FALSE(req.Failed);
    EXPECT_EQ(req.MaxX - req.MinX, 82 * 121 + 10);
    EXPECT_EQ(req.MaxY - req.MinY, 82 * 121);
    EXPECT_EQ(req.Bitmap.Width, 202);
    EXPECT_EQ(req.Bitmap.Height, 102);
  }
}

// Sizes and scales that make no picture fail the preview cleanly.
TEST(Bounds, NonPositiveSizesAndScalesFail) {
  test::TTempDir dir;
  fs::path design = dir.Write("metre.dst", MetreWideDst());
  const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
  struct Case {
    const char* name;
    int width, height;
    double scaleX, scaleY;
  } cases[] = {
      {"zero width", 0, 100, 3.3, 3.3},
      {"negative height", 200, -1, 3.3, 3.3},
      {"huge picture", 1 << 30, 1 << 30, 3.3, 3.3},
      {"zero scale", 200, 100, 0, 3.3},
      {"negative scale", 200, 100, 3.3, 200.0 / -60},
      {"NaN scale", 200, 100, nan, 3.3},
      {"infinite scale", 200, 100, 3.3, inf},
  };
  for (const auto& c : cases) {
    PreviewRequest req = test::MakeRequest(design, c.width, c.height);
    req.ScaleX = c.scaleX;
    req.ScaleY = c.scaleY;
    EXPECT_NO_THROW(PreviewFile(req)) << c.name;
    EXPECT_TRUE(req.Failed) << c.name;
  }
}

// Settings out of range read from VORLEN.ini: zero calibrations fall back to
// the default, negative ones give a scale the preview refuses.
TEST(Bounds, CalibrationSettingsOutOfRange) {
  struct Case {
    const char* ini;
    bool previews;
  } cases[] = {
      {"[VORLENForm]\nCALIB_WIDTH=0\nCALIB_HEIGHT=0\n", true},
      {"[VORLENForm]\nCALIB_WIDTH=-60\nCALIB_HEIGHT=60\n", false},
      {"[VORLENForm]\nCALIB_WIDTH=2147483647\nCALIB_HEIGHT=2147483647\n", true},
      {"[VORLENForm]\nCALIB_WIDTH=-2147483648\n", false},
      {"[VORLENForm]\nCONTEXTMENU_IMAGEWIDTH=-5\n", false},
      {"[VORLENForm]\nCONTEXTMENU_IMAGEHEIGHT=0\n", false},
  };
  for (const auto& c : cases) {
    test::TTempDir dir;
    std::ofstream(dir.Path() / "VORLEN.ini") << c.ini;
    THostSettings s = ReadHostSettings(dir.Path() / "VorlenCh.dll");
    PreviewRequest req =
        test::MakeRequest(dir.Write("metre.dst", MetreWideDst()), s.ContextMenuImageWidth, s.ContextMenuImageHeight);
    req.ScaleX = s.ScaleX();
    req.ScaleY = s.ScaleY();
    EXPECT_NO_THROW(PreviewFile(req)) << c.ini;
    EXPECT_EQ(req.Failed, !c.previews) << c.ini;
  }
}

}  // namespace
}  // namespace thumbrix
