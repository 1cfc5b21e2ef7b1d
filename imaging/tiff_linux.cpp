// TIFF on every target but Windows (where tiff_wic.cpp serves): libtiff and
// its compression libraries live in the TIFF module (imaging/tiff_module/),
// opened here on the first TIFF picture so that designs and other pictures
// never pay for loading them.
#ifndef _WIN32

#include "imaging/imaging.h"
#include "imaging/picture_module.h"
#include "imaging/tiff_module.h"

namespace thumbrix::imaging {

namespace {

const void* AcceptTiffModule(void* entryFunction) {
  const TTiffModuleEntry* entry = reinterpret_cast<TTiffModuleEntryFunction>(entryFunction)();
  const bool ours = entry && entry->Version == kTiffModuleVersion && entry->InfoSize == sizeof(TPictureInfo) &&
                    entry->ImageSize == sizeof(TDecodedImage) && entry->CostSize == sizeof(TDecodeCost);
  return ours ? entry : nullptr;
}

const TTiffModuleEntry* TiffModule() {
  static const auto* const entry = static_cast<const TTiffModuleEntry*>(OpenPictureModule(
      {kTiffModuleFile, kTiffModuleEntryName, "TIFF pictures",
       &AcceptTiffModule}));  // opened once, by the first caller
  return entry;
}

}  // namespace

bool ReadTiffInfo(std::span<const std::uint8_t> bytes, TPictureInfo& info) {
  const TTiffModuleEntry* module = TiffModule();
  return module && module->ReadInfo(bytes, info);
}

TDecodeCost TiffDecodeCost(std::span<const std::uint8_t> bytes) {
  const TTiffModuleEntry* module = TiffModule();
  return module ? module->DecodeCost(bytes) : TDecodeCost{};
}

bool DecodeTiff(std::span<const std::uint8_t> bytes, TDecodedImage& image) {
  const TTiffModuleEntry* module = TiffModule();
  return module && module->Decode(bytes, image);
}

}  // namespace thumbrix::imaging

#endif  // !_WIN32
