// Format codes, kinds and translator variants: plain numbers that every layer
// may name. Which extension carries which code is the registry's business
// (preview/format_registry.h).
#pragma once

#include <cstdint>

namespace thumbrix {

// Format codes the registry produces (3 to 76, 80 to 85).
namespace fmt {
constexpr std::uint8_t Dst = 3, Dsb = 4, Dsz = 5, Exp = 6, Ksm = 7, T10o = 8, Cnd = 9, Pes = 10, Pec = 11, Pcs = 12,
                       Pcm = 13, Sew = 14, Tap = 15, Uxy = 16, Exy = 17, Fxy = 18, Dat = 19, T01 = 20, T03 = 21,
                       T04 = 22, T05 = 23, Xxx = 25, Hus = 26, Zip = 27, Bro = 28, Shv = 29, Jef = 30, Phc = 31,
                       Stx = 32, Vip = 33, Emd = 34, Rar = 35, Vof = 36, Phb = 37, Csd = 38, Art = 39, Emb = 40,
                       Vp3 = 41, M1 = 42, M2 = 43, M3 = 44, Mit = 45, Sh2 = 49, Pe2 = 50, Pc2 = 51, Vi2 = 52, Ex2 = 53,
                       Je2 = 54, Jpg = 55, Bmp = 56, Png = 57, Tif = 58, Pcx = 59, Tga = 60, Psd = 61, Vxf = 62,
                       Pcq = 63, Pcd = 64, Max = 65, Mm9 = 66, Wmf = 67, Emf = 68, Cmx = 69, Gt = 70, Inb = 71,
                       Jpx = 72, New = 73, Stc = 74, Tbf = 75, Zhs = 76, Zxy = 80, Sst = 81, T09 = 82, T100 = 83,
                       Spx = 84, Pmv = 85;
}  // namespace fmt

// Which member of a family a shared translator reads (TTranslateCall::Variant).
namespace variant {
constexpr std::uint8_t None = 0;  // translators of one format
constexpr std::uint8_t Dst = 0, Dsb = 1, Tap = 2, Dsz = 3, Exy = 4, Fxy = 5, Uxy = 6, Dat = 7, T01 = 8, T03 = 9,
                       T04 = 10, T05 = 11, Pes = 12, Pec = 13, Sew = 14, Jef = 15, Phc = 16, Stx = 17, Exp = 18,
                       Hus = 19, Vip = 20, Emd = 21, Phb = 22, Art = 23, Emb = 24, Pcd = 25, Pcq = 26, Max = 27,
                       Mm9 = 28, M1 = 29, M2 = 30, M3 = 31, Shv = 35, Sh2 = 36, Pe2 = 37, Pc2 = 38, Vi2 = 39, Je2 = 40,
                       Gt = 41, New = 42, Jpx = 43, T09 = 44;
}  // namespace variant

// What a file holds, which decides how it is drawn.
enum class TFormatKind { Design, Raster, Vector, Outline, CrossStitch, Archive };

}  // namespace thumbrix
