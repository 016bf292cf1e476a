#include "sim/UsbDescriptors.h"

namespace fw::sim {

void PutLe16(std::vector<std::uint8_t>& out, std::uint16_t value) {
  out.push_back(static_cast<std::uint8_t>(value));
  out.push_back(static_cast<std::uint8_t>(value >> 8));
}

void PutLe32(std::vector<std::uint8_t>& out, std::uint32_t value) {
  PutLe16(out, static_cast<std::uint16_t>(value));
  PutLe16(out, static_cast<std::uint16_t>(value >> 16));
}

namespace {

std::uint16_t Le16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | p[1] << 8); }

// Decodes one UTF-8 sequence; malformed input gives U+FFFD and consumes one byte.
char32_t NextCodePoint(std::string_view text, std::size_t* i) {
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
  const unsigned char lead = byte(*i);
  int extra = 0;
  char32_t cp = 0;
  if (lead < 0x80) {
    ++*i;
    return lead;
  } else if ((lead & 0xE0) == 0xC0) {
    extra = 1;
    cp = lead & 0x1F;
  } else if ((lead & 0xF0) == 0xE0) {
    extra = 2;
    cp = lead & 0x0F;
  } else if ((lead & 0xF8) == 0xF0) {
    extra = 3;
    cp = lead & 0x07;
  } else {
    ++*i;
    return 0xFFFD;
  }
  if (*i + extra >= text.size()) {
    ++*i;
    return 0xFFFD;
  }
  for (int k = 1; k <= extra; ++k) {
    if ((byte(*i + k) & 0xC0) != 0x80) {
      ++*i;
      return 0xFFFD;
    }
    cp = cp << 6 | (byte(*i + k) & 0x3F);
  }
  *i += extra + 1;
  return cp > 0x10FFFF ? 0xFFFD : cp;
}

void AppendUtf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | cp >> 6);
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | cp >> 12);
    out += static_cast<char>(0x80 | (cp >> 6 & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | cp >> 18);
    out += static_cast<char>(0x80 | (cp >> 12 & 0x3F));
    out += static_cast<char>(0x80 | (cp >> 6 & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

}  // namespace

std::array<std::uint8_t, 18> BuildDeviceDescriptor(const DeviceDescriptorFields& f) {
  return {18,
          kDeviceDescriptorType,
          static_cast<std::uint8_t>(f.bcd_usb),
          static_cast<std::uint8_t>(f.bcd_usb >> 8),
          f.device_class,
          f.device_subclass,
          f.device_protocol,
          f.max_packet_size0,
          static_cast<std::uint8_t>(f.vendor_id),
          static_cast<std::uint8_t>(f.vendor_id >> 8),
          static_cast<std::uint8_t>(f.product_id),
          static_cast<std::uint8_t>(f.product_id >> 8),
          static_cast<std::uint8_t>(f.bcd_device),
          static_cast<std::uint8_t>(f.bcd_device >> 8),
          f.i_manufacturer,
          f.i_product,
          f.i_serial_number,
          f.num_configurations};
}

std::optional<DeviceDescriptorFields> ParseDeviceDescriptor(std::span<const std::uint8_t> b) {
  if (b.size() < 18 || b[0] != 18 || b[1] != kDeviceDescriptorType) return std::nullopt;
  DeviceDescriptorFields f;
  f.bcd_usb = Le16(&b[2]);
  f.device_class = b[4];
  f.device_subclass = b[5];
  f.device_protocol = b[6];
  f.max_packet_size0 = b[7];
  f.vendor_id = Le16(&b[8]);
  f.product_id = Le16(&b[10]);
  f.bcd_device = Le16(&b[12]);
  f.i_manufacturer = b[14];
  f.i_product = b[15];
  f.i_serial_number = b[16];
  f.num_configurations = b[17];
  return f;
}

std::vector<std::uint8_t> BuildStringDescriptor(std::string_view utf8) {
  std::vector<std::uint8_t> out{0, kStringDescriptorType};
  std::size_t i = 0;
  while (i < utf8.size()) {
    const char32_t cp = NextCodePoint(utf8, &i);
    const std::size_t units = cp >= 0x10000 ? 2 : 1;
    if (out.size() + 2 * units > 254) break;  // bLength is one byte: at most 126 code units
    if (cp >= 0x10000) {
      const char32_t v = cp - 0x10000;
      PutLe16(out, static_cast<std::uint16_t>(0xD800 | v >> 10));
      PutLe16(out, static_cast<std::uint16_t>(0xDC00 | (v & 0x3FF)));
    } else {
      PutLe16(out, static_cast<std::uint16_t>(cp));
    }
  }
  out[0] = static_cast<std::uint8_t>(out.size());
  return out;
}

std::vector<std::uint8_t> BuildLanguageList(std::span<const std::uint16_t> languages) {
  std::vector<std::uint8_t> out{0, kStringDescriptorType};
  for (std::uint16_t language : languages) PutLe16(out, language);
  out[0] = static_cast<std::uint8_t>(out.size());
  return out;
}

std::optional<std::string> ParseStringDescriptor(std::span<const std::uint8_t> b) {
  if (b.size() < 2 || b[1] != kStringDescriptorType || b[0] < 2 || b[0] > b.size()) return std::nullopt;
  std::string text;
  const std::size_t end = b[0];
  for (std::size_t i = 2; i + 1 < end; i += 2) {
    char32_t unit = Le16(&b[i]);
    if (unit >= 0xD800 && unit < 0xDC00 && i + 3 < end) {
      const char32_t low = Le16(&b[i + 2]);
      if (low >= 0xDC00 && low < 0xE000) {
        unit = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
        i += 2;
      }
    }
    AppendUtf8(text, unit);
  }
  return text;
}

std::optional<VideoFunction> FindVideoFunction(std::span<const std::uint8_t> config) {
  std::optional<VideoFunction> function;
  std::size_t i = 0;
  while (i + 2 <= config.size()) {
    const std::size_t length = config[i];
    if (length < 2 || i + length > config.size()) break;
    const std::uint8_t* d = &config[i];
    const std::uint8_t type = d[1];
    if (type == kInterfaceDescriptorType && length >= 9) {
      if (function) {
        // Another interface: the VideoControl interface (with its alternate settings) ends.
        if (d[2] != function->control_interface) break;
      } else if (d[5] == kVideoClass && d[6] == kVideoControlSubclass) {
        function.emplace();
        function->control_interface = d[2];
      }
    } else if (type == kCsInterfaceType && function && length >= 4) {
      VcEntity entity;
      entity.subtype = d[2];
      entity.id = d[3];
      switch (entity.subtype) {
        case kVcInputTerminal:
        case kVcOutputTerminal:
          if (length >= 6) {
            entity.terminal_type = Le16(&d[4]);
            function->entities.push_back(entity);
          }
          break;
        case kVcSelectorUnit:
        case kVcProcessingUnit:
        case kVcEncodingUnit:
          function->entities.push_back(entity);
          break;
        case kVcExtensionUnit:
          // bUnitID, guidExtensionCode, bNumControls, bNrInPins, baSourceID(p),
          // bControlSize, bmControls(n), iExtension.
          if (length >= 24) {
            entity.extension_code = Guid::FromBytes(&d[4]);
            const std::size_t pins = d[21];
            const std::size_t control_size_at = 22 + pins;
            if (control_size_at < length) {
              const std::size_t n = d[control_size_at];
              if (control_size_at + 1 + n <= length) {
                entity.controls.assign(d + control_size_at + 1, d + control_size_at + 1 + n);
              }
            }
            function->entities.push_back(entity);
          }
          break;
        default:
          break;
      }
    }
    i += length;
  }
  return function;
}

}  // namespace fw::sim
