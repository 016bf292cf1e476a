// Which image a camera gets and how its flash is named before it is asked: the DEVICE
// table of the settings and the flash type the setting SFType stands for.
#pragma once

#include <cstdint>
#include <vector>

#include "app/ToolSettings.h"

namespace fw::app {

struct DeviceMatch {
  int row = -1;         // the first row that matches fully, -1 none
  int near_misses = 0;  // rows before it that match VID and PID only (each logs " *")
};

// A row matches when its VID and PID are the device's, its bcdDevice pattern matches and
// its selector byte is FF or equals chip register 0x2051.
DeviceMatch MatchDeviceRow(const std::vector<DeviceSetEntry>& rows, std::uint16_t vid, std::uint16_t pid,
                           std::uint16_t bcd, std::uint8_t register_2051);

// The flash type code SFType names (its low byte: low nibble the part family, high nibble
// the variant); 0 when the device is to be asked.
std::uint8_t FlashTypeFromSetting(std::uint32_t sf_type);

}  // namespace fw::app
