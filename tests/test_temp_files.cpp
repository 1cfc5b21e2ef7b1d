// The private temporary files of a preview: owner-only folder and files under
// unpredictable names, never reached through a planted link, and nothing left
// behind on any path, including a failure after the first file was made;
// and the files one batch worker reuses from preview to preview.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <set>
#include <string>

#include "core/file_access.h"
#include "core/preview_request.h"
#include "preview/preview.h"
#include "tests/support/test_support.h"

namespace thumbrix {
namespace {

namespace fs = std::filesystem;

unsigned ModeOf(const fs::path& path) {
  struct stat st {};
  EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
  return unsigned(st.st_mode & 07777);
}

std::size_t EntriesIn(const fs::path& folder) {
  std::size_t n = 0;
  for (auto it = fs::recursive_directory_iterator(folder); it != fs::recursive_directory_iterator(); ++it) ++n;
  return n;
}

// "tmp" and 24 lowercase hexadecimal digits (96 random bits).
bool IsRandomName(const std::string& name) {
  if (name.size() != 27 || name.rfind("tmp", 0) != 0) return false;
  return name.find_first_not_of("0123456789abcdef", 3) == std::string::npos;
}

TEST(PreviewTempFiles, OwnerOnlyFolderAndFilesUnderRandomNames) {
  test::TTempDir dir;
  fs::path folder;
  {
    TPreviewTempFiles files(dir.Path());
    folder = files.Folder();
    EXPECT_EQ(folder.parent_path(), dir.Path());
    EXPECT_EQ(ModeOf(folder), 0700u);
    for (const fs::path& file : {files.Stitch(), files.Stage()}) {
      SCOPED_TRACE(file.string());
      EXPECT_EQ(file.parent_path(), folder);
      EXPECT_EQ(ModeOf(file), 0600u);
      EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(file)));
      EXPECT_EQ(fs::file_size(file), 0u);
      EXPECT_EQ(file.extension(), ".tmp");
      EXPECT_TRUE(IsRandomName(file.stem().string())) << file.stem();
    }
    EXPECT_TRUE(IsRandomName(folder.filename().string())) << folder.filename();
    EXPECT_NE(files.Stitch(), files.Stage());
  }
  EXPECT_FALSE(fs::exists(folder));
  EXPECT_EQ(EntriesIn(dir.Path()), 0u);
}

// Names never repeat, and no digit position stays fixed across previews.
TEST(PreviewTempFiles, NamesAreUnpredictable) {
  test::TTempDir dir;
  std::set<std::string> names;
  std::vector<std::set<char>> seen(27);
  constexpr int kPreviews = 64;
  for (int i = 0; i < kPreviews; ++i) {
    TPreviewTempFiles files(dir.Path());
    for (const std::string& name : {files.Folder().filename().string(), files.Stitch().stem().string(),
                                    files.Stage().stem().string()}) {
      names.insert(name);
      for (std::size_t k = 3; k < name.size() && k < seen.size(); ++k) seen[k].insert(name[k]);
    }
  }
  EXPECT_EQ(names.size(), 3u * kPreviews);
  for (std::size_t k = 3; k < seen.size(); ++k) EXPECT_GT(seen[k].size(), 4u) << "digit " << k;
  EXPECT_EQ(EntriesIn(dir.Path()), 0u);
}

TEST(PreviewTempFiles, FolderThatTakesNoneFallsBackToTheSystemFolder) {
  test::TTempDir dir, system;
  test::TScopedVariable tmpdir("TMPDIR", system.Path().string());
  for (const fs::path& folder : {dir.Path() / "no" / "such" / "folder", fs::path()}) {
    SCOPED_TRACE(folder.string());
    TPreviewTempFiles files(folder);
    EXPECT_EQ(files.Folder().parent_path(), system.Path());
    EXPECT_TRUE(FileExistsQuiet(files.Stitch()));
    EXPECT_TRUE(FileExistsQuiet(files.Stage()));
  }
  EXPECT_EQ(EntriesIn(system.Path()), 0u);
}

// Without $TMPDIR, an owner-only runtime folder of the session takes the
// files (it is memory); $TMPDIR, when set, wins, and a runtime folder others
// may enter is passed over.
TEST(PreviewTempFiles, SessionRuntimeFolderTakesThemWithoutTmpdir) {
  test::TTempDir runtime, shared, tmpdir;
  fs::permissions(runtime.Path(), fs::perms::owner_all, fs::perm_options::replace);
  fs::permissions(shared.Path(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                     fs::perms::others_read | fs::perms::others_exec,
                  fs::perm_options::replace);
  const char* oldTmpdir = std::getenv("TMPDIR");
  const std::string savedTmpdir = oldTmpdir ? oldTmpdir : "";
  ::unsetenv("TMPDIR");
  {
    test::TScopedVariable variable("XDG_RUNTIME_DIR", runtime.Path().string());
    TPreviewTempFiles files({});
    EXPECT_EQ(files.Folder().parent_path(), runtime.Path());
  }
  {
    test::TScopedVariable variable("XDG_RUNTIME_DIR", shared.Path().string());
    TPreviewTempFiles files({});
    EXPECT_NE(files.Folder().parent_path(), shared.Path());
  }
  {
    test::TScopedVariable variable("XDG_RUNTIME_DIR", runtime.Path().string());
    test::TScopedVariable explicitTmpdir("TMPDIR", tmpdir.Path().string());
    TPreviewTempFiles files({});
    EXPECT_EQ(files.Folder().parent_path(), tmpdir.Path());
  }
  if (oldTmpdir) ::setenv("TMPDIR", savedTmpdir.c_str(), 1);
  for (const test::TTempDir* dir : {&runtime, &shared, &tmpdir}) EXPECT_EQ(EntriesIn(dir->Path()), 0u);
}

// A tmpfs with room for `inodes` inodes (its root included) makes each step
// of the creation fail in turn; the system folder is the same disk, so the
// fallback fails too. Nothing may remain. Needs root to mount.
TEST(PreviewTempFiles, FailureAtAnyStepLeavesNothing) {
  struct TCase {
    const char* Name;
    int Inodes;
  };
  const TCase cases[] = {{"folder fails", 1}, {"first file fails", 2}, {"second file fails", 3}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    test::TTempDir dir;
    const fs::path disk = dir.Path() / "disk";
    fs::create_directory(disk);
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to mount a small tmpfs";
    const std::string options = "size=64k,nr_inodes=" + std::to_string(c.Inodes);
    if (::mount("tmpfs", disk.c_str(), "tmpfs", 0, options.c_str()) != 0)
      GTEST_SKIP() << "cannot mount a tmpfs: " << std::strerror(errno);
    {
      test::TScopedVariable tmpdir("TMPDIR", disk.string());
      EXPECT_THROW(TPreviewTempFiles files(disk), FileError);
      PreviewRequest req;
      EXPECT_THROW(AttachTempFiles(req, disk), FileError);
      EXPECT_FALSE(req.TempFiles);
      EXPECT_EQ(EntriesIn(disk), 0u);
    }
    ::umount2(disk.c_str(), MNT_DETACH);
  }
}

// Translators reopen the files by name. Inside the private folder nobody else
// can plant a link, and even so a link put there is not followed.
TEST(PreviewTempFiles, PlantedLinkIsNotFollowed) {
  test::TTempDir dir;
  const fs::path victim = dir.Write("victim.txt", {'k', 'e', 'e', 'p'});
  for (FileMode mode : {FileMode::Rewrite, FileMode::ReadWrite}) {
    TPreviewTempFiles files(dir.Path());
    fs::remove(files.Stitch());
    fs::create_symlink(victim, files.Stitch());
    EXPECT_THROW(TBlockFile(files.Stitch(), mode), FileError);
    EXPECT_EQ(test::ReadFileBytes(victim), (std::vector<std::uint8_t>{'k', 'e', 'e', 'p'}));
  }
  EXPECT_EQ(EntriesIn(dir.Path()), 1u);  // the victim alone
}

// PreviewFile removes the files and, letting go of the request's hold, the folder.
TEST(PreviewTempFiles, PreviewRemovesFolderAndFilesWhateverItsOutcome) {
  test::TTempDir dir, temps;
  const fs::path cases[] = {test::SamplesDir() / "dst" / "libemb__Star.DST", dir.Path() / "missing.dst",
                            dir.Write("damaged.pes", {'#', 'P', 'E', 'S'})};
  for (const fs::path& file : cases) {
    SCOPED_TRACE(file.string());
    PreviewRequest req = test::MakeRequest(file, 64, 64, temps.Path());
    ASSERT_TRUE(req.TempFiles);
    const fs::path folder = req.TempFiles->Folder();
    EXPECT_TRUE(fs::is_directory(folder));
    try {
      PreviewFile(req);
    } catch (const FileError&) {
    }
    EXPECT_FALSE(req.TempFiles);
    EXPECT_FALSE(fs::exists(folder));
    EXPECT_EQ(EntriesIn(temps.Path()), 0u);
  }
}

// Whatever a failed stage leaves in the private folder goes with it.
TEST(PreviewTempFiles, StrayFilesInTheFolderGoWithIt) {
  test::TTempDir temps;
  fs::path folder;
  {
    TPreviewTempFiles files(temps.Path());
    folder = files.Folder();
    std::ofstream(folder / "stray.tmp") << "left by a stage";
  }
  EXPECT_FALSE(fs::exists(folder));
  EXPECT_EQ(EntriesIn(temps.Path()), 0u);
}

// What a preview shows and counts, for comparing two runs of one file.
struct TShown {
  bool Failed = false, Threw = false;
  int Width = 0, Height = 0;
  std::vector<std::uint8_t> Pixels;
  std::vector<std::int64_t> Figures;
  TPalette Palette{};
  std::array<std::uint8_t, 254> ColourOrder{};
  std::array<std::uint8_t, 255> ThreadNumbers{};
};

TShown PreviewShown(PreviewRequest& req) {
  TShown shown;
  try {
    PreviewFile(req);
  } catch (const FileError&) {
    shown.Threw = true;
  }
  shown.Failed = req.Failed;
  shown.Width = req.Bitmap.Width;
  shown.Height = req.Bitmap.Height;
  shown.Pixels = req.Bitmap.Pixels;
  shown.Figures = {req.ColourCount, req.ThreadChanges, req.ColoursUsed, req.MinX,    req.MaxX,
                   req.MinY,        req.MaxY,          req.StitchCount, req.ColourOrderLength,
                   std::int64_t(req.Background), std::int64_t(req.Threads.Chart)};
  shown.Palette = req.Palette;
  shown.ColourOrder = req.ColourOrder;
  shown.ThreadNumbers = req.Threads.Number;
  return shown;
}

// One folder kept preview after preview: every file shows what it shows
// with a folder of its own, whatever the previews before it did (failed
// translations delete their targets, two-stage formats fill both files),
// each preview's files are new and gone when it ends, and nothing remains
// once the folder's keeper goes.
TEST(WorkerTempFolder, PreviewsMatchFreshFilesAndLeaveNothing) {
  test::TTempDir dir, fresh, kept;
  const fs::path samples = test::SamplesDir();
  const auto art = test::ReadFileBytes(samples / "art" / "rustcat__02_Cozy_Slippers_.ART");
  const auto dsz = test::ReadFileBytes(samples / "dsz" / "libemb__Star.DSZ");
  const std::vector<fs::path> files = {
      samples / "dsz" / "libemb__Star.DSZ",
      dir.Write("damaged.pes", {'#', 'P', 'E', 'S'}),
      samples / "art" / "rustcat__02_Cozy_Slippers_.ART",
      dir.Write("half.art", std::vector<std::uint8_t>(art.begin(), art.begin() + std::ptrdiff_t(art.size() / 2))),
      samples / "pes" / "embmod__sample1.pes",
      dir.Write("art-bytes.emb", art),  // the other variant's scrambling: fails late
      samples / "dst" / "libemb__Star.DST",
      dir.Write("half.dsz", std::vector<std::uint8_t>(dsz.begin(), dsz.begin() + std::ptrdiff_t(dsz.size() / 2))),
      samples / "hus" / "libemb__Embroidermodder.hus",
      dir.Write("junk.dst", std::vector<std::uint8_t>(600, 0xFF)),
      samples / "jef" / "libemb__Embroidermodder.jef",
      dir.Path() / "missing.dst",
      samples / "bmp" / "pillow__rgb24.bmp",
      samples / "dsz" / "rustcat__rectangle.dsz",
      samples / "vp3" / "libemb__Embroidermodder.vp3",
  };
  {
    TWorkerTempFolder temps(kept.Path());
    std::set<fs::path> used;
    for (int round = 0; round < 2; ++round) {
      for (const fs::path& file : files) {
        SCOPED_TRACE(file.filename().string());
        PreviewRequest once = test::MakeRequest(file, 200, 100, fresh.Path());
        PreviewRequest lent = test::MakeRequest(file, 200, 100, fresh.Path());
        lent.TempFiles.reset();  // the pair it came with goes with its folder
        temps.AttachTo(lent);
        const fs::path stitch = lent.StitchTemp, stage = lent.StageTemp;
        EXPECT_TRUE(used.insert(stitch).second && used.insert(stage).second);
        const TShown expected = PreviewShown(once), got = PreviewShown(lent);
        EXPECT_EQ(got.Failed, expected.Failed);
        EXPECT_EQ(got.Threw, expected.Threw);
        EXPECT_EQ(got.Width, expected.Width);
        EXPECT_EQ(got.Height, expected.Height);
        EXPECT_TRUE(got.Pixels == expected.Pixels);
        EXPECT_EQ(got.Figures, expected.Figures);
        EXPECT_TRUE(got.Palette == expected.Palette);
        EXPECT_TRUE(got.ColourOrder == expected.ColourOrder);
        EXPECT_TRUE(got.ThreadNumbers == expected.ThreadNumbers);
        EXPECT_FALSE(fs::exists(fs::symlink_status(stitch)));
        EXPECT_FALSE(fs::exists(fs::symlink_status(stage)));
        EXPECT_EQ(EntriesIn(kept.Path()), 1u);  // the folder alone
        EXPECT_EQ(EntriesIn(fresh.Path()), 0u);
      }
    }
  }
  EXPECT_EQ(EntriesIn(kept.Path()), 0u);
}

// The folder is made on first use, owner-only, and kept; one removed under
// it is made anew; what a preview never deleted goes with the keeper.
TEST(WorkerTempFolder, MadeOnFirstUseKeptAndRemadeWhenGone) {
  test::TTempDir temps;
  fs::path first;
  {
    TWorkerTempFolder folder(temps.Path());
    EXPECT_EQ(EntriesIn(temps.Path()), 0u);
    PreviewRequest a, b, c;
    folder.AttachTo(a);
    folder.AttachTo(b);
    first = a.StitchTemp.parent_path();
    EXPECT_EQ(first.parent_path(), temps.Path());
    EXPECT_EQ(ModeOf(first), 0700u);
    EXPECT_EQ(b.StitchTemp.parent_path(), first);
    for (const fs::path& file : {a.StitchTemp, a.StageTemp, b.StitchTemp, b.StageTemp}) {
      EXPECT_EQ(ModeOf(file), 0600u);
      EXPECT_EQ(fs::file_size(file), 0u);
    }
    EXPECT_EQ(EntriesIn(temps.Path()), 5u);
    fs::remove_all(first);
    folder.AttachTo(c);
    EXPECT_NE(c.StitchTemp.parent_path(), first);
    EXPECT_TRUE(FileExistsQuiet(c.StitchTemp));
    EXPECT_TRUE(FileExistsQuiet(c.StageTemp));
  }
  EXPECT_EQ(EntriesIn(temps.Path()), 0u);
}

// Rewrite opens a file empty at offset 0 whatever it held, so that what is
// written is all it holds; an empty file is left as it is, a missing one made.
TEST(PreviewTempFiles, RewriteStartsEmptyWhateverTheFileHeld) {
  test::TTempDir dir;
  const std::vector<std::vector<std::uint8_t>> before = {{}, {'o', 'l', 'd', ' ', 'd', 'a', 't', 'a'}};
  for (const auto& old : before) {
    SCOPED_TRACE(old.size());
    const fs::path file = dir.Write("f.tmp", old);
    {
      TBlockFile f(file, FileMode::Rewrite);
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
  { TBlockFile f(missing, FileMode::Rewrite); }
  EXPECT_TRUE(FileExistsQuiet(missing));
}

// A folder is no file to open, in any mode; a file opened for reading knows
// its size, and a file opened for writing knows the size it has grown to.
TEST(BlockFile, RefusesFoldersAndMeasuresFiles) {
  test::TTempDir dir;
  for (FileMode mode : {FileMode::ReadOnly, FileMode::ReadWrite, FileMode::Rewrite}) {
    SCOPED_TRACE(int(mode));
    EXPECT_THROW(TBlockFile(dir.Path(), mode), FileError);
  }
  const fs::path file = dir.Write("f.tmp", {1, 2, 3, 4, 5});
  EXPECT_EQ(TBlockFile(file, FileMode::ReadOnly).Size(), 5u);
  TBlockFile grown(file, FileMode::ReadWrite);
  grown.Seek(5);
  bool failed = false;
  const std::uint8_t more[] = {6, 7};
  WriteBlock(grown, more, sizeof more, failed);
  EXPECT_EQ(grown.Size(), 7u);
}

}  // namespace
}  // namespace thumbrix
