// Whole previews of one hostile file. The file gets the extension of the
// family this target is built for (THUMBRIX_FUZZ_EXT), else the one named by
// $THUMBRIX_FUZZ_EXT, else the one the first input byte selects from the
// table below (the rest of the input is then the file).
#include <cstdlib>
#include <string>
#include <string_view>

#include "fuzz/harness.h"

namespace {

// One extension per translator variant and drawn file kind.
constexpr std::string_view kExtensions[] = {
    ".dst", ".tap", ".exy", ".t01", ".dsb", ".uxy", ".dat", ".t03", ".dsz", ".fxy", ".t04", ".t05", ".exp",
    ".stx", ".ksm", ".10o", ".pes", ".pec", ".phc", ".phb", ".pe2", ".pcs", ".pcm", ".sew", ".jef", ".emd",
    ".je2", ".xxx", ".hus", ".vip", ".bro", ".ex2", ".shv", ".sh2", ".csd", ".art", ".emb", ".vp3", ".m1",
    ".m2",  ".m3",  ".mit", ".pc2", ".vi2", ".pcq", ".pcd", ".max", ".9mm", ".vof", ".vxf", ".jpg", ".bmp",
    ".png", ".tif", ".pcx", ".tga", ".psd", ".wmf", ".emf", ".cmx", ".zxy", ".sst", ".t09", ".100", ".spx",
    ".gt",  ".inb", ".jpx", ".new", ".stc", ".tbf", ".zhs", ".pmv",
};

std::string_view FixedExtension() {
#ifdef THUMBRIX_FUZZ_EXT
  return THUMBRIX_FUZZ_EXT;
#else
  const char* e = std::getenv("THUMBRIX_FUZZ_EXT");
  return e ? std::string_view(e) : std::string_view();
#endif
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace thumbrix;
  std::string_view ext = FixedExtension();
  std::span<const std::uint8_t> bytes(data, size);
  if (ext.empty()) {
    if (size == 0) return 0;
    ext = kExtensions[data[0] % std::size(kExtensions)];
    bytes = bytes.subspan(1);
  }
  std::string name = "design" + std::string(ext);
  PreviewRequest req = fuzz::MakeFuzzRequest(fuzz::WriteScratch(name, bytes));
  fuzz::TCostGuard cost(bytes.size(), fuzz::BudgetFor(ext));
  fuzz::RunCheckedPreview(req);
  return 0;
}
