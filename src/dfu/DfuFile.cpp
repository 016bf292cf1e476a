/*
 * Turns a firmware file's bytes into a DfuFile. LoadDfuFile reads the file and hands its bytes to
 * ParseDfuFile. ParseDfuFile checks the user-code attribute, then calls ReadSuffix, which checks
 * the trailing suffix's signature and its CRC computed by SuffixCrc. On success the DfuFile owns
 * the bytes and payload_size leaves out the suffix. A malformed suffix leaves the DfuFile empty.
 */
#include "dfu/DfuFile.h"

#include <zlib.h>

#include "image/ImageLayout.h"
#include "image/ImageProtection.h"
#include "platform/Files.h"

namespace fw::dfu {

std::uint32_t SuffixCrc(std::span<const std::uint8_t> bytes) {
  uLong crc = crc32(0L, Z_NULL, 0);
  std::size_t done = 0;
  while (done < bytes.size()) {
    // zlib's crc32 takes a uInt length, so the span is fed in chunks of at most 1 GiB; a 3 GiB
    // span takes three calls.
    const uInt n = static_cast<uInt>(std::min<std::size_t>(bytes.size() - done, 1u << 30));
    crc = crc32(crc, bytes.data() + done, n);
    done += n;
  }
  return static_cast<std::uint32_t>(crc) ^ 0xFFFFFFFFu;
}

std::optional<DfuSuffix> ReadSuffix(std::span<const std::uint8_t> bytes, bool* malformed) {
  *malformed = false;
  if (bytes.size() < kSuffixLength) return std::nullopt;
  const std::uint8_t* s = bytes.data() + bytes.size() - kSuffixLength;
  // Without the signature the last 16 bytes are plain payload, so this is "no suffix", not an
  // error, and malformed stays false.
  if (s[8] != 'U' || s[9] != 'F' || s[10] != 'D') return std::nullopt;
  DfuSuffix suffix;
  suffix.release = static_cast<std::uint16_t>(s[0] | s[1] << 8);
  suffix.product_id = static_cast<std::uint16_t>(s[2] | s[3] << 8);
  suffix.vendor_id = static_cast<std::uint16_t>(s[4] | s[5] << 8);
  suffix.dfu_version = static_cast<std::uint16_t>(s[6] | s[7] << 8);
  suffix.length = s[11];
  suffix.crc = s[12] | std::uint32_t{s[13]} << 8 | std::uint32_t{s[14]} << 16 | std::uint32_t{s[15]} << 24;
  // The CRC covers every byte but the last four (dwCRC itself), and a mismatch is again just "no
  // suffix".
  if (suffix.crc != SuffixCrc(bytes.first(bytes.size() - 4))) return std::nullopt;
  // Only a suffix whose CRC is right reaches this check. bLength may exceed 16: a 100-byte file
  // with bLength 20 leaves an 80-byte payload.
  if (suffix.length < kSuffixLength || suffix.length > bytes.size()) {
    *malformed = true;
    return std::nullopt;
  }
  return suffix;
}

int ParseDfuFile(std::vector<std::uint8_t> bytes, SuffixRule rule, DfuLog& log, DfuFile* file) {
  *file = DfuFile{};
  if (bytes.empty()) {
    DFU_LOG(log, "The firmware file is empty");
    return DFU_ERROR_NO_INPUT;
  }
  file->bytes = std::move(bytes);
  file->payload_size = file->bytes.size();
  const ImageBytes image{file->bytes.data(), file->bytes.size()};
  // Holds is false for a file shorter than 0x212C bytes; then the attribute is ignored and the
  // suffix is looked for.
  const bool has_attribute = image.Holds(kUserCodeAttributeOffset, 4);
  const std::uint32_t attribute = image.Be32(kUserCodeAttributeOffset);
  if (has_attribute && attribute == 0) {  // a file without a suffix by design
    // With attribute 0 no suffix is read, so the whole file stays payload.
    if (rule == SuffixRule::kOptional) return DFU_OK;
    DFU_LOG(log, "The file carries no DFU suffix (user-code attribute 0)");
    return DFU_ERROR_INVALID_FIRMWARE;
  }
  if (has_attribute && attribute > 1) DFU_LOG(log, "Unknown UserCodeAttribute 0x%X !!!", attribute);

  bool malformed = false;
  file->suffix = ReadSuffix(file->bytes, &malformed);
  if (malformed) {
    DFU_LOG(log, "The DFU suffix of the file gives a length that does not fit the file");
    *file = DfuFile{};
    return DFU_ERROR_DATA;
  }
  if (file->suffix) {
    file->payload_size -= file->suffix->length;
  } else if (rule == SuffixRule::kRequired) {
    DFU_LOG(log, "The file has no valid DFU suffix");
    return DFU_ERROR_INVALID_FIRMWARE;
  }
  return DFU_OK;
}

int LoadDfuFile(const std::string& path, SuffixRule rule, DfuLog& log, DfuFile* file) {
  *file = DfuFile{};
  std::vector<std::uint8_t> bytes;
  std::string error;
  if (Failed(ReadWholeFile(path, kImageFile, &bytes, &error))) {
    DFU_LOG(log, "%s", error.c_str());
    return DFU_ERROR_INVALID_FIRMWARE;
  }
  return ParseDfuFile(std::move(bytes), rule, log, file);
}

}  // namespace fw::dfu
