// Not translated yet: previews of these formats fail cleanly.
#include "translators/translators.h"

namespace thumbrix {

void TranslateShv(TTranslateCall& call) { call.Failed = true; }

}  // namespace thumbrix
