// Vector pictures: the file is read once and measured by the platform's
// drawing library; the render stage then has it drawn at the size it chose.
#include <cmath>

#include "core/byte_reader.h"
#include "core/file_access.h"
#include "core/file_names.h"
#include "imaging/imaging.h"

namespace thumbrix {
namespace fs = std::filesystem;

namespace {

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

// The records of a WMF (sizes in 16-bit words, at least three: size and
// function) or an EMF (sizes in bytes, at least eight: type and size), walked
// up to the end record, the end of the file or a size that cannot be right;
// the player judges the damage. False when there are more than
// kMaxVectorRecords.
bool RecordCountFits(std::span<const std::uint8_t> bytes, TVectorKind kind) {
  TByteReader r(bytes);
  if (kind == TVectorKind::Wmf) {
    const std::uint64_t start = r.U32LE() == kPlaceableKey ? 22 : 0;
    r.Seek(start + 2);
    r.Seek(start + 2 * std::uint64_t(r.U16LE()));  // the header's own size in words
  } else {
    r.Seek(4);
    r.Seek(r.U32LE());  // the header record's size
  }
  std::uint64_t records = 0;
  while (!r.Overrun() && !r.AtEnd()) {
    const std::size_t at = r.Position();
    std::uint64_t size = 0;
    bool end = false;
    if (kind == TVectorKind::Wmf) {
      size = 2 * std::uint64_t(r.U32LE());
      end = r.U16LE() == 0 || size < 6;
    } else {
      const std::uint32_t type = r.U32LE();
      size = r.U32LE();
      end = type == 14 || size < 8 || size % 4 != 0;  // EMR_EOF
    }
    if (++records > kMaxVectorRecords) return false;
    if (end || r.Overrun()) break;
    r.Seek(at + size);
  }
  return true;
}

}  // namespace

bool LoadVectorDrawing(std::span<const std::uint8_t> bytes, const fs::path& name, TVectorDrawing& drawing) {
  drawing = {};
  if (bytes.empty() || bytes.size() > kMaxVectorFileSize) return false;
  drawing.Kind = SniffVectorKind(bytes, name);
  if (drawing.Kind == TVectorKind::None) return false;
  if (drawing.Kind != TVectorKind::Cmx && !RecordCountFits(bytes, drawing.Kind)) return false;
  drawing.Bytes.assign(bytes.begin(), bytes.end());
  if (!imaging::MeasureVector(drawing)) return false;
  return std::isfinite(drawing.Width) && std::isfinite(drawing.Height) && drawing.Width > 0 && drawing.Height > 0;
}

bool DrawVectorDrawing(const TVectorDrawing& drawing, TRaster& raster) {
  if (drawing.Kind == TVectorKind::None || raster.Width < 1 || raster.Height < 1) return false;
  return imaging::RenderVector(drawing, raster);
}

}  // namespace thumbrix
