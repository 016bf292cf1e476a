// The USB hubs of a Linux system, from sysfs (names in UsbSysfs.h).
//
// Root hub N is the N-th root hub in bus order, over all host controllers (an xHCI
// controller has two, a USB 2 and a USB 3 bus); RootHubCount lists them anew and
// RootHubName answers from that list. A hub's port count is its `maxchild`; the device on
// port P of a hub is the sysfs device one devpath element below it. Connection information and the device descriptor come from the first 18
// bytes of the device's `descriptors`; a hub is a device of class 0x09.
//
// Descriptors "read from the device" are answered from what the kernel kept of it:
//   device (type 1)         the 18-byte device descriptor;
//   configuration (type 2)  configuration `index` of `descriptors`, cut to 2048 bytes:
//                           the bytes the kernel kept of it, which may be fewer than its
//                           wTotalLength (the kernel keeps what it could parse and leaves
//                           wTotalLength as the device sent it);
//   string (type 3)         index 0: the language list, US English (0x0409) alone; an
//                           index equal to iManufacturer, iProduct or iSerialNumber of the
//                           device descriptor: the `manufacturer`, `product` or `serial`
//                           text as a UTF-16LE string descriptor (up to 126 code units),
//                           in language 0x0409 only (the kernel keeps one language);
//   anything else           E_NOTIMPL.
// An index that names no kept string or a language other than 0x0409 fails as the device
// would (its control pipe stalls): 0x8007001F. An empty port answers
// HRESULT_FROM_WIN32(ERROR_DEVICE_NOT_CONNECTED); a hub name that names no present hub
// (or a hub that has been replaced at its position) 0x800701B1.
#pragma once

#include <span>
#include <vector>

#include "platform/UsbHubs.h"
#include "platform/linux/UsbSysfs.h"

namespace fw {

// Configuration `index` of a sysfs `descriptors` blob (the device descriptor, then the
// configurations), cut to 2048 bytes. A configuration runs from its configuration
// descriptor to the next one or to the end of the blob, walked by the descriptors' length
// bytes (a descriptor running past the end ends it); its wTotalLength is not used.
// 0x8007001F when there is no such configuration.
HRESULT ConfigurationFromDescriptors(std::span<const std::uint8_t> descriptors, std::uint8_t index,
                                     std::vector<std::uint8_t>* descriptor);

class LinuxUsbHubs final : public UsbHubs {
 public:
  explicit LinuxUsbHubs(SysfsRoot root = {}) : usb_(std::move(root)) {}

  int RootHubCount() override;
  std::optional<std::string> RootHubName(int index) override;
  HRESULT NodeInformation(const std::string& hub_name, int* port_count) override;
  HRESULT ConnectionInformation(const std::string& hub_name, int port, UsbConnection* connection) override;
  HRESULT ConnectionName(const std::string& hub_name, int port, std::string* connected_hub_name) override;
  HRESULT DescriptorFromConnection(const std::string& hub_name, int port, std::uint8_t type, std::uint8_t index,
                                   std::uint16_t language_id, std::vector<std::uint8_t>* descriptor) override;

 private:
  // The device on a port of a named hub, or the failure that stands for its absence.
  HRESULT PortDevice(const std::string& hub_name, int port, std::optional<sysfs::UsbDevice>* device);

  sysfs::UsbSysfs usb_;
  std::vector<sysfs::UsbDevice> roots_;  // as RootHubCount last listed them
  bool roots_listed_ = false;
};

}  // namespace fw
