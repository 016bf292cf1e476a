/*
 * Builds the raw images the DFU channel sends in place of a file, and reads from an uploaded flash
 * what an update needs. ReadDeviceLayout finds the variant, the code count and the custom-sector
 * address in that upload. BuildUpdateImage writes them into an update header placed ahead of the
 * data. ISP_Modify_String fills USB string slots in a custom sector held in a byte buffer, and
 * BuildEraseImage needs only a size and a variant. Both image builders write their header fields
 * first and call SealHeader last, because its check bytes cover those fields.
 */
#include "dfu/DfuImages.h"

#include <algorithm>
#include <cstring>

#include "image/ImageLayout.h"
#include "image/ImageStrings.h"
#include "platform/ByteOrder.h"

namespace fw::dfu {

namespace {

// 30 UTF-16 units make a 62-byte string descriptor (2 + 2 × 30).
constexpr std::size_t kMaxSlotChars = 30;

// The check bytes of a generated header: 0x3F over the header's start, and for variant
// '>' 0x7F over 0x40-0x43.
void SealHeader(std::uint8_t* header) {
  const bool gt = header[2] == '>';
  header[0x3F] = PrefixCheckByte(header, gt ? kPrefixCheckedGt : kPrefixCheckedA);
  if (gt) header[0x7F] = PrefixCheckByte(header + 0x40, 4);
}

}  // namespace

std::vector<std::uint8_t> BuildEraseImage(std::uint32_t mbit, char variant) {
  // Widening to size_t keeps mbit × 131072 from wrapping in 32 bits; 4 Mbit gives 524,288 bytes.
  std::vector<std::uint8_t> image(std::size_t{mbit} * 128 * 1024, 0xFF);
  // For mbit 0 the vector is empty; growing it to one sector gives the header writes, which reach
  // 0x7F, room.
  if (image.size() < kSector) image.resize(kSector, 0xFF);
  std::uint8_t* h = image.data();
  h[0] = 0x01;
  h[1] = 0xF3;
  h[2] = static_cast<std::uint8_t>(variant);
  const std::uint8_t fields[] = {0x03, 0x01, 0x00, 0x00, 0x01, 0x00, 0x00};  // 0x24-0x2A
  std::memcpy(h + 0x24, fields, sizeof fields);
  SealHeader(h);
  return image;
}

int ReadDeviceLayout(std::span<const std::uint8_t> flash, DfuLog& log, DeviceLayout* layout) {
  const ImageBytes b{flash.data(), flash.size()};
  if (!b.Matches(0, {0x95, 0x28})) {
    DFU_LOG(log, " [util] The device's flash holds no code table");
    return DFU_ERROR_INVALID_OPERATION;
  }
  const int variant = b.At(0x0A);
  std::uint32_t entry_size;
  // An erased byte 0xFF is read as variant 'A'. The variant fixes the table entry size: 44 bytes
  // for 'A', 48 for '>'.
  if (variant == 'A' || variant == 0xFF) {
    entry_size = 44;
    layout->variant = 'A';
  } else if (variant == '>') {
    entry_size = 48;
    layout->variant = '>';
  } else {
    DFU_LOG(log, " [util] Unknown device variant 0x%02X", static_cast<unsigned>(variant));
    return DFU_ERROR_INVALID_OPERATION;
  }
  layout->code_count = static_cast<std::uint8_t>(b.At(6));
  // An erased current-copy byte 0xFF means copy 0.
  const int current = b.At(7) == 0xFF ? 0 : b.At(7);
  // Table entries start at 0x0C, and the second big-endian word of each is the copy's offset. For
  // copy 1 of a '>' device that word is read at 0x0C + 48 + 4 = 0x40; 64-bit sums keep large
  // offsets from wrapping.
  const std::uint32_t code = b.Be32(0x0C + std::uint64_t(current) * entry_size + 4);
  const std::uint32_t custom = b.Be32(std::uint64_t{code} + 0x138);
  if (layout->code_count == 0 || current >= layout->code_count || !b.Holds(std::uint64_t{code} + 0x138, 4)) {
    DFU_LOG(log, " [util] The device's code table names no usable code copy");
    return DFU_ERROR_INVALID_OPERATION;
  }
  layout->code_offset = code;
  // Only the low 20 bits are kept: a stored 0x0007F000 gives 0x7F000, which is sector-aligned, and
  // a whole 4 KiB sector must fit in the upload.
  layout->custom_sector = custom & 0xFFFFF;
  if (layout->custom_sector % kSector != 0 || !b.Holds(layout->custom_sector, kSector)) {
    DFU_LOG(log, " [util] The custom sector address 0x%X lies outside the flash", layout->custom_sector);
    return DFU_ERROR_INVALID_OPERATION;
  }
  return DFU_OK;
}

std::vector<std::uint8_t> BuildUpdateImage(const DeviceLayout& layout, std::span<const std::uint8_t> data,
                                           std::uint32_t binding) {
  // Everything but the header stays 0xFF up to 0x2000, where the data is copied unchanged.
  std::vector<std::uint8_t> image(kUpdateHeaderArea + data.size(), 0xFF);
  std::copy(data.begin(), data.end(), image.begin() + kUpdateHeaderArea);
  std::uint8_t* h = image.data();
  PutBe16(h, 0x03E8);
  h[2] = static_cast<std::uint8_t>(layout.variant);
  // ReadDeviceLayout refuses a count of 0, so for layouts it filled this byte does not wrap.
  h[0x24] = static_cast<std::uint8_t>(layout.code_count - 1);
  h[0x25] = 2;
  PutBe32(h + 0x26, 0x00010000);
  h[0x2A] = 0;
  // The custom sector is stored as a sector index: 0x7F000 / 4096 = 0x7F.
  PutBe16(h + 0x2B, static_cast<std::uint16_t>(layout.custom_sector / kSector));
  PutBe16(h + 0x2D, 1);
  h[0x2F] = 0;
  if (layout.variant == '>') PutBe32(h + 0x100, binding);
  SealHeader(h);
  return image;
}

int ISP_Modify_String(std::span<std::uint8_t> image, std::uint32_t offset, int slot, const std::string& text,
                      const std::array<std::uint8_t, 18>& device_descriptor, DfuLog& log) {
  if (image.empty()) return DFU_ERROR_ARGUMENT;
  if (slot < 1 || slot > 4) return DFU_ERROR_INVALID_OPERATION;
  // Written as a subtraction so that offset + 4096 cannot overflow; the whole sector must lie
  // inside the image.
  if (offset > image.size() || image.size() - offset < kSector) return DFU_ERROR_INVALID_OPERATION;
  std::uint8_t* sector = image.data() + offset;

  // Taking up to kMaxImageStringChars + 1 units only detects a text that is too long. The log line
  // then counts the full text before it is cut to 30.
  std::vector<std::uint16_t> units = StringUnits(text, kMaxImageStringChars + 1);
  if (units.size() > kMaxSlotChars) {
    DFU_LOG(log, " string length %d ---> %d", static_cast<int>(StringUnits(text, text.size()).size()),
            static_cast<int>(kMaxSlotChars));
    units = StringUnits(text, kMaxSlotChars);
  }
  // A fresh sector gets the marker, the value 4 at byte 5, the caller's 18-byte device descriptor
  // and 0x18 zero bytes from 0x40.
  if (std::memcmp(sector, "VORN", 4) != 0) {
    std::memcpy(sector, "VORN", 4);
    sector[5] = 4;
    std::memcpy(sector + kCustomSectorDescriptor, device_descriptor.data(), device_descriptor.size());
    std::fill_n(sector + 0x40, 0x18, 0);
  }
  // With the descriptor at 0x80, these are its iManufacturer (0x8E), iProduct (0x8F) and
  // iSerialNumber (0x90) bytes in the standard USB device descriptor layout; slot 4 reuses
  // iManufacturer.
  static constexpr std::uint32_t kIndexByte[] = {0x8E, 0x8F, 0x90, 0x8E};
  int k = sector[kIndexByte[slot - 1]];
  if (k == 0xFF) k = slot;
  if (k < 1 || k > 4) {
    DFU_LOG(log, " [util] The device descriptor names string index %d, which has no slot", k);
    return DFU_ERROR_INVALID_OPERATION;
  }
  // A USB string descriptor is a length byte, type 3 and UTF-16LE units: "ABC" gives 2 × 3 + 2 = 8
  // bytes.
  const std::uint32_t length = static_cast<std::uint32_t>(2 * units.size() + 2);
  const std::uint32_t place = kCustomSectorDescriptor + kCustomSectorSlotSize * static_cast<std::uint32_t>(k);
  std::uint8_t* entry = sector + kCustomSectorSlotTable + 6 * (k - 1);
  PutBe16(entry, static_cast<std::uint16_t>(length));
  // Each 6-byte table entry holds the big-endian length, then the descriptor's image address with
  // bit 23 (0x800000) set.
  PutBe32(entry + 2, (offset + place) | 0x800000);
  std::uint8_t* descriptor = sector + place;
  descriptor[0] = static_cast<std::uint8_t>(length);
  descriptor[1] = 3;
  for (std::size_t i = 0; i < units.size(); ++i) {
    descriptor[2 + 2 * i] = static_cast<std::uint8_t>(units[i]);
    descriptor[3 + 2 * i] = static_cast<std::uint8_t>(units[i] >> 8);
  }
  return DFU_OK;
}

}  // namespace fw::dfu
