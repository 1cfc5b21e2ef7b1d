// Not translated yet: previews of these formats fail cleanly.
#include "translators/translators.h"

namespace thumbrix {

void TranslateVp3(TTranslateCall& call) { call.Failed = true; }

}  // namespace thumbrix
