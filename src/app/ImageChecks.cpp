/*
 * Classifies firmware images and compares them with a device's flash, all through the Bytes
 * reader, which never reads past the buffer. ApplicationImageKind tests byte signatures in a fixed
 * order and returns the first kind that fits. SameCodeTableHeader and CodeCopiesNeed run only on
 * images that start with the code-table marker. CustomDataBlock builds the download block around
 * the sector that FindCustomSector locates.
 */
#include "app/ImageChecks.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <initializer_list>
#include <optional>

#include "image/ImageLayout.h"

namespace fw::app {

namespace {

struct Bytes {
  std::span<const std::uint8_t> image;
  // Reads past the end return 0xFF, so any signature test at a far offset simply fails on a short
  // image and never reads outside it.
  std::uint8_t At(std::size_t i) const { return i < image.size() ? image[i] : 0xFF; }
  bool Matches(std::size_t at, std::initializer_list<std::uint8_t> want) const {
    std::size_t i = at;
    for (const std::uint8_t b : want) {
      if (At(i++) != b) return false;
    }
    return true;
  }
  std::uint16_t Be16(std::size_t i) const { return static_cast<std::uint16_t>(At(i) << 8 | At(i + 1)); }
  std::uint16_t Le16(std::size_t i) const { return static_cast<std::uint16_t>(At(i) | At(i + 1) << 8); }
};

// The secure flag of a code header: the value at `at` when it is the complement of the
// value just before it.
std::optional<std::uint16_t> HeaderFlag(const Bytes& b, std::size_t at) {
  const std::uint16_t value = b.Be16(at);
  // The flag counts only when the word before it is its bitwise complement, e.g. 0x0001 preceded
  // by 0xFFFE; anything else gives no flag.
  if (value == static_cast<std::uint16_t>(~b.Be16(at - 2))) return value;
  return std::nullopt;
}

constexpr std::size_t kHeaderCompareLength = 100;

// The fields of a code table that differ between builds, set to fixed values.
void NormaliseCodeTable(std::array<std::uint8_t, kHeaderCompareLength>* head, std::size_t entries) {
  auto put255 = [&](std::size_t at) {
    const std::uint8_t le[4] = {255, 0, 0, 0};
    std::memcpy(head->data() + at, le, 4);
  };
  // Length-like words become 255 little-endian and the rest become 0xFF, so two builds differing
  // only in these fields compare equal.
  put255(2);
  std::fill(head->begin() + 7, head->begin() + 12, 0xFF);
  for (std::size_t j = 0; j < entries; ++j) {
    const std::size_t e = 12 + 44 * j;
    // With 100 bytes only two 44-byte entries fit (at 12 and 56; the one at 100 would end at 144),
    // so any further entries are left as they are.
    if (e + 44 > kHeaderCompareLength) break;
    put255(e);
    put255(e + 8);
    std::fill(head->begin() + static_cast<std::ptrdiff_t>(e + 12), head->begin() + static_cast<std::ptrdiff_t>(e + 44),
              0xFF);
  }
}

std::array<std::uint8_t, kHeaderCompareLength> Head(std::span<const std::uint8_t> bytes) {
  std::array<std::uint8_t, kHeaderCompareLength> head;
  // A sector shorter than 100 bytes is padded with 0xFF, the same value that Bytes::At returns
  // past the end.
  head.fill(0xFF);
  std::copy_n(bytes.begin(), std::min(bytes.size(), head.size()), head.begin());
  return head;
}

}  // namespace

char ApplicationImageKind(std::span<const std::uint8_t> image) {
  const Bytes b{image};
  // The order of these tests decides the kind: an image that fits an earlier signature never
  // reaches a later one.
  if (b.Matches(0x100, {0x95, 0x27})) {
    auto flag = HeaderFlag(b, 0x13A);
    // The second header, at 0x313A, is tried only when the first gives no flag and the image is
    // longer than 0x4000 bytes; a flag of 1 means r, and anything else, or no flag, means q.
    if (!flag && image.size() > 0x4000) flag = HeaderFlag(b, 0x313A);
    return flag.value_or(0) == 1 ? 'r' : 'q';
  }
  if (b.At(0) == 0x89 && (b.At(1) == 0x19 || b.At(1) == 0x1A || b.At(1) == 0x1B)) {
    // Kind m also needs the exact length 0x4800; any other length falls back to the choice by the
    // second byte.
    if (b.Matches(0x3E, {0x49, 0x54}) && image.size() == 0x4800) return 'm';
    return b.At(1) == 0x1B ? 'n' : b.At(1) == 0x1A ? 'o' : 'l';
  }
  if (b.Matches(0x100, {'C', 'Y'}) || (b.Matches(0x100, {0, 0}) && b.Matches(0x7100, {'C', 'Y'})) ||
      b.Matches(0x100, {'D', 'Z'})) {
    return 'k';
  }
  if (b.Matches(0x0B, {'V', '5', '6', '3'}) || b.Matches(0x06, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF})) return 'j';
  // A first byte of 0x89 whose second byte was 0x19 to 0x1B has already returned above, so these
  // tests only see the other second bytes.
  if (b.At(0) == 0x89) {
    if (b.At(1) == 0x17 || b.At(1) == 0x18) return 'g';
    if (b.At(1) == 0x16) return b.At(0x6781) == 0x12 ? 'e' : 'h';
    if (b.At(1) == 0x26) return 'i';
  }
  if (b.At(0x8000) == 0x12) return 'c';
  if (b.At(0xB701) == 0x12) return 'd';
  if (b.At(0x6781) == 0x12) return 'e';
  // The last test scans the first 0x2000 offsets for this byte sequence followed by the maker's
  // vendor id, the product id and a release of at least the minimum, read little-endian; an image
  // matching none of the tests is s.
  for (std::size_t i = 0; i < 0x2000; ++i) {
    if (b.Matches(i, {0x12, 0x01, 0x00, 0x02, 0xEF, 0x02, 0x01, 0x40}) && b.Le16(i + 8) == kMakerVendorId &&
        b.Le16(i + 10) == kV309ProductId && b.Le16(i + 12) >= kV309MinRelease) {
      return 'f';
    }
  }
  return 's';
}

bool ImageFitsChip(std::span<const std::uint8_t> image, char kind, char family) {
  return ImageKindFitsChip(image.data(), image.size(), kind, family, KindNames::kApplication);
}

ImageChecksums Checksums(std::span<const std::uint8_t> image) {
  ImageChecksums c;
  for (const std::uint8_t byte : image) {
    c.sum += byte;
    c.xor8 ^= byte;
  }
  return c;
}

bool SameCodeTableHeader(std::span<const std::uint8_t> device_sector, std::span<const std::uint8_t> image) {
  const Bytes device{device_sector};
  if (!device.Matches(0, {0x95, 0x28}) || !Bytes{image}.Matches(0, {0x95, 0x28})) return true;
  // The device's entry count drives the normalising of both headers; 0xFF at byte 6 counts as two
  // entries.
  const std::size_t entries = device.At(6) == 0xFF ? 2 : device.At(6);
  auto a = Head(device_sector);
  auto b = Head(image);
  NormaliseCodeTable(&a, entries);
  NormaliseCodeTable(&b, entries);
  return a == b;
}

bool FindCustomSector(std::span<const std::uint8_t> image, std::uint32_t* offset) {
  // Only offsets that are multiples of kCustomSectorSize are tried, and the marker must lie wholly
  // inside the image.
  for (std::size_t at = 0; at + 4 <= image.size(); at += kCustomSectorSize) {
    if (std::memcmp(image.data() + at, "VORN", 4) == 0) {
      *offset = static_cast<std::uint32_t>(at);
      return true;
    }
  }
  return false;
}

std::vector<std::uint8_t> CustomDataBlock(std::span<const std::uint8_t> image, std::uint8_t flag) {
  std::vector<std::uint8_t> block(5 + kCustomSectorSize, 0);
  block[0] = flag;
  std::uint32_t offset = 0;
  if (FindCustomSector(image, &offset)) {
    block[1] = static_cast<std::uint8_t>(offset >> 24);
    block[2] = static_cast<std::uint8_t>(offset >> 16);
    block[3] = static_cast<std::uint8_t>(offset >> 8);
    block[4] = static_cast<std::uint8_t>(offset);
    // The copy stops at the image's end; e.g. a sector found at 0x3000 is written as offset bytes
    // 00 00 30 00.
    const std::size_t n = std::min<std::size_t>(kCustomSectorSize, image.size() - offset);
    std::copy_n(image.begin() + offset, n, block.begin() + 5);
    // Past the image's end the sector reads erased.
    std::fill(block.begin() + 5 + static_cast<std::ptrdiff_t>(n), block.end(), 0xFF);
  }
  return block;
}

std::uint32_t CodeCopiesNeed(std::span<const std::uint8_t> image) {
  const Bytes b{image};
  if (!b.Matches(0, {0x95, 0x28}) || image.size() <= 12800) return 0;
  // A 20-bit length from the low nibble of 0x312D and the next two bytes: 0x01 0x80 0x00 gives
  // 0x18000, so 0x30000 is needed. The length check above guarantees that these bytes lie inside
  // the image.
  const std::uint32_t length = (static_cast<std::uint32_t>(b.At(0x312D) & 0x0F) << 16) |
                               (static_cast<std::uint32_t>(b.At(0x312E)) << 8) | b.At(0x312F);
  return 2 * length;
}

}  // namespace fw::app
