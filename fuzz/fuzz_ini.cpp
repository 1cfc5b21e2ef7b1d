// The INI reader and the host settings: the input is VORLEN.ini. The settings
// read from it then drive a preview of a small valid design the way the
// extensions use them (scales from the calibration, the menu picture size).
#include <string_view>

#include "core/host_settings.h"
#include "core/ini_file.h"
#include "fuzz/harness.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace thumbrix;
  std::string_view text(reinterpret_cast<const char*>(data), size);
  fuzz::TCostGuard cost(size, fuzz::kDesignBudget);
  TIniFile parsed(text);
  (void)parsed.ReadInteger("VORLENForm", "CALIB_WIDTH", 60);
  (void)parsed.ReadBool("VORLENForm", "UNITS_MMS", true);
  (void)parsed.ReadString("a", "b", "");

  fuzz::WriteScratch("VORLEN.ini", std::span(data, size));
  THostSettings settings = ReadHostSettings(fuzz::ScratchDir() / "VorlenCh.dll");
  auto design = fuzz::WriteScratch("design.dst", fuzz::TinyDesign());
  PreviewRequest req = fuzz::MakeFuzzRequest(design, settings.ContextMenuImageWidth, settings.ContextMenuImageHeight);
  req.ScaleX = settings.ScaleX();
  req.ScaleY = settings.ScaleY();
  fuzz::RunCheckedPreview(req);
  if (!req.Failed) (void)FormatSummary(req, settings.UnitsMillimetres);
  return 0;
}
