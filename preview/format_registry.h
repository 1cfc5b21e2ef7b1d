// The format registry: one table, one row per extension, joined from the
// format families' rows. Recognising a file, the accepted-extension list,
// file-type icons and dispatch all read it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

#include "core/format_codes.h"
#include "formats/format_row.h"

namespace thumbrix {

struct PreviewRequest;

// Every row of the registry. A numbered row (".e##") stands for .e00 to .e99
// when recognising a file and for .e01 to .e36 in the accepted-extension list.
std::span<const TFormatRow> FormatRows();

// The row a lower-case extension (".dst", ".u07") is recognised by, or nullptr.
const TFormatRow* RowOfExtension(std::string_view ext);

// The first row of a format code, or nullptr.
const TFormatRow* RowOfCode(std::uint8_t formatCode);

// The kind of a format code (Design for codes the registry does not know).
TFormatKind FormatKindOf(std::uint8_t formatCode);
bool IsRasterPicture(std::uint8_t formatCode);

// The format code for a path, or 0 (and `failed` set) when the extension is not
// recognised or the file name is one of the excluded system files.
std::uint8_t LookupFormat(const std::filesystem::path& path, bool& failed);

bool IsExcludedFileName(std::string_view name);

// True when the accepted-extension table lists `ext` (".dst") for preview.
bool IsAcceptedExtension(std::string_view ext);

// The file-type icon number of `ext` in the accepted-extension table (every
// entry, the not-accepted ones included), or 0 when it is not listed.
int IconNumberOf(std::string_view ext);
}  // namespace thumbrix
