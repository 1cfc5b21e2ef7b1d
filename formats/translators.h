// Every machine-format translator; each follows the calling convention of
// core/translate.h.
#pragma once

#include "core/translate.h"

namespace thumbrix {

void TranslateDstFamily(TTranslateCall& call);  // .dst .tap .exy/.eNN .t01
void TranslatePesPec(TTranslateCall& call);     // .pes .pec .phc .phb .pe2
void TranslateDsbFamily(TTranslateCall& call);  // .dsb .uxy/.uNN .dat .t03
void PrepareDsz(TTranslateCall& call);          // first stage of .dsz: bare record stream
void TranslateZskFamily(TTranslateCall& call);  // .fxy/.fNN .t04 .t05, second stage of .dsz
void TranslateExpStx(TTranslateCall& call);     // .exp .stx
void TranslateKsm(TTranslateCall& call);        // .ksm
void Translate10o(TTranslateCall& call);        // .10o
void TranslatePcs(TTranslateCall& call);        // .pcs
void TranslatePcm(TTranslateCall& call);        // .pcm
void TranslateSewJef(TTranslateCall& call);     // .sew .jef .je2 .emd
void TranslateXxx(TTranslateCall& call);        // .xxx
void TranslateHusVip(TTranslateCall& call);     // .hus .vip
void TranslateBro(TTranslateCall& call);        // .bro
void TranslateShv(TTranslateCall& call);        // .shv .sh2
void TranslateCsd(TTranslateCall& call);        // .csd
void TranslateArtEmb(TTranslateCall& call);     // .art .emb (writes StageTemp)
void TranslateVp3(TTranslateCall& call);        // .vp3
void TranslateJukiM(TTranslateCall& call);      // .m1 .m2 .m3
void TranslateMit(TTranslateCall& call);        // .mit
void TranslatePc2(TTranslateCall& call);        // .pc2 .vi2
void TranslateEx2(TTranslateCall& call);        // .ex2
void TranslatePcqPcd(TTranslateCall& call);     // .pcq .pcd
void TranslateMax9mm(TTranslateCall& call);     // .max .9mm

}  // namespace thumbrix
