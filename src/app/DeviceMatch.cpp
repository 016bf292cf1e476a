/*
 * Picks the DEVICE-table row that fits a camera's identifiers and turns the SFType setting into a
 * flash type code; both functions read only their arguments and keep no state.
 */
#include "app/DeviceMatch.h"

namespace fw::app {

DeviceMatch MatchDeviceRow(const std::vector<DeviceSetEntry>& rows, std::uint16_t vid, std::uint16_t pid,
                           std::uint16_t bcd, std::uint8_t register_2051) {
  DeviceMatch match;
  // Rows are tried in table order and the first full match wins, so near_misses counts only rows
  // before it, or every VID/PID row when none matches.
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const DeviceSetEntry& row = rows[i];
    if (row.vid != vid || row.pid != pid) continue;
    if (row.bcd.Matches(bcd) && (row.tofu == 0xFF || row.tofu == register_2051)) {
      match.row = static_cast<int>(i);
      return match;
    }
    ++match.near_misses;
  }
  return match;
}

std::uint8_t FlashTypeFromSetting(std::uint32_t sf_type) {
  const std::uint8_t s = static_cast<std::uint8_t>(sf_type);
  const int low = s & 0x0F;
  const int high = s >> 4;
  // Only the low byte counts: SFType 0x21 has low nibble 1 and high nibble 2, giving 13; a low
  // nibble of 0 or above 7 gives 0.
  switch (low) {
    case 1:
      switch (high) {
        case 0: return 1;
        case 2: return 13;
        case 3: return 25;
        case 4: return 29;
        case 5: return 31;
        default: return 7;
      }
    case 2: return high == 0 ? 'F' : 'G';
    case 3: return 'J';
    case 4: return 'K';
    case 5: return 'N';
    case 6:
      switch (high) {
        case 0: return 'O';
        case 2: return 'R';
        case 3: return 'P';
        default: return 'Q';
      }
    case 7: return 'T';
    default: return 0;
  }
}

}  // namespace fw::app
