// Firmware files for the DFU channel: the image, the user-code attribute in its code
// header, and the optional DFU suffix.
//
// The suffix (USB DFU 1.1) is the file's last bytes: bcdDevice, idProduct, idVendor,
// bcdDFU (16-bit little-endian each), the signature "UFD", bLength (16 or more: the
// suffix's own length) and dwCRC, the CRC-32 of every byte of the file before dwCRC, stored
// as the complement of the usual CRC-32 (zlib's crc32) value, little-endian. A suffix is
// taken only when the signature and the CRC are right; anything else is no suffix (the
// file's ids then read 0xFFFF). A suffix whose CRC is right but whose bLength is below 16
// or longer than the file is refused as malformed. The suffix is never part of the
// payload sent to a device.
//
// The user-code attribute is the big-endian 32-bit value at file offset 0x2128 (the code
// header at 0x2000): 0 means the file has no suffix (none is looked for), 1 is a normal
// file, any other value is reported and the suffix is looked for as usual.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "dfu/DfuLog.h"

namespace fw::dfu {

inline constexpr std::size_t kSuffixLength = 16;
inline constexpr std::uint16_t kNoId = 0xFFFF;
inline constexpr std::uint32_t kUserCodeAttributeOffset = 0x2128;

struct DfuSuffix {
  std::uint16_t release = kNoId;
  std::uint16_t product_id = kNoId;
  std::uint16_t vendor_id = kNoId;
  std::uint16_t dfu_version = 0;
  std::uint8_t length = 0;
  std::uint32_t crc = 0;
};

enum class SuffixRule { kOptional, kRequired };

struct DfuFile {
  std::vector<std::uint8_t> bytes;  // the whole file
  std::size_t payload_size = 0;     // the bytes before the suffix
  std::optional<DfuSuffix> suffix;

  std::span<const std::uint8_t> Payload() const { return {bytes.data(), payload_size}; }
  std::uint16_t VendorId() const { return suffix ? suffix->vendor_id : kNoId; }
  std::uint16_t ProductId() const { return suffix ? suffix->product_id : kNoId; }
  std::uint16_t Release() const { return suffix ? suffix->release : kNoId; }
  std::uint16_t DfuVersion() const { return suffix ? suffix->dfu_version : 0; }
};

// The CRC a suffix stores for these bytes (every file byte before dwCRC).
std::uint32_t SuffixCrc(std::span<const std::uint8_t> bytes);

// The suffix at the end of the bytes: nullopt when there is none (wrong signature or
// CRC); *malformed set when its CRC is right but its length is not.
std::optional<DfuSuffix> ReadSuffix(std::span<const std::uint8_t> bytes, bool* malformed);

// Takes the bytes of a file: DFU_OK; DFU_ERROR_NO_INPUT for no bytes; DFU_ERROR_DATA for a
// malformed suffix; DFU_ERROR_INVALID_FIRMWARE when the suffix is required and there is
// none. Each failure is logged.
int ParseDfuFile(std::vector<std::uint8_t> bytes, SuffixRule rule, DfuLog& log, DfuFile* file);
// Reads and takes a file: DFU_ERROR_INVALID_FIRMWARE when it does not exist or cannot be
// read, else as ParseDfuFile.
int LoadDfuFile(const std::string& path, SuffixRule rule, DfuLog& log, DfuFile* file);

}  // namespace fw::dfu
