#include "render/hoop.h"

#include <algorithm>
#include <array>
#include <initializer_list>
#include <span>

#include "preview/format_registry.h"
#include "core/stitch_file.h"

namespace thumbrix {

namespace {

struct THoopEntry {
  std::uint8_t Code;
  THoopSize Size;
};

struct THoopRow {
  std::span<const std::uint8_t> Formats;
  THoopSize Other;  // every hoop code not listed
  std::span<const THoopEntry> Hoops;
};

constexpr std::uint8_t kBrotherFormats[] = {fmt::Pes, fmt::Pec, fmt::Phc, fmt::Phb, fmt::Pe2};
constexpr THoopEntry kBrotherHoops[] = {
    {1, {1300, 1800}},  {10, {1000, 1720}}, {11, {1300, 3000}}, {12, {1720, 1000}},
    {13, {3000, 1300}}, {14, {1800, 1300}}, {15, {1600, 2600}}, {16, {2600, 1600}},
    {17, {2000, 3000}}, {18, {3000, 2000}}, {19, {1800, 3000}}, {20, {3000, 1800}},
};
constexpr std::uint8_t kPfaffFormats[] = {fmt::Pcs, fmt::Pcm, fmt::Pc2};
constexpr THoopEntry kPfaffHoops[] = {{2, {800, 800}}, {4, {1150, 1200}}, {180, {2250, 900}}, {181, {900, 2250}}};
constexpr std::uint8_t kSewFormats[] = {fmt::Sew};
constexpr THoopEntry kSewHoops[] = {
    {105, {1400, 1250}}, {106, {1250, 1400}}, {107, {850, 700}}, {108, {700, 850}}, {110, {900, 1250}}};
constexpr std::uint8_t kXxxFormats[] = {fmt::Xxx};
constexpr THoopEntry kXxxHoops[] = {{150, {550, 550}},   {151, {1140, 1140}}, {153, {2100, 4300}},
                                    {154, {4300, 2100}}, {155, {1400, 2400}}, {156, {500, 1500}}};
constexpr std::uint8_t kVikingFormats[] = {fmt::Hus, fmt::Shv, fmt::Vip, fmt::Vp3, fmt::Sh2, fmt::Vi2};
constexpr THoopEntry kVikingHoops[] = {
    {2, {800, 800}},     {3, {1200, 1150}},   {168, {1450, 2550}}, {169, {2550, 1450}}, {170, {400, 600}},
    {171, {600, 400}},   {172, {1000, 1300}}, {173, {1300, 1000}}, {174, {1550, 2000}}, {175, {2000, 1550}},
    {176, {1550, 4000}}, {177, {4000, 1550}}, {178, {1500, 4000}}, {179, {4000, 1500}}, {182, {2250, 1400}},
    {183, {1400, 2250}}, {184, {2500, 2250}}, {185, {2250, 2500}}, {242, {1500, 4800}}, {243, {4800, 1500}},
    {244, {400, 400}},   {245, {3600, 1500}}, {246, {1500, 3600}}, {247, {1000, 1700}}, {248, {1700, 1000}},
    {249, {1700, 1000}}, {250, {3600, 1500}}, {251, {1500, 3600}}, {252, {2400, 1500}}, {253, {1500, 2400}},
    {254, {1000, 1700}},
};
constexpr std::uint8_t kJefFormats[] = {fmt::Jef, fmt::Je2};
constexpr THoopEntry kJefHoops[] = {{100, {500, 500}},   {101, {1100, 1100}}, {103, {2300, 2000}}, {104, {2000, 2300}},
                                    {111, {2000, 1400}}, {112, {1260, 1100}}, {113, {1100, 1260}}};
constexpr std::uint8_t kEmdFormats[] = {fmt::Emd};
constexpr THoopEntry kEmdHoops[] = {{160, {550, 550}},   {161, {1140, 1140}}, {163, {2350, 1350}}, {164, {2500, 4500}},
                                    {165, {4500, 2500}}, {166, {500, 1200}},  {167, {1200, 500}}};
constexpr std::uint8_t kJukiFormats[] = {fmt::M1, fmt::M2, fmt::M3};
constexpr THoopEntry kJukiHoops[] = {{190, {1300, 600}},  {191, {600, 1300}}, {192, {1300, 1100}},
                                     {193, {1100, 1300}}, {195, {1600, 2500}}, {196, {500, 400}},
                                     {197, {400, 500}},   {198, {1000, 600}},  {199, {600, 1000}}};
constexpr std::uint8_t kMitFormats[] = {fmt::Mit};
constexpr THoopEntry kMitHoops[] = {{189, {400, 800}}};
constexpr std::uint8_t kMaxFormats[] = {fmt::Pcq, fmt::Max};
constexpr THoopEntry kMaxHoops[] = {{8, {600, 1665}}};
constexpr std::uint8_t k9mmFormats[] = {fmt::Pcd, fmt::Mm9};
constexpr THoopEntry k9mmHoops[] = {{6, {90, 330}}};
constexpr std::uint8_t kNoHoopFormats[] = {fmt::Cnd, fmt::Zip, fmt::Rar, fmt::Jpg, fmt::Bmp, fmt::Png,
                                           fmt::Tif, fmt::Pcx, fmt::Tga, fmt::Psd};

constexpr std::array<THoopRow, 12> kHoopTable{{
    {kBrotherFormats, {1000, 1000}, kBrotherHoops},
    {kPfaffFormats, {1200, 1150}, kPfaffHoops},
    {kSewFormats, {1250, 900}, kSewHoops},
    {kXxxFormats, {1300, 2400}, kXxxHoops},
    {kVikingFormats, {1000, 1000}, kVikingHoops},
    {kJefFormats, {1400, 2000}, kJefHoops},
    {kEmdFormats, {1350, 2350}, kEmdHoops},
    {kJukiFormats, {2500, 1600}, kJukiHoops},
    {kMitFormats, {800, 400}, kMitHoops},
    {kMaxFormats, {1665, 600}, kMaxHoops},
    {k9mmFormats, {330, 90}, k9mmHoops},
    {kNoHoopFormats, {0, 0}, {}},
}};

constexpr std::int32_t kSmallestDerivedHoop = 1000;  // 10 cm

// Twice the distance from the start point, rounded down to whole centimetres
// plus one centimetre, and at least 10 cm.
std::int32_t DerivedHoopSide(std::int32_t distance) {
  return std::max((distance / 100 + 1) * 200, kSmallestDerivedHoop);
}

}  // namespace

THoopSize HoopSize(const std::filesystem::path& stitchPath, std::uint8_t formatCode, std::uint8_t hoopCode,
                   bool& failed, TWorkBuffer& buffer) {
  for (const THoopRow& row : kHoopTable) {
    if (std::find(row.Formats.begin(), row.Formats.end(), formatCode) == row.Formats.end()) continue;
    for (const THoopEntry& hoop : row.Hoops)
      if (hoop.Code == hoopCode) return hoop.Size;
    return row.Other;
  }
  if (stitchPath.empty() || !FileExistsQuiet(stitchPath)) return {};
  TScanResult scan = ScanStitchFile(stitchPath, failed, buffer);
  // The scan measures the negated position: x = -u, y = -v.
  std::int32_t ax = std::max<std::int32_t>(-scan.Extent.MinU, scan.Extent.MaxU);
  std::int32_t ay = std::max<std::int32_t>(-scan.Extent.MinV, scan.Extent.MaxV);
  return {DerivedHoopSide(ax), DerivedHoopSide(ay)};
}

}  // namespace thumbrix
