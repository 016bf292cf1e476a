// A copy of a machine's USB world for running the Linux backend without the hardware.
//
// A snapshot is a folder with the layout the backend reads (and the tests' made-up trees
// have): <dir>/sys/devices/... holds every USB device and interface folder at the place
// the kernel has it, with the attributes discovery reads (UsbSysfs.h) and `descriptors`;
// <dir>/sys/bus/usb/devices/<name> links to them; <dir>/sys/class/video4linux/videoN links
// to each video node's folder, which keeps `name`, `dev` and its `device` link to its
// parent (a USB interface, or a platform device whose folder is made empty). All links are
// relative, so a snapshot can be packed up and unpacked elsewhere. <dir>/dev is empty: a
// snapshot has no device nodes, and opening a camera in it fails as for a camera that has
// been unplugged.
#pragma once

#include <string>

#include "platform/Result.h"
#include "platform/linux/UsbSysfs.h"

namespace fw {

// The root the Linux backend reads a snapshot through.
SysfsRoot SnapshotRoot(const std::string& dir);

struct SnapshotCount {
  int devices = 0;      // USB devices, root hubs included
  int interfaces = 0;
  int video_nodes = 0;
};

// Copies what the backend reads of `from` into `dir`, which must not exist yet or be an
// empty folder. Attributes that a device does not have are left out, as sysfs leaves them
// out. Fails with the result of the first file that cannot be read or written (`error`
// says which); a device that leaves while it is copied is copied as far as it was read.
HRESULT TakeUsbSnapshot(const SysfsRoot& from, const std::string& dir, SnapshotCount* count, std::string* error);

}  // namespace fw
