// SPI command sets: the twelve opcodes and the program-mode byte the controller is loaded
// with (slots 1 to 12 through selectors 7 and 8, the mode byte through selector 16).
#pragma once

#include <array>
#include <cstdint>

namespace fw {

// Entries in slot order: READ, FAST_READ, RDSR, WREN, WRDI, SECTOR_ERASE, BLOCK_ERASE,
// CHIP_ERASE, PAGE_PROGRAM, AAI_PROGRAM, EWSR, WRSR, then PP32 (the mode byte).
// 0xFF means the part has no such command.
using FlashCommandSet = std::array<std::uint8_t, 13>;

inline constexpr int kFlashCommandSlots = 12;
inline constexpr int kCommandSetClassCustom = 10;

// The class of a flash type code's low byte: 70-73 6, 74 1, 75-77 2, 78 5, 79-83 3,
// 84 4, 85 10, anything else 0.
int GetCommandSetClass(std::uint32_t flash_type);

// The built-in set of a class (1 to 6); every other class gives the default set.
const FlashCommandSet& BuiltInCommandSet(int command_class);

}  // namespace fw
