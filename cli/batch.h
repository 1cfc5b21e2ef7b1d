// `thumbrix batch`: thumbnails of every previewable file under some folders,
// made in parallel into a mirror of the folder tree.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "cli/cli.h"
#include "preview/preview_job.h"

namespace thumbrix::cli {

struct TBatchOptions {
  std::vector<std::filesystem::path> Inputs;  // folders (or single files)
  std::filesystem::path OutputFolder;
  std::optional<std::filesystem::path> JsonReport;
  std::optional<std::filesystem::path> HtmlPage;  // the catalogue page, with a larger preview of each file
  int LargeSide = 768;                            // pixels, the larger previews of the catalogue
  int Jobs = 0;                                   // files previewed at once; 0: one per processor
  bool Force = false;                             // redraw pictures that are newer than their file
  TPreviewOptions Preview;
};

// What is wrong with the options before any work starts, or empty.
std::string CheckBatchOptions(const TBatchOptions& options);

// Writes INPUT/a/b.pes as OUTPUT/a/b.pes.png (with several inputs, under a
// folder named after each), and with a catalogue page also the larger
// OUTPUT/a/b.pes.large.png. A file that fails is reported and counted; the
// run goes on. Pictures go into real folders only: a link among the output's
// folders fails the files below it, and a link where a picture goes is
// replaced, never written through nor taken for an up-to-date picture.
// Returns kExitFailed when any file failed or env.Stop was asked (the report
// and catalogue are then not written), kExitOk otherwise.
int RunBatch(const TBatchOptions& options, const TCliEnvironment& env);

}  // namespace thumbrix::cli
