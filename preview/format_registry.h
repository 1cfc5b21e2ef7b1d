// Recognising a file by its extension, dispatching it to its translator, and
// the table of extensions accepted for preview.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "core/translate.h"

namespace thumbrix {

struct PreviewRequest;

// Format codes the registry produces (3 to 69).
namespace fmt {
constexpr std::uint8_t Dst = 3, Dsb = 4, Dsz = 5, Exp = 6, Ksm = 7, T10o = 8, Cnd = 9, Pes = 10, Pec = 11,
                       Pcs = 12, Pcm = 13, Sew = 14, Tap = 15, Uxy = 16, Exy = 17, Fxy = 18, Dat = 19, T01 = 20,
                       T03 = 21, T04 = 22, T05 = 23, Xxx = 25, Hus = 26, Zip = 27, Bro = 28, Shv = 29, Jef = 30,
                       Phc = 31, Stx = 32, Vip = 33, Emd = 34, Rar = 35, Vof = 36, Phb = 37, Csd = 38, Art = 39,
                       Emb = 40, Vp3 = 41, M1 = 42, M2 = 43, M3 = 44, Mit = 45, Sh2 = 49, Pe2 = 50, Pc2 = 51,
                       Vi2 = 52, Ex2 = 53, Je2 = 54, Jpg = 55, Bmp = 56, Png = 57, Tif = 58, Pcx = 59, Tga = 60,
                       Psd = 61, Vxf = 62, Pcq = 63, Pcd = 64, Max = 65, Mm9 = 66, Wmf = 67, Emf = 68, Cmx = 69;
}  // namespace fmt

enum class TFormatKind { Design, Raster, Vector, Outline, CrossStitch, Archive };
TFormatKind FormatKindOf(std::uint8_t formatCode);

// The extension of a path from the last dot of its file name, dot included,
// lower-cased; empty when the name has no dot.
std::string LowerExtension(const std::filesystem::path& path);

// The format code for a path, or 0 (and `failed` set) when the extension is not
// recognised or the file name is one of the excluded system files.
std::uint8_t LookupFormat(const std::filesystem::path& path, bool& failed);

bool IsExcludedFileName(std::string_view name);

// True when the accepted-extension table lists `ext` (".dst") for preview.
bool IsAcceptedExtension(std::string_view ext);

// The file-type icon number of `ext` in the accepted-extension table (every
// entry, the not-accepted ones included), or 0 when it is not listed.
int IconNumberOf(std::string_view ext);

// What the dispatcher hands back.
struct TDispatchResult {
  std::uint8_t FormatCode = 0;
  std::uint8_t HoopCode = kNoHoop;
  std::string ThreadList;
  std::filesystem::path DrawPath;
};

// Recognises req.FileName, runs its translator (for designs) and the colour
// stage, and says what to draw.
TDispatchResult DispatchFormat(PreviewRequest& req, TWorkBuffer& buffer);

}  // namespace thumbrix
