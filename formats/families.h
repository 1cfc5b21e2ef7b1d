// The machine-format families. Each family's file holds its translator (the
// calling convention of core/translate.h), its own colour data reader, its
// hoop table and its registry rows; this header names what the rest of the
// program calls.
#pragma once

#include <span>

#include "core/translate.h"
#include "formats/format_row.h"

namespace thumbrix {

void TranslateDstFamily(TTranslateCall& call);  // .dst .tap .exy/.eNN .t01
void TranslatePesPec(TTranslateCall& call);     // .pes .pec .phc .phb .pe2
void TranslateDsbFamily(TTranslateCall& call);  // .dsb .uxy/.uNN .dat .t03
void PrepareDsz(TTranslateCall& call);          // first stage of .dsz: bare record stream
void TranslateZskFamily(TTranslateCall& call);  // .fxy/.fNN .t04 .t05 .gt .new, second stage of .dsz
void TranslateExpStx(TTranslateCall& call);     // .exp .stx
void TranslateKsm(TTranslateCall& call);        // .ksm .t09
void Translate10o(TTranslateCall& call);        // .10o
void Translate100(TTranslateCall& call);        // .100
void TranslateZxy(TTranslateCall& call);        // .zxy
void TranslateSst(TTranslateCall& call);        // .sst
void TranslateSpx(TTranslateCall& call);        // .spx
void TranslatePcs(TTranslateCall& call);        // .pcs
void TranslatePcm(TTranslateCall& call);        // .pcm
void TranslateSewJef(TTranslateCall& call);     // .sew .jef .je2 .emd .jpx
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
void TranslateInb(TTranslateCall& call);        // .inb
void TranslateStc(TTranslateCall& call);        // .stc
void TranslateTbf(TTranslateCall& call);        // .tbf
void TranslateZhs(TTranslateCall& call);        // .zhs
void TranslatePmv(TTranslateCall& call);        // .pmv

// The registry rows of each family, in the family's file.
std::span<const TFormatRow> DstFamilyRows();
std::span<const TFormatRow> DsbFamilyRows();
std::span<const TFormatRow> ZskFamilyRows();
std::span<const TFormatRow> ExpStxRows();
std::span<const TFormatRow> KsmRows();
std::span<const TFormatRow> PesPecRows();
std::span<const TFormatRow> PcsPcmRows();
std::span<const TFormatRow> Pc2Vi2Rows();
std::span<const TFormatRow> SewJefRows();
std::span<const TFormatRow> XxxRows();
std::span<const TFormatRow> HusVipRows();
std::span<const TFormatRow> ShvRows();
std::span<const TFormatRow> Vp3Rows();
std::span<const TFormatRow> BroEx2Rows();
std::span<const TFormatRow> CsdRows();
std::span<const TFormatRow> ArtEmbRows();
std::span<const TFormatRow> JukiMitRows();
std::span<const TFormatRow> SunstarRows();
std::span<const TFormatRow> SpxRows();
std::span<const TFormatRow> PcqMaxRows();
std::span<const TFormatRow> InbRows();
std::span<const TFormatRow> StcRows();
std::span<const TFormatRow> TbfRows();
std::span<const TFormatRow> ZhsRows();
std::span<const TFormatRow> PmvRows();
// Pictures, outline and cross-stitch files, archives and colour files: rows
// without a translator.
std::span<const TFormatRow> PictureRows();

}  // namespace thumbrix
