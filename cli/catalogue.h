// The catalogue page of `thumbrix batch --html`: one self-contained HTML file
// (its style and script inline, no network) that shows every design's
// thumbnail and figures, grouped by folder, twins on one card, with sorting
// and filters. The page is written as web files in cli/catalogue/, which the
// build puts together.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace thumbrix::cli {

// One colour block of a design, in sewing order.
struct TCatalogueThread {
  std::string Rgb;     // "#rrggbb"
  std::string Name;    // the thread's name, or empty
  std::string Brand;   // the thread maker or chart, where known
  std::string Number;  // the thread's number in that chart, where known
  std::int64_t Stitches = 0, Jumps = 0, Trims = 0;
  double ThreadMetres = 0;  // estimated thread used by this block
};

enum class TCatalogueKind { Design, Raster, Other };

struct TCatalogueEntry {
  std::string Folder;          // the file's folder as the catalogue groups it
  std::string Name;            // the file's name
  std::string Picture, Large;  // URLs of its thumbnail and larger preview, relative to the page
  TCatalogueKind Kind = TCatalogueKind::Design;
  std::int64_t Width = 0, Height = 0;  // design: 0.1 mm; raster picture: pixels
  std::int64_t Stitches = 0;
  int ThreadChanges = 0, Colours = 0;
  std::int64_t Jumps = 0, Trims = 0;
  double ThreadMetres = 0;                // estimated thread used, all blocks
  double SewingSeconds = 0;               // estimated sewing time at the chosen machine speed
  std::vector<TCatalogueThread> Threads;  // in sewing order
};

struct TCatalogueFailure {
  std::string Folder, Name, Reason;
};

struct TCatalogue {
  std::string Title;
  std::vector<TCatalogueEntry> Entries;
  std::vector<TCatalogueFailure> Failures;
};

// The whole page. Every text from a file or file name reaches the page only
// as JSON data that the script puts into the document as text.
std::string CatalogueHtml(const TCatalogue& catalogue);

// The URL of `target` relative to the folder `pageFolder` (both absolute),
// every byte outside the unreserved set escaped; a file:// URL when no
// relative path leads there.
std::string RelativeUrl(const std::filesystem::path& target, const std::filesystem::path& pageFolder);

}  // namespace thumbrix::cli
