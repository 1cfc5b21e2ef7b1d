// The picture cage: TIFF and vector pictures decoded in a helper process that
// cannot write files, reach the network or touch other processes, and that
// is stopped when it overruns, crashes or misbehaves, failing only its own
// picture.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "imaging/picture_cage.h"
#include "imaging/picture_helper/lockdown.h"
#include "imaging/picture_module.h"
#include "tests/support/test_support.h"

namespace thumbrix {
namespace {

namespace fs = std::filesystem;
using imaging::TCageLimits;
using imaging::TPictureCage;
using test::Bytes;

bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

fs::path Helper() { return imaging::PictureModuleCandidates(imaging::kPictureHelperFile).front(); }

// An EMF of one dashed polyline zigzagging `turns` times across its 1000 x
// 1000 extent: 60 KB that take librsvg ten times a picture's budget and more.
Bytes ZigzagEmf(int turns) {
  Bytes b;
  const std::uint32_t polylineSize = 28 + 4 * std::uint32_t(turns);
  const std::uint32_t total = 108 + 28 + 12 + polylineSize + 20;
  for (std::uint32_t v : {1u, 108u, 0u, 0u, 999u, 999u, 0u, 0u, 26458u, 26458u, 0x464D4520u, 0x10000u, total, 5u})
    test::AppendLE(b, v, 4);
  test::AppendLE(b, 2, 2);
  test::AppendLE(b, 0, 2);
  for (std::uint32_t v : {0u, 0u, 0u, 1000u, 1000u, 264u, 264u, 0u, 0u, 0u, 264000u, 264000u}) test::AppendLE(b, v, 4);
  // A dashed pen (object 1), selected.
  for (std::uint32_t v : {38u, 28u, 1u, 1u, 1u, 0u, 0u, 37u, 12u, 1u}) test::AppendLE(b, v, 4);
  for (std::uint32_t v : {87u, polylineSize, 0u, 0u, 999u, 999u, std::uint32_t(turns)}) test::AppendLE(b, v, 4);
  for (int i = 0; i < turns; ++i) {
    test::AppendLE(b, std::uint16_t(i * 7 % 1000), 2);
    test::AppendLE(b, std::uint16_t(i % 2 ? 999 : 0), 2);
  }
  for (std::uint32_t v : {14u, 20u, 0u, 16u, 20u}) test::AppendLE(b, v, 4);
  return b;
}

TVectorDrawing SampleDrawing(const char* folder, TVectorKind kind) {
  const std::vector<fs::path> files = test::SampleFiles(folder);
  TVectorDrawing drawing;
  drawing.Kind = kind;
  if (!files.empty()) drawing.Bytes = test::ReadFileBytes(files.front());
  return drawing;
}

// A helper program written by the test: a shell script beside nothing else.
fs::path FakeHelper(const test::TTempDir& dir, const std::string& body) {
  const fs::path path = dir.Path() / imaging::kPictureHelperFile;
  std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
  chmod(path.c_str(), 0700);
  return path;
}

bool Reaped(pid_t pid) { return pid > 0 && kill(pid, 0) != 0 && errno == ESRCH; }

TEST(PictureCage, RepliesAreCheckedAgainstTheRequest) {
  using imaging::cage::TExpectation;
  using imaging::cage::TOp;
  using imaging::cage::TReply;
  using imaging::cage::TStatus;
  const auto done = [](int w, int h, int channels, std::uint64_t size) {
    TReply r;
    r.Status = TStatus::Done;
    r.Width = w;
    r.Height = h;
    r.Channels = channels;
    r.BitsPerPixel = 8;
    r.DrawingWidth = r.DrawingHeight = 10;
    r.Size = size;
    return r;
  };
  TReply foreign = done(2, 2, 3, 12);
  foreign.Magic ^= 1;
  TReply notANumber = done(0, 0, 0, 0);
  notANumber.DrawingWidth = std::nan("");
  TReply infinite = done(0, 0, 0, 0);
  infinite.DrawingHeight = std::numeric_limits<double>::infinity();
  TReply failedWithBytes;
  failedWithBytes.Size = 1;
  TReply notHeld;
  notHeld.Status = TStatus::NotHeld;
  TReply unknown = done(1, 1, 1, 0);
  unknown.Status = TStatus(7);
  struct TCase {
    const char* Name;
    TReply Reply;
    TExpectation Expect;
    bool Accepted;
    std::uint64_t Payload;
  } cases[] = {
      {"decoded image", done(2, 3, 4, 24), {TOp::TiffDecode}, true, 24},
      {"grey image", done(5, 1, 1, 5), {TOp::TiffDecode}, true, 5},
      {"pixels short of the size", done(2, 3, 4, 23), {TOp::TiffDecode}, false, 0},
      {"five channels", done(2, 2, 5, 20), {TOp::TiffDecode}, false, 0},
      {"no channels", done(2, 2, 0, 0), {TOp::TiffDecode}, false, 0},
      {"negative width", done(-2, -3, 4, 24), {TOp::TiffDecode}, false, 0},
      {"beyond the decode cap", done(1 << 16, 1 << 16, 1, std::uint64_t(1) << 32), {TOp::TiffDecode}, false, 0},
      {"wider than a picture", done(1 << 17, 1, 1, 1 << 17), {TOp::TiffDecode}, false, 0},
      {"foreign magic", foreign, {TOp::TiffDecode}, false, 0},
      {"unknown status", unknown, {TOp::TiffInfo}, false, 0},
      {"failure", TReply{}, {TOp::TiffDecode}, true, 0},
      {"failure with bytes", failedWithBytes, {TOp::TiffDecode}, false, 0},
      {"not held, drawing", notHeld, {TOp::VectorRender, 4, 4}, true, 0},
      {"not held, decoding", notHeld, {TOp::TiffDecode}, false, 0},
      {"information", done(640, 480, 0, 0), {TOp::TiffInfo}, true, 0},
      {"information with bytes", done(640, 480, 0, 3), {TOp::TiffInfo}, false, 0},
      {"information of no size", done(0, 480, 0, 0), {TOp::TiffInfo}, false, 0},
      {"cost with bytes", done(0, 0, 0, 1), {TOp::TiffCost}, false, 0},
      {"measure", done(0, 0, 0, 0), {TOp::VectorMeasure}, true, 0},
      {"measure, not a number", notANumber, {TOp::VectorMeasure}, false, 0},
      {"measure, infinite", infinite, {TOp::VectorMeasure}, false, 0},
      {"raster", done(5, 3, 0, RowStride(5) * 3), {TOp::VectorRender, 5, 3}, true, RowStride(5) * 3},
      {"raster without row padding", done(5, 3, 0, 45), {TOp::VectorRender, 5, 3}, false, 0},
      {"raster of another size", done(6, 3, 0, RowStride(6) * 3), {TOp::VectorRender, 5, 3}, false, 0},
  };
  for (const TCase& c : cases) {
    std::uint64_t payload = 99;
    EXPECT_EQ(imaging::cage::ReplyAcceptable(c.Reply, c.Expect, payload), c.Accepted) << c.Name;
    EXPECT_EQ(payload, c.Accepted ? c.Payload : 0) << c.Name;
  }
}

// A drawing measured by one helper is drawn there from what it holds, by
// another helper from its bytes, alike; a helper killed between the two
// fails that one drawing, and the next call starts a fresh one.
TEST(PictureCage, DrawingsSurviveAChangeOfHelper) {
  TVectorDrawing drawing = SampleDrawing("wmf", TVectorKind::Wmf);
  if (drawing.Bytes.empty()) GTEST_SKIP() << "no WMF samples";
  TPictureCage first(Helper()), second(Helper());
  ASSERT_TRUE(first.MeasureVector(drawing));
  EXPECT_GT(drawing.Width, 0);
  TRaster held(120, 90), sent(120, 90), again(120, 90);
  ASSERT_TRUE(first.RenderVector(drawing, held));
  ASSERT_TRUE(second.RenderVector(drawing, sent));
  EXPECT_EQ(held.Pixels, sent.Pixels);
  EXPECT_NE(held.Pixels, TRaster(120, 90).Pixels);

  const pid_t killed = first.HelperProcess();
  ASSERT_GT(killed, 0);
  kill(killed, SIGKILL);
  testing::internal::CaptureStderr();
  EXPECT_FALSE(first.RenderVector(drawing, again));
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_TRUE(Contains(err, "the decoder of a WMF, EMF or CMX picture crashed (signal 9")) << err;
  EXPECT_TRUE(Reaped(killed));
  EXPECT_EQ(first.HelperProcess(), 0);
  ASSERT_TRUE(first.RenderVector(drawing, again));
  EXPECT_EQ(again.Pixels, held.Pixels);
}

// A drawing the helper measures as empty fails quietly, like any picture
// its library refuses; the helper stays for the next picture.
TEST(PictureCage, ADrawingWithoutExtentFailsQuietly) {
  // A placeable WMF whose box is empty: key, handle, box, units per inch,
  // reserved, checksum; then the standard header and the end record.
  Bytes empty;
  test::AppendLE(empty, 0x9AC6CDD7, 4);
  for (std::uint16_t v : {0, 0, 0, 0, 0, 1440, 0, 0, 0}) test::AppendLE(empty, v, 2);
  for (std::uint16_t v : {1, 9, 0x300, 12, 0, 0, 3, 0, 0}) test::AppendLE(empty, v, 2);
  test::AppendLE(empty, 3, 4);
  test::AppendLE(empty, 0, 2);
  TVectorDrawing drawing;
  drawing.Kind = TVectorKind::Wmf;
  drawing.Bytes = empty;
  TVectorDrawing sample = SampleDrawing("wmf", TVectorKind::Wmf);
  TPictureCage cage(Helper());
  testing::internal::CaptureStderr();
  EXPECT_FALSE(cage.MeasureVector(drawing));
  const pid_t helper = cage.HelperProcess();
  EXPECT_GT(helper, 0);
  EXPECT_EQ(sample.Bytes.empty() || cage.MeasureVector(sample), true);
  EXPECT_EQ(cage.HelperProcess(), helper);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

// Each thread gets a helper of its own; samples of every caged kind decode.
TEST(PictureCage, EveryThreadHasItsOwnHelper) {
  const std::vector<fs::path> tiffs = test::SampleFiles("tif");
  if (tiffs.empty()) GTEST_SKIP() << "no TIFF samples";
  const Bytes tiff = test::ReadFileBytes(tiffs.front());
  pid_t helpers[2] = {0, 0};
  bool decoded[2] = {false, false};
  auto work = [&](int k) {
    TDecodedImage image;
    decoded[k] = imaging::DecodeTiff(tiff, image) && image.Width > 0;
    helpers[k] = imaging::ThreadPictureCage()->HelperProcess();
  };
  std::thread a(work, 0), b(work, 1);
  a.join();
  b.join();
  EXPECT_TRUE(decoded[0] && decoded[1]);
  EXPECT_GT(helpers[0], 0);
  EXPECT_NE(helpers[0], helpers[1]);
  // A thread's helper ends with the thread.
  EXPECT_TRUE(Reaped(helpers[0]) && Reaped(helpers[1]));
}

TEST(PictureCage, ACostlyDrawingIsStopped) {
  TVectorDrawing drawing;
  drawing.Kind = TVectorKind::Emf;
  drawing.Bytes = ZigzagEmf(15000);
  // A tenth of the budget, which the drawing overruns many times.
  TPictureCage cage(Helper(), {.CpuSeconds = 0.16, .CpuSecondsPerMiB = 0.4});
  testing::internal::CaptureStderr();
  TRaster raster(256, 256);
  const bool drawn = cage.MeasureVector(drawing) && cage.RenderVector(drawing, raster);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_FALSE(drawn);
  EXPECT_TRUE(Contains(err, "the decoder of a WMF, EMF or CMX picture was stopped: it took more than")) << err;
  EXPECT_EQ(cage.HelperProcess(), 0);
}

// Helpers that crash, end, hang or answer nonsense fail the one picture,
// with a line that says which; none is left running.
TEST(PictureCage, MisbehavingHelpersFailOnePicture) {
  const struct {
    const char* Name;
    const char* Body;
    const char* Said;
  } cases[] = {
      {"crash", "ulimit -c 0; kill -SEGV $$", "crashed (signal 11"},
      {"ends", "exit 3", "ended unexpectedly (exit status 3)"},
      {"hangs", "exec sleep 60", "was stopped: it did not answer within"},
      {"nonsense", "printf '%0100d' 0 >&3; exec sleep 60", "answered out of turn"},
      {"not a program", "", "cannot be started"},
  };
  for (const auto& c : cases) {
    test::TTempDir dir;
    const fs::path helper = FakeHelper(dir, c.Body);
    if (!*c.Body) chmod(helper.c_str(), 0600);
    TPictureCage cage(helper,
                      {.CpuSeconds = 0.5, .CpuSecondsPerMiB = 0, .WallSecondsPerCpuSecond = 2, .WallSecondsSlack = 1});
    const Bytes tiff = {'I', 'I', 42, 0, 8, 0, 0, 0};
    TDecodedImage image;
    testing::internal::CaptureStderr();
    EXPECT_FALSE(cage.DecodeTiff(tiff, image)) << c.Name;
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(Contains(err, c.Said)) << c.Name << ": " << err;
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << c.Name << ": " << err;
    EXPECT_FALSE(image.Pixels) << c.Name;
    EXPECT_EQ(cage.HelperProcess(), 0) << c.Name;
  }
}

// The cage itself, closed in a child of the test: what it refuses, and that
// reading libraries and starting threads still work.
TEST(PictureCage, LockDownRefusesWritingNetworkAndOtherProcesses) {
  test::TTempDir dir;
  const fs::path existing = dir.Write("kept.txt", {'k'});
  const std::string created = (dir.Path() / "new.txt").string(), moved = (dir.Path() / "moved.txt").string();
  int results[2];
  ASSERT_EQ(pipe(results), 0);
  const pid_t parent = getpid();
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    close(results[0]);
    // Each attempt's errno (0 when it succeeded), in the order of kAttempts.
    std::vector<int> seen;
    const auto record = [&](bool ok) { seen.push_back(ok ? 0 : errno); };
    if (!imaging::LockDown(0)) _exit(1);
    record(open(created.c_str(), O_WRONLY | O_CREAT, 0600) >= 0);
    record(open(existing.c_str(), O_RDWR) >= 0);
    record(openat(AT_FDCWD, existing.c_str(), O_WRONLY | O_TRUNC) >= 0);
    record(unlink(existing.c_str()) == 0);
    record(rename(existing.c_str(), moved.c_str()) == 0);
    record(mkdir(created.c_str(), 0700) == 0);
    record(socket(AF_INET, SOCK_STREAM, 0) >= 0);
    record(socket(AF_UNIX, SOCK_STREAM, 0) >= 0);
    record(kill(parent, 0) == 0);
    record(fork() == 0);
    char* const argv[] = {const_cast<char*>("/bin/true"), nullptr};
    record(execv("/bin/true", argv) == 0);
    record(open("/usr/lib", O_RDONLY | O_DIRECTORY) >= 0);
    bool threaded = false;
    std::thread([&] { threaded = true; }).join();
    seen.push_back(threaded ? 0 : -1);
    // Reading outside the libraries' and fonts' folders, where Landlock holds.
    seen.push_back(open(existing.c_str(), O_RDONLY) >= 0 ? 0 : errno);
    (void)!write(results[1], seen.data(), seen.size() * sizeof(int));
    _exit(0);
  }
  close(results[1]);
  int seen[14] = {};
  const ssize_t got = read(results[0], seen, sizeof seen);
  close(results[0]);
  int status = 0;
  waitpid(child, &status, 0);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  ASSERT_EQ(got, ssize_t(sizeof seen));
  const struct {
    const char* Attempt;
    int Errno;
  } kAttempts[] = {
      {"create a file", EACCES},    {"open for reading and writing", EACCES},
      {"truncate", EACCES},         {"unlink", EACCES},
      {"rename", EACCES},           {"make a folder", EACCES},
      {"TCP socket", EACCES},       {"local socket", EACCES},
      {"signal the parent", EPERM}, {"fork", EPERM},
      {"run a program", EACCES},    {"read the libraries", 0},
      {"start a thread", 0},
  };
  for (std::size_t i = 0; i < std::size(kAttempts); ++i) EXPECT_EQ(seen[i], kAttempts[i].Errno) << kAttempts[i].Attempt;
  EXPECT_TRUE(fs::exists(existing));
  EXPECT_FALSE(fs::exists(created));
  // Without Landlock (older kernels) the file stays readable.
  EXPECT_TRUE(seen[13] == 0 || seen[13] == EACCES) << seen[13];
}

// Whole batches: the costly drawing and a crashing helper each fail their
// own picture with their line; the designs beside them are drawn.
TEST(PictureCage, BatchGoesOnPastAStoppedDecoder) {
  const std::vector<fs::path> tiffs = test::SampleFiles("tif");
  if (tiffs.empty()) GTEST_SKIP() << "no TIFF samples";
  test::TTempDir dir;
  const fs::path in = dir.Path() / "in";
  fs::create_directories(in);
  fs::copy_file(THUMBRIX_DEMO_DST, in / "demo.dst");
  dir.Write("in/zigzag.emf", ZigzagEmf(15000));
  fs::copy_file(tiffs.front(), in / "picture.tif");
  test::TTempDir crashing;
  FakeHelper(crashing, "ulimit -c 0; kill -SEGV $$");
  const struct {
    const char* Name;
    std::string Modules;
    std::vector<const char*> Said;
  } cases[] = {
      {"real helper", "", {"zigzag.emf", "WMF, EMF or CMX picture was stopped: it took more than"}},
      {"crashing helper", crashing.Path().string(), {"picture.tif", "zigzag.emf", "crashed (signal 11"}},
  };
  for (const auto& c : cases) {
    const fs::path out = dir.Path() / c.Name, err = dir.Path() / (std::string(c.Name) + ".err");
    std::string command = c.Modules.empty() ? "" : "THUMBRIX_MODULE_DIR='" + c.Modules + "' ";
    command += "'" THUMBRIX_CLI_EXE "' batch '" + in.string() + "' -o '" + out.string() +
               "' --size 64 --jobs 2 >/dev/null 2>'" + err.string() + "'";
    const int status = std::system(command.c_str());
    ASSERT_TRUE(WIFEXITED(status)) << c.Name;
    EXPECT_EQ(WEXITSTATUS(status), 1) << c.Name;
    const Bytes said = test::ReadFileBytes(err);
    const std::string text(said.begin(), said.end());
    for (const char* part : c.Said) EXPECT_TRUE(Contains(text, part)) << c.Name << ": " << text;
    EXPECT_TRUE(fs::exists(out / "demo.dst.png")) << c.Name;
    EXPECT_FALSE(fs::exists(out / "zigzag.emf.png")) << c.Name;
  }
  EXPECT_TRUE(fs::exists(dir.Path() / "real helper" / "picture.tif.png"));
}

}  // namespace
}  // namespace thumbrix
