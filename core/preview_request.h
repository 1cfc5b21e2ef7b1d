// The one preview call of the core and its request record.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>

#include "core/file_access.h"
#include "core/raster.h"

namespace thumbrix {

// Thread colours by entry number: entries 1 to 254 are used; entry 0 is not a
// thread colour (colour slot 0 stands for the background).
using TPalette = std::array<TColour, 255>;

// A thread maker's numbered colour chart that a format names its threads by.
enum class TThreadChart : std::uint8_t { None, Brother, Janome };

// Per palette entry: its number in `Chart`, when the format's own colour data
// chose the entry from that chart (0: not from the chart).
struct TThreadNumbers {
  TThreadChart Chart = TThreadChart::None;
  std::array<std::uint8_t, 255> Number{};
};

class TPreviewTempFiles;

struct PreviewRequest {
  // Inputs.
  std::filesystem::path FileName;
  std::filesystem::path StitchTemp;  // existing empty file: the intermediate stitch file
  std::filesystem::path StageTemp;   // existing empty file: second stage of .dsz, .art, .emb
  std::shared_ptr<const TPreviewTempFiles> TempFiles;  // their owner, when AttachTempFiles made them
  TBitmap Bitmap;                    // receives the picture
  std::int32_t Width = 0;            // picture size in pixels
  std::int32_t Height = 0;
  double ScaleX = 200.0 / 60;  // pixels per millimetre
  double ScaleY = 200.0 / 60;
  bool Framed = false;
  bool UseDesignBackground = false;
  bool ShowHoop = false;
  bool UseColourFiles = true;
  bool ResetPalette = true;
  // Thumbnails: the picture takes the shape of what is drawn, at most Width x
  // Height (Width and Height are reduced to the size stored), and a stitch
  // design is drawn as large as that allows: ScaleX and ScaleY then only give
  // the proportion of a millimetre across to one down.
  bool FitToPicture = false;
  TColour DesignBackground = kWhite;
  TColour DefaultBackground = kWhite;
  TPalette DefaultPalette{};

  // In and out: the colours actually used.
  TColour Background = kWhite;
  TPalette Palette{};
  std::filesystem::path PaletteSource;
  TThreadNumbers Threads;  // chart numbers of the palette entries, where the format gives them

  // Outputs. For a raster picture: StitchCount = size in bytes, ThreadChanges =
  // bits per pixel, MinX = 1, MaxX = width, MinY = 0, MaxY = height. For vector,
  // outline and cross-stitch files StitchCount = -1.
  bool Failed = false;
  std::int16_t ColourCount = 0;
  std::int16_t ThreadChanges = 0;
  std::uint16_t ColoursUsed = 0;
  std::int32_t MinX = 0;
  std::int32_t MaxX = 0;
  std::int32_t MinY = 0;  // y grows downwards here
  std::int32_t MaxY = 0;
  std::int32_t StitchCount = 0;
  // The palette entries in sewing order, one per colour block: the first
  // ColourOrderLength entries (at most 254; ColoursUsed counts every block).
  std::array<std::uint8_t, 254> ColourOrder{};
  std::uint16_t ColourOrderLength = 0;
};

// The two temporary files of one preview, in a folder of their own that only
// the current user can enter (0700, or an owner-only security descriptor).
// Folder and files are created exclusively under names with 96 random bits, so
// nobody else can read, predict or plant a link among them; translators may
// then reopen the files by name. Made in `folder` (empty: the system's
// temporary folder), else in the system's temporary folder when `folder`
// takes none. Throws FileError when neither works, leaving nothing behind.
// Destruction removes the files and the folder.
class TPreviewTempFiles {
 public:
  explicit TPreviewTempFiles(const std::filesystem::path& folder);
  ~TPreviewTempFiles();
  TPreviewTempFiles(const TPreviewTempFiles&) = delete;
  TPreviewTempFiles& operator=(const TPreviewTempFiles&) = delete;

  const std::filesystem::path& Folder() const { return Folder_; }
  const std::filesystem::path& Stitch() const { return Stitch_; }
  const std::filesystem::path& Stage() const { return Stage_; }

 private:
  bool TryCreateIn(const std::filesystem::path& parent);
  void Remove();

  std::filesystem::path Folder_, Stitch_, Stage_;
};

// The private folder of one thread that previews file after file (a batch
// worker): made on first use (owner-only, a random name, as TPreviewTempFiles
// makes it) and removed, with anything left in it, with this object. Each
// preview still gets two new files of its own there, which PreviewFile
// deletes as always; what is saved is making and removing a folder per
// preview, which on a disk-backed folder costs more than the preview.
class TWorkerTempFolder {
 public:
  explicit TWorkerTempFolder(std::filesystem::path parent);  // where to make it, as TPreviewTempFiles
  ~TWorkerTempFolder();
  TWorkerTempFolder(const TWorkerTempFolder&) = delete;
  TWorkerTempFolder& operator=(const TWorkerTempFolder&) = delete;

  // Gives `req` two new empty files in the folder (in a new folder when the
  // old one has gone). Throws FileError when none can be made.
  void AttachTo(PreviewRequest& req);

 private:
  std::filesystem::path Parent_, Folder_;
  TRandomSource Random_;
};

// Makes the request's two temporary files (see TPreviewTempFiles) and hands
// the request their ownership: PreviewFile, or the request's end, removes them.
void AttachTempFiles(PreviewRequest& req, const std::filesystem::path& folder);

}  // namespace thumbrix
