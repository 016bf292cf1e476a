#include "platform/UsbStrings.h"

#include <algorithm>

#include "platform/UsbVideo.h"

namespace fw {

namespace {

constexpr std::size_t kMaxStringUnits = 126;  // (255 - 2) / 2
constexpr char32_t kReplacement = 0xFFFD;

// The next code point of UTF-8 text; malformed, overlong or surrogate sequences give
// U+FFFD and consume one byte.
char32_t NextCodePoint(std::string_view text, std::size_t* at) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(*at);
  int extra = 0;
  char32_t value = 0;
  if (lead < 0x80) {
    ++*at;
    return lead;
  }
  if ((lead & 0xE0) == 0xC0) {
    extra = 1;
    value = lead & 0x1F;
  } else if ((lead & 0xF0) == 0xE0) {
    extra = 2;
    value = lead & 0x0F;
  } else if ((lead & 0xF8) == 0xF0) {
    extra = 3;
    value = lead & 0x07;
  } else {
    ++*at;
    return kReplacement;
  }
  if (*at + static_cast<std::size_t>(extra) >= text.size()) {  // cut short
    ++*at;
    return kReplacement;
  }
  for (int i = 1; i <= extra; ++i) {
    if ((byte(*at + static_cast<std::size_t>(i)) & 0xC0) != 0x80) {
      ++*at;
      return kReplacement;
    }
    value = value << 6 | (byte(*at + static_cast<std::size_t>(i)) & 0x3F);
  }
  static constexpr char32_t kSmallest[] = {0, 0x80, 0x800, 0x10000};
  if (value < kSmallest[extra] || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) {
    ++*at;
    return kReplacement;
  }
  *at += static_cast<std::size_t>(extra) + 1;
  return value;
}

void AppendUtf8(std::string* out, char32_t cp) {
  if (cp < 0x80) {
    out->push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out->push_back(static_cast<char>(0xC0 | cp >> 6));
    out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out->push_back(static_cast<char>(0xE0 | cp >> 12));
    out->push_back(static_cast<char>(0x80 | (cp >> 6 & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out->push_back(static_cast<char>(0xF0 | cp >> 18));
    out->push_back(static_cast<char>(0x80 | (cp >> 12 & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (cp >> 6 & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

void PutUnit(std::vector<std::uint8_t>* out, std::uint16_t unit) {
  out->push_back(static_cast<std::uint8_t>(unit));
  out->push_back(static_cast<std::uint8_t>(unit >> 8));
}

std::uint16_t Le16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | p[1] << 8); }

}  // namespace

std::vector<std::uint8_t> BuildStringDescriptor(std::string_view utf8) {
  std::vector<std::uint8_t> out{0, kStringDescriptorType};
  std::size_t units = 0;
  for (std::size_t at = 0; at < utf8.size();) {
    const char32_t c = NextCodePoint(utf8, &at);
    const std::size_t need = c >= 0x10000 ? 2 : 1;
    if (units + need > kMaxStringUnits) break;
    units += need;
    if (c >= 0x10000) {
      PutUnit(&out, static_cast<std::uint16_t>(0xD800 + ((c - 0x10000) >> 10)));
      PutUnit(&out, static_cast<std::uint16_t>(0xDC00 + ((c - 0x10000) & 0x3FF)));
    } else {
      PutUnit(&out, static_cast<std::uint16_t>(c));
    }
  }
  out[0] = static_cast<std::uint8_t>(out.size());
  return out;
}

std::vector<std::uint8_t> BuildLanguageList(std::span<const std::uint16_t> languages) {
  std::vector<std::uint8_t> out{0, kStringDescriptorType};
  for (std::uint16_t language : languages) PutUnit(&out, language);
  out[0] = static_cast<std::uint8_t>(out.size());
  return out;
}

std::string StringDescriptorText(std::span<const std::uint8_t> descriptor, std::size_t max_bytes) {
  std::string text;
  if (descriptor.size() < 2 || descriptor[1] != kStringDescriptorType) return text;
  const std::size_t end = std::min<std::size_t>(descriptor[0], descriptor.size());
  for (std::size_t i = 2; i + 1 < end; i += 2) {
    char32_t cp = Le16(&descriptor[i]);
    if (cp >= 0xD800 && cp <= 0xDBFF && i + 3 < end) {
      const char32_t low = Le16(&descriptor[i + 2]);
      if (low >= 0xDC00 && low <= 0xDFFF) {
        cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
        i += 2;
      } else {
        cp = kReplacement;
      }
    } else if (cp >= 0xD800 && cp <= 0xDFFF) {
      cp = kReplacement;
    }
    if (cp == 0) break;
    std::string piece;
    AppendUtf8(&piece, cp);
    if (text.size() + piece.size() > max_bytes) break;
    text += piece;
  }
  return text;
}

std::optional<std::string> ParseStringDescriptor(std::span<const std::uint8_t> descriptor) {
  if (descriptor.size() < 2 || descriptor[1] != kStringDescriptorType || descriptor[0] < 2 ||
      descriptor[0] > descriptor.size()) {
    return std::nullopt;
  }
  return StringDescriptorText(descriptor);
}

}  // namespace fw
