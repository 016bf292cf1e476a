// Helpers of the sector transfer loops (core::WriteRange, core::ReadRange and the sector
// services of MyCoreExtBase) that callers and tests need to see.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace fw {

// Register that takes the read-unlock byte on the older chips (chip codes f and g) before
// their flash is read through the flash selectors.
inline constexpr std::uint16_t kReadUnlockRegister = 0x250F;

// The project name used when setting.ini has no [SETTING] PROJ (or an empty one).
inline constexpr std::string_view kDefaultProjectName = "QCAM";

// The read-unlock byte of a project name: the sum of its bytes, modulo 256 ("QCAM" gives
// 0x22, "ABCD" 0x0A). The byte tells the chip's firmware which project's host is reading;
// firmware built for a project compares it with the same sum over its own project name.
// A simple sum keeps the rule reproducible by hand for a production line that sets PROJ.
std::uint8_t ReadUnlockValue(std::string_view project);

// The project name in force: [SETTING] PROJ of setting.ini in the program folder, else
// kDefaultProjectName.
std::string ConfiguredProjectName();

}  // namespace fw
