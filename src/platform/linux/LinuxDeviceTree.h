// The device tree of a Linux system, from the USB devices in sysfs (forms in UsbSysfs.h).
//
// The imaging class holds one node per UVC function: each VideoControl interface (class
// 0x0E, subclass 0x01) of a present device, in bus and port order, with the interface's
// instance id, the device's hardware ids, its port as address, its location, and as
// friendly name the device's product string. The camera class holds nothing (every UVC
// function is in the imaging class), nor does any other class.
//
// Parents: a video interface's parent is its device, a device's is the hub it is plugged
// into, an external hub's the next hub up, and a root hub has none that the tree knows.
#pragma once

#include "platform/DeviceTree.h"
#include "platform/linux/UsbSysfs.h"

namespace fw {

class LinuxDeviceTree final : public DeviceTree {
 public:
  explicit LinuxDeviceTree(SysfsRoot root = {}) : usb_(std::move(root)) {}

  HRESULT PresentDevices(const Guid& device_class, std::vector<DeviceNode>* devices) override;
  HRESULT Parent(const std::string& instance_id, std::string* parent_instance_id) override;

 private:
  sysfs::UsbSysfs usb_;
};

}  // namespace fw
