// Not translated yet: previews of these formats fail cleanly.
#include "translators/translators.h"

namespace thumbrix {

void TranslateBro(TTranslateCall& call) { call.Failed = true; }
void TranslateEx2(TTranslateCall& call) { call.Failed = true; }

}  // namespace thumbrix
