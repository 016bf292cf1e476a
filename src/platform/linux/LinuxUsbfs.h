// A camera's USB device over usbfs, with libusb-1.0: the UsbfsTransport of LinuxKsControl
// (platform/linux/UvcTransport.h). The device node /dev/bus/usb/BBB/DDD is opened by us
// (so that a missing permission is reported on that node) and handed to libusb
// (wrap_sys_device); detaching and attaching the kernel driver and the control transfers
// are libusb's, called through the program's table of it (platform/linux/Libusb.h). libusb's errors are turned into the errno the USB core gives
// for the same outcome, so that the errno table (ErrorText.cpp) serves both ways to the
// camera.
#pragma once

#include <memory>
#include <string>

#include "platform/linux/UvcTransport.h"

namespace fw {

// The usbfs node of a device: <dev>/bus/usb/BBB/DDD.
std::string UsbfsNodePath(const std::string& dev_root, int busnum, int devnum);

// Opens a USB device node for control transfers: 0 or the errno of the failure.
int OpenUsbfsTransport(const std::string& node_path, std::unique_ptr<UsbfsTransport>* transport);

// The errno of a libusb error code (LIBUSB_ERROR_*), as the USB core reports the outcome.
int ErrnoOfLibusbError(int error);

}  // namespace fw
