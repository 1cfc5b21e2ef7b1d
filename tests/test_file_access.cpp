// Files and what a preview does with them: a preview reads its file and
// creates nothing anywhere, whatever it shows; block files open as asked.
#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "core/file_access.h"
#include "core/preview_request.h"
#include "preview/preview.h"
#include "tests/support/test_support.h"

namespace thumbrix {
namespace {

namespace fs = std::filesystem;

// Watches folders for anything created in them until it is asked.
class TCreationWatch {
 public:
  TCreationWatch() : Fd_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {}
  ~TCreationWatch() {
    if (Fd_ >= 0) ::close(Fd_);
  }
  TCreationWatch(const TCreationWatch&) = delete;
  TCreationWatch& operator=(const TCreationWatch&) = delete;

  bool Watch(const fs::path& folder) {
    return Fd_ >= 0 && ::inotify_add_watch(Fd_, folder.c_str(), IN_CREATE | IN_MOVED_TO | IN_MODIFY) >= 0;
  }
  // The names created, moved in or written to since the watch began.
  std::vector<std::string> Events() {
    std::vector<std::string> names;
    alignas(inotify_event) char buffer[4096];
    for (;;) {
      const ssize_t n = ::read(Fd_, buffer, sizeof buffer);
      if (n <= 0) break;
      for (ssize_t at = 0; at < n;) {
        const auto* e = reinterpret_cast<const inotify_event*>(buffer + at);
        names.push_back(e->len ? e->name : "(the folder)");
        at += ssize_t(sizeof(inotify_event) + e->len);
      }
    }
    return names;
  }

 private:
  int Fd_;
};

// The first sample of every folder of samples: every family, the pictures,
// outline and colour files among them.
std::vector<fs::path> OneSampleOfEachFolder() {
  std::vector<fs::path> files;
  std::error_code ec;
  for (const auto& folder : fs::directory_iterator(test::SamplesDir(), ec)) {
    if (!folder.is_directory()) continue;
    const auto inFolder = test::SampleFiles(folder.path().filename().string());
    if (!inFolder.empty()) files.push_back(inFolder.front());
  }
  return files;
}

// A preview reads its file and writes nowhere: not beside the design, not in
// the temporary folders it is pointed at, not in the current folder; and it
// needs none of them to exist. Damaged files and pictures too.
TEST(NoFiles, PreviewCreatesNoFileAnywhere) {
  const auto samples = OneSampleOfEachFolder();
  if (samples.empty()) GTEST_SKIP() << "missing samples in " << test::SamplesDir();
  test::TTempDir designs, temp, work;
  std::vector<fs::path> files;
  for (const fs::path& sample : samples) {
    const fs::path copy = designs.Path() / sample.filename();
    fs::copy_file(sample, copy, fs::copy_options::overwrite_existing);
    files.push_back(copy);
  }
  files.push_back(designs.Write("damaged.pes", {'#', 'P', 'E', 'S', '0', '0', '0', '1'}));
  files.push_back(designs.Write("damaged.art", std::vector<std::uint8_t>(700, 0xD0)));
  const fs::path before = fs::current_path();
  fs::current_path(work.Path());
  int previewed = 0;
  for (const fs::path& tempFolder : {temp.Path(), temp.Path() / "missing"}) {
    SCOPED_TRACE(tempFolder);
    test::TScopedVariable tmpdir("TMPDIR", tempFolder.string());
    test::TScopedVariable runtime("XDG_RUNTIME_DIR", tempFolder.string());
    TCreationWatch watch;
    ASSERT_TRUE(watch.Watch(designs.Path()) && watch.Watch(temp.Path()) && watch.Watch(work.Path()));
    for (const fs::path& file : files) {
      PreviewRequest req = test::MakeRequest(file, 200, 100);
      EXPECT_NO_THROW(PreviewFile(req)) << file;
      previewed += !req.Failed;
    }
    const auto created = watch.Events();
    EXPECT_TRUE(created.empty()) << created.size() << " files, the first " << created.front();
  }
  fs::current_path(before);
  EXPECT_GE(previewed, 2 * int(samples.size()) / 2);
}

// Rewrite opens a file empty at offset 0 whatever it held, so that what is
// written is all it holds; an empty file is left as it is, a missing one made.
TEST(BlockFile, RewriteStartsEmptyWhateverTheFileHeld) {
  test::TTempDir dir;
  const std::vector<std::vector<std::uint8_t>> before = {{}, {'o', 'l', 'd', ' ', 'd', 'a', 't', 'a'}};
  for (const auto& old : before) {
    SCOPED_TRACE(old.size());
    const fs::path file = dir.Write("f.tmp", old);
    {
      TBlockFile f(file, TFileMode::Rewrite);
      EXPECT_EQ(f.Size(), 0u);
      EXPECT_EQ(f.Position(), 0u);
      bool failed = false;
      const std::uint8_t bytes[] = {'n', 'e', 'w'};
      WriteBlock(f, bytes, sizeof bytes, failed);
      EXPECT_FALSE(failed);
    }
    EXPECT_EQ(test::ReadFileBytes(file), (std::vector<std::uint8_t>{'n', 'e', 'w'}));
  }
  const fs::path missing = dir.Path() / "missing.tmp";
  { TBlockFile f(missing, TFileMode::Rewrite); }
  EXPECT_TRUE(FileExistsQuiet(missing));
}

// A folder is no file to open, in any mode; a file opened for reading knows
// its size, and a file opened for writing knows the size it has grown to.
TEST(BlockFile, RefusesFoldersAndMeasuresFiles) {
  test::TTempDir dir;
  for (TFileMode mode : {TFileMode::ReadOnly, TFileMode::ReadWrite, TFileMode::Rewrite}) {
    SCOPED_TRACE(int(mode));
    EXPECT_THROW(TBlockFile(dir.Path(), mode), TFileError);
  }
  const fs::path file = dir.Write("f.tmp", {1, 2, 3, 4, 5});
  EXPECT_EQ(TBlockFile(file, TFileMode::ReadOnly).Size(), 5u);
  TBlockFile grown(file, TFileMode::ReadWrite);
  grown.Seek(5);
  bool failed = false;
  const std::uint8_t more[] = {6, 7};
  WriteBlock(grown, more, sizeof more, failed);
  EXPECT_EQ(grown.Size(), 7u);
}

}  // namespace
}  // namespace thumbrix
