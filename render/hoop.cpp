#include "render/hoop.h"

#include <algorithm>

#include "core/stitch_file.h"

namespace thumbrix {

namespace {

constexpr std::int32_t kSmallestDerivedHoop = 1000;  // 10 cm

// Twice the distance from the start point, rounded down to whole centimetres
// plus one centimetre, and at least 10 cm.
std::int32_t DerivedHoopSide(std::int32_t distance) {
  return std::max((distance / 100 + 1) * 200, kSmallestDerivedHoop);
}

}  // namespace

THoopSize HoopSize(TStitchData& stitches, const THoopTable* table, std::uint8_t hoopCode, bool& failed) {
  if (table) {
    for (const THoopEntry& hoop : table->Hoops)
      if (hoop.Code == hoopCode) return hoop.Size;
    return table->Other;
  }
  if (stitches.empty()) return {};
  TScanResult scan = ScanStitchFile(stitches, failed);
  // The scan measures the negated position: x = -u, y = -v.
  std::int32_t ax = std::max<std::int32_t>(-scan.Extent.MinU, scan.Extent.MaxU);
  std::int32_t ay = std::max<std::int32_t>(-scan.Extent.MinV, scan.Extent.MaxV);
  return {DerivedHoopSide(ax), DerivedHoopSide(ay)};
}

}  // namespace thumbrix
