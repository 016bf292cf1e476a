// The catalogue of serial flash parts: flash type codes 1 to 84 with name, size and the
// identification that selects each code per identification opcode (0x9F, 0x90, 0xAB);
// 85 is the custom flash of an extension file.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "flash/FlashCommandSet.h"

namespace fw {

inline constexpr std::uint8_t kFlashTypeUnknown = 0;
inline constexpr std::uint8_t kFlashTypeCustom = 85;
// The identification an extension record holds when it describes no part.
inline constexpr std::array<std::uint8_t, 3> kMarkerFlashId = {0x30, 0x64, 0x78};

struct FlashCatalogueEntry {
  std::uint8_t code = 0;
  const char* name = "";
  std::uint32_t size = 0;
  // Identification per opcode; nullopt when no identification read with it selects the code.
  std::optional<std::array<std::uint8_t, 3>> id_9f, id_90, id_ab;
};

// The size of the largest part of the catalogue (the largest flash an image is made for).
inline constexpr std::uint32_t kLargestCatalogueFlash = 16u << 20;

// Every catalogue entry, by code.
std::span<const FlashCatalogueEntry> FlashCatalogue();
const FlashCatalogueEntry* FindFlashCatalogueEntry(std::uint8_t code);
// The code that an identification read with an opcode selects; 0 when none (or for an
// opcode other than 0x9F, 0x90, 0xAB).
std::uint8_t LookUpFlashId(const std::array<std::uint8_t, 3>& id, std::uint8_t opcode);

// One flash description from an extension file.
struct ExtensionFlashRecord {
  std::string name;
  std::array<std::uint8_t, 3> id = kMarkerFlashId;  // manufacturer, INSTRUCTION, DEVICE_ID
  FlashCommandSet commands{};
  std::uint32_t flash_size = 0;
  std::uint32_t status_register_count = 1;
};

// Hexadecimal field of an extension file: longer than 20 characters 0x10000; a character
// other than a hex digit or a blank 0x10001; a blank counts as the digit 0.
std::uint32_t ParseHexField(std::string_view text);

}  // namespace fw
