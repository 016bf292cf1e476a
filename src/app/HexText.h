// Hexadecimal setting values: the identifiers of setting.ini and the bcdDevice patterns
// of its DEVICE table.
#pragma once

#include <cstdint>
#include <string_view>

namespace fw::app {

// Upper-cases the text, skips a leading "0X", then takes hexadecimal digits up to the
// first other character ("1A" is 0x1A, "1G" is 1, "" and "xyz" are 0). Digits beyond the
// eighth push the first ones out (the low 32 bits remain).
std::uint32_t ParseHexText(std::string_view text);

// A bcdDevice pattern: hexadecimal digits where '#' stands for any digit. Stored as one
// 32-bit value: the low half is the pattern with every '#' read as F, the high half the
// wildcard mask (bits 4k..4k+3 for a '#' k places from the right). "1#0#" is 0x01011F0F.
// A bcdDevice has four digits: a pattern with a digit other than 0, or a '#', left of the
// fourth place from the right can match no device and is not valid.
struct BcdPattern {
  std::uint32_t stored = 0;
  bool valid = true;

  std::uint16_t value() const { return static_cast<std::uint16_t>(stored & 0xFFFFu); }
  std::uint16_t mask() const { return static_cast<std::uint16_t>(stored >> 16); }
  // With wildcards: the device's bcdDevice with every wildcard digit set to F equals the
  // value. Without: the value is 0 (any device) or equals the device's bcdDevice.
  bool Matches(std::uint16_t bcd_device) const;
};

BcdPattern ParseBcdPattern(std::string_view text);

}  // namespace fw::app
