// Prints every extension the format registry lists, one a line, for the check
// that reads it beside the generator scripts and the fuzz targets: extension,
// format code, kind, file-type icon, and whether it is accepted for preview.
// A numbered row (".e##") is printed for each of its numbers.
#include <cstdio>
#include <string>

#include "preview/format_registry.h"

int main() {
  using namespace thumbrix;
  for (const TFormatRow& row : FormatRows()) {
    const std::string pattern(row.Extension);
    const std::size_t hash = pattern.find('#');
    const int count = hash == std::string::npos ? 1 : 100;
    for (int n = 0; n < count; ++n) {
      std::string ext = pattern;
      if (hash != std::string::npos) {
        ext[hash] = char('0' + n / 10);
        ext[hash + 1] = char('0' + n % 10);
      }
      std::printf("%s\t%d\t%d\t%d\t%d\n", ext.c_str(), int(row.Code), int(row.Kind), IconNumberOf(ext),
                  IsAcceptedExtension(ext) ? 1 : 0);
    }
  }
  return 0;
}
