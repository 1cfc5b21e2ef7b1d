// The picture helper: decodes TIFF and vector pictures for one thumbrix
// thread (imaging/picture_cage.h). Started with its end of the socket as
// descriptor 3, it closes its cage, then answers requests until the caller
// closes the socket. The picture modules are opened on the first request
// that needs them, inside the cage.
#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "imaging/imaging.h"
#include "imaging/picture_cage.h"
#include "imaging/picture_helper/lockdown.h"
#include "imaging/picture_module.h"
#include "imaging/tiff_module.h"
#include "imaging/vector_module.h"

namespace thumbrix::imaging {

namespace {

constexpr int kSocket = 3;

// Address space for the rest of the helper's life: the libraries and
// their threads' stacks, a request at its largest, and the decoder's
// memory at the caps of imaging.h, with room to spare. None in sanitizer
// builds.
#ifdef THUMBRIX_SANITIZED
constexpr std::uint64_t kAddressSpace = 0;
#else
constexpr std::uint64_t kAddressSpace = std::uint64_t(2) << 30;
#endif

const void* AcceptTiffModule(void* entryFunction) {
  const TTiffModuleEntry* entry = reinterpret_cast<TTiffModuleEntryFunction>(entryFunction)();
  const bool ours = entry && entry->Version == kTiffModuleVersion && entry->InfoSize == sizeof(TPictureInfo) &&
                    entry->ImageSize == sizeof(TDecodedImage) && entry->CostSize == sizeof(TDecodeCost);
  return ours ? entry : nullptr;
}

const TTiffModuleEntry* TiffModule() {
  static const auto* const entry = static_cast<const TTiffModuleEntry*>(
      OpenPictureModule({kTiffModuleFile, kTiffModuleEntryName, "TIFF pictures", &AcceptTiffModule}));
  return entry;
}

const void* AcceptVectorModule(void* entryFunction) {
  const TVectorModuleEntry* entry = reinterpret_cast<TVectorModuleEntryFunction>(entryFunction)();
  const bool ours = entry && entry->Version == kVectorModuleVersion && entry->DrawingSize == sizeof(TVectorDrawing) &&
                    entry->RasterSize == sizeof(TRaster);
  return ours ? entry : nullptr;
}

const TVectorModuleEntry* VectorModule() {
  static const auto* const entry = static_cast<const TVectorModuleEntry*>(
      OpenPictureModule({kVectorModuleFile, kVectorModuleEntryName, "WMF, EMF and CMX pictures", &AcceptVectorModule}));
  return entry;
}

// Reads or writes all of `size` bytes through the socket; false when the
// caller is gone.
template <typename TByte, typename TStep>
bool Transfer(TByte* data, std::size_t size, TStep step) {
  while (size > 0) {
    const ssize_t n = step(kSocket, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= std::size_t(n);
  }
  return true;
}
bool ReadAll(void* data, std::size_t size) { return Transfer(static_cast<std::uint8_t*>(data), size, &read); }
bool WriteAll(const void* data, std::size_t size) {
  return Transfer(static_cast<const std::uint8_t*>(data), size, &write);
}

bool Answer(cage::TReply reply, const void* payload = nullptr, std::size_t size = 0) {
  reply.Size = size;
  return WriteAll(&reply, sizeof reply) && WriteAll(payload, size);
}

bool Done(cage::TReply& reply) {
  reply.Status = cage::TStatus::Done;
  return true;
}

// The drawing the helper measured last, kept parsed for drawing it.
struct TServer {
  TVectorDrawing Held;

  bool Measure(std::uint32_t kind, std::vector<std::uint8_t>&& bytes) {
    Held = {};
    const TVectorModuleEntry* module = VectorModule();
    if (!module || kind < std::uint32_t(TVectorKind::Wmf) || kind > std::uint32_t(TVectorKind::Cmx)) return false;
    Held.Kind = TVectorKind(kind);
    Held.Bytes = std::move(bytes);
    // A drawing without an extent cannot be drawn (the caller would refuse it).
    if (module->Measure(Held) && std::isfinite(Held.Width) && std::isfinite(Held.Height) && Held.Width > 0 &&
        Held.Height > 0)
      return true;
    Held = {};
    return false;
  }

  // One request; false when the caller is gone.
  bool Serve(const cage::TRequest& request, std::vector<std::uint8_t>&& bytes) {
    cage::TReply reply;
    switch (request.Op) {
      case cage::TOp::TiffInfo: {
        const TTiffModuleEntry* module = TiffModule();
        TPictureInfo info;
        if (module && module->ReadInfo(bytes, info) && Done(reply)) {
          reply.Width = info.Width;
          reply.Height = info.Height;
          reply.BitsPerPixel = info.BitsPerPixel;
        }
        return Answer(reply);
      }
      case cage::TOp::TiffCost: {
        const TTiffModuleEntry* module = TiffModule();
        if (module && Done(reply)) {
          const TDecodeCost cost = module->DecodeCost(bytes);
          reply.Memory = cost.Memory;
          reply.Work = cost.Work;
        }
        return Answer(reply);
      }
      case cage::TOp::TiffDecode: {
        const TTiffModuleEntry* module = TiffModule();
        TDecodedImage image;
        if (!module || !module->Decode(bytes, image) || !image.Pixels) return Answer(reply);
        Done(reply);
        reply.Width = image.Width;
        reply.Height = image.Height;
        reply.Channels = image.Channels;
        return Answer(reply, image.Pixels.get(), image.Size());
      }
      case cage::TOp::VectorMeasure:
        if (Measure(request.Kind, std::move(bytes)) && Done(reply)) {
          reply.DrawingWidth = Held.Width;
          reply.DrawingHeight = Held.Height;
        }
        return Answer(reply);
      case cage::TOp::VectorRender: {
        if (!bytes.empty() && !Measure(request.Kind, std::move(bytes))) return Answer(reply);
        if (Held.Kind == TVectorKind::None) {
          reply.Status = cage::TStatus::NotHeld;
          return Answer(reply);
        }
        const std::int64_t w = request.Width, h = request.Height;
        if (w < 1 || h < 1 || w > (1 << 16) || h > (1 << 16) || w * h > kMaxDecodedPixels) return Answer(reply);
        TRaster raster{int(w), int(h)};
        if (!VectorModule()->Render(Held, raster)) return Answer(reply);
        Done(reply);
        reply.Width = raster.Width;
        reply.Height = raster.Height;
        return Answer(reply, raster.Pixels.data(), raster.Pixels.size());
      }
    }
    return false;  // not a request of this build
  }
};

int Serve() {
  TServer server;
  for (;;) {
    cage::TRequest request;
    if (!ReadAll(&request, sizeof request)) return 0;  // the caller is done
    if (request.Magic != cage::kRequestMagic || request.Size > cage::kMaxRequestBytes) return 1;
    std::vector<std::uint8_t> bytes(request.Size);
    if (!ReadAll(bytes.data(), bytes.size())) return 0;
    LimitProcessorTime(request.CpuMillis / 1000.0);
    if (!server.Serve(request, std::move(bytes))) return 1;
  }
}

}  // namespace

}  // namespace thumbrix::imaging

int main(int argc, char** argv) {
  using namespace thumbrix::imaging;
  if (argc != 3 || std::strcmp(argv[1], "--serve") != 0) {
    std::fprintf(stderr, "%s: decodes pictures for thumbrix, which starts it\n", argv[0]);
    return 2;
  }
  // Ends with the caller's thread that started it; and a caller gone before
  // this line leaves nobody to serve.
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (std::to_string(getppid()) != argv[2]) return 1;
  close_range(kSocket + 1, ~0U, 0);
  if (!LockDown(kAddressSpace)) return 1;
  // Ends without running the libraries' exit handlers, which have nothing
  // to save and may need what the cage refuses.
  try {
    std::_Exit(Serve());
  } catch (const std::bad_alloc&) {
    std::fprintf(stderr, "thumbrix-picture-helper: out of memory\n");
    std::_Exit(1);
  }
}
