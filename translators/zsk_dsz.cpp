// Not translated yet: previews of these formats fail cleanly.
#include "translators/translators.h"

namespace thumbrix {

void PrepareDsz(TTranslateCall& call) { call.Failed = true; }
void TranslateZskFamily(TTranslateCall& call) { call.Failed = true; }

}  // namespace thumbrix
