// The picture cage (every target but Windows): TIFF and vector pictures are
// decoded by the libraries of their modules in a helper process, never in
// the caller's. The caller hands the helper a file's bytes and reads back
// the pixels or measurements; the helper holds no rights beyond reading
// libraries and fonts (imaging/picture_helper/lockdown.h says which), runs
// under a processor-time and an address-space limit and is killed when it
// overruns. A crash, a hang or an overrun fails that one picture with a line
// on the error output; the next picture starts a fresh helper.
//
// Each thread has a helper of its own, started on its first caged picture
// and kept warm for the next ones (ThreadPictureCage), so that batch workers
// never wait for each other and a drawing measured by a helper is drawn by
// the same helper without sending its bytes again.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>

#include "core/raster.h"
#include "imaging/imaging.h"

namespace thumbrix::imaging {

// The helper program; it lies beside the picture modules.
constexpr const char* kPictureHelperFile = "thumbrix-picture-helper";

// What one picture may cost the helper in processor time: a floor (which
// covers decoding at the caps of imaging.h) plus a share per MiB of the
// file, as the fuzz harness's picture budget allows a build without
// sanitizers. Beyond the budget the helper is killed; a helper that spends
// no time but does not answer is killed after WallSecondsPerCpuSecond times
// the budget plus WallSecondsSlack (the machine may be busy).
struct TCageLimits {
  double CpuSeconds = 1.6;
  double CpuSecondsPerMiB = 4.0;
  double WallSecondsPerCpuSecond = 10.0;
  double WallSecondsSlack = 5.0;
};

// The wire format between the caller and its helper: a fixed header, then
// Size bytes. Both sides are one build (the helper lies beside the program)
// and check the magic words; the caller trusts no field of a reply.
namespace cage {

constexpr std::uint32_t kRequestMagic = 0x54524331;  // "TRC1"
constexpr std::uint32_t kReplyMagic = 0x54524131;    // "TRA1"

enum class TOp : std::uint32_t { TiffInfo = 1, TiffCost, TiffDecode, VectorMeasure, VectorRender };
enum class TStatus : std::uint32_t { Failed = 0, Done = 1, NotHeld = 2 };

struct TRequest {
  std::uint32_t Magic = kRequestMagic;
  TOp Op = TOp::TiffInfo;
  std::uint32_t Kind = 0;  // TVectorKind of a vector picture
  std::int32_t Width = 0;  // the raster a vector picture is drawn into
  std::int32_t Height = 0;
  std::uint32_t CpuMillis = 0;  // the processor time this request may take
  std::uint64_t Size = 0;       // bytes of the picture file that follow (0: the drawing the helper holds)
};

struct TReply {
  std::uint32_t Magic = kReplyMagic;
  TStatus Status = TStatus::Failed;
  std::int32_t Width = 0;  // TIFF: picture or decoded image; vector render: the raster
  std::int32_t Height = 0;
  std::int32_t Channels = 0;      // decoded TIFF image
  std::int32_t BitsPerPixel = 0;  // TIFF information
  double DrawingWidth = 0;        // vector measure
  double DrawingHeight = 0;
  std::uint64_t Memory = 0;  // TIFF decode cost
  std::uint64_t Work = 0;
  std::uint64_t Size = 0;  // bytes that follow: pixels
};

// Largest file a request carries (TIFF pictures are read up to this size).
constexpr std::uint64_t kMaxRequestBytes = kMaxPictureFileSize;

// What the caller expects back for a request; a reply that differs in any
// way is a helper that misbehaves.
struct TExpectation {
  TOp Op = TOp::TiffInfo;
  int Width = 0;  // vector render: the raster's size, which the reply must repeat
  int Height = 0;
};

// Checks a reply header against what was asked; on success `payload` is the
// exact number of bytes that must follow. Every field is the helper's word
// and untrusted.
bool ReplyAcceptable(const TReply& reply, const TExpectation& expect, std::uint64_t& payload);

}  // namespace cage

// One caller's connection to a helper process. Not for sharing between
// threads: each call waits for its answer.
class TPictureCage {
 public:
  explicit TPictureCage(std::filesystem::path helper, TCageLimits limits = {});
  ~TPictureCage();
  TPictureCage(const TPictureCage&) = delete;
  TPictureCage& operator=(const TPictureCage&) = delete;

  bool ReadTiffInfo(std::span<const std::uint8_t> bytes, TPictureInfo& info);
  TDecodeCost TiffDecodeCost(std::span<const std::uint8_t> bytes);
  bool DecodeTiff(std::span<const std::uint8_t> bytes, TDecodedImage& image);
  bool MeasureVector(TVectorDrawing& drawing);
  bool RenderVector(const TVectorDrawing& drawing, TRaster& raster);

  // The running helper's process id, 0 when none runs.
  pid_t HelperProcess() const { return Helper_; }

 private:
  class TCall;
  bool Start(const char* pictures);
  // Closes the socket and reaps the helper: given a tenth of a second to end
  // by itself when `grace` (it closed its end), else killed. Its wait status;
  // `ended` when it ended by itself.
  int Reap(bool grace, bool& ended);
  void Stop();
  // Sends the request with `bytes` (the file, or none when the helper holds
  // it) and takes the reply, the payload placed by `place`; the budget is
  // that of a file of `fileSize` bytes. False, the helper stopped and the
  // line shown, when the helper fails to answer as asked.
  bool Exchange(const cage::TRequest& request, std::span<const std::uint8_t> bytes, std::size_t fileSize,
                cage::TReply& reply, std::span<std::uint8_t> (*place)(void* target, const cage::TReply& reply),
                void* target, const char* pictures);

  std::filesystem::path HelperPath_;
  TCageLimits Limits_;
  pid_t Helper_ = 0;
  int Socket_ = -1;
  // The drawing whose parsed form the helper holds (the last one it measured).
  std::weak_ptr<void> Held_;
};

// The calling thread's cage, with the helper found beside the picture
// modules; null (the failure shown once) when there is no helper.
TPictureCage* ThreadPictureCage();

}  // namespace thumbrix::imaging
