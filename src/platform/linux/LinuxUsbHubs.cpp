#include "platform/linux/LinuxUsbHubs.h"

#include <algorithm>

#include "platform/Paths.h"

namespace fw {

namespace {

constexpr std::uint8_t kDeviceType = 1;
constexpr std::uint8_t kConfigurationType = 2;
constexpr std::uint8_t kStringType = 3;
constexpr std::uint16_t kEnglishUs = 0x0409;
constexpr std::size_t kDeviceDescriptorLength = 18;
constexpr std::size_t kMaxDescriptorLength = 2048;
constexpr std::size_t kMaxStringUnits = 126;  // (255 - 2) / 2, rounded down to whole units
constexpr char32_t kReplacement = 0xFFFD;

// The next code point of UTF-8 text; malformed, overlong or surrogate sequences give
// U+FFFD and consume one byte.
char32_t NextCodePoint(const std::string& text, std::size_t* at) {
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
  if (*at + extra >= text.size()) {  // cut short
    ++*at;
    return kReplacement;
  }
  for (int i = 1; i <= extra; ++i) {
    if ((byte(*at + i) & 0xC0) != 0x80) {
      ++*at;
      return kReplacement;
    }
    value = value << 6 | (byte(*at + i) & 0x3F);
  }
  static constexpr char32_t kSmallest[] = {0, 0x80, 0x800, 0x10000};
  if (value < kSmallest[extra] || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) {
    ++*at;
    return kReplacement;
  }
  *at += static_cast<std::size_t>(extra) + 1;
  return value;
}

}  // namespace

std::vector<std::uint8_t> StringDescriptorFromUtf8(const std::string& text) {
  std::vector<std::uint16_t> units;
  for (std::size_t at = 0; at < text.size();) {
    const char32_t c = NextCodePoint(text, &at);
    if (c >= 0x10000) {
      if (units.size() + 2 > kMaxStringUnits) break;
      units.push_back(static_cast<std::uint16_t>(0xD800 + ((c - 0x10000) >> 10)));
      units.push_back(static_cast<std::uint16_t>(0xDC00 + ((c - 0x10000) & 0x3FF)));
    } else {
      if (units.size() + 1 > kMaxStringUnits) break;
      units.push_back(static_cast<std::uint16_t>(c));
    }
  }
  std::vector<std::uint8_t> descriptor{static_cast<std::uint8_t>(2 + 2 * units.size()), kStringType};
  for (std::uint16_t unit : units) {
    descriptor.push_back(static_cast<std::uint8_t>(unit));
    descriptor.push_back(static_cast<std::uint8_t>(unit >> 8));
  }
  return descriptor;
}

std::optional<std::string> LinuxUsbHubs::RootHubName(int index) {
  if (index < 0 || index > 9) return std::nullopt;
  const std::vector<sysfs::UsbDevice> roots = usb_.RootHubs();
  if (static_cast<std::size_t>(index) >= roots.size()) return std::nullopt;
  return sysfs::HubName(roots[static_cast<std::size_t>(index)]);
}

HRESULT LinuxUsbHubs::NodeInformation(const std::string& hub_name, int* port_count) {
  if (port_count == nullptr) return E_POINTER;
  const auto hub = usb_.ResolveHubName(hub_name);
  if (!hub) return HR_NO_SUCH_DEVICE;
  *port_count = hub->max_child;
  return S_OK;
}

HRESULT LinuxUsbHubs::PortDevice(const std::string& hub_name, int port, std::optional<sysfs::UsbDevice>* device) {
  const auto hub = usb_.ResolveHubName(hub_name);
  if (!hub) return HR_NO_SUCH_DEVICE;
  if (port < 1 || port > hub->max_child) return E_INVALIDARG;
  *device = usb_.Child(*hub, port);
  return S_OK;
}

HRESULT LinuxUsbHubs::ConnectionInformation(const std::string& hub_name, int port, UsbConnection* connection) {
  if (connection == nullptr) return E_POINTER;
  std::optional<sysfs::UsbDevice> device;
  if (const HRESULT hr = PortDevice(hub_name, port, &device); Failed(hr)) return hr;
  *connection = UsbConnection{};
  if (!device) return S_OK;
  if (device->descriptors.size() < kDeviceDescriptorLength) return HR_GEN_FAILURE;
  connection->connected = true;
  connection->is_hub = device->IsHub();
  std::copy_n(device->descriptors.begin(), kDeviceDescriptorLength, connection->device_descriptor.begin());
  return S_OK;
}

HRESULT LinuxUsbHubs::ConnectionName(const std::string& hub_name, int port, std::string* connected_hub_name) {
  if (connected_hub_name == nullptr) return E_POINTER;
  std::optional<sysfs::UsbDevice> device;
  if (const HRESULT hr = PortDevice(hub_name, port, &device); Failed(hr)) return hr;
  if (!device) return HRESULT_FROM_WIN32(ERROR_DEVICE_NOT_CONNECTED);
  if (!device->IsHub()) return E_INVALIDARG;
  *connected_hub_name = sysfs::HubName(*device);
  return S_OK;
}

HRESULT LinuxUsbHubs::DescriptorFromConnection(const std::string& hub_name, int port, std::uint8_t type,
                                               std::uint8_t index, std::uint16_t language_id,
                                               std::vector<std::uint8_t>* descriptor) {
  if (descriptor == nullptr) return E_POINTER;
  descriptor->clear();
  std::optional<sysfs::UsbDevice> device;
  if (const HRESULT hr = PortDevice(hub_name, port, &device); Failed(hr)) return hr;
  if (!device) return HRESULT_FROM_WIN32(ERROR_DEVICE_NOT_CONNECTED);
  const std::vector<std::uint8_t>& all = device->descriptors;
  if (all.size() < kDeviceDescriptorLength) return HR_GEN_FAILURE;

  if (type == kDeviceType) {
    descriptor->assign(all.begin(), all.begin() + kDeviceDescriptorLength);
    return S_OK;
  }
  if (type == kConfigurationType) {
    std::size_t at = kDeviceDescriptorLength;
    for (int i = 0;; ++i) {
      if (at + 4 > all.size()) return HR_GEN_FAILURE;  // no such configuration
      const std::size_t total = static_cast<std::size_t>(all[at + 2] | all[at + 3] << 8);
      if (all[at + 1] != kConfigurationType || total < 4 || total > all.size() - at) return HR_GEN_FAILURE;
      if (i == index) {
        const std::size_t length = std::min(total, kMaxDescriptorLength);
        descriptor->assign(all.begin() + static_cast<std::ptrdiff_t>(at),
                           all.begin() + static_cast<std::ptrdiff_t>(at + length));
        return S_OK;
      }
      at += total;
    }
  }
  if (type == kStringType) {
    if (index == 0) {
      *descriptor = {4, kStringType, kEnglishUs & 0xFF, kEnglishUs >> 8};
      return S_OK;
    }
    if (language_id != kEnglishUs) return HR_GEN_FAILURE;
    const char* attribute = index == all[14]   ? "manufacturer"
                            : index == all[15] ? "product"
                            : index == all[16] ? "serial"
                                               : nullptr;
    if (attribute == nullptr) return HR_GEN_FAILURE;
    const auto text = sysfs::UsbSysfs::ReadStringAttribute(JoinPath(usb_.DevicesFolder(), device->name), attribute);
    if (!text) return HR_GEN_FAILURE;
    *descriptor = StringDescriptorFromUtf8(*text);
    return S_OK;
  }
  return E_NOTIMPL;
}

}  // namespace fw
