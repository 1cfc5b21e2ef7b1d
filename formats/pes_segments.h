// The second way of reading a .pes design: from the stitch segments of the PES
// body, for files whose PEC section is missing or empty.
#pragma once

#include "core/translate.h"

namespace thumbrix {

// Reads the segment list that follows "CSewSeg" in call.Source and writes the
// intermediate stitch file to call.Target; rebuilds call.ThreadList from the
// segments' colour numbers. Uses Source, Target, Buffer, Failed and
// ThreadList of the call; leaves HoopCode alone.
void TranslatePesSegments(TTranslateCall& call);

}  // namespace thumbrix
