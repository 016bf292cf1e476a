// The USB seam of the DFU channel: listing the devices on the USB buses, opening one,
// and the control transfers, interface claims, alternate settings and port resets that
// the DFU protocol needs. Results are libusb's numbers (platform/UsbDfu.h: a byte count
// or a negative UsbResult) because the DFU interface hands the last of them to its caller.
//
// Two implementations: the libusb-1.0 one (dfu/linux/LibusbBackend.h) and one over
// simulated DFU devices (dfu/sim/SimUsbBackend.h). The engine never knows which one runs.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "platform/UsbDfu.h"

namespace fw::dfu {

// One device on a bus, as listed: where it is, and its descriptors.
struct UsbDeviceEntry {
  std::uint8_t bus = 0;
  std::uint8_t address = 0;
  std::array<std::uint8_t, 18> device_descriptor{};
  // The configuration descriptors, each whole (wTotalLength bytes).
  std::vector<std::vector<std::uint8_t>> configurations;
  // The backend's own reference to the device (valid until the next listing).
  std::uint64_t reference = 0;
};

struct ControlSetup {
  std::uint8_t request_type = 0;  // bit 7 set: device to host
  std::uint8_t request = 0;
  std::uint16_t value = 0;
  std::uint16_t index = 0;
};

// An open device. Closing is the destructor.
class UsbDeviceHandle {
 public:
  virtual ~UsbDeviceHandle() = default;
  // A control transfer of data.size() bytes (the direction is the request type's):
  // the bytes transferred, or a negative UsbResult (kUsbErrorPipe: the device stalled).
  virtual int Control(const ControlSetup& setup, std::span<std::uint8_t> data, std::uint32_t timeout_ms) = 0;
  virtual int ClaimInterface(int interface_number) = 0;
  virtual int ReleaseInterface(int interface_number) = 0;
  virtual int SetAltSetting(int interface_number, int alt_setting) = 0;
  // A USB port reset. kUsbErrorNotFound or kUsbErrorNoDevice: the device re-enumerated or
  // left, and this handle no longer reaches it.
  virtual int Reset() = 0;
  // A string descriptor in the first language, as ASCII (other characters become '?').
  virtual int StringAscii(std::uint8_t index, std::string* text) = 0;
};

class UsbBackend {
 public:
  virtual ~UsbBackend() = default;
  // Prepares the backend (libusb_init); a failure means no USB at all.
  virtual int Init() = 0;
  // Every device on every bus (root hubs included: an empty list means that no USB bus is
  // reachable from this process).
  virtual int ListDevices(std::vector<UsbDeviceEntry>* devices) = 0;
  virtual int Open(const UsbDeviceEntry& device, std::unique_ptr<UsbDeviceHandle>* handle) = 0;
};

// The backend the DFU channel uses: the one installed (tests, the simulated bench), else
// the process's libusb backend when the build has one, else null.
UsbBackend* ActiveUsbBackend();
// Installs a backend (the caller keeps ownership); nullptr restores the default.
void SetUsbBackend(UsbBackend* backend);

}  // namespace fw::dfu
