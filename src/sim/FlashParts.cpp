// The serial flash parts a virtual camera can carry. Identification bytes, sizes and
// command sets follow the parts' datasheets; busy times are typical datasheet values.
//
// What every part shares unless its entry says otherwise (the JEDEC-style parts'
// common ground): one status register whose bit 7 (SRWD / SRP) protects it while WP# is
// low, non-volatile block-protect bits, write enable latch cleared at power-up, 256-byte
// program pages, 20/52/D8/C7 erases. Where a datasheet differs, the entry carries the
// difference and names the datasheet by part number.
#include <algorithm>
#include <vector>

#include "sim/SpiNorFlash.h"

namespace fw::sim {

namespace {

constexpr std::uint32_t kKiB = 1024;
constexpr std::uint32_t kMiB = 1024 * 1024;

// Typical erase and program times of one maker's line (microseconds).
struct Timing {
  std::uint32_t sector_erase_us;
  std::uint32_t block_erase_us;
  std::uint32_t chip_erase_us;
  std::uint32_t page_program_us;
  std::uint32_t status_write_us;
};

FlashPart Timed(FlashPart part, const Timing& t) {
  part.sector_erase_us = t.sector_erase_us;
  part.block_erase_us = t.block_erase_us;
  part.chip_erase_us = t.chip_erase_us;
  part.page_program_us = t.page_program_us;
  part.status_write_us = t.status_write_us;
  return part;
}

std::vector<FlashPart> BuildParts() {
  std::vector<FlashPart> parts;

  // Macronix (and parts built like them). MX25L512 answers only 90 in the catalogue's
  // sense; the MX25L5121E and MX25L1021E datasheets give 32-byte program pages.
  parts.push_back(Timed({.name = "MX25L512", .size = 64 * kKiB, .has_9f = false,
                         .id_90 = {0xC2, 0x05}, .id_ab = 0x05, .bp_mask = 0x0C},
                        {60000, 700000, 1000000, 1400, 40000}));
  parts.push_back(Timed({.name = "MX25L1006E", .size = 128 * kKiB, .id_9f = {0xC2, 0x20, 0x11},
                         .id_90 = {0xC2, 0x10}, .id_ab = 0x10, .bp_mask = 0x0C},
                        {60000, 700000, 1200000, 1400, 40000}));
  parts.push_back(Timed({.name = "MX25L2006E", .size = 256 * kKiB, .id_9f = {0xC2, 0x20, 0x12},
                         .id_90 = {0xC2, 0x11}, .id_ab = 0x11, .bp_mask = 0x0C},
                        {60000, 700000, 1800000, 1400, 40000}));
  parts.push_back(Timed({.name = "MX25L4006E", .size = 512 * kKiB, .id_9f = {0xC2, 0x20, 0x13},
                         .id_90 = {0xC2, 0x12}, .id_ab = 0x12, .bp_mask = 0x1C},
                        {60000, 700000, 3000000, 1400, 40000}));
  parts.push_back(Timed({.name = "T25S80XZ", .size = 1 * kMiB, .id_9f = {0xC2, 0x20, 0x14},
                         .id_90 = {0xC2, 0x13}, .id_ab = 0x13, .bp_mask = 0x1C},
                        {60000, 700000, 7000000, 1400, 40000}));
  parts.push_back(Timed({.name = "MX25L6406E", .size = 8 * kMiB, .id_9f = {0xC2, 0x20, 0x17},
                         .id_90 = {0xC2, 0x16}, .id_ab = 0x16, .bp_mask = 0x3C},
                        {60000, 700000, 50000000, 1400, 40000}));
  parts.push_back(Timed({.name = "MX25L5121E", .size = 64 * kKiB, .id_9f = {0xC2, 0x20, 0x10},
                         .id_90 = {0xC2, 0x05}, .id_ab = 0x05, .bp_mask = 0x0C,
                         .page_size = 32},
                        {60000, 700000, 700000, 600, 40000}));
  parts.push_back(Timed({.name = "MX25L1021E", .size = 128 * kKiB, .id_9f = {0xC2, 0x22, 0x11},
                         .id_90 = {0xC2, 0x10}, .id_ab = 0x10, .bp_mask = 0x0C,
                         .page_size = 32},
                        {60000, 700000, 1200000, 600, 40000}));

  // Winbond.
  const Timing winbond{30000, 150000, 1000000, 700, 10000};
  parts.push_back(Timed({.name = "W25X10CL", .size = 128 * kKiB, .id_9f = {0xEF, 0x30, 0x11},
                         .id_90 = {0xEF, 0x10}, .id_ab = 0x10},
                        winbond));
  parts.push_back(Timed({.name = "W25X20CLSNIG", .size = 256 * kKiB,
                         .id_9f = {0xEF, 0x30, 0x12}, .id_90 = {0xEF, 0x11}, .id_ab = 0x11},
                        winbond));
  parts.push_back(Timed({.name = "W25X40CLSNIG", .size = 512 * kKiB,
                         .id_9f = {0xEF, 0x30, 0x13}, .id_90 = {0xEF, 0x12}, .id_ab = 0x12},
                        winbond));
  // W25Q80BW datasheet: status register 2 (read with 35, written as the second byte of
  // 01) holds SRP1 (bit 0) and the security register lock bits LB3..LB1 (bits 5..3),
  // which are one-time programmable.
  parts.push_back(Timed({.name = "W25Q80BW", .size = 1 * kMiB, .id_9f = {0xEF, 0x50, 0x14},
                         .id_90 = {0xEF, 0x13}, .id_ab = 0x13, .status_bytes = 2,
                         .status2_otp_mask = 0x38},
                        {45000, 150000, 2000000, 700, 10000}));

  // GigaDevice GD25Q40C, GD25Q80C, GD25Q16C datasheets: five block-protect bits (BP4..BP0)
  // and a second status register with SRP1 (bit 0) and the one-time programmable
  // security register lock bit LB (bit 2).
  parts.push_back(Timed({.name = "GD25Q40C", .size = 512 * kKiB, .id_9f = {0xC8, 0x40, 0x13},
                         .id_90 = {0xC8, 0x12}, .id_ab = 0x12, .status_bytes = 2,
                         .bp_mask = 0x7C, .status2_otp_mask = 0x04},
                        {50000, 200000, 2000000, 600, 5000}));
  parts.push_back(Timed({.name = "GD25Q80CTIG", .size = 1 * kMiB, .id_9f = {0xC8, 0x40, 0x14},
                         .id_90 = {0xC8, 0x13}, .id_ab = 0x13, .status_bytes = 2,
                         .bp_mask = 0x7C, .status2_otp_mask = 0x04},
                        {50000, 200000, 4000000, 600, 5000}));
  parts.push_back(Timed({.name = "GD25Q16C", .size = 2 * kMiB, .id_9f = {0xC8, 0x40, 0x15},
                         .id_90 = {0xC8, 0x14}, .id_ab = 0x14, .status_bytes = 2,
                         .bp_mask = 0x7C, .status2_otp_mask = 0x04},
                        {50000, 200000, 8000000, 600, 5000}));

  // Puya P25Q40H: fast erase of any size; a second status register (35, and the second
  // byte of 01).
  parts.push_back(Timed({.name = "P25Q40H/SH", .size = 512 * kKiB, .id_9f = {0x85, 0x60, 0x13},
                         .id_90 = {0x85, 0x12}, .id_ab = 0x12, .status_bytes = 2,
                         .bp_mask = 0x7C},
                        {8000, 8000, 8000, 500, 8000}));

  // PMC / ISSI. The older PMC parts (PM25LD512, PM25LV512) answer their identification
  // commands with the manufacturer, the device and the JEDEC continuation code 7F, and
  // erase a 4 KiB sector with D7 only.
  parts.push_back(Timed({.name = "PM25LQ080", .size = 1 * kMiB, .id_9f = {0x9D, 0x13, 0x44},
                         .id_90 = {0x9D, 0x13}, .id_ab = 0x13, .bp_mask = 0x3C},
                        {70000, 300000, 3000000, 500, 15000}));
  parts.push_back(Timed({.name = "PM25LD512", .size = 64 * kKiB, .id_9f = {0x7F, 0x9D, 0x20},
                         .bp_mask = 0x0C, .op_sector_erase = 0xD7,
                         .op_block_erase_32k = 0xFF, .reply_90 = {0x9D, 0x05, 0x7F},
                         .reply_ab = {0x9D, 0x05, 0x7F}},
                        {40000, 80000, 80000, 700, 15000}));
  // Answers to AB only.
  parts.push_back(Timed({.name = "PM25LV512", .size = 64 * kKiB, .has_9f = false,
                         .has_90 = false, .bp_mask = 0x0C, .op_sector_erase = 0xD7,
                         .op_block_erase_32k = 0xFF, .reply_ab = {0x9D, 0x7B, 0x7F}},
                        {80000, 100000, 100000, 1500, 15000}));

  // Atmel/Adesto: no chip erase.
  parts.push_back(Timed({.name = "AT25F512B", .size = 64 * kKiB, .id_9f = {0x1F, 0x65, 0x00},
                         .has_90 = false, .has_ab = false, .bp_mask = 0x04,
                         .op_chip_erase = 0xFF},
                        {50000, 250000, 0, 1500, 15000}));

  // Eon.
  parts.push_back(Timed({.name = "EN25F40", .size = 512 * kKiB, .id_9f = {0x1C, 0x31, 0x13},
                         .id_90 = {0x1C, 0x12}, .id_ab = 0x12},
                        {90000, 500000, 4000000, 1500, 10000}));

  // AMIC: no JEDEC identification; its 90 reply is not the usual pair.
  parts.push_back(Timed({.name = "AMICA25LS512", .size = 64 * kKiB, .has_9f = false,
                         .id_ab = 0x05, .bp_mask = 0x0C, .reply_90 = {0x42, 0x05, 0xC2}},
                        {60000, 500000, 1000000, 1500, 10000}));

  // SST: enable-write-status (50) before the status write, byte program (02) and
  // auto-address-increment program; Read-ID answers alike to 90 and AB. SST25VF512 has
  // the older one-byte AAI (AF), no 64 KiB erase and chip erase 60 only; SST25VF016B
  // (not in the product's catalogue: a custom-flash part) has the word AAI (AD). Their
  // status register is volatile: the SST25VF512 and SST25VF016B datasheets give BP1, BP0
  // (and BP2 on the 016B) as 1 at power-up and BPL as 0, so every start finds the whole
  // array protected until the host writes the status register.
  parts.push_back({.name = "SST25VF512", .size = 64 * kKiB, .has_9f = false,
                   .id_90 = {0xBF, 0x48}, .bp_mask = 0x0C, .op_block_erase_64k = 0xFF,
                   .op_chip_erase = 0x60, .sst = true, .sector_erase_us = 18000,
                   .block_erase_us = 18000, .chip_erase_us = 70000, .byte_program_us = 20,
                   .status_write_us = 0, .op_aai = 0xAF, .reply_ab = {0xBF, 0x48},
                   .power_up_status1 = 0x0C});
  parts.push_back({.name = "SST25VF016B", .size = 2 * kMiB, .id_9f = {0xBF, 0x25, 0x41},
                   .id_90 = {0xBF, 0x41}, .bp_mask = 0x3C, .sst = true,
                   .sector_erase_us = 18000, .block_erase_us = 18000,
                   .chip_erase_us = 35000, .byte_program_us = 10, .status_write_us = 0,
                   .op_aai = 0xAD, .reply_ab = {0xBF, 0x41}, .power_up_status1 = 0x1C});

  // Not a real part: answers only AB, with a device byte that no catalogue entry lists,
  // for tests of the identification fallback (custom flash from an extension file).
  parts.push_back({.name = "QX25A512", .size = 64 * kKiB, .has_9f = false, .has_90 = false,
                   .id_ab = 0x3A, .bp_mask = 0x0C});
  return parts;
}

}  // namespace

std::span<const FlashPart> KnownFlashParts() {
  static const std::vector<FlashPart> parts = BuildParts();
  return parts;
}

const FlashPart* FindFlashPart(std::string_view name) {
  const auto parts = KnownFlashParts();
  const auto it = std::find_if(parts.begin(), parts.end(),
                               [&](const FlashPart& part) { return part.name == name; });
  return it == parts.end() ? nullptr : &*it;
}

}  // namespace fw::sim
