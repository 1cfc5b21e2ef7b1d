// Not translated yet: previews of these formats fail cleanly.
#include "translators/translators.h"

namespace thumbrix {

void TranslatePcs(TTranslateCall& call) { call.Failed = true; }
void TranslatePcm(TTranslateCall& call) { call.Failed = true; }

}  // namespace thumbrix
