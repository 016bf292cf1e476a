/*
 * Answers USB hub queries on Linux from sysfs. Root hubs are listed and cached, hub names resolve
 * to sysfs devices, and a port's device is looked up as the child of its hub. Connection
 * information, connected hub names and descriptors all find the port's device through PortDevice.
 * Descriptors are cut from that device's sysfs descriptor blob, and string descriptors are built
 * from its sysfs string attributes.
 */
#include "platform/linux/LinuxUsbHubs.h"

#include <algorithm>

#include "platform/Paths.h"
#include "platform/UsbStrings.h"
#include "platform/UsbVideo.h"

namespace fw {

namespace {

// Upper bound on a returned configuration descriptor; a longer configuration is cut to this many
// bytes.
constexpr std::size_t kMaxDescriptorLength = 2048;

}  // namespace


// Lists the root hubs again on each call and caches the list. RootHubName indexes into the most
// recent listing.
int LinuxUsbHubs::RootHubCount() {
  roots_ = usb_.RootHubs();
  roots_listed_ = true;
  return static_cast<int>(roots_.size());
}

std::optional<std::string> LinuxUsbHubs::RootHubName(int index) {
  // Lists the root hubs on first use when RootHubName is called before RootHubCount.
  if (!roots_listed_) RootHubCount();
  if (index < 0 || static_cast<std::size_t>(index) >= roots_.size()) return std::nullopt;
  return sysfs::HubName(roots_[static_cast<std::size_t>(index)]);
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
  // Ports are numbered from 1 up to the hub's max_child.
  if (port < 1 || port > hub->max_child) return E_INVALIDARG;
  *device = usb_.Child(*hub, port);
  return S_OK;
}

HRESULT LinuxUsbHubs::ConnectionInformation(const std::string& hub_name, int port, UsbConnection* connection) {
  if (connection == nullptr) return E_POINTER;
  std::optional<sysfs::UsbDevice> device;
  if (const HRESULT hr = PortDevice(hub_name, port, &device); Failed(hr)) return hr;
  *connection = UsbConnection{};
  // An empty port succeeds with a zeroed, not-connected record.
  if (!device) return S_OK;
  // A blob too short to hold the device descriptor cannot fill the record, so it is a general
  // failure.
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

HRESULT ConfigurationFromDescriptors(std::span<const std::uint8_t> all, std::uint8_t index,
                                     std::vector<std::uint8_t>* descriptor) {
  descriptor->clear();
  // Whether a whole descriptor starts at `at`.
  const auto whole = [&all](std::size_t at) { return at + 2 <= all.size() && all[at] >= 2 && all[at] <= all.size() - at; };
  // Configurations follow the device descriptor. Each pass skips from one configuration descriptor
  // to the next over everything that lies between them.
  std::size_t at = kDeviceDescriptorLength;
  for (int i = 0;; ++i) {
    // Running out of whole descriptors, or meeting something other than a configuration
    // descriptor, means the index is past the last configuration.
    if (!whole(at) || all[at + 1] != kConfigurationDescriptorType) return HR_GEN_FAILURE;  // no such configuration
    std::size_t end = at + all[at];
    while (whole(end) && all[end + 1] != kConfigurationDescriptorType) end += all[end];
    if (i == index) {
      const std::size_t length = std::min(end - at, kMaxDescriptorLength);
      descriptor->assign(all.begin() + static_cast<std::ptrdiff_t>(at),
                         all.begin() + static_cast<std::ptrdiff_t>(at + length));
      return S_OK;
    }
    at = end;
  }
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

  if (type == kDeviceDescriptorType) {
    descriptor->assign(all.begin(), all.begin() + kDeviceDescriptorLength);
    return S_OK;
  }
  if (type == kConfigurationDescriptorType) return ConfigurationFromDescriptors(all, index, descriptor);
  if (type == kStringDescriptorType) {
    // Index 0 is the language list, answered with US English only: length 4, the type, then the
    // language id low byte first.
    if (index == 0) {
      *descriptor = {4, kStringDescriptorType, kLanguageEnglishUs & 0xFF, kLanguageEnglishUs >> 8};
      return S_OK;
    }
    if (language_id != kLanguageEnglishUs) return HR_GEN_FAILURE;
    // iManufacturer, iProduct and iSerialNumber sit at offsets 14, 15 and 16 of the device
    // descriptor; the matching index picks the sysfs attribute to read. Index 0 was answered
    // above, so a string index of 0 in the descriptor never matches here.
    const char* attribute = index == all[14]   ? "manufacturer"
                            : index == all[15] ? "product"
                            : index == all[16] ? "serial"
                                               : nullptr;
    if (attribute == nullptr) return HR_GEN_FAILURE;
    const auto text = sysfs::UsbSysfs::ReadStringAttribute(JoinPath(usb_.DevicesFolder(), device->name), attribute);
    if (!text) return HR_GEN_FAILURE;
    *descriptor = BuildStringDescriptor(*text);
    return S_OK;
  }
  // Any other descriptor type is not served from sysfs.
  return E_NOTIMPL;
}

}  // namespace fw
