// Chip identification: turns the probes of a camera's controller into its two-letter
// chip code (kept in the channel), which from then on selects the chip family of every
// operation.
//
// Inputs are the chip type byte (register 0x20FF, read by discovery) and the USB vendor
// id, product id and revision parsed from the device path. setting.ini in the program
// folder may force a code: [TEST] ForceMCM=1, [SETTING] ICT | [DEBUG] ICT (1..14), and
// [DEBUG] whoareyou traces the chip's name.
#pragma once

#include <cstdint>

#include "devlink/core.h"
#include "platform/Result.h"

namespace fw {

// Identifies the chip of an opened record. A failed register read ends the
// identification with its result, leaving the code as far as it got.
HRESULT IdentifyChip(core& record, std::uint8_t chip_type, std::uint16_t vendor_id, std::uint16_t product_id,
                     std::uint16_t revision);

}  // namespace fw
