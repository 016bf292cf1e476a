// What the application checks in an image before it goes to a camera: its kind by the
// application's own classifier and whether that kind fits the chip, its checksums, the
// family-q code table compared with the device's, and the custom data block a download
// carries.
//
// Images are read as the loaded buffer holds them: bytes past the image's length read as
// erased flash (0xFF).
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace fw::app {

// The image kind ('c' to 's') by the application's rules. Its flag offsets for a kind q
// image with a code header (0x13A/0x138, 0x313A/0x3138) are its own: a secure one is r.
char ApplicationImageKind(std::span<const std::uint8_t> image);

// Whether an image of kind `kind` (by ApplicationImageKind) may go to a chip of family
// letter `family`: the image model's rules (ImageKindFitsChip), in the application's names.
bool ImageFitsChip(std::span<const std::uint8_t> image, char kind, char family);

struct ImageChecksums {
  std::uint32_t sum = 0;  // 32-bit sum of all bytes
  std::uint8_t xor8 = 0;  // exclusive-or of all bytes
};
ImageChecksums Checksums(std::span<const std::uint8_t> image);

// The first 100 bytes of a family-q device's flash and of an image, both starting with a
// code table (95 28), compared with the fields that change with every build (lengths,
// versions, digests) set alike; true when they agree or either has no code table.
bool SameCodeTableHeader(std::span<const std::uint8_t> device_sector, std::span<const std::uint8_t> image);

// The offset of the image's custom sector (marker "VORN" at a 4096-byte step), if any.
bool FindCustomSector(std::span<const std::uint8_t> image, std::uint32_t* offset);

// The custom data block of download option 32 (4101 bytes): the flag (0 from the re-work
// step, 0xBA after a string update), the custom sector's offset big-endian and a copy of
// the sector; offset and copy zero when the image has none.
inline constexpr std::uint8_t kCustomDataFromRework = 0x00;
inline constexpr std::uint8_t kCustomDataFromStrings = 0xBA;
std::vector<std::uint8_t> CustomDataBlock(std::span<const std::uint8_t> image, std::uint8_t flag);

// Families q and s: the flash size an image starting with a code table and longer than
// 12800 bytes needs (twice the 20-bit length at 0x312D..0x312F); 0 for other images.
std::uint32_t CodeCopiesNeed(std::span<const std::uint8_t> image);

}  // namespace fw::app
