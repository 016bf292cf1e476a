// The USB devices of the system as sysfs shows them, and the Windows text forms the
// device library parses, built from them.
//
// Sources (under the sysfs root, "/sys" by default):
//   <sys>/bus/usb/devices/usbB           a root hub (one per host controller, bus B)
//   <sys>/bus/usb/devices/B-P[.P...]     a device; its devpath is "P[.P...]"
//   <sys>/bus/usb/devices/B-DP:C.I       interface I (decimal) of configuration C
// Attributes read: busnum and devnum (decimal), devpath, idVendor, idProduct, bcdDevice,
// bDeviceClass, maxchild, bConfigurationValue, descriptors (the device descriptor followed
// by every configuration descriptor as the device sent them), manufacturer, product and
// serial (the string descriptors, as UTF-8); of an interface bInterfaceNumber,
// bInterfaceClass and bInterfaceSubClass (hexadecimal).
//
// The Windows forms (V, P, R: idVendor, idProduct, bcdDevice as four hexadecimal digits;
// H: the bus token, see below; DP: devpath; PORT: the last element of devpath, four
// decimal digits; MI: bInterfaceNumber):
//   root hub          USB\ROOT_HUB20\4&H&0&0000          (ROOT_HUB30 when bcdUSB >= 3.00)
//   device or hub     USB\VID_V&PID_P\5&H&DP&PORT         e.g. USB\VID_05E3&PID_0608\5&640CA17E&2.1&0001
//   video interface   USB\VID_V&PID_P&MI_MI\6&H&DP&00MI   e.g. USB\VID_046D&PID_0893&MI_00\6&640CA17E&4&0000
//   device path       \\?\usb#vid_v&pid_p&mi_mi#6&h&dp&00mi#{e5323777-f976-4f5b-9b55-b94699c46e44}\global
//                     (the interface's instance id in lower case, '\' written as '#')
//   hub name          the hub's instance id with '\' written as '#', followed by
//                     "#{f18a0e88-c30c-11d0-8815-00a0c906bed8}"
//   hardware ids      USB\VID_V&PID_P&REV_R, USB\VID_V&PID_P
//   address           the port number on the parent hub (0 for a root hub)
//   location          Port_#PORT.Hub_#NNNN, NNNN the number of the parent hub
//
// H is a bijective scramble of busnum to eight hexadecimal digits, so ids stay the same
// for as long as a device stays on the same bus position (a camera that re-enumerates at
// the same port gets the same ids back), differ for every bus position, and need no
// state. The instance field ends in a fixed-width field after the devpath, so no instance
// id is the beginning of another: a text that contains one id never matches a device at a
// deeper port (the device library matches ids by "occurs in").
//
// Hubs are numbered from 1 in bus order and, within a bus, in devpath order (the root hub
// first, then depth first by port); the numbers stay as they are while the hubs stay
// where they are.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/Result.h"

namespace fw {

// Where the backend finds sysfs and the device nodes; tests point both into a folder of
// their own.
struct SysfsRoot {
  std::string sys = "/sys";
  std::string dev = "/dev";
};

namespace sysfs {

inline constexpr const char* kCameraInterfaceClass = "{e5323777-f976-4f5b-9b55-b94699c46e44}";
inline constexpr const char* kHubInterfaceClass = "{f18a0e88-c30c-11d0-8815-00a0c906bed8}";
inline constexpr std::uint8_t kHubClass = 0x09;
inline constexpr std::uint8_t kVideoClass = 0x0E;
inline constexpr std::uint8_t kVideoControlSubclass = 0x01;

struct UsbDevice {
  std::string name;     // "usb1", "1-4", "1-2.1.3"
  int busnum = 0;
  int devnum = 0;       // the device's address on its bus (its usbfs node), 0 when unknown
  std::string devpath;  // "0" for a root hub
  int port = 0;         // the port on the parent hub, 0 for a root hub
  std::uint16_t vendor_id = 0;
  std::uint16_t product_id = 0;
  std::uint16_t bcd_device = 0;
  std::uint16_t bcd_usb = 0;
  std::uint8_t device_class = 0;
  int max_child = 0;
  int configuration = 0;                  // bConfigurationValue, 0 when unconfigured
  std::vector<std::uint8_t> descriptors;  // device descriptor, then the configurations

  bool IsRootHub() const { return devpath == "0"; }
  bool IsHub() const { return device_class == kHubClass; }
};

struct UsbInterface {
  std::string name;         // "1-4:1.0"
  std::string device_name;  // "1-4" ("usb1" for "1-0:1.0")
  int number = 0;
  std::uint8_t interface_class = 0;
  std::uint8_t interface_subclass = 0;

  bool IsVideoControl() const {
    return interface_class == kVideoClass && interface_subclass == kVideoControlSubclass;
  }
};

// A device instance id taken apart again: the device, and the interface for an
// interface id.
struct ResolvedId {
  UsbDevice device;
  std::optional<int> interface_number;
};

class UsbSysfs {
 public:
  explicit UsbSysfs(SysfsRoot root) : root_(std::move(root)) {}

  // <sys>/bus/usb/devices
  std::string DevicesFolder() const;

  // One device or interface by its sysfs name; nullopt when there is none (or its
  // attributes do not describe one).
  std::optional<UsbDevice> Device(const std::string& name) const;
  std::optional<UsbInterface> Interface(const std::string& name) const;

  // Every device (root hubs included) and every interface, in bus and devpath order.
  // Fail when the folder cannot be read.
  HRESULT Devices(std::vector<UsbDevice>* devices) const;
  HRESULT Interfaces(std::vector<UsbInterface>* interfaces) const;

  // The parent hub of a device (nullopt for a root hub or when it is gone), and the
  // device on a port of a hub.
  std::optional<UsbDevice> Parent(const UsbDevice& device) const;
  std::optional<UsbDevice> Child(const UsbDevice& hub, int port) const;

  // The root hubs in bus order.
  std::vector<UsbDevice> RootHubs() const;

  // Location information: "Port_#0004.Hub_#0001" (empty for a root hub). `devices` is
  // the list of Devices() to number the hubs by; without it the list is read anew.
  std::string Location(const UsbDevice& device) const;
  std::string Location(const UsbDevice& device, const std::vector<UsbDevice>& devices) const;

  // Takes an instance id or hub name of the forms above back to the device it names;
  // nullopt when it names no present device (or one that has changed since).
  std::optional<ResolvedId> Resolve(const std::string& instance_id) const;
  std::optional<UsbDevice> ResolveHubName(const std::string& hub_name) const;

  // The node name of the folder a link leads to ("1-4:1.0" for a video node's device
  // link), or empty.
  static std::string LinkTargetName(const std::string& link);

  // An attribute's text without the line end and surrounding blanks; nullopt when absent.
  static std::optional<std::string> ReadAttribute(const std::string& folder, const char* name);
  // A string attribute (manufacturer, product, serial): only the final line end removed.
  static std::optional<std::string> ReadStringAttribute(const std::string& folder, const char* name);

 private:
  SysfsRoot root_;
};

// The Windows forms of the table above.
std::string BusToken(int busnum);
std::string InstanceId(const UsbDevice& device);
std::string InterfaceInstanceId(const UsbDevice& device, int interface_number);
std::string DevicePath(const UsbDevice& device, int interface_number);
std::string HubName(const UsbDevice& hub);
std::vector<std::string> HardwareIds(const UsbDevice& device);

std::string ToLower(std::string text);

}  // namespace sysfs
}  // namespace fw
