// Placeholder hoop table: no hoop is known yet, so none is drawn.
#include "render/hoop.h"

namespace thumbrix {

THoopSize HoopSize(const std::filesystem::path&, std::uint8_t, std::uint8_t, bool&, TWorkBuffer&) { return {}; }

}  // namespace thumbrix
