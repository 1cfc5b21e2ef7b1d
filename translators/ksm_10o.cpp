// Not translated yet: previews of these formats fail cleanly.
#include "translators/translators.h"

namespace thumbrix {

void TranslateKsm(TTranslateCall& call) { call.Failed = true; }
void Translate10o(TTranslateCall& call) { call.Failed = true; }

}  // namespace thumbrix
