// One row of the format registry: everything the program knows about one
// extension. Each format family lists its rows beside its translator, colour
// reader and hoop table; preview/format_registry.cpp joins them into the one
// table every lookup reads.
#pragma once

#include <cstdint>
#include <string_view>

#include "core/format_codes.h"
#include "core/translate.h"
#include "render/colours.h"
#include "render/hoop.h"

namespace thumbrix {

// The file the render stage draws.
enum class TDrawFrom { StitchTemp, StageTemp, Source };

// The file-type icon of extensions listed in the accepted-extension table but
// not accepted for preview (.vdr).
constexpr std::uint8_t kIconListedNotAccepted = 2;

struct TFormatRow {
  std::string_view Extension;  // lower case, dot included; '#' stands for any digit (".e##")
  std::uint8_t Code = 0;       // format code; 0: listed for its icon only, not recognised
  TFormatKind Kind = TFormatKind::Design;
  std::uint8_t Icon = 0;            // file-type icon in the accepted-extension table; 0: not listed
  TTranslator Translate = nullptr;  // nullptr: the source is drawn as it is
  std::uint8_t Variant = variant::None;
  TDrawFrom Draw = TDrawFrom::Source;
  TFormatColours Colours = nullptr;   // the format's own colour data; nullptr: none
  const THoopTable* Hoops = nullptr;  // the family's hoops; nullptr: derived from the extent
  TTranslator Prepare = nullptr;      // first stage of a two-stage format, run before Translate
};

// A design row drawn from the stitch temp, the common case.
constexpr TFormatRow DesignRow(std::string_view extension, std::uint8_t code, std::uint8_t icon, TTranslator translate,
                               std::uint8_t variant, TFormatColours colours = nullptr,
                               const THoopTable* hoops = nullptr) {
  return {extension, code, TFormatKind::Design, icon, translate, variant, TDrawFrom::StitchTemp, colours, hoops};
}

}  // namespace thumbrix
