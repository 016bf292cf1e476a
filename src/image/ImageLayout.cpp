/*
 * Sorts a firmware image into a one-letter kind by matching byte signatures at fixed offsets, then
 * finds for that kind a form, the code copy offset, the custom sector and the offsets of its USB
 * identity fields. Every reader goes through ImageBytes, whose reads past the image's end come
 * back as the erased value, so checks near the end never touch memory beyond it. Each public Get
 * function classifies the image again. GetFWCustomSector chains FormOf, CodeOffsetOf and
 * CustomSectorOf, and GetIdentityPlaces records offsets that ReadImageIdentity then reads.
 * BuildCustomSector produces the marked sector that those searches look for.
 */
#include "image/ImageLayout.h"

#include <algorithm>
#include <array>
#include <string_view>
#include <vector>

#include "devlink/CDebugMessage.h"
#include "flash/MyCoreExtBase.h"
#include "platform/UsbStrings.h"

namespace fw {

// Big-endian: the byte at offset is the high byte, so 12 34 gives 0x1234.
std::uint16_t ImageBytes::Be16(std::uint64_t offset) const {
  return static_cast<std::uint16_t>((At(offset) << 8) | At(offset + 1));
}

// Bytes 00 00 30 00 give 0x00003000.
std::uint32_t ImageBytes::Be32(std::uint64_t offset) const {
  return (std::uint32_t{At(offset)} << 24) | (std::uint32_t{At(offset + 1)} << 16) |
         (std::uint32_t{At(offset + 2)} << 8) | std::uint32_t{At(offset + 3)};
}

// Little-endian, the USB field order: 34 12 gives 0x1234.
std::uint16_t ImageBytes::Le16(std::uint64_t offset) const {
  return static_cast<std::uint16_t>(At(offset) | (At(offset + 1) << 8));
}

// A negative entry is a wildcard that still uses up one position, so {0x95, -1, 0x27} skips the
// middle byte.
bool ImageBytes::Matches(std::uint64_t offset, std::initializer_list<int> bytes) const {
  std::uint64_t i = offset;
  for (int b : bytes) {
    if (b >= 0 && At(i) != b) return false;
    ++i;
  }
  return true;
}

// XOR of the bytes, seeded with 0x78. No bytes gives 0x78, and {0x01, 0x02} gives 0x7B.
std::uint8_t PrefixCheckByte(const std::uint8_t* bytes, std::size_t count) {
  std::uint8_t x = 0x78;
  for (std::size_t i = 0; i < count; ++i) x ^= bytes[i];
  return x;
}

namespace {

// The byte at 0x3F must equal the check over the first `covered` bytes. The fast path is taken
// only when all 64 bytes lie inside the image.
bool PrefixCheckRight(const ImageBytes& b, std::size_t covered) {
  if (b.Holds(0, 0x40)) return b.data[0x3F] == PrefixCheckByte(b.data, covered);
  // A header shorter than the sector reads erased past the image's end.
  std::array<std::uint8_t, 0x40> head;
  for (std::size_t i = 0; i < head.size(); ++i) head[i] = b.At(i);
  return head[0x3F] == PrefixCheckByte(head.data(), covered);
}
// CheckA covers bytes 0..0x39. CheckGt covers everything up to the check byte.
bool CheckA(const ImageBytes& b) { return PrefixCheckRight(b, 0x3A); }
bool CheckGt(const ImageBytes& b) { return PrefixCheckRight(b, 0x3E); }

// The secure flag of a code header's flag pair at offset: the flag when the field before
// it holds its complement.
std::optional<std::uint16_t> SecureFlag(const ImageBytes& b, std::uint64_t offset) {
  const std::uint16_t flag = b.Be16(offset + 2);
  // Field FF FE followed by 00 01 passes and yields 1. A mismatch means no flag, which
  // ClassifyImage reads as 0.
  if (static_cast<std::uint16_t>(~b.Be16(offset)) != flag) return std::nullopt;
  return flag;
}

// A USB device descriptor start: 12 01 00 02 EF 02 01 40 (01 allowed as the third byte).
// None of these bytes is the erased value, so a start lies wholly inside the image and
// searches stop at its end.
bool DescriptorStart(const ImageBytes& b, std::uint64_t i) {
  // Index 2 is skipped here and checked after the loop, where 00 and 01 both pass.
  for (std::size_t k = 0; k < kDeviceDescriptorStart.size(); ++k) {
    if (k != 2 && b.At(i + k) != kDeviceDescriptorStart[k]) return false;
  }
  return b.At(i + 2) <= 1;
}
bool StrictDescriptorStart(const ImageBytes& b, std::uint64_t i) {
  for (std::size_t k = 0; k < kDeviceDescriptorStart.size(); ++k) {
    if (b.At(i + k) != kDeviceDescriptorStart[k]) return false;
  }
  return true;
}
// The end of a search for descriptor starts below `end`.
std::uint64_t SearchEnd(const ImageBytes& b, std::uint64_t end) { return std::min<std::uint64_t>(end, b.size); }

// The descriptor of the V309's boot code, which image searches pass over.
bool V309Descriptor(const ImageBytes& b, std::uint64_t i) {
  // Offsets 8, 10 and 12 are the vendor, product and release fields of a USB device descriptor.
  return b.Le16(i + 8) == kMakerVendorId && b.Le16(i + 10) == kV309ProductId && b.Le16(i + 12) >= kV309MinRelease;
}

// The custom sector is recognised only by these four ASCII bytes. BuildCustomSector writes them.
bool Marked(const ImageBytes& b, std::uint64_t offset) { return b.Matches(offset, {'V', 'O', 'R', 'N'}); }

}  // namespace

// Kinds without a header table get nullopt, and GetIdentityPlaces then uses a descriptor offset of
// 0.
std::optional<HeaderTable> HeaderTableOf(char kind) {
  switch (kind) {
    case 'g': case 'l': case 'n': case 'o': case 'p': return HeaderTable{0x16, 2, 32};
    case 'h': return HeaderTable{0x16, 2, 30};
    case 'i': return HeaderTable{0x1A, 4, 40};
    case 'j': return HeaderTable{0x1A, 4, 0};
    default: return std::nullopt;
  }
}

// The tests run in order and the first match wins, so an image matching several signatures takes
// the earliest kind. A null image is unknown.
char ClassifyImage(const std::uint8_t* image, std::size_t size) {
  if (image == nullptr) return kImageKindUnknown;
  const ImageBytes b{image, size};
  // 1: code header at 0 with its secure flag (or the flag's second copy in long images).
  if (b.Matches(kCodeHeaderMarker, {0x95, 0x27})) {
    auto flag = SecureFlag(b, kCodeHeaderFlagPair);
    // The flag's second copy, 0x3000 higher, is consulted only when the image exceeds 0x4000
    // bytes.
    if (!flag && size > 0x4000) flag = SecureFlag(b, 0x3000 + kCodeHeaderFlagPair);
    // Flag value 1 gives 's'. Any other value, or no valid pair, gives 'q'.
    return flag.value_or(0) == 1 ? 's' : 'q';
  }
  // 2: code table at 0.
  if (b.Matches(0, {0x95, 0x28}) && (b.At(0x100) == 0x00 || b.At(0x100) == 0xFF) &&
      (b.At(0x101) == 0x00 || b.At(0x101) == 0xFF)) {
    // Byte 0x0A selects the kind: 0x3E gives 't', 0x41 gives 's', anything else gives 'u'.
    if (b.At(0x0A) == 0x3E) return 't';
    if (b.At(0x0A) == 0x41) return 's';
    return 'u';
  }
  // 3 to 6: a prefix sector, then the code table at 0x1000 or an erased table and the
  // code header at 0x2000.
  const bool table_behind = b.Matches(0x1000, {0x95, 0x28});
  const bool header_behind = b.Matches(0x1000, {0xFF, 0xFF}) && b.Matches(0x2100, {0x95, 0x27});
  // Bytes 2..3 pick which check byte applies. A prefix whose check fails still classifies, but as
  // 'u'.
  if (b.Matches(2, {0x41, 0xFF}) && (table_behind || header_behind)) return CheckA(b) ? 's' : 'u';
  if (b.Matches(2, {0x3E, 0xFF}) && (table_behind || header_behind)) return CheckGt(b) ? 't' : 'u';
  // 7, 8
  if (b.At(0) == 0x8A && (b.At(1) & 0x8E) == 0x0E) return 'r';
  if (b.At(0) == 0x89 && (b.At(1) == 0x19 || b.At(1) == 0x1A || b.At(1) == 0x1B)) {
    // 'm' needs both the 49 54 pair at 0x3E and an image of exactly 0x4800 bytes.
    if (b.At(0x3E) == 0x49 && b.At(0x3F) == 0x54 && size == 0x4800) return 'm';
    return b.At(1) == 0x1B ? 'n' : b.At(1) == 0x1A ? 'o' : 'l';
  }
  // 9
  if (b.Matches(0x100, {0x43, 0x59}) || (b.Matches(0x100, {0, 0}) && b.Matches(0x7100, {0x43, 0x59})) ||
      b.Matches(0x100, {0x44, 0x5A}))
    return 'k';
  // 10
  if (b.Matches(0x0B, {'V', '5', '6', '3'}) || b.Matches(0x06, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF})) return 'j';
  // 11
  if (b.At(0) == 0x89) {
    // Second bytes 0x19..0x1B never reach here, because the earlier 0x89 test has returned
    // already.
    switch (b.At(1)) {
      case 0x1C: return 'p';
      case 0x17:
      case 0x18: return 'g';
      case 0x16: return b.At(0x6781) == 0x12 ? 'e' : 'h';
      case 0x26: return 'i';
      default: break;
    }
  }
  // 12 to 14
  if (size > 0x8000 && b.At(0x8000) == 0x12) return 'c';
  if (size > 0xB701 && b.At(0xB701) == 0x12) return 'd';
  if (size > 0x6781 && b.Matches(0x6780, {0x00, 0x12, 0x12, 0x01, 0x00, 0x02, 0xEF})) return 'e';
  // 15, 16: the strict descriptor start only (no 01 in the third byte).
  for (std::uint64_t i = 0; i < SearchEnd(b, 0x2000); ++i) {
    if (StrictDescriptorStart(b, i) && V309Descriptor(b, i)) return 'f';
  }
  for (std::uint64_t i = 0x2000; i < SearchEnd(b, 0x5000); ++i) {
    if (StrictDescriptorStart(b, i)) return 'f';
  }
  return kImageKindUnknown;
}

namespace {

// The form of kinds s and t: prefix sector present (bit 4) and number of code copies.
std::uint8_t PrefixedForm(const ImageBytes& b, bool prefixed) {
  // The form is kFormPrefixBit when prefixed, plus 1 for two code copies. For example, prefixed
  // with two copies gives kFormPrefixBit + 1.
  const std::uint64_t base = prefixed ? 0x1000 : 0;
  const std::uint8_t d = prefixed ? kFormPrefixBit : 0;
  const bool ok = b.Matches(base, {0xFF, 0xFF}) || b.Matches(base, {0x95, 0x28});
  const std::uint8_t copies = b.At(base + 6);
  if (ok && copies == 1) return d;
  if (ok && copies == 2) return static_cast<std::uint8_t>(d + 1);
  return kFormUnrecognised;
}

// The form is written even when E_INVALIDARG is returned. Kinds other than k, s, t and q give
// E_NOTIMPL, and the chained lookups stop there.
HRESULT FormOf(const ImageBytes& b, char kind, std::uint8_t* form) {
  switch (kind) {
    case 'k':
      if (b.Matches(0x7000, {0x43, 0x59})) {
        *form = b.At(0x7041) != 0 ? 'V' : 'T';
      } else if (b.Matches(0x100, {0x44, 0x5A})) {
        *form = 'U';
      } else if (b.Matches(0x100, {0x43, 0x59})) {
        *form = 'S';
      } else {
        *form = 'W';
        return E_INVALIDARG;
      }
      return S_OK;
    case 's':
      *form = PrefixedForm(b, CheckA(b) && b.At(0) != 0x95 && b.At(1) != 0x28);
      return S_OK;
    case 't':
      *form = PrefixedForm(b, CheckGt(b));
      return S_OK;
    case 'q':
      if (b.Matches(0, {0x95, 0x28})) {
        *form = (b.size != 0 && b.size > 0x3000) || b.At(7) != 0xFF ? 3 : 2;
      } else if (b.Matches(0x100, {0x95, 0x27})) {
        *form = 0;
      } else {
        *form = 4;
        return E_INVALIDARG;
      }
      return S_OK;
    default:
      return E_NOTIMPL;
  }
}

// The code copy offset from a code table at base: entry[current].offset, relative to the
// table's base (an entry past the end of the image reads erased).
HRESULT TableCodeOffset(const ImageBytes& b, std::uint32_t base, std::uint32_t entry_size, std::uint32_t* offset) {
  // The current entry index is at base + 7, with an erased index meaning 0. With base 0x1000,
  // entry size 44 and index 1, the word is read at 0x103C; a value of 0x2000 then gives offset
  // 0x3000.
  std::uint32_t current = b.At(base + 7);
  if (current == 0xFF) current = 0;
  *offset = base + b.Be32(base + 0x0C + entry_size * current + 4);
  return S_OK;
}

// The offset is cleared first, so kind k with a form other than V, and kind q with a form other
// than 3, report code at 0.
HRESULT CodeOffsetOf(const ImageBytes& b, char kind, std::uint8_t form, std::uint32_t* offset) {
  *offset = 0;
  switch (kind) {
    case 'k': {
      if (form != 'V') return S_OK;
      std::uint8_t selector = b.At(0x7041);
      // An unset selector counts as 1. Selector 1 reads the word at 0x7064, selector 2 the word at
      // 0x70A4, and any other value gives 0x8000.
      if (selector == 0 || selector == 0xFF) selector = 1;
      if (selector == 1 || selector == 2) {
        *offset = b.Be32(selector == 1 ? 0x7064 : 0x70A4);
      } else {
        *offset = 0x8000;
      }
      return S_OK;
    }
    case 'q':
      return form == 3 ? TableCodeOffset(b, 0, 44, offset) : S_OK;
    case 's':
      return TableCodeOffset(b, (form & kFormPrefixBit) != 0 ? 0x1000 : 0, 44, offset);
    case 't':
      return TableCodeOffset(b, (form & kFormPrefixBit) != 0 ? 0x1000 : 0, 48, offset);
    default:
      return E_NOTIMPL;
  }
}

// The custom sector at a, or at a + C, whichever is marked.
HRESULT MarkedSectorAt(const ImageBytes& b, std::uint32_t a, std::uint32_t c, std::uint32_t* offset) {
  // Returns E_NOTIMPL when neither place is marked. The moved place is tried only when its first
  // ten bytes are inside the image.
  if (Marked(b, a)) {
    *offset = a;
    return S_OK;
  }
  const std::uint32_t moved = a + c;
  if (static_cast<std::uint32_t>(moved + 10) < b.size && Marked(b, moved)) {
    *offset = moved;
    return S_OK;
  }
  return E_NOTIMPL;
}

HRESULT CustomSectorOf(const ImageBytes& b, char kind, std::uint8_t form, std::uint32_t c, std::uint32_t* offset) {
  switch (kind) {
    case 'k': {
      // Only a marked sector at the code offset with bit 13 set is accepted.
      const std::uint32_t a = c | 0x2000;
      if (b.size >= a && Marked(b, a)) {
        *offset = a;
        return S_OK;
      }
      return E_NOTIMPL;
    }
    case 'q': {
      // An address a little past the end of the image is taken 0x3000 lower (below the
      // code offset it wraps, and a + C then lands inside the image).
      std::uint32_t a = b.Be32(c | kCodeHeaderCustomSector) & 0xFFFFF;
      if (a > b.size) {
        if (a >= std::uint64_t{b.size} + 0x3000) return E_NOTIMPL;
        a -= 0x3000;
      }
      return MarkedSectorAt(b, a, c, offset);
    }
    case 's':
    case 't': {
      // The field at code offset + 0x134 is relative. 's' adds the code offset plus 0x1000 when
      // prefixed; 't' adds a fixed 0x3000 or 0x2000.
      const std::uint32_t field = b.Be32(static_cast<std::uint32_t>(c + 0x134));
      const bool prefixed = (form & kFormPrefixBit) != 0;
      const std::uint32_t add = kind == 's' ? c + (prefixed ? 0x1000u : 0u) : (prefixed ? 0x3000u : 0x2000u);
      return MarkedSectorAt(b, (field + add) & 0xFFFFF, c, offset);
    }
    default:
      return E_NOTIMPL;
  }
}

}  // namespace

// A known kind skips classification. The result is FormOf's result, and the form is written even
// when that result is a failure.
HRESULT GetFWType(const std::uint8_t* image, std::uint8_t* form, std::size_t size, char kind) {
  static constexpr const char* kName = "MyCoreExtBase::GetFWType";
  FW_TRACE_IN(kName);
  if (image == nullptr || form == nullptr) {
    FW_ERR("Parameter is NULL\r\n");
    return E_INVALIDARG;
  }
  const ImageBytes b{image, size};
  if (kind == kImageKindUnknown) kind = ClassifyImage(image, size);
  const HRESULT hr = FormOf(b, kind, form);
  FW_TRACE_OUT(kName, hr);
  return hr;
}

// Always classifies the image itself. When the form cannot be found, the offset is reported as 0.
HRESULT GetFWCodeOffset(const std::uint8_t* image, std::size_t size, std::uint32_t* offset) {
  static constexpr const char* kName = "MyCoreExtBase::GetFWCodeOffset";
  FW_TRACE_IN(kName);
  if (image == nullptr || offset == nullptr) {
    FW_ERR("Parameter is NULL\r\n");
    return E_INVALIDARG;
  }
  const ImageBytes b{image, size};
  const char kind = ClassifyImage(image, size);
  std::uint8_t form = 0;
  HRESULT hr = FormOf(b, kind, &form);
  if (Succeeded(hr)) {
    hr = CodeOffsetOf(b, kind, form, offset);
  } else {
    *offset = 0;
  }
  FW_TRACE_OUT(kName, hr);
  return hr;
}

// Only kinds q and s have the field, and other kinds give E_NOINTERFACE. A zero or all-ones field
// leaves the address untouched and returns E_NOTIMPL.
HRESULT GetFWPrefixAttrAddr(const std::uint8_t* image, std::size_t size, std::uint32_t* address) {
  static constexpr const char* kName = "MyCoreExtBase::GetFWPrefixAttrAddr";
  FW_TRACE_IN(kName);
  if (image == nullptr || address == nullptr) {
    FW_ERR("Parameter is NULL\r\n");
    return E_INVALIDARG;
  }
  const ImageBytes b{image, size};
  const char kind = ClassifyImage(image, size);
  HRESULT hr = E_NOTIMPL;
  if (kind != 'q' && kind != 's') {
    hr = E_NOINTERFACE;
  } else if (const std::uint32_t v = b.Be32(kCodeHeaderPrefixAttr); v != 0 && v != 0xFFFFFFFFu) {
    *address = v & 0xFFFFF;
    hr = S_OK;
  }
  FW_TRACE_OUT(kName, hr);
  return hr;
}

// Any failing step in the chain leaves the offset at 0.
HRESULT GetFWCustomSector(const std::uint8_t* image, std::size_t size, std::uint32_t* offset) {
  static constexpr const char* kName = "MyCoreExtBase::GetFWCustomSector";
  FW_TRACE_IN(kName);
  if (image == nullptr || offset == nullptr) {
    FW_ERR("Parameter is NULL\r\n");
    return E_INVALIDARG;
  }
  const ImageBytes b{image, size};
  const char kind = ClassifyImage(image, size);
  std::uint8_t form = 0;
  std::uint32_t c = 0;
  HRESULT hr = FormOf(b, kind, &form);
  if (Succeeded(hr)) hr = CodeOffsetOf(b, kind, form, &c);
  if (Succeeded(hr)) hr = CustomSectorOf(b, kind, form, c, offset);
  if (Failed(hr)) *offset = 0;
  FW_TRACE_OUT(kName, hr);
  return hr;
}

namespace {

// Stores the vendor, product and release offsets of a descriptor starting at `at`.
void RecordPlaces(std::uint64_t at, IdentityPlaces* p) {
  p->vendor_id = static_cast<std::uint32_t>(at + 8);
  p->product_id = static_cast<std::uint32_t>(at + 10);
  p->release = static_cast<std::uint32_t>(at + 12);
}

// Descriptor starts in offset order; with flag byte 1 the first, otherwise the second
// (or the only one).
std::optional<std::uint64_t> ScanDescriptors(const ImageBytes& b, std::uint64_t end, std::uint8_t flag) {
  // Flags above 1 count as 0. With starts at 0x100 and 0x900, flag 1 picks 0x100 and flag 0 picks
  // 0x900.
  if (flag > 1) flag = 0;
  std::optional<std::uint64_t> first;
  for (std::uint64_t i = 0; i < SearchEnd(b, end); ++i) {
    if (!DescriptorStart(b, i)) continue;
    if (flag == 1) return i;
    if (first) return i;
    first = i;
  }
  return first;
}

// Kinds q, s, t (and k's scan): the custom sector's descriptor, or the scan.
void CustomOrScan(const ImageBytes& b, char kind, std::uint32_t c, IdentityPlaces* p) {
  std::uint32_t x = 0;
  // This classifies the whole image again and finds the custom sector on its own.
  const bool found = Succeeded(GetFWCustomSector(b.data, b.size, &x));
  if (!found) x = 0;
  // The sector's descriptor is expected at its offset + 0x80. The field offsets are OR-ed in, so x
  // = 0x5000 gives vendor 0x5088.
  if (found && DescriptorStart(b, std::uint64_t{x} + 0x80)) {
    p->vendor_id = x | 0x88;
    p->product_id = x | 0x8A;
    p->release = x | 0x8C;
    p->version = kind == 'q' ? (x | 0x92) : (c | 0x92);
    return;
  }
  // The scan's flag byte sits at 0xFA for q and at code offset + 0xFA otherwise.
  const std::uint32_t flag_at = kind == 'q' ? 0xFA : c + 0xFA;
  if (const auto at = ScanDescriptors(b, 0x10000, b.At(flag_at))) RecordPlaces(*at, p);
  // With no custom sector, q keeps any version offset already set, while s and t fall back to the
  // code offset.
  if (kind == 'q') {
    if (x != 0) p->version = x | 0x92;
  } else {
    p->version = x != 0 ? (x | 0x92) : (c | 0x92);
  }
}

}  // namespace

// Only a kind handled below writes *places. Unknown kinds return E_NOINTERFACE and leave it
// unchanged.
HRESULT GetIdentityPlaces(const std::uint8_t* image, std::size_t size, char kind, IdentityPlaces* places) {
  if (image == nullptr || places == nullptr) return E_INVALIDARG;
  const ImageBytes b{image, size};
  if (kind == kImageKindUnknown) kind = ClassifyImage(image, size);
  IdentityPlaces p;
  // The header table pointer is big-endian.
  const std::uint32_t ptr = b.Be16(kHeaderTablePointer);
  const std::optional<HeaderTable> table = HeaderTableOf(kind);
  // The descriptor record of the header table (D + 2), and the version word before P.
  const std::uint32_t d = table ? b.Be16(ptr + table->descriptor) : 0;
  // Called only for kinds that HeaderTableOf covers, so the table is always present when it runs.
  const auto header_version = [&] { p.version = ptr - table->version_back; };
  switch (kind) {
    case 'c':
      break;
    case 'd':
      p.vendor_id = 0xB70A;
      p.product_id = 0xB70C;
      p.release = 0xB70E;
      break;
    case 'e':
      // An 'e' image that does not start with 89 16 reports no fields.
      if (b.Matches(0, {0x89, 0x16})) {
        p.vendor_id = 0x678A;
        p.product_id = 0x678C;
        p.release = 0x678E;
      }
      break;
    case 'f':
      // The release field sits at 0xFFD4, which does not follow product, unlike a plain
      // descriptor.
      if (b.Matches(0xFF00, {0x5A, 0x3C})) {
        p.vendor_id = 0xFFCA;
        p.product_id = 0xFFCC;
        p.release = 0xFFD4;
      } else {
        for (std::uint64_t i = 0; i < SearchEnd(b, 0x10000); ++i) {
          if (DescriptorStart(b, i) && !V309Descriptor(b, i)) {
            RecordPlaces(i, &p);
            break;
          }
        }
      }
      break;
    case 'g':
    case 'p':
      RecordPlaces(d + 2, &p);
      // A second record at d + 20 is preferred when its first four bytes, vendor and product equal
      // those of the first record and its release is higher.
      if (b.Matches(d + 20, {b.At(d), b.At(d + 1), b.At(d + 2), b.At(d + 3)}) && b.Le16(d + 30) == b.Le16(d + 10) &&
          b.Le16(d + 32) == b.Le16(d + 12) && b.Le16(d + 34) > b.Le16(d + 14))
        RecordPlaces(d + 22, &p);
      header_version();
      break;
    case 'h':
    case 'i':
      RecordPlaces(d + 2, &p);
      header_version();
      break;
    case 'j': {
      std::optional<std::uint64_t> usb3;
      for (std::uint64_t i = 0x1000; i < SearchEnd(b, 0x5000); ++i) {
        // A USB device descriptor with bcdUSB 3.00. When none is found, the header table's record
        // is used.
        if (b.Matches(i, {0x12, 0x01, 0x00, 0x03, 0xEF, 0x02, 0x01, 0x09})) {
          usb3 = i;
          break;
        }
      }
      if (usb3) {
        RecordPlaces(*usb3, &p);
      } else {
        RecordPlaces(d + 2, &p);
        header_version();
      }
      break;
    }
    case 'k': {
      std::uint8_t form = 0;
      std::uint32_t c = 0;
      // The code offset stays 0 when no form is found.
      if (Succeeded(FormOf(b, 'k', &form))) (void)CodeOffsetOf(b, 'k', form, &c);
      std::uint32_t x = 0;
      const bool found = Succeeded(GetFWCustomSector(image, size, &x));
      bool in_sector = false;
      // A descriptor start anywhere in the sector's first 0x300 bytes makes the fixed sector
      // offsets apply.
      for (std::uint64_t i = x; found && i <= std::uint64_t{x} + 0x2FF; ++i) in_sector = in_sector || DescriptorStart(b, i);
      if (in_sector) {
        p.vendor_id = x | 0x88;
        p.product_id = x | 0x8A;
        p.release = x | 0x8C;
        p.version = x | 0x92;
        break;
      }
      if (form == 'V') {
        p.vendor_id = 0x7028;
        p.product_id = 0x702A;
        p.release = 0x702C;
      } else if (const auto at = ScanDescriptors(b, size, b.At(static_cast<std::uint32_t>(c + 0xFA)))) {
        RecordPlaces(*at, &p);
      }
      // Form T reports no version.
      if (form != 'T') p.version = c | 0x2092;
      break;
    }
    case 'l':
    case 'n':
    case 'o':
      // Bit 0 of the byte after the pointed-to table picks the first or second record.
      RecordPlaces((b.At(b.Be16(ptr) + 1u) & 1) != 0 ? d + 2 : d + 22, &p);
      header_version();
      break;
    case 'm':
      p.vendor_id = 0x4C;
      p.product_id = 0x40;
      p.release = 0x42;
      break;
    case 'q':
    case 's':
    case 't': {
      std::uint8_t form = 0;
      const HRESULT hr = FormOf(b, kind, &form);
      // Nothing is reported for q form 2 or an unrecognised s/t form. reported = false makes
      // ReadImageIdentity leave the identity default.
      if ((kind == 'q' && form == 2) || (kind != 'q' && form == kFormUnrecognised)) {
        p.reported = false;
        break;
      }
      std::uint32_t c = 0;
      if (Succeeded(hr)) (void)CodeOffsetOf(b, kind, form, &c);
      CustomOrScan(b, kind, c, &p);
      break;
    }
    case 'r':
      // The first descriptor anywhere in the image is used, and the version offset is fixed at
      // 0x50.
      for (std::uint64_t i = 0; i < size; ++i) {
        if (DescriptorStart(b, i)) {
          RecordPlaces(i, &p);
          p.version = 0x50;
          break;
        }
      }
      break;
    default:
      return E_NOINTERFACE;
  }
  *places = p;
  return S_OK;
}

// The sector is all 0xFF except the marker and a 4 byte, the device descriptor, and at 0x40 four
// 6-byte records. Each record holds 0, the string length, and its slot's address with bit 23 set,
// big-endian.
void BuildCustomSector(std::uint8_t* sector, std::uint32_t address, const CustomSectorDevice& device) {
  std::fill(sector, sector + kCustomSectorSize, 0xFF);
  const std::uint8_t head[] = {'V', 'O', 'R', 'N', 4};
  std::copy(std::begin(head), std::end(head), sector);
  std::copy(device.descriptor.begin(), device.descriptor.end(), sector + kCustomSectorDescriptor);
  std::fill(sector + 0x40, sector + 0x58, 0);
  for (std::uint32_t s = 0; s < 4; ++s) {
    const std::uint32_t slot = (address + kCustomSectorSlots + kCustomSectorSlotSize * s) | 0x800000;
    std::uint8_t* field = sector + 0x42 + 6 * s;
    field[0] = static_cast<std::uint8_t>(slot >> 24);
    field[1] = static_cast<std::uint8_t>(slot >> 16);
    field[2] = static_cast<std::uint8_t>(slot >> 8);
    field[3] = static_cast<std::uint8_t>(slot);
  }
  const auto place = [&](std::uint8_t index, const std::string& text) {
    // Only indices 1..4 name a slot. The final call always fills slot 4 with the product,
    // replacing any string that index 4 placed there.
    if (index == 0 || index == 0xFF || index > 4) return;
    const std::uint32_t s = index - 1u;
    // UTF-16 units after the descriptor's two header bytes; at most 31 fit a slot.
    const std::vector<std::uint8_t> built = BuildStringDescriptor(text);
    std::size_t units = std::min<std::size_t>((built.size() - 2) / 2, (kCustomSectorSlotSize - 2) / 2);
    if (units > 0) {
      // If the last kept unit is a high surrogate such as 0xD83D, it is dropped.
      const unsigned last = built[2 * units] | (built[2 * units + 1] << 8);
      if (last >= 0xD800 && last <= 0xDBFF) --units;  // never half a surrogate pair
    }
    // For example, 5 units give a length of 12.
    const auto n = static_cast<std::uint8_t>(2 + 2 * units);
    sector[0x40 + 6 * s] = 0;
    sector[0x41 + 6 * s] = n;
    std::uint8_t* d = sector + kCustomSectorSlots + kCustomSectorSlotSize * s;
    d[0] = n;
    // 3 is the USB string descriptor type.
    d[1] = 3;
    std::copy(built.begin() + 2, built.begin() + 2 + static_cast<std::ptrdiff_t>(2 * units), d + 2);
  };
  place(device.descriptor[14], device.manufacturer);
  place(device.descriptor[15], device.product);
  place(device.descriptor[16], device.serial_number);
  place(4, device.product);
}

// A null image is read as empty, so no signature test below matches it.
bool ImageKindFitsChip(const std::uint8_t* image, std::size_t size, char kind, char chip, KindNames names) {
  const ImageBytes b{image, image == nullptr ? 0 : size};
  const auto one_of = [](char c, std::string_view set) { return c != '\0' && set.find(c) != std::string_view::npos; };
  if (one_of(kind, "lmno") && !one_of(chip, "ok")) return false;
  if ((kind == 'd' && chip != 'h') || (kind == 'g' && !one_of(chip, "ko"))) return false;
  // Images starting 89 16 are settled here: 'e' needs chip 'i' and 'h' needs chip 'j'.
  if (b.Matches(0, {0x89, 0x16})) return !((kind == 'e' && chip != 'i') || (kind == 'h' && chip != 'j'));
  if (b.Matches(0, {0x89, 0x26}) || b.Matches(0, {0xF9, 0xFF})) return !(kind == 'i' && chip != 'm');
  if (kind == 'k' && chip != 'n') return false;
  // With application names, 'q' needs chip 'q' and 'r' needs chip 's'. Every other kind passes.
  if (names == KindNames::kApplication) return !((kind == 'q' && chip != 'q') || (kind == 'r' && chip != 's'));
  return !(one_of(kind, "qst") && !one_of(chip, "qs"));
}

HRESULT ReadImageIdentity(const std::uint8_t* image, std::size_t size, ImageIdentity* identity) {
  if (image == nullptr || identity == nullptr) return E_INVALIDARG;
  IdentityPlaces places;
  const HRESULT hr = GetIdentityPlaces(image, size, kImageKindUnknown, &places);
  if (Failed(hr)) return hr;
  const ImageBytes b{image, size};
  ImageIdentity id;
  // Vendor, product and release are read little-endian, but the version is read big-endian.
  if (places.reported) {
    id.vendor_id = b.Le16(places.vendor_id);
    id.product_id = b.Le16(places.product_id);
    id.release = b.Le16(places.release);
    if (places.version) id.version = b.Be16(*places.version);
  }
  *identity = id;
  return S_OK;
}

HRESULT MyCoreExtBase::CreateCustomSector(std::uint8_t* sector, std::uint32_t address,
                                          const CustomSectorDevice* device) {
  static constexpr const char* kName = "MyCoreExtBase::CreateCustomSector";
  FW_TRACE_IN(kName);
  HRESULT hr = S_OK;
  if (sector == nullptr) {
    FW_ERR("Parameter is NULL\r\n");
    hr = E_INVALIDARG;
  } else if (SecondLetter() != 'v' && FirstLetter() != 's') {
    FW_DBG("DFU only\r\n");
  } else if (device == nullptr) {
    // The caller could not read the device's descriptor and strings.
    FW_ERR("Parameter is NULL\r\n");
    hr = E_INVALIDARG;
  } else {
    BuildCustomSector(sector, address, *device);
  }
  FW_TRACE_OUT(kName, hr);
  return hr;
}

}  // namespace fw
