/*
 * Builds a throwaway Linux sysfs and /dev layout under dir_ for tests. It holds USB root hubs,
 * hubs and devices with their descriptors file, attribute files and interface folders, plus
 * video4linux nodes and the /sys/bus/usb/devices and /sys/class/video4linux symlinks that point
 * into them. folders_ maps each device or interface name to its folder, so calls must go parent
 * first: a root hub before anything on its bus, a hub before the devices behind it, and a device
 * before a video node on its interface. Free functions load fixtures, synthesise hub and DFU-mode
 * descriptors, add an extension unit and rewrite ids. AddProductionLine combines them into one
 * mixed tree.
 */
#include "SysfsTree.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <stdexcept>

#include "platform/UsbVideo.h"

namespace fw::test {

namespace {

namespace fs = std::filesystem;

// Lower-case and zero-padded to digits: Hex(0x2F1D, 4) gives "2f1d" and Hex(6, 2) gives "06".
std::string Hex(unsigned value, int digits) {
  char text[16];
  std::snprintf(text, sizeof text, "%0*x", digits, value);
  return text;
}

// Each attribute file ends in a newline, as sysfs attributes do, so readers must strip it.
void Attribute(const std::string& folder, const std::string& name, const std::string& value) {
  WriteFileText(folder + "/" + name, value + "\n");
}

// Little-endian 16-bit field at offset at; at() throws std::out_of_range when the data is too
// short instead of reading past it.
std::uint16_t Word(const std::vector<std::uint8_t>& d, std::size_t at) {
  return static_cast<std::uint16_t>(d.at(at) | d.at(at + 1) << 8);
}

// Adds in place and writes the result back low byte first; the sum wraps modulo 65536.
void AddToWord(std::vector<std::uint8_t>& d, std::size_t at, std::size_t amount) {
  const auto value = static_cast<std::uint16_t>(Word(d, at) + amount);
  d[at] = static_cast<std::uint8_t>(value);
  d[at + 1] = static_cast<std::uint8_t>(value >> 8);
}

}  // namespace

std::vector<std::uint8_t> UsbFixture(const std::string& name) {
  auto bytes = ReadFileBytes(std::string(FW_TEST_FIXTURES_DIR) + "/usb/" + name + ".descriptors");
  // 18 bytes is the size of a device descriptor, the least every fixture must hold. Anything
  // shorter, including an empty read, is treated as a missing fixture.
  if (bytes.size() < 18) throw std::runtime_error("missing USB fixture " + name);
  return bytes;
}

// wTotalLength 25 is the sum of the configuration, interface and endpoint descriptors, 9 + 9 + 7.
std::vector<std::uint8_t> HubDescriptors(std::uint16_t vendor_id, std::uint16_t product_id, std::uint16_t bcd_usb) {
  return {
      18, 1, static_cast<std::uint8_t>(bcd_usb), static_cast<std::uint8_t>(bcd_usb >> 8), 9, 0, 1, 64,
      static_cast<std::uint8_t>(vendor_id), static_cast<std::uint8_t>(vendor_id >> 8),
      static_cast<std::uint8_t>(product_id), static_cast<std::uint8_t>(product_id >> 8), 0x01, 0x06, 0, 0, 0, 1,
      9, 2, 25, 0, 1, 1, 0, 0xE0, 0,  // configuration 1
      9, 4, 0, 0, 1, 9, 0, 0, 0,      // the hub interface
      7, 5, 0x81, 3, 1, 0, 12,        // status change endpoint
  };
}

// Returns d with a 28-byte extension unit placed after the last class-specific descriptor of the
// first VideoControl interface, or an empty vector when no VideoControl header is found.
std::vector<std::uint8_t> WithExtensionUnit(std::vector<std::uint8_t> d, const Guid& guid, std::uint8_t unit_id,
                                            std::uint8_t source_id) {
  const std::size_t configuration = 18;
  std::size_t header = 0;
  std::size_t insert_at = 0;
  bool in_video_control = false;
  // The walk starts at the configuration descriptor. It stops at the end of the data, at a length
  // below 2 that could not advance it, at a second interface once a header was seen, or at any
  // other descriptor after the header, such as an endpoint.
  for (std::size_t at = configuration; at + 2 <= d.size() && d[at] >= 2; at += d[at]) {
    const std::uint8_t type = d[at + 1];
    if (type == 4) {
      if (header != 0) break;
      // Interface class 0x0E with subclass 0x01 is USB Video Control; each new interface
      // descriptor resets the flag.
      in_video_control = d[at + 5] == 0x0E && d[at + 6] == 0x01;
    } else if (type == 0x24 && in_video_control) {
      if (d[at + 2] == 0x01) header = at;
      // Moves the insertion point past each class-specific descriptor, so the new unit lands after
      // the existing units.
      insert_at = at + d[at];
    } else if (header != 0) {
      break;
    }
  }
  if (header == 0) return {};
  // bLength, CS_INTERFACE, VC_EXTENSION_UNIT, bUnitID, guidExtensionCode, bNumControls,
  // bNrInPins, baSourceID, bControlSize, bmControls (selectors 1 to 24), iExtension.
  std::vector<std::uint8_t> unit{0, 0x24, 0x06, unit_id};
  const auto bytes = guid.ToBytes();
  unit.insert(unit.end(), bytes.begin(), bytes.end());
  unit.insert(unit.end(), {24, 1, source_id, 3, 0xFF, 0xFF, 0xFF, 0});
  // bLength is filled in once the unit is complete: 4 + 16 + 8 = 28.
  unit[0] = static_cast<std::uint8_t>(unit.size());
  d.insert(d.begin() + static_cast<std::ptrdiff_t>(insert_at), unit.begin(), unit.end());
  // Both totals grow by the inserted size: the configuration's wTotalLength at offset 2 and the
  // VideoControl header's at offset 5. Readers bounded by them, such as AddDevice's interface
  // walk, would otherwise stop short.
  AddToWord(d, configuration + 2, unit.size());
  AddToWord(d, header + 5, unit.size());
  return d;
}

// Overwrites idVendor and idProduct at offsets 8 to 11 of the device descriptor, low byte first;
// at() throws if d is shorter than 12 bytes.
std::vector<std::uint8_t> WithIds(std::vector<std::uint8_t> d, std::uint16_t vendor_id, std::uint16_t product_id) {
  d.at(8) = static_cast<std::uint8_t>(vendor_id);
  d.at(9) = static_cast<std::uint8_t>(vendor_id >> 8);
  d.at(10) = static_cast<std::uint8_t>(product_id);
  d.at(11) = static_cast<std::uint8_t>(product_id >> 8);
  return d;
}

// wTotalLength 27 covers the three 9-byte descriptors.
std::vector<std::uint8_t> DfuModeDescriptors(std::uint16_t vendor_id, std::uint16_t product_id) {
  return {
      18, 1, 0x00, 0x02, 0, 0, 0, 64, static_cast<std::uint8_t>(vendor_id), static_cast<std::uint8_t>(vendor_id >> 8),
      static_cast<std::uint8_t>(product_id), static_cast<std::uint8_t>(product_id >> 8), 0x00, 0x01, 0, 0, 0, 1,
      9, 2, 27, 0, 1, 1, 0, 0x80, 50,                // configuration 1
      9, 4, 0, 0, 0, 0xFE, 0x01, 0x02, 0,            // the DFU interface, DFU mode
      9, 0x21, 0x0B, 0xFF, 0x00, 0x00, 0x04, 0x1A, 0x01,  // functional: 1024-byte blocks
  };
}

// Bus 1 gets a hub at port 2 with the camera behind it at 2.3, carrying the vendor unit, ids
// 2F1D:0B19 and two video nodes, and the C200 directly at port 4. Bus 2 is a USB 3 root hub with
// two DFU-mode devices, one sharing the camera's vendor id. The hub is added before 2.3 because
// AddDevice looks up the parent by devpath.
void AddProductionLine(SysfsTree& tree) {
  tree.AddRootHub(1, 4);
  tree.AddRootHub(2, 4, 0x0300);
  tree.AddHub(1, "2", 4, 0x05E3, 0x0608);
  tree.AddDevice(1, "2.3",
                 WithIds(WithExtensionUnit(UsbFixture("logitech-streamcam"), kExtensionUnitGuid1, 16, 3), 0x2F1D,
                         0x0B19),
                 {"", "Line camera", "SN0001"});
  tree.AddVideoNode(0, "1-2.3:1.0", "Line camera");
  tree.AddVideoNode(1, "1-2.3:1.0", "Line camera");
  tree.AddDevice(1, "4", UsbFixture("anker-powerconf-c200"), {"", "Foreign camera", ""});
  tree.AddVideoNode(2, "1-4:1.0", "Foreign camera");
  tree.AddDevice(2, "1", DfuModeDescriptors(0x2F1D, 0x0B00), {"", "DFU mode", ""});
  tree.AddDevice(2, "2", DfuModeDescriptors(0xFFF0, 0x0001), {"", "Other DFU", ""});
  tree.AddPlatformVideoNode(3, "vivid.0", "vivid");
}

// Creates the top-level folders that later calls link into.
SysfsTree::SysfsTree() {
  for (const char* folder : {"sys/devices/platform", "sys/bus/usb/devices", "sys/class/video4linux", "dev"}) {
    fs::create_directories(dir_.File(folder));
  }
}

void SysfsTree::Link(const std::string& link, const std::string& target) {
  // std::filesystem takes the target first and the link path second, and throws if the link
  // already exists.
  fs::create_directory_symlink(target, link);
}

// Root hubs get vendor 1d6b and product 2, or 3 when bcd_usb is 0x0300 or higher. idProduct is
// printed from the descriptor byte, so the two agree. The hub is registered as usbN for
// AddDevice's parent lookup.
void SysfsTree::AddRootHub(int bus, int ports, std::uint16_t bcd_usb) {
  const std::string name = "usb" + std::to_string(bus);
  const std::string folder = dir_.File("sys/devices/pci0000:00/0000:00:14." + std::to_string(bus) + "/" + name);
  fs::create_directories(folder);
  folders_[name] = folder;
  const auto descriptors = HubDescriptors(0x1D6B, bcd_usb >= 0x0300 ? 3 : 2, bcd_usb);
  WriteFileBytes(folder + "/descriptors", descriptors);
  Attribute(folder, "idVendor", "1d6b");
  Attribute(folder, "idProduct", Hex(descriptors[10], 4));
  Attribute(folder, "bcdDevice", "0601");
  Attribute(folder, "bDeviceClass", "09");
  Attribute(folder, "busnum", std::to_string(bus));
  Attribute(folder, "devpath", "0");
  Attribute(folder, "maxchild", std::to_string(ports));
  Attribute(folder, "bConfigurationValue", "1");
  Link(dir_.File("sys/bus/usb/devices/" + name), folder);
}

// The name is bus-devpath, and the parent is devpath minus its last dotted part, or the root hub
// when there is no dot. On bus 1, "2.3" gives 1-2.3 under 1-2, and "4" gives 1-4 under usb1.
// folders_.at throws if that parent was never added.
void SysfsTree::AddDevice(int bus, const std::string& devpath, const std::vector<std::uint8_t>& d,
                          const UsbStrings& strings, int max_child) {
  const std::string name = std::to_string(bus) + "-" + devpath;
  const std::size_t dot = devpath.rfind('.');
  const std::string parent =
      dot == std::string::npos ? "usb" + std::to_string(bus) : std::to_string(bus) + "-" + devpath.substr(0, dot);
  const std::string folder = folders_.at(parent) + "/" + name;
  fs::create_directories(folder);
  folders_[name] = folder;
  WriteFileBytes(folder + "/descriptors", d);
  Attribute(folder, "idVendor", Hex(Word(d, 8), 4));
  Attribute(folder, "idProduct", Hex(Word(d, 10), 4));
  Attribute(folder, "bcdDevice", Hex(Word(d, 12), 4));
  Attribute(folder, "bDeviceClass", Hex(d[4], 2));
  Attribute(folder, "busnum", std::to_string(bus));
  Attribute(folder, "devpath", devpath);
  Attribute(folder, "maxchild", std::to_string(max_child));
  // bConfigurationValue at offset 5 of the configuration descriptor is also part of each interface
  // name, as in 1-2.3:1.0.
  const unsigned configuration = d.at(18 + 5);
  Attribute(folder, "bConfigurationValue", std::to_string(configuration));
  if (!strings.manufacturer.empty()) Attribute(folder, "manufacturer", strings.manufacturer);
  if (!strings.product.empty()) Attribute(folder, "product", strings.product);
  if (!strings.serial.empty()) Attribute(folder, "serial", strings.serial);
  Link(dir_.File("sys/bus/usb/devices/" + name), folder);

  // The interfaces as far as the descriptors go (wTotalLength may promise more).
  const std::size_t end = std::min<std::size_t>(d.size(), 18 + Word(d, 18 + 2));
  // Each step moves by bLength; a length below 2 ends the walk, and an interface is read only if
  // its full 9 bytes lie inside end.
  for (std::size_t at = 18; at + 9 <= end && d[at] >= 2; at += d[at]) {
    // Only interface descriptors for alternate setting 0 get a folder, so each interface number
    // appears once.
    if (d[at + 1] != 4 || d[at + 3] != 0) continue;
    const std::string interface_name = name + ":" + std::to_string(configuration) + "." + std::to_string(d[at + 2]);
    const std::string interface_folder = folder + "/" + interface_name;
    fs::create_directories(interface_folder);
    folders_[interface_name] = interface_folder;
    Attribute(interface_folder, "bInterfaceNumber", Hex(d[at + 2], 2));
    Attribute(interface_folder, "bAlternateSetting", " 0");
    Attribute(interface_folder, "bInterfaceClass", Hex(d[at + 5], 2));
    Attribute(interface_folder, "bInterfaceSubClass", Hex(d[at + 6], 2));
    Attribute(interface_folder, "bInterfaceProtocol", Hex(d[at + 7], 2));
    Link(dir_.File("sys/bus/usb/devices/" + interface_name), interface_folder);
  }
}

void SysfsTree::AddHub(int bus, const std::string& devpath, int ports, std::uint16_t vendor_id,
                       std::uint16_t product_id) {
  // Hubs reuse HubDescriptors with its default bcd_usb, and pass ports through as maxchild.
  AddDevice(bus, devpath, HubDescriptors(vendor_id, product_id), {}, ports);
}

// Drops every folders_ entry whose folder starts with this device's folder, which covers the
// device and every interface and device nested under it, and removes their bus links, then deletes
// the folder tree.
void SysfsTree::RemoveDevice(const std::string& name) {
  const std::string folder = folders_.at(name);
  for (auto it = folders_.begin(); it != folders_.end();) {
    if (it->second.rfind(folder, 0) == 0) {
      fs::remove(dir_.File("sys/bus/usb/devices/" + it->first));
      it = folders_.erase(it);
    } else {
      ++it;
    }
  }
  fs::remove_all(folder);
}

// A videoN folder under parent_folder holds name and dev, whose minor is number. Its device link
// points back at the parent, the class link points at it, and an empty file stands for
// /dev/videoN.
void SysfsTree::AddVideoNodeAt(int number, const std::string& parent_folder, const std::string& name) {
  const std::string node = "video" + std::to_string(number);
  const std::string folder = parent_folder + "/video4linux/" + node;
  fs::create_directories(folder);
  Attribute(folder, "name", name);
  Attribute(folder, "dev", "81:" + std::to_string(number));
  Link(folder + "/device", parent_folder);
  Link(dir_.File("sys/class/video4linux/" + node), folder);
  WriteFileText(dir_.File("dev/" + node), "");
}

void SysfsTree::AddVideoNode(int number, const std::string& interface_name, const std::string& name) {
  // interface_name must be one that AddDevice registered, such as 1-4:1.0; at() throws otherwise.
  AddVideoNodeAt(number, folders_.at(interface_name), name);
}

void SysfsTree::AddPlatformVideoNode(int number, const std::string& platform_device, const std::string& name) {
  // Platform devices are not entered in folders_, so RemoveDevice cannot find them.
  const std::string folder = dir_.File("sys/devices/platform/" + platform_device);
  fs::create_directories(folder);
  AddVideoNodeAt(number, folder, name);
}

}  // namespace fw::test
