// A hostile picture helper: the caller's side of the cage reads the input as
// everything a helper answers, then sees it end. The first input byte
// chooses the request; whatever the answer, the call must fail or return
// what was asked for, and the caller must survive.
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "fuzz/harness.h"
#include "imaging/picture_cage.h"

namespace {

using namespace thumbrix;
namespace fs = std::filesystem;

// A helper that answers with the bytes of `reply` beside it and ends.
const fs::path& ReplayingHelper() {
  static const fs::path helper = [] {
    const fs::path path = fuzz::ScratchDir() / "helper";
    std::ofstream(path) << "#!/bin/sh\nexec cat \"${0%/*}/reply\" >&3\n";
    chmod(path.c_str(), 0700);
    return path;
  }();
  return helper;
}

void Abort(const char* what) {
  std::fprintf(stderr, "==thumbrix-fuzz: %s\n", what);
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const fs::path helper = ReplayingHelper();
  fuzz::WriteScratch("reply", std::span(data + 1, size - 1));
  // Short budgets: the helper ends as soon as it has answered.
  imaging::TPictureCage cage(
      helper, {.CpuSeconds = 0.5, .CpuSecondsPerMiB = 0, .WallSecondsPerCpuSecond = 2, .WallSecondsSlack = 1});
  static constexpr std::uint8_t kPicture[] = {'I', 'I', 42, 0, 8, 0, 0, 0};
  switch (data[0] % 5) {
    case 0: {
      TPictureInfo info;
      if (cage.ReadTiffInfo(kPicture, info) && (info.Width < 1 || info.Height < 1)) Abort("empty picture accepted");
      break;
    }
    case 1: (void)cage.TiffDecodeCost(kPicture); break;
    case 2: {
      TDecodedImage image;
      if (cage.DecodeTiff(kPicture, image) && (!image.Pixels || image.Channels < 1 || image.Channels > 4 ||
                                               std::int64_t(image.Width) * image.Height > kMaxDecodedPixels))
        Abort("image out of bounds accepted");
      break;
    }
    case 3:
    case 4: {
      TVectorDrawing drawing;
      drawing.Kind = TVectorKind::Emf;
      drawing.Bytes.assign(std::begin(kPicture), std::end(kPicture));
      const bool measured = cage.MeasureVector(drawing);
      if (measured && !(drawing.Width > 0 && drawing.Height > 0)) Abort("empty drawing accepted");
      TRaster raster(7, 5);
      if (data[0] % 5 == 4 && cage.RenderVector(drawing, raster) &&
          (raster.Width != 7 || raster.Height != 5 || raster.Pixels.size() != raster.Stride * 5))
        Abort("raster changed shape");
      break;
    }
  }
  return 0;
}
