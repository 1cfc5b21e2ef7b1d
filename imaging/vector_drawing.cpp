// Vector pictures: the file is read once and measured by the platform's
// drawing library; the render stage then has it drawn at the size it chose.
#include <cmath>

#include "core/byte_reader.h"
#include "core/file_access.h"
#include "imaging/imaging.h"

namespace thumbrix {
namespace fs = std::filesystem;

namespace {

constexpr std::uint64_t kMaxVectorFileSize = 64u << 20;
constexpr std::uint32_t kPlaceableKey = 0x9AC6CDD7;
constexpr std::uint32_t kEmfSignature = 0x464D4520;  // " EMF"

// The drawing's kind by its contents, the extension deciding only for CMX
// (a RIFF container like others).
TVectorKind SniffVectorKind(std::span<const std::uint8_t> bytes, const fs::path& path) {
  TByteReader r(bytes);
  const std::uint32_t first = r.U32LE();
  r.Seek(40);
  if (first == 1 && r.U32LE() == kEmfSignature) return TVectorKind::Emf;
  if (first == kPlaceableKey) return TVectorKind::Wmf;
  // A plain WMF header: type 1 or 2, header size 9 words.
  TByteReader h(bytes);
  const std::uint16_t type = h.U16LE(), words = h.U16LE();
  if ((type == 1 || type == 2) && words == 9 && bytes.size() >= 18) return TVectorKind::Wmf;
  if (bytes.size() >= 12 && (bytes[0] == 'R' || bytes[0] == 'r') && bytes[1] == 'I' && bytes[2] == 'F' &&
      LowerExtension(path) == ".cmx")
    return TVectorKind::Cmx;
  return TVectorKind::None;
}

}  // namespace

bool LoadVectorDrawing(const fs::path& path, TVectorDrawing& drawing) {
  drawing = {};
  std::vector<std::uint8_t> bytes;
  if (!ReadWholeFile(path, bytes, kMaxVectorFileSize) || bytes.empty()) return false;
  drawing.Kind = SniffVectorKind(bytes, path);
  if (drawing.Kind == TVectorKind::None) return false;
  drawing.Bytes = std::move(bytes);
  if (!imaging::MeasureVector(drawing)) return false;
  return std::isfinite(drawing.Width) && std::isfinite(drawing.Height) && drawing.Width > 0 && drawing.Height > 0;
}

bool DrawVectorDrawing(const TVectorDrawing& drawing, TRaster& raster) {
  if (drawing.Kind == TVectorKind::None || raster.Width < 1 || raster.Height < 1) return false;
  return imaging::RenderVector(drawing, raster);
}

}  // namespace thumbrix
