// Placeholder colour stage: the default cycle only.
#include "render/colours.h"

namespace thumbrix {

void FillDefaultPalette(TPalette& palette) {
  for (int i = 1; i <= 254; ++i) palette[std::size_t(i)] = MakeColour(0, 0, 0);
}

void LoadDesignColours(PreviewRequest& req, std::uint8_t, const std::string&, TWorkBuffer&) {
  req.Palette = req.DefaultPalette;
  req.Background = req.DefaultBackground;
}

}  // namespace thumbrix
