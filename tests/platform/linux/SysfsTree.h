// A made-up sysfs and /dev in a private folder, laid out as the kernel lays them out:
// devices nested under their hubs in sys/devices, links to them in sys/bus/usb/devices
// and sys/class/video4linux, a `device` link from each video node to its parent, and
// attributes written the way the kernel writes them (hexadecimal ids, a line end).
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "TestSupport.h"
#include "platform/Guid.h"
#include "platform/linux/UsbSysfs.h"

namespace fw::test {

// The real descriptors of tests/fixtures/usb/<name>.descriptors.
std::vector<std::uint8_t> UsbFixture(const std::string& name);

// The descriptors of a hub: device descriptor of class 9, one configuration with the hub
// interface and its status endpoint.
std::vector<std::uint8_t> HubDescriptors(std::uint16_t vendor_id, std::uint16_t product_id,
                                         std::uint16_t bcd_usb = 0x0200);

// A copy of a device's descriptors with one more extension unit in its first VideoControl
// interface (after the last unit), carrying `guid`, sourced from `source_id`; the
// configuration's and the VideoControl header's wTotalLength grow with it. Empty when the
// descriptors hold no VideoControl header.
std::vector<std::uint8_t> WithExtensionUnit(std::vector<std::uint8_t> descriptors, const Guid& guid,
                                            std::uint8_t unit_id, std::uint8_t source_id);

// A copy of a device's descriptors with other vendor and product ids.
std::vector<std::uint8_t> WithIds(std::vector<std::uint8_t> descriptors, std::uint16_t vendor_id,
                                  std::uint16_t product_id);

// The descriptors of a device in USB DFU mode: one configuration with one interface of
// class FE, subclass 01, protocol 02 and its DFU functional descriptor.
std::vector<std::uint8_t> DfuModeDescriptors(std::uint16_t vendor_id, std::uint16_t product_id);

struct UsbStrings {
  std::string manufacturer;  // an empty text writes no file
  std::string product;
  std::string serial;
};

class SysfsTree {
 public:
  SysfsTree();
  SysfsRoot root() const { return {dir_.File("sys"), dir_.File("dev")}; }
  std::string sys() const { return dir_.File("sys"); }
  std::string dev() const { return dir_.File("dev"); }

  void AddRootHub(int bus, int ports, std::uint16_t bcd_usb = 0x0200);
  // A device on bus `bus` at `devpath` ("4", "2.1.3"); its hub must be there already.
  // Its interfaces (alternate setting 0 of its first configuration) get folders of their
  // own, named "<bus>-<devpath>:<configuration>.<interface>".
  void AddDevice(int bus, const std::string& devpath, const std::vector<std::uint8_t>& descriptors,
                 const UsbStrings& strings = {}, int max_child = 0);
  void AddHub(int bus, const std::string& devpath, int ports, std::uint16_t vendor_id, std::uint16_t product_id);
  // Takes a device, and everything below it, off the bus.
  void RemoveDevice(const std::string& name);

  // A video node registered on a USB interface ("1-4:1.0"), and one of a platform device.
  void AddVideoNode(int number, const std::string& interface_name, const std::string& name);
  void AddPlatformVideoNode(int number, const std::string& platform_device, const std::string& name);

 private:
  void Link(const std::string& link, const std::string& target);
  void AddVideoNodeAt(int number, const std::string& parent_folder, const std::string& name);

  TempDir dir_;
  std::map<std::string, std::string> folders_;  // sysfs name -> folder in sys/devices
};

// A machine of a production line, as the tests of the rules and snapshots see it:
//   usb1 (USB 2, 4 ports) with a hub on port 2 and, behind it on port 3, one of our
//     cameras (2f1d:0b19, our unit in a real camera's descriptors; video0 and its metadata
//     node video1); a foreign camera on port 4 (video2);
//   usb2 (USB 3, 4 ports) with a camera of ours in DFU mode (2f1d:0b00) on port 1 and a
//     DFU device of another vendor (fff0:0001) on port 2;
//   a platform video node (video3).
void AddProductionLine(SysfsTree& tree);

}  // namespace fw::test
