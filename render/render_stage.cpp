// Placeholder render stage.
#include "render/render_stage.h"

namespace thumbrix {

bool RenderPreview(const std::filesystem::path&, std::uint8_t, std::uint8_t, PreviewRequest&, TWorkBuffer&) {
  return false;
}

}  // namespace thumbrix
