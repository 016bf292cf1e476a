#include "app/HexText.h"

#include <string>

namespace fw::app {

namespace {

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// The digits ParseHexText takes: after an optional "0x", up to the first non-digit.
std::string_view HexDigits(std::string_view text) {
  if (text.size() >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) text.remove_prefix(2);
  std::size_t n = 0;
  while (n < text.size() && HexDigit(text[n]) >= 0) ++n;
  return text.substr(0, n);
}

}  // namespace

std::uint32_t ParseHexText(std::string_view text) {
  std::uint32_t value = 0;
  for (const char c : HexDigits(text)) value = (value << 4) | static_cast<std::uint32_t>(HexDigit(c));
  return value;
}

BcdPattern ParseBcdPattern(std::string_view text) {
  std::string digits(text);
  for (char& c : digits) {
    if (c == '#') c = 'F';
  }
  // Wildcards are counted from the right end of the digits that are read, so that a
  // "0x" in front or a character after them does not move the mask.
  const std::string_view read = HexDigits(digits);
  const std::size_t start = static_cast<std::size_t>(read.data() - digits.data());
  BcdPattern pattern;
  std::uint64_t value = 0;
  std::uint64_t mask = 0;
  for (std::size_t i = 0; i < read.size(); ++i) {
    const std::size_t k = read.size() - 1 - i;  // place from the right
    const bool wildcard = text[start + i] == '#';
    const int digit = HexDigit(read[i]);
    if (k >= 4) {
      if (wildcard || digit != 0) pattern.valid = false;
      continue;
    }
    value |= static_cast<std::uint64_t>(digit) << (4 * k);
    if (wildcard) mask |= 1ull << (4 * k);
  }
  pattern.stored = static_cast<std::uint32_t>(value | (mask << 16));
  return pattern;
}

bool BcdPattern::Matches(std::uint16_t bcd_device) const {
  if (!valid) return false;
  if (mask() == 0) return value() == 0 || value() == bcd_device;
  std::uint16_t masked = bcd_device;
  for (int k = 0; k < 4; ++k) {
    if ((mask() >> (4 * k)) & 1u) masked = static_cast<std::uint16_t>(masked | (0xFu << (4 * k)));
  }
  return masked == value();
}

}  // namespace fw::app
