#include "flash/FlashCatalogue.h"

#include <algorithm>
#include <iterator>

namespace fw {

namespace {

constexpr std::uint32_t kKiB = 1024;
constexpr std::uint32_t kMiB = 1024 * 1024;

using FlashId = std::array<std::uint8_t, 3>;
constexpr std::optional<FlashId> kNone = std::nullopt;
constexpr std::optional<FlashId> Id(std::uint8_t first, std::uint8_t second, std::uint8_t third) {
  return FlashId{first, second, third};
}

// The parts by code: name, size, and the identification that selects the code when read
// with 0x9F, 0x90 and 0xAB. Every identification selects exactly one code. Code 33 has
// an identification but no part (empty name: reported as "UNDEFINED"); codes without
// any identification are reached only through a code given by the caller.
constexpr FlashCatalogueEntry kCatalogue[] = {
    {1, "MX25L512", 64 * kKiB, kNone, Id(0xC2, 0x05, 0xC2), kNone},
    {2, "GD25Q512", 64 * kKiB, Id(0xC8, 0x40, 0x10), Id(0xC8, 0x05, 0xC8), kNone},
    {3, "FM25F005", 64 * kKiB, Id(0xA1, 0x31, 0x10), Id(0xA1, 0x05, 0xA1), kNone},
    {4, "FM25F01", 128 * kKiB, Id(0xA1, 0x31, 0x11), kNone, kNone},
    {5, "MD25D512", 64 * kKiB, kNone, Id(0x51, 0x05, 0x51), kNone},
    {6, "MD25D10", 128 * kKiB, Id(0x51, 0x40, 0x11), Id(0x51, 0x10, 0x51), kNone},
    {7, "MX25L1006E", 128 * kKiB, Id(0xC2, 0x20, 0x11), Id(0xC2, 0x10, 0xC2), kNone},
    {8, "GT25F512", 64 * kKiB, Id(0xC4, 0xD9, 0x20), Id(0x9D, 0x05, 0xC4), kNone},
    {9, "PM25LQ512", 64 * kKiB, kNone, kNone, kNone},
    {10, "W25X05CL", 64 * kKiB, Id(0xEF, 0x30, 0x10), Id(0xEF, 0x05, 0xEF), kNone},
    {11, "MK25D40", 512 * kKiB, kNone, Id(0xC2, 0x12, 0xC2), kNone},
    {12, "ZB25D16", 256 * kKiB, kNone, Id(0x5E, 0x14, 0x5E), kNone},
    {13, "MK25D16", 256 * kKiB, Id(0xC2, 0x20, 0x15), Id(0xBA, 0x14, 0xBA), kNone},
    {14, "GD25D10B/10C", 128 * kKiB, Id(0xC8, 0x40, 0x11), Id(0xC8, 0x10, 0xC8), kNone},
    {15, "BY25Q512", 64 * kKiB, kNone, Id(0xE0, 0x05, 0xE0), kNone},
    {16, "MX25V1006F", 128 * kKiB, kNone, kNone, kNone},
    {17, "W25X10CL", 128 * kKiB, Id(0xEF, 0x30, 0x11), Id(0xEF, 0x10, 0xEF), kNone},
    {18, "MK25D80", 1 * kMiB, Id(0xBA, 0x20, 0x13), kNone, kNone},
    {19, "MK25D40BT", 512 * kKiB, kNone, kNone, kNone},
    {20, "T25S80XZ", 1 * kMiB, Id(0xC2, 0x20, 0x14), kNone, kNone},
    {21, "P25Q40H/SH", 512 * kKiB, Id(0x85, 0x60, 0x13), kNone, kNone},
    {22, "T25S80PW", 1 * kMiB, Id(0xEF, 0x40, 0x14), kNone, kNone},
    {23, "P25Q05H", 64 * kKiB, Id(0x85, 0x60, 0x10), kNone, kNone},
    {24, "P25Q10H", 128 * kKiB, Id(0x85, 0x60, 0x11), kNone, kNone},
    {25, "MX25L4006E", 512 * kKiB, Id(0xC2, 0x20, 0x13), kNone, kNone},
    {26, "PM25WQ080", 1 * kMiB, Id(0x9D, 0x13, 0x54), kNone, kNone},
    {27, "PM25LQ080", 1 * kMiB, Id(0x9D, 0x13, 0x44), kNone, kNone},
    {28, "GD25LQ128", 16 * kMiB, Id(0xC8, 0x60, 0x18), kNone, kNone},
    {29, "GD25LQ80", 1 * kMiB, Id(0xC8, 0x60, 0x14), kNone, kNone},
    {30, "W25Q80BW", 1 * kMiB, Id(0xEF, 0x50, 0x14), kNone, kNone},
    {31, "GD25Q16C", 2 * kMiB, Id(0xC8, 0x40, 0x15), kNone, kNone},
    {32, "GD25Q20C", 256 * kKiB, Id(0xC8, 0x40, 0x12), kNone, kNone},
    {33, "", 128 * kKiB, Id(0x00, 0x62, 0x06), kNone, kNone},
    {34, "BG25Q40A", 512 * kKiB, Id(0xE0, 0x40, 0x13), kNone, kNone},
    {35, "GD25Q40C", 512 * kKiB, Id(0xC8, 0x40, 0x13), kNone, kNone},
    {36, "BH25D40A/B", 512 * kKiB, Id(0x68, 0x40, 0x13), kNone, kNone},
    {37, "GD25D20C", 256 * kKiB, kNone, kNone, kNone},
    {38, "MX25L2006E", 256 * kKiB, Id(0xC2, 0x20, 0x12), kNone, kNone},
    {39, "MX25V2033FM1L", 256 * kKiB, kNone, kNone, kNone},
    {40, "P25Q21H", 256 * kKiB, Id(0x85, 0x40, 0x12), kNone, kNone},
    {41, "FM25W04", 512 * kKiB, Id(0xA1, 0x28, 0x13), kNone, kNone},
    {42, "FM25Q04", 512 * kKiB, Id(0xA1, 0x40, 0x13), kNone, kNone},
    {43, "FM25W02", 256 * kKiB, Id(0xA1, 0x28, 0x12), kNone, kNone},
    {44, "MX25V2035F", 256 * kKiB, Id(0xC2, 0x23, 0x12), kNone, kNone},
    {45, "W25X40CLSNIG", 512 * kKiB, Id(0xEF, 0x30, 0x13), Id(0xEF, 0x12, 0xEF), kNone},
    {46, "W25X20CLSNIG", 256 * kKiB, Id(0xEF, 0x30, 0x12), Id(0xEF, 0x11, 0xEF), kNone},
    {47, "MX25U3235F", 4 * kMiB, Id(0xC2, 0x25, 0x36), kNone, kNone},
    {48, "XT25F01", 128 * kKiB, Id(0x0B, 0x40, 0x11), kNone, kNone},
    {49, "XT25F01C/D", 128 * kKiB, kNone, kNone, kNone},
    {50, "BH25D05", 64 * kKiB, Id(0x68, 0x40, 0x10), kNone, kNone},
    {51, "BH25D10B", 128 * kKiB, Id(0x68, 0x40, 0x11), kNone, kNone},
    {52, "MX25V8035F", 1 * kMiB, Id(0xC2, 0x23, 0x14), kNone, kNone},
    {53, "MX25L6406E", 8 * kMiB, Id(0xC2, 0x20, 0x17), kNone, kNone},
    {54, "FH25V08", 1 * kMiB, Id(0x5E, 0x60, 0x14), kNone, kNone},
    {55, "P25Q80H", 1 * kMiB, Id(0x85, 0x60, 0x14), kNone, kNone},
    {56, "GD25Q80CTIG", 1 * kMiB, Id(0xC8, 0x40, 0x14), kNone, kNone},
    {57, "EN25Q80C-104GIP2A", 1 * kMiB, Id(0x1C, 0x30, 0x14), kNone, kNone},
    {58, "MX25V4035F", 512 * kKiB, Id(0xC2, 0x23, 0x13), kNone, kNone},
    {59, "P25Q11H", 128 * kKiB, Id(0x85, 0x40, 0x11), kNone, kNone},
    {60, "XM25QH10B", 128 * kKiB, Id(0x20, 0x40, 0x11), kNone, kNone},
    {61, "XM25QH40B", 512 * kKiB, Id(0x20, 0x40, 0x13), kNone, kNone},
    {62, "GD25WD40C", 512 * kKiB, Id(0xC8, 0x64, 0x13), kNone, kNone},
    {63, "GD25WD20C", 256 * kKiB, Id(0xC8, 0x64, 0x12), kNone, kNone},
    {64, "AT25SF161", 2 * kMiB, Id(0x1F, 0x86, 0x01), kNone, kNone},
    {65, "IS25LQ10B", 128 * kKiB, Id(0x9D, 0x40, 0x11), kNone, kNone},
    {66, "IS25LQ080B", 1 * kMiB, Id(0x9D, 0x40, 0x14), kNone, kNone},
    {67, "P25T22H", 256 * kKiB, Id(0x85, 0x44, 0x12), kNone, kNone},
    {68, "W25Q16CL", 2 * kMiB, Id(0xEF, 0x40, 0x15), kNone, kNone},
    {69, "MX25R2035F", 256 * kKiB, Id(0xC2, 0x28, 0x12), kNone, kNone},
    {70, "MX25L5121E", 64 * kKiB, Id(0xC2, 0x20, 0x10), kNone, kNone},
    {71, "MX25L1021E", 128 * kKiB, Id(0xC2, 0x22, 0x11), kNone, kNone},
    {72, "KH25L5121E", 64 * kKiB, Id(0xC2, 0x22, 0x10), kNone, kNone},
    {73, "KH25L1021E", 128 * kKiB, kNone, kNone, kNone},
    {74, "SST25VF512", 64 * kKiB, kNone, Id(0xBF, 0x48, 0xBF), kNone},
    {75, "PM25LD512", 64 * kKiB, Id(0x7F, 0x9D, 0x20), Id(0x9D, 0x05, 0x7F), kNone},
    {76, "PM25LD256", 32 * kKiB, Id(0x7F, 0x9D, 0x2F), Id(0x9D, 0x02, 0x7F), kNone},
    {77, "PM25LV512", 64 * kKiB, kNone, kNone, Id(0x9D, 0x7B, 0x7F)},
    {78, "AT25F512B", 64 * kKiB, Id(0x1F, 0x65, 0x00), kNone, kNone},
    {79, "EN25F05", 64 * kKiB, Id(0x1C, 0x31, 0x10), Id(0x1C, 0x05, 0x1C), kNone},
    {80, "EN25F40", 512 * kKiB, Id(0x1C, 0x31, 0x13), kNone, kNone},
    {81, "EN25F10A", 128 * kKiB, Id(0x1C, 0x31, 0x11), kNone, kNone},
    {82, "EN25F20A", 256 * kKiB, Id(0x1C, 0x31, 0x12), kNone, kNone},
    {83, "EN25Q40A", 512 * kKiB, Id(0x1C, 0x30, 0x13), kNone, kNone},
    {84, "AMICA25LS512", 64 * kKiB, kNone, Id(0x42, 0x05, 0xC2), kNone},
};

static_assert(std::size(kCatalogue) == 84);

constexpr bool CodesAreInOrder() {
  for (std::size_t i = 0; i < std::size(kCatalogue); ++i) {
    if (kCatalogue[i].code != i + 1) return false;
  }
  return true;
}
static_assert(CodesAreInOrder(), "the catalogue is indexed by code - 1");

constexpr std::uint32_t LargestSize() {
  std::uint32_t largest = 0;
  for (const auto& entry : kCatalogue) largest = std::max(largest, entry.size);
  return largest;
}
static_assert(LargestSize() == kLargestCatalogueFlash);

const std::optional<FlashId>& Column(const FlashCatalogueEntry& entry, std::uint8_t opcode) {
  switch (opcode) {
    case 0x9F: return entry.id_9f;
    case 0x90: return entry.id_90;
    default: return entry.id_ab;
  }
}

}  // namespace

std::span<const FlashCatalogueEntry> FlashCatalogue() { return kCatalogue; }

const FlashCatalogueEntry* FindFlashCatalogueEntry(std::uint8_t code) {
  if (code == 0 || code > std::size(kCatalogue)) return nullptr;
  return &kCatalogue[code - 1];
}

std::uint8_t LookUpFlashId(const std::array<std::uint8_t, 3>& id, std::uint8_t opcode) {
  if (opcode != 0x9F && opcode != 0x90 && opcode != 0xAB) return kFlashTypeUnknown;
  for (const FlashCatalogueEntry& entry : kCatalogue) {
    const std::optional<FlashId>& known = Column(entry, opcode);
    if (known && *known == id) return entry.code;
  }
  return kFlashTypeUnknown;
}

std::uint32_t ParseHexField(std::string_view text) {
  if (text.size() > 20) return 0x10000;
  std::uint32_t value = 0;
  for (const char c : text) {
    std::uint32_t digit = 0;
    if (c >= '0' && c <= '9') {
      digit = static_cast<std::uint32_t>(c - '0');
    } else if (c >= 'A' && c <= 'F') {
      digit = static_cast<std::uint32_t>(c - 'A' + 10);
    } else if (c >= 'a' && c <= 'f') {
      digit = static_cast<std::uint32_t>(c - 'a' + 10);
    } else if (c != ' ') {
      return 0x10001;
    }
    // More than eight digits keep the low 32 bits (the fields are read with at most 7).
    value = (value << 4) | digit;
  }
  return value;
}

}  // namespace fw
