// What decoding a raster picture at full size costs, worked out from its
// header the way the decoders allocate, so that a small file claiming a huge
// picture is refused before anything is allocated.
#pragma once

#include <cstdint>
#include <span>

#include "imaging/imaging.h"
#include "imaging/raster_headers.h"

namespace thumbrix::imaging {

// What a PCX costs: each line decodes its bytes in every plane, however few
// pixels it has.
TDecodeCost PcxCost(const TPcxHeader& h);

// What decoding the picture at full size costs: memory besides the file, and
// the bytes decoded (unknown: UINT64_MAX).
TDecodeCost RasterDecodeCost(std::span<const std::uint8_t> bytes, TRasterKind kind, const TPictureInfo& info);

}  // namespace thumbrix::imaging
