// The USB descriptor strings (manufacturer, product, serial number) inside an image
// buffer: where each image kind keeps the string indexes and the strings, and reading
// and rewriting them.
//
// Two stored forms: the length-prefixed entry (00, N, then the string descriptor N, 3,
// characters) of kinds d, e, f and the header-table kinds g, h, i, l, n, o, p, and the
// plain string descriptor in a custom-sector slot (kinds k, q, s, t), whose length also
// stands in the sector's slot table.
//
// The lookups read the image as the flash holds it (ImageLayout.h: bytes past the image's
// length read as 0xFF). The strings themselves are data the image must hold: an entry
// whose length byte lies past the end holds no string (E_NOTIMPL), and characters are
// read up to the end of the image.
//
// No write leaves its slot or entry, or the buffer:
//   - a custom-sector slot (64 bytes) and a kind-f entry (66 bytes) hold at most 31
//     characters, 30 with the tag character; a longer text is cut to what fits;
//   - an entry of a header-table kind keeps the room it has: a text longer than the
//     stored one is cut to the stored character count (the product string always keeps
//     its stored length, filled with zero characters);
//   - kinds d and e have fixed entries of 96 and 80 bytes and are cut the same way.
// Texts are UTF-8; each character becomes one UTF-16 unit (characters beyond the Basic
// Multilingual Plane become U+FFFD).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/Result.h"

namespace fw {

inline constexpr std::uint32_t kStringManufacturer = 1;
inline constexpr std::uint32_t kStringProduct = 2;
inline constexpr std::uint32_t kStringSerialNumber = 3;

// At most this many characters are read or written (33 bytes with the terminator).
inline constexpr std::size_t kMaxImageStringChars = 32;
inline constexpr std::size_t kImageStringTextSize = 33;

// The descriptor index (iManufacturer, iProduct, iSerialNumber) of a string type in an
// image. 0; 1 with index 0 for kinds without an index (c, j, m, p, r, t); E_UNEXPECTED
// for a type outside 1-3 or kind u; the custom-sector lookup's failure for k, q, s.
HRESULT GetStringIndexFromBin(const std::uint8_t* image, std::size_t size, std::uint32_t type, std::uint8_t* index);

// The 4 KiB string area of an image. 1 with address 0 where the kind has none (or the
// table gives a misaligned value); the custom-sector lookup's failure for k, q, s, t.
HRESULT GetFWStringArea(const std::uint8_t* image, std::size_t size, std::uint32_t* address);

// Copy bytes between the string area + offset and a buffer; fewer than length bytes
// when the image ends first (*copied tells how many, may be null).
HRESULT ReadFWStringArea(const std::uint8_t* image, std::size_t size, std::uint8_t* out, std::uint32_t offset,
                         std::uint32_t length, std::uint32_t* copied = nullptr);
HRESULT WriteFWStringArea(std::uint8_t* image, std::size_t size, const std::uint8_t* data, std::uint32_t offset,
                          std::uint32_t length, std::uint32_t* copied = nullptr);

// The UTF-16 units of a UTF-8 text, at most max_units, never ending in half a surrogate
// pair (the characters of a string descriptor built from the text).
std::vector<std::uint16_t> StringUnits(const std::string& text, std::size_t max_units);

// The string of a type as UTF-8 text of at most 32 characters (text is cleared first).
HRESULT GetFWString(const std::uint8_t* image, std::size_t size, std::uint32_t type, std::string* text);

// Rewrites the string of a type: the text, cut to max_length characters and at most 32
// (and to the room of its slot or entry, see above); with tag the characters are
// preceded by U+0007. The image may grow (header-table kinds), then its size changes.
HRESULT SetFWString(std::vector<std::uint8_t>* image, std::uint32_t type, const std::string& text,
                    std::size_t max_length, bool tag);

}  // namespace fw
