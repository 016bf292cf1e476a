// The images the DFU channel builds for a device instead of reading them from a file:
// the erase image, and the update images that rewrite the custom sector (USB strings) or
// the calibration sectors after it. Both start with a generated 128-byte prefix header
// (the rest of their first 4 KiB is 0xFF) that the device firmware acts on.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "dfu/DfuLog.h"

namespace fw::dfu {

inline constexpr std::uint32_t kSector = 4096;
inline constexpr std::uint32_t kUpdateHeaderArea = 2 * kSector;  // the data follows at 0x2000

// The erase image of `mbit` Mbit (mbit x 128 KiB of 0xFF) with the erase header for the
// variant ('A' or '>').
std::vector<std::uint8_t> BuildEraseImage(std::uint32_t mbit, char variant);

// What an update needs to know of the device's flash (read from an upload of it).
struct DeviceLayout {
  char variant = 'A';
  std::uint8_t code_count = 1;
  std::uint32_t code_offset = 0;
  std::uint32_t custom_sector = 0;
};

// Reads the code table at the start of a device's flash: DFU_OK, or
// DFU_ERROR_INVALID_OPERATION (logged) when there is no table, its variant is unknown, or
// the custom sector lies outside the flash.
int ReadDeviceLayout(std::span<const std::uint8_t> flash, DfuLog& log, DeviceLayout* layout);

// An update image: the update header, 0xFF up to 0x2000, then the data (whole sectors).
// `binding` is written for variant '>' only.
std::vector<std::uint8_t> BuildUpdateImage(const DeviceLayout& layout, std::span<const std::uint8_t> data,
                                           std::uint32_t binding);

// Writes a text into string slot 1-4 of the custom sector at `offset` of the image: the
// slot's table entry and its string descriptor (at most 30 characters; a longer text is
// cut, with a log line). A sector without the marker VORN is first made a fresh custom
// sector for the device (its device descriptor at 0x80). The slot is the one the
// descriptor's index byte names for the text's kind (0x8E manufacturer, 0x8F product,
// 0x90 serial number; slot 4 uses 0x8E); an index of 0xFF means the slot itself.
// DFU_OK; DFU_ERROR_INVALID_OPERATION for a slot outside 1-4, an index that names no
// slot (0 or above 4), or a sector outside the image; DFU_ERROR_ARGUMENT without image.
int ISP_Modify_String(std::span<std::uint8_t> image, std::uint32_t offset, int slot, const std::string& text,
                      const std::array<std::uint8_t, 18>& device_descriptor, DfuLog& log);

}  // namespace fw::dfu
