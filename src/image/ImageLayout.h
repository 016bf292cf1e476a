// Firmware image layouts: recognition of the image kind and form from marker bytes, and
// the lookups the downloads and string services need (code offset, prefix attribute
// block, custom sector, the place of the USB device descriptor).
//
// An image is the exact byte content of the flash (image offset = flash address), and the
// lookups read it as the flash holds it: the image's bytes, then erased flash. A byte at
// or past the image's length reads as 0xFF and is never read from memory, so a lookup
// answers the same for an image in a buffer of its own length and for one padded with
// 0xFF behind it; callers pass the image's length, not their buffer's. Offsets and
// addresses are computed in 32-bit arithmetic, as the fields that hold them are 32-bit.
// Multi-byte fields inside images are big-endian.
//
// The lookups trace with the names of the device library ("MyCoreExtBase::GetFWType"),
// because the chip families call them through that layer; they need no device.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>

#include "platform/Result.h"

namespace fw {

// Reads of an image of `size` bytes as the flash holds it: a byte at or past the end
// reads as the erased value 0xFF (a field that runs past the end takes 0xFF for each
// missing byte). Holds tells whether bytes lie inside the image, for copies into or out
// of it.
struct ImageBytes {
  static constexpr std::uint8_t kErased = 0xFF;
  const std::uint8_t* data;
  std::size_t size;
  std::uint8_t At(std::uint64_t i) const { return i < size ? data[i] : kErased; }
  bool Holds(std::uint64_t offset, std::uint64_t length) const { return offset <= size && length <= size - offset; }
  std::uint16_t Be16(std::uint64_t offset) const;
  std::uint32_t Be32(std::uint64_t offset) const;
  std::uint16_t Le16(std::uint64_t offset) const;
  // True when the bytes at offset are the given ones (a negative entry matches any byte).
  bool Matches(std::uint64_t offset, std::initializer_list<int> bytes) const;
};

// Image kinds are letters 'c' to 'u'; 'u' is unknown.
inline constexpr char kImageKindUnknown = 'u';

// The header table of kinds g, h, i, j, l, n, o, p. P, the 16-bit value at offset 4,
// locates it. D, the 16-bit value at P + descriptor, locates the device descriptor
// record at D + 2 (so the string index of type t sits at D + 15 + t); the version word
// sits version_back bytes before P; the string entry of descriptor index x is the 16-bit
// value at P + strings + 2 × x, and the entry of index 1 starts the string area.
inline constexpr std::uint32_t kHeaderTablePointer = 4;
struct HeaderTable {
  std::uint32_t descriptor;    // 0x16; 0x1A for kinds i and j
  std::uint32_t version_back;  // 2; 4 for kinds i and j
  std::uint32_t strings;       // 2 x (K - 1): K = 17 (g, l, n, o, p), 16 (h), 21 (i); kind j keeps none
};
std::optional<HeaderTable> HeaderTableOf(char kind);

// The start of a USB device descriptor as images carry it (the third byte may also be 1).
inline constexpr std::array<std::uint8_t, 8> kDeviceDescriptorStart = {0x12, 0x01, 0x00, 0x02,
                                                                       0xEF, 0x02, 0x01, 0x40};

// The code header at the code offset of kinds q and s: fields from its start.
inline constexpr std::uint32_t kCodeHeaderVersion = 0x092;      // firmware (sub-)version, 16-bit
inline constexpr std::uint32_t kCodeHeaderMarker = 0x100;       // 95 27
inline constexpr std::uint32_t kCodeHeaderFlagPair = 0x120;     // complement, then the secure flag
inline constexpr std::uint32_t kCodeHeaderPrefixAttr = 0x124;   // prefix attribute address
inline constexpr std::uint32_t kCodeHeaderCustomSector = 0x128; // custom sector address (kind q)
inline constexpr std::uint32_t kCodeHeaderCodeLength = 0x12C;   // length of the hashed code

// The maker's USB vendor id, and the USB product id of the V309 controller (the device
// descriptor of its boot code is passed over when an image is searched for its own). The
// product id is this installation's configuration; the example bench's V309 camera
// (examples/bench-all-chips.ini, chip code ll) enumerates with it.
inline constexpr std::uint16_t kMakerVendorId = 0x2F1D;
inline constexpr std::uint16_t kV309ProductId = 0x0AA9;
inline constexpr std::uint16_t kV309MinRelease = 0xBEEF;

// The custom sector: 4096 bytes marked "VORN".
inline constexpr std::size_t kCustomSectorSize = 4096;
inline constexpr std::uint32_t kCustomSectorSlotTable = 0x40;
inline constexpr std::uint32_t kCustomSectorDescriptor = 0x80;
inline constexpr std::uint32_t kCustomSectorSlots = 0xC0;
inline constexpr std::uint32_t kCustomSectorSlotSize = 64;

// Image forms of GetFWType. Kind k: 'S', 'T', 'U', 'V', or 'W' when none fits. Kind q: 0
// (code header at 0), 2 (Ext mode), 3 (Ext secure mode), 4 when none fits. Kinds s, t:
// bit 4 = prefix sector present (code table at 0x1000), bit 0 = two code copies; 3 when
// not recognised.
inline constexpr std::uint8_t kFormPrefixBit = 0x10;
inline constexpr std::uint8_t kFormUnrecognised = 3;

// The check byte of a prefix sector header: 0x78 XOR the `count` bytes before it (0x3A for
// variant 'A', 0x3E for variant '>'; variant '>' also checks its bytes 0x40-0x43 this way
// at 0x7F).
inline constexpr std::size_t kPrefixCheckedA = 0x3A;
inline constexpr std::size_t kPrefixCheckedGt = 0x3E;
std::uint8_t PrefixCheckByte(const std::uint8_t* bytes, std::size_t count);

// The image kind (a letter 'c' to 'u') by the first rule that holds.
char ClassifyImage(const std::uint8_t* image, std::size_t size);

// Which chips an image is for. Kind letters are not chip letters: each chip family boots
// some layouts and not others, and an image of another chip's layout would leave a camera
// that starts nothing. Two classifiers name kinds: the image model's (ClassifyImage) and
// the application's own, which reads the secure flag of a code header elsewhere and calls
// a secure code-header image 'r' and every image it does not recognise 's' (where the
// image model has 's' and 't' for secure and code-table images and 'r' for the mode-word
// layout). The rules, in their order, for a kind and a chip family letter:
//   1. kinds l, m, n, o only for chips o and k;
//   2. kind d only for h; kind g only for k and o;
//   3. an image starting 89 16: kind e only for i, kind h only for j, any other kind fits;
//   4. an image starting 89 26 or F9 FF: kind i only for m, any other kind fits;
//   5. any other image: kind k only for n, and the code-header layouts by their names:
//      the application's kind q only for q and its kind r only for s; the image model's
//      kinds q, s and t (code header or code table) for q and s.
// Every other kind fits every chip.
enum class KindNames { kImageModel, kApplication };
bool ImageKindFitsChip(const std::uint8_t* image, std::size_t size, char kind, char chip, KindNames names);

// The form of an image of kind k, q, s or t; with kind 'u' the image is classified
// first. E_NOTIMPL for other kinds; E_INVALIDARG (forms 'W' and 4) when none fits.
HRESULT GetFWType(const std::uint8_t* image, std::uint8_t* form, std::size_t size, char kind = kImageKindUnknown);

// Where the current code copy starts (0 for the kinds and forms without a code table).
HRESULT GetFWCodeOffset(const std::uint8_t* image, std::size_t size, std::uint32_t* offset);

// The prefix attribute address of kinds q and s (E_NOINTERFACE for other kinds,
// E_NOTIMPL when the image has none).
HRESULT GetFWPrefixAttrAddr(const std::uint8_t* image, std::size_t size, std::uint32_t* address);

// The offset of the image's custom sector (E_NOTIMPL with offset 0 when there is none).
HRESULT GetFWCustomSector(const std::uint8_t* image, std::size_t size, std::uint32_t* offset);

// Where an image keeps the USB device descriptor that identifies it: the vendor id,
// product id and release (little-endian, as in the descriptor) and the 16-bit version
// word kept with it (big-endian; 0 when the kind has none).
struct ImageIdentity {
  std::uint16_t vendor_id = 0;
  std::uint16_t product_id = 0;
  std::uint16_t release = 0;
  std::uint16_t version = 0;
};

// The image offsets of the three descriptor fields and of the version word, per the
// kind's layout (an offset past the end of the image reads erased bytes).
struct IdentityPlaces {
  bool reported = true;  // false: the layout carries no identity (all fields read as 0)
  std::uint32_t vendor_id = 0;
  std::uint32_t product_id = 0;
  std::uint32_t release = 0;
  std::optional<std::uint32_t> version;  // none: the kind keeps no version word
};

// The places of the identity fields of an image of the given kind (classified first
// when kind is 'u'). E_NOINTERFACE for kind u.
HRESULT GetIdentityPlaces(const std::uint8_t* image, std::size_t size, char kind, IdentityPlaces* places);

// The device a custom sector is built for: its USB device descriptor and strings (UTF-8).
struct CustomSectorDevice {
  std::array<std::uint8_t, 18> descriptor{};
  std::string manufacturer;
  std::string product;
  std::string serial_number;
};

// Builds a custom sector (4096 bytes) for the flash address it will be written to: the
// marker, slot count 4, the device descriptor at 0x80, the slot table, and the strings
// in the slots that the descriptor's iManufacturer, iProduct and iSerialNumber name (an
// index of 0, 0xFF or above 4 skips its string), the product once more in slot 3. A slot
// holds 31 characters; a longer string is cut so that it never reaches the next slot.
void BuildCustomSector(std::uint8_t* sector, std::uint32_t address, const CustomSectorDevice& device);

// Reads the identity of an image from its places (E_NOINTERFACE for kind u).
HRESULT ReadImageIdentity(const std::uint8_t* image, std::size_t size, ImageIdentity* identity);

}  // namespace fw
