// JPEG on every target but Windows: libjpeg-turbo in the JPEG module
// (imaging/jpeg_module/), opened here on the first JPEG picture so that
// designs and other pictures never pay for loading it. Without the module,
// stb_image decodes JPEGs as on Windows.
#ifndef _WIN32

#include "imaging/imaging.h"
#include "imaging/jpeg_module.h"
#include "imaging/picture_module.h"

namespace thumbrix::imaging {

namespace {

const void* AcceptJpegModule(void* entryFunction) {
  const TJpegModuleEntry* entry = reinterpret_cast<TJpegModuleEntryFunction>(entryFunction)();
  const bool ours = entry && entry->Version == kJpegModuleVersion && entry->ImageSize == sizeof(TDecodedImage);
  return ours ? entry : nullptr;
}

const TJpegModuleEntry* JpegModule() {
  static const auto* const entry = static_cast<const TJpegModuleEntry*>(OpenPictureModule(
      {kJpegModuleFile, kJpegModuleEntryName, "JPEG pictures", &AcceptJpegModule,
       "are decoded by the slower built-in decoder, and cut-short ones fail"}));  // opened once, by the first caller
  return entry;
}

}  // namespace

bool DecodeJpeg(std::span<const std::uint8_t> bytes, int minWidth, int minHeight, TDecodedImage& image) {
  if (const TJpegModuleEntry* module = JpegModule()) return module->Decode(bytes, minWidth, minHeight, image);
  return DecodeWithStb(bytes, image);
}

}  // namespace thumbrix::imaging

#endif  // !_WIN32
