#include "preview/format_registry.h"

#include <algorithm>
#include <array>

#include "core/file_access.h"
#include "core/preview_request.h"
#include "render/colours.h"
#include "formats/translators.h"

namespace thumbrix {
namespace fs = std::filesystem;

namespace {

struct TRegistryEntry {
  std::string_view Name;  // without the dot
  std::uint8_t Code;
};

// The extension registry: every extension the core recognises.
constexpr std::array<TRegistryEntry, 68> kRegistry{{
    {"dst", fmt::Dst},  {"dsb", fmt::Dsb},  {"dsz", fmt::Dsz},   {"exp", fmt::Exp},  {"ksm", fmt::Ksm},
    {"10o", fmt::T10o}, {"cnd", fmt::Cnd},  {"pes", fmt::Pes},   {"pec", fmt::Pec},  {"pcs", fmt::Pcs},
    {"pcm", fmt::Pcm},  {"sew", fmt::Sew},  {"tap", fmt::Tap},   {"uxy", fmt::Uxy},  {"exy", fmt::Exy},
    {"fxy", fmt::Fxy},  {"dat", fmt::Dat},  {"t01", fmt::T01},   {"t03", fmt::T03},  {"t04", fmt::T04},
    {"t05", fmt::T05},  {"xxx", fmt::Xxx},  {"hus", fmt::Hus},   {"zip", fmt::Zip},  {"bro", fmt::Bro},
    {"shv", fmt::Shv},  {"jef", fmt::Jef},  {"phc", fmt::Phc},   {"stx", fmt::Stx},  {"vip", fmt::Vip},
    {"emd", fmt::Emd},  {"rar", fmt::Rar},  {"vof", fmt::Vof},   {"phb", fmt::Phb},  {"csd", fmt::Csd},
    {"art", fmt::Art},  {"emb", fmt::Emb},  {"vp3", fmt::Vp3},   {"m1", fmt::M1},    {"m2", fmt::M2},
    {"m3", fmt::M3},    {"mit", fmt::Mit},  {"sh2", fmt::Sh2},   {"pe2", fmt::Pe2},  {"pc2", fmt::Pc2},
    {"vi2", fmt::Vi2},  {"ex2", fmt::Ex2},  {"je2", fmt::Je2},   {"jpg", fmt::Jpg},  {"jpe", fmt::Jpg},
    {"jpeg", fmt::Jpg}, {"jfif", fmt::Jpg}, {"jif", fmt::Jpg},   {"bmp", fmt::Bmp},  {"png", fmt::Png},
    {"tif", fmt::Tif},  {"tiff", fmt::Tif}, {"pcx", fmt::Pcx},   {"tga", fmt::Tga},  {"psd", fmt::Psd},
    {"vxf", fmt::Vxf},  {"pcq", fmt::Pcq},  {"pcd", fmt::Pcd},   {"max", fmt::Max},  {"9mm", fmt::Mm9},
    {"wmf", fmt::Wmf},  {"emf", fmt::Emf},  {"cmx", fmt::Cmx},
}};

constexpr std::array<std::string_view, 3> kExcludedNames{"anti-vir.dat", "file_ctl.dat", "ntuser.dat"};

struct TAcceptedEntry {
  std::string_view Ext;  // with the dot
  std::uint8_t Icon;     // file-type icon; 2 = listed but not accepted
};

constexpr std::array<TAcceptedEntry, 66> kAcceptedNamed{{
    {".vdr", 2},  {".pec", 3},  {".pes", 4},  {".pe2", 4},  {".dat", 5},   {".exy", 6},  {".fxy", 7},
    {".uxy", 8},  {".bro", 9},  {".phc", 10}, {".xxx", 11}, {".stx", 12},  {".tap", 13}, {".jef", 14},
    {".je2", 14}, {".sew", 15}, {".exp", 16}, {".ex2", 16}, {".ksm", 17},  {".pcs", 18}, {".pc2", 18},
    {".pcm", 19}, {".dsb", 20}, {".dst", 21}, {".dsz", 22}, {".10o", 23},  {".hus", 24}, {".sh2", 24},
    {".t03", 25}, {".t01", 26}, {".t04", 27}, {".t05", 28}, {".shv", 29},  {".vip", 30}, {".vi2", 30},
    {".emd", 31}, {".vof", 32}, {".phb", 33}, {".csd", 34}, {".art", 35},  {".emb", 36}, {".bmp", 37},
    {".jpg", 38}, {".jpe", 38}, {".jpeg", 38}, {".jfi", 38}, {".jfif", 38}, {".pcx", 40}, {".png", 41},
    {".psd", 42}, {".tga", 43}, {".tif", 44}, {".tiff", 44}, {".vxf", 45}, {".vp3", 46}, {".m1", 47},
    {".m2", 48},  {".m3", 49},  {".mit", 50}, {".9mm", 51}, {".max", 52},  {".pcq", 53}, {".pcd", 54},
    {".emf", 55}, {".wmf", 56}, {".cmx", 57},
}};

// The numbered families .e01-.e36, .f01-.f36 and .u01-.u36 complete the
// accepted-extension table (174 entries in all).
constexpr int kNumberedAccepted = 36;
constexpr std::array<std::pair<char, std::uint8_t>, 3> kNumberedFamilies{{{'e', 6}, {'f', 7}, {'u', 8}}};

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// ".u07" -> 'u' and 7; 0 when `ext` is not of that shape.
char NumberedFamily(std::string_view ext, int& number) {
  if (ext.size() != 4 || ext[0] != '.' || !IsDigit(ext[2]) || !IsDigit(ext[3])) return 0;
  if (ext[1] != 'u' && ext[1] != 'e' && ext[1] != 'f') return 0;
  number = (ext[2] - '0') * 10 + (ext[3] - '0');
  return ext[1];
}

std::string ToLower(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return char(c >= 'A' && c <= 'Z' ? c + 32 : c); });
  return out;
}

// What the dispatcher does for one format code.
enum class TDrawFrom { StitchTemp, StageTemp, Source };
struct TDispatchEntry {
  std::uint8_t Code;
  TTranslator Translate;  // nullptr: drawn directly
  std::uint8_t Variant;
  TDrawFrom Draw;
};

constexpr std::array<TDispatchEntry, 65> kDispatch{{
    {fmt::Dst, TranslateDstFamily, 0, TDrawFrom::StitchTemp},
    {fmt::Dsb, TranslateDsbFamily, 1, TDrawFrom::StitchTemp},
    {fmt::Dsz, TranslateZskFamily, 3, TDrawFrom::StageTemp},  // after PrepareDsz
    {fmt::Exp, TranslateExpStx, 18, TDrawFrom::StitchTemp},
    {fmt::Ksm, TranslateKsm, 0, TDrawFrom::StitchTemp},
    {fmt::T10o, Translate10o, 0, TDrawFrom::StitchTemp},
    {fmt::Cnd, nullptr, 0, TDrawFrom::Source},
    {fmt::Pes, TranslatePesPec, 12, TDrawFrom::StitchTemp},
    {fmt::Pec, TranslatePesPec, 13, TDrawFrom::StitchTemp},
    {fmt::Pcs, TranslatePcs, 0, TDrawFrom::StitchTemp},
    {fmt::Pcm, TranslatePcm, 0, TDrawFrom::StitchTemp},
    {fmt::Sew, TranslateSewJef, 14, TDrawFrom::StitchTemp},
    {fmt::Tap, TranslateDstFamily, 2, TDrawFrom::StitchTemp},
    {fmt::Uxy, TranslateDsbFamily, 6, TDrawFrom::StitchTemp},
    {fmt::Exy, TranslateDstFamily, 4, TDrawFrom::StitchTemp},
    {fmt::Fxy, TranslateZskFamily, 5, TDrawFrom::StitchTemp},
    {fmt::Dat, TranslateDsbFamily, 7, TDrawFrom::StitchTemp},
    {fmt::T01, TranslateDstFamily, 8, TDrawFrom::StitchTemp},
    {fmt::T03, TranslateDsbFamily, 9, TDrawFrom::StitchTemp},
    {fmt::T04, TranslateZskFamily, 10, TDrawFrom::StitchTemp},
    {fmt::T05, TranslateZskFamily, 11, TDrawFrom::StitchTemp},
    {fmt::Xxx, TranslateXxx, 0, TDrawFrom::StitchTemp},
    {fmt::Hus, TranslateHusVip, 19, TDrawFrom::StitchTemp},
    {fmt::Zip, nullptr, 0, TDrawFrom::Source},
    {fmt::Bro, TranslateBro, 0, TDrawFrom::StitchTemp},
    {fmt::Shv, TranslateShv, 35, TDrawFrom::StitchTemp},
    {fmt::Jef, TranslateSewJef, 15, TDrawFrom::StitchTemp},
    {fmt::Phc, TranslatePesPec, 16, TDrawFrom::StitchTemp},
    {fmt::Stx, TranslateExpStx, 17, TDrawFrom::StitchTemp},
    {fmt::Vip, TranslateHusVip, 20, TDrawFrom::StitchTemp},
    {fmt::Emd, TranslateSewJef, 21, TDrawFrom::StitchTemp},
    {fmt::Rar, nullptr, 0, TDrawFrom::Source},
    {fmt::Vof, nullptr, 0, TDrawFrom::Source},
    {fmt::Phb, TranslatePesPec, 22, TDrawFrom::StitchTemp},
    {fmt::Csd, TranslateCsd, 0, TDrawFrom::StitchTemp},
    {fmt::Art, TranslateArtEmb, 23, TDrawFrom::StageTemp},
    {fmt::Emb, TranslateArtEmb, 24, TDrawFrom::StageTemp},
    {fmt::Vp3, TranslateVp3, 0, TDrawFrom::StitchTemp},
    {fmt::M1, TranslateJukiM, 29, TDrawFrom::StitchTemp},
    {fmt::M2, TranslateJukiM, 30, TDrawFrom::StitchTemp},
    {fmt::M3, TranslateJukiM, 31, TDrawFrom::StitchTemp},
    {fmt::Mit, TranslateMit, 0, TDrawFrom::StitchTemp},
    {fmt::Sh2, TranslateShv, 36, TDrawFrom::StitchTemp},
    {fmt::Pe2, TranslatePesPec, 37, TDrawFrom::StitchTemp},
    {fmt::Pc2, TranslatePc2, 38, TDrawFrom::StitchTemp},
    {fmt::Vi2, TranslatePc2, 39, TDrawFrom::StitchTemp},
    {fmt::Ex2, TranslateEx2, 0, TDrawFrom::StitchTemp},
    {fmt::Je2, TranslateSewJef, 40, TDrawFrom::StitchTemp},
    {fmt::Jpg, nullptr, 0, TDrawFrom::Source},
    {fmt::Bmp, nullptr, 0, TDrawFrom::Source},
    {fmt::Png, nullptr, 0, TDrawFrom::Source},
    {fmt::Tif, nullptr, 0, TDrawFrom::Source},
    {fmt::Pcx, nullptr, 0, TDrawFrom::Source},
    {fmt::Tga, nullptr, 0, TDrawFrom::Source},
    {fmt::Psd, nullptr, 0, TDrawFrom::Source},
    {fmt::Vxf, nullptr, 0, TDrawFrom::Source},
    {fmt::Pcq, TranslatePcqPcd, 26, TDrawFrom::StitchTemp},
    {fmt::Pcd, TranslatePcqPcd, 25, TDrawFrom::StitchTemp},
    {fmt::Max, TranslateMax9mm, 27, TDrawFrom::StitchTemp},
    {fmt::Mm9, TranslateMax9mm, 28, TDrawFrom::StitchTemp},
    {fmt::Wmf, nullptr, 0, TDrawFrom::Source},
    {fmt::Emf, nullptr, 0, TDrawFrom::Source},
    {fmt::Cmx, nullptr, 0, TDrawFrom::Source},
}};

const TDispatchEntry* FindDispatch(std::uint8_t code) {
  for (const auto& e : kDispatch)
    if (e.Code == code) return &e;
  return nullptr;
}

}  // namespace

TFormatKind FormatKindOf(std::uint8_t code) {
  if (code >= fmt::Jpg && code <= fmt::Psd) return TFormatKind::Raster;
  if (code >= fmt::Wmf && code <= fmt::Cmx) return TFormatKind::Vector;
  if (code == fmt::Vof) return TFormatKind::Outline;
  if (code == fmt::Vxf) return TFormatKind::CrossStitch;
  if (code == fmt::Cnd || code == fmt::Zip || code == fmt::Rar) return TFormatKind::Archive;
  return TFormatKind::Design;
}

std::string LowerExtension(const fs::path& path) {
  std::string name = Utf8Name(path.filename());
  auto dot = name.rfind('.');
  return dot == std::string::npos ? std::string() : ToLower(std::string_view(name).substr(dot));
}

bool IsExcludedFileName(std::string_view name) {
  std::string lower = ToLower(name);
  return std::find(kExcludedNames.begin(), kExcludedNames.end(), lower) != kExcludedNames.end();
}

std::uint8_t LookupFormat(const fs::path& path, bool& failed) {
  std::string ext = LowerExtension(path);
  std::uint8_t code = 0;
  for (const auto& e : kRegistry) {
    if (ext.size() == e.Name.size() + 1 && ext[0] == '.' && std::string_view(ext).substr(1) == e.Name) {
      code = e.Code;
      break;
    }
  }
  int number = 0;
  if (code == 0) {
    switch (NumberedFamily(ext, number)) {
      case 'u': code = fmt::Uxy; break;
      case 'e': code = fmt::Exy; break;
      case 'f': code = fmt::Fxy; break;
      default: break;
    }
  }
  if (code == 0 || IsExcludedFileName(Utf8Name(path.filename()))) {
    failed = true;
    return 0;
  }
  return code;
}

int IconNumberOf(std::string_view ext) {
  std::string lower = ToLower(ext);
  for (const auto& e : kAcceptedNamed)
    if (e.Ext == lower) return e.Icon;
  int number = 0;
  char family = NumberedFamily(lower, number);
  if (number >= 1 && number <= kNumberedAccepted)
    for (const auto& [letter, icon] : kNumberedFamilies)
      if (letter == family) return icon;
  return 0;
}

bool IsAcceptedExtension(std::string_view ext) {
  int icon = IconNumberOf(ext);
  return icon != 0 && icon != 2;
}

TDispatchResult DispatchFormat(PreviewRequest& req, TWorkBuffer& buffer) {
  TDispatchResult result;
  result.FormatCode = LookupFormat(req.FileName, req.Failed);
  if (req.Failed) return result;
  // A missing file (or a folder) has nothing to show; without this check the
  // untouched, empty stitch temp would be drawn as an empty design.
  if (!FileExistsQuiet(req.FileName)) {
    req.Failed = true;
    return result;
  }
  const TDispatchEntry* entry = FindDispatch(result.FormatCode);
  if (!entry) {
    req.Failed = true;
    return result;
  }
  if (entry->Translate) {
    TTranslateCall call(req.FileName, req.StitchTemp, buffer, req.Failed);
    call.StageTemp = req.StageTemp;
    call.Variant = entry->Variant;
    if (result.FormatCode == fmt::Dsz) {
      // Two stages: a bare record stream into the stitch temp, then the ZSK
      // reader from there into the stage temp.
      PrepareDsz(call);
      call.Source = req.StitchTemp;
      call.Target = req.StageTemp;
    }
    entry->Translate(call);
    result.HoopCode = call.HoopCode;
    result.ThreadList = std::move(call.ThreadList);
  }
  switch (entry->Draw) {
    case TDrawFrom::StitchTemp: result.DrawPath = req.StitchTemp; break;
    case TDrawFrom::StageTemp: result.DrawPath = req.StageTemp; break;
    case TDrawFrom::Source: result.DrawPath = req.FileName; break;
  }
  if (!req.Failed) {
    if (req.ResetPalette) req.PaletteSource.clear();
    LoadDesignColours(req, result.FormatCode, result.ThreadList, buffer);
    if (req.ResetPalette) req.PaletteSource.clear();
  }
  return result;
}

}  // namespace thumbrix
