/*
 * Joins the format families' rows into one static table and answers lookups against it: by
 * extension to recognise a file, by code for its kind, and by icon for the accepted-extension
 * list. Each lookup walks the table in join order and takes the first matching row, so the order
 * of the families decides which row wins when two share an extension or a code. Extensions are
 * compared as given, so callers pass them lower-cased; IconNumberOf lowers its own.
 */
#include "preview/format_registry.h"

#include <algorithm>
#include <array>
#include <vector>

#include "core/file_access.h"
#include "core/file_names.h"
#include "core/preview_request.h"
#include "formats/families.h"
#include "render/colours.h"

namespace thumbrix {
namespace fs = std::filesystem;

namespace {

// Whole file names, compared after ASCII lower-casing; a name that merely contains one of them is
// not excluded.
constexpr std::array<std::string_view, 3> kExcludedNames{"anti-vir.dat", "file_ctl.dat", "ntuser.dat"};

// Numbered rows are listed in the accepted-extension table for 01 to 36.
constexpr int kFirstListedNumber = 1, kLastListedNumber = 36;

std::vector<TFormatRow> JoinFamilyRows() {
  std::vector<TFormatRow> rows;
  for (auto family : {DstFamilyRows, DsbFamilyRows, ZskFamilyRows, ExpStxRows, KsmRows,     PesPecRows, PcsPcmRows,
                      Pc2Vi2Rows,    SewJefRows,    XxxRows,       HusVipRows, ShvRows,     Vp3Rows,    BroEx2Rows,
                      CsdRows,       ArtEmbRows,    JukiMitRows,   PcqMaxRows, SunstarRows, SpxRows,    InbRows,
                      StcRows,       TbfRows,       ZhsRows,       PmvRows,    PictureRows})
    for (const TFormatRow& row : family()) rows.push_back(row);
  return rows;
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Whether a lower-case extension fits a row's extension ('#' is any digit).
bool Matches(std::string_view pattern, std::string_view ext) {
  // Equal length is required, so ".u##" takes ".u07" but neither ".u7" nor ".u123", and '#' takes
  // only '0' to '9'.
  if (pattern.size() != ext.size()) return false;
  for (std::size_t i = 0; i < ext.size(); ++i)
    if (pattern[i] == '#' ? !IsDigit(ext[i]) : pattern[i] != ext[i]) return false;
  return true;
}

bool IsNumbered(const TFormatRow& row) { return row.Extension.find('#') != std::string_view::npos; }

// The number of a numbered extension (".u07" -> 7).
int NumberOf(std::string_view ext) { return (ext[ext.size() - 2] - '0') * 10 + (ext.back() - '0'); }

std::string ToLower(std::string_view s) {
  std::string out(s);
  // Only ASCII A to Z change; other bytes, those of UTF-8 names included, pass through.
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return char(c >= 'A' && c <= 'Z' ? c + 32 : c); });
  return out;
}

}  // namespace

std::span<const TFormatRow> FormatRows() {
  // Built once, never changed afterwards.
  static const std::vector<TFormatRow> rows = JoinFamilyRows();
  return rows;
}

const TFormatRow* RowOfExtension(std::string_view ext) {
  for (const TFormatRow& row : FormatRows())
    if (row.Code != 0 && Matches(row.Extension, ext)) return &row;
  return nullptr;
}

const TFormatRow* RowOfCode(std::uint8_t code) {
  for (const TFormatRow& row : FormatRows())
    if (row.Code == code) return &row;
  return nullptr;
}

TFormatKind FormatKindOf(std::uint8_t code) {
  // Code 0, the failed-lookup value, never reaches the table and counts as Design, like any
  // unknown code.
  const TFormatRow* row = code == 0 ? nullptr : RowOfCode(code);
  return row ? row->Kind : TFormatKind::Design;
}

bool IsRasterPicture(std::uint8_t code) { return FormatKindOf(code) == TFormatKind::Raster; }

bool IsExcludedFileName(std::string_view name) {
  std::string lower = ToLower(name);
  return std::find(kExcludedNames.begin(), kExcludedNames.end(), lower) != kExcludedNames.end();
}

std::uint8_t LookupFormat(const fs::path& path, bool& failed) {
  const TFormatRow* row = RowOfExtension(LowerExtension(path));
  // `failed` is only ever set, never cleared, so the caller starts it false.
  if (!row || IsExcludedFileName(Utf8Name(path.filename()))) {
    failed = true;
    return 0;
  }
  return row->Code;
}

int IconNumberOf(std::string_view ext) {
  std::string lower = ToLower(ext);
  for (const TFormatRow& row : FormatRows()) {
    if (row.Icon == 0 || !Matches(row.Extension, lower)) continue;
    // A numbered row matches any two digits, but outside 01 to 36 it is passed over and the walk
    // goes on: ".e37" matches ".e##" yet gives 0 unless a later row lists it.
    if (IsNumbered(row) && (NumberOf(lower) < kFirstListedNumber || NumberOf(lower) > kLastListedNumber)) continue;
    return row.Icon;
  }
  return 0;
}

bool IsAcceptedExtension(std::string_view ext) {
  int icon = IconNumberOf(ext);
  return icon != 0 && icon != kIconListedNotAccepted;
}

}  // namespace thumbrix
