// Not translated yet: previews of these formats fail cleanly.
#include "translators/translators.h"

namespace thumbrix {

void TranslatePcqPcd(TTranslateCall& call) { call.Failed = true; }
void TranslateMax9mm(TTranslateCall& call) { call.Failed = true; }

}  // namespace thumbrix
