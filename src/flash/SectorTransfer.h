// Helpers of the sector transfer loops (core::WriteRange, core::ReadRange and the sector
// services of MyCoreExtBase) that callers and tests need to see.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "devlink/ExtensionChannel.h"
#include "flash/Progress.h"

namespace fw {

class core;

// Sends a 32-bit address (little-endian) to a selector.
HRESULT SetAddress(ExtensionChannel& channel, std::uint32_t selector, std::uint32_t address);

// The block length the controller reports for a selector; a query that succeeds without a
// length (or with 0) would make every loop stand still, so it counts as a failure (E_FAIL).
HRESULT QueryBlockLength(ExtensionChannel& channel, std::uint32_t selector, std::uint32_t* length);

// Copies the part of [address, address + block.size()) that lies below `limit` from data
// (indexed by flash address) into the block and fills the rest with 0xFF.
void FillBlock(std::vector<std::uint8_t>& block, const std::uint8_t* data, std::uint32_t address,
               std::uint64_t limit);

// What a range read does on a controller without block transfers (its length query fails):
// 64-byte windows, with or without the progress callback, and a text traced with the
// failure of a window ("%X" takes the result).
struct WindowFallback {
  bool progress = false;
  const char* failure_text = nullptr;
};

// Reads [start, end) into out (out[0] is the byte at start) in the controller's blocks:
// one address for a streaming controller (block length 4096), one per block otherwise.
// The callback receives each block's address before the block moves. The command set must
// be loaded.
HRESULT ReadRangeTo(core& c, std::uint8_t* out, std::uint32_t start, std::uint32_t end, ProgressCallback callback,
                    const WindowFallback& fallback = {});

// Erases the sectors of [start, end) (each traced with erase_text and its address, the
// callback given the address) and writes the range from data (indexed by flash address)
// in blocks of `length`: one address for a streaming controller, one per block otherwise;
// state 23 and the writing percent before each block, the callback with its address. The
// command set must be loaded.
HRESULT EraseAndWriteBlocks(core& c, const std::uint8_t* data, std::uint32_t start, std::uint32_t end,
                            std::uint32_t length, std::uint8_t* state, std::uint8_t* percent, ProgressCallback callback,
                            const char* erase_text);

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
