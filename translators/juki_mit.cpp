// Not translated yet: previews of these formats fail cleanly.
#include "translators/translators.h"

namespace thumbrix {

void TranslateJukiM(TTranslateCall& call) { call.Failed = true; }
void TranslateMit(TTranslateCall& call) { call.Failed = true; }

}  // namespace thumbrix
