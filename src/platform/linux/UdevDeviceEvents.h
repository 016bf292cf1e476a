// Device notifications of the Linux backend: a udev monitor for the video capture nodes
// (subsystem video4linux, /dev/videoN) and for the USB interfaces our cameras show (the
// video class, and the DFU class of a camera in DFU mode), on a thread that waits on the
// monitor's socket and on an eventfd that stops it at once.
//
// The monitor listens to the events udev sends after it has processed them (the node
// exists and its rules have run when an arrival is reported). Only "add" and "remove"
// count: "bind", "change" and the rest do not change which cameras are there.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "platform/DeviceEvents.h"

struct udev;
struct udev_monitor;

namespace fw {

// What a udev event carries that decides whether it counts.
struct UdevEventFields {
  std::string_view action;     // "add", "remove", "bind", "change", ...
  std::string_view subsystem;  // "video4linux", "usb", ...
  std::string_view devtype;    // "usb_interface", "usb_device", ... (empty when none)
  std::string_view sysname;    // "video0", "1-2:1.0", ...
  std::string_view interface;  // property INTERFACE of a USB interface: "14/1/0"
};

// The notification an event stands for, or none.
std::optional<DeviceChange> ClassifyUdevEvent(const UdevEventFields& event);

class UdevDeviceEvents final : public DeviceEventHub {
 public:
  UdevDeviceEvents() = default;
  ~UdevDeviceEvents() override;

 private:
  // Creates the monitor and its thread; a failure carries the system's errno.
  HRESULT Start() override;
  void Stop() override;
  void Run(udev_monitor* monitor, int stop_fd);

  udev* udev_ = nullptr;
  udev_monitor* monitor_ = nullptr;
  int stop_fd_ = -1;
  std::thread thread_;
};

}  // namespace fw
