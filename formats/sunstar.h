// The Sunstar .dat records, which the Barudan .dat translator falls back on.
#pragma once

#include "core/byte_reader.h"
#include "core/stitch_file.h"
#include "core/translate.h"

namespace thumbrix {

// Reads `source` as a Sunstar .dat file (a 256-byte header, then records of
// sign-magnitude x and y and a function byte) into `out`. Returns whether it
// found Sunstar records: false, with nothing written, when the first record
// is not one.
bool ReadSunstarDat(TTranslateCall& call, TByteReader& source, TStitchWriter& out);

}  // namespace thumbrix
