// The machine hoop drawn around a design when the request asks for it.
#pragma once

#include <cstdint>
#include <filesystem>

#include "core/work_buffer.h"
#include "render/stitch_renderer.h"

namespace thumbrix {

// The hoop of a design of format `formatCode` whose translator reported
// `hoopCode` (255 = none), or one derived from the stitch file at `path`;
// 0 x 0 when the format has no hoop.
THoopSize HoopSize(const std::filesystem::path& path, std::uint8_t formatCode, std::uint8_t hoopCode, bool& failed,
                   TWorkBuffer& buffer);

}  // namespace thumbrix
