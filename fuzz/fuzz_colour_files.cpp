// Companion colour files: a small valid design previewed beside a hostile
// .vdr, .rgb, .txt or .col file (the first input byte chooses which; the rest
// is the file).
#include <array>
#include <string>
#include <string_view>

#include "core/file_access.h"
#include "fuzz/harness.h"

namespace {
constexpr std::array<std::string_view, 4> kCompanions{".vdr", ".rgb", ".txt", ".col"};
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace thumbrix;
  if (size == 0) return 0;
  std::string_view ext = kCompanions[data[0] % kCompanions.size()];
  auto design = fuzz::WriteScratch("design.dst", fuzz::TinyDesign());
  auto companion = fuzz::WriteScratch("design" + std::string(ext), std::span(data + 1, size - 1));
  PreviewRequest req = fuzz::MakeFuzzRequest(design);
  fuzz::TCostGuard cost(size - 1, fuzz::kDesignBudget);
  req.UseColourFiles = true;
  fuzz::RunCheckedPreview(req);
  DeleteFileForce(companion);
  return 0;
}
