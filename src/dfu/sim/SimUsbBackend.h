// The DFU channel's USB seam over simulated DFU devices (sim/DfuDevice.h): one virtual
// bus with its root hub and the devices that are on the bus now, each at its current
// address. A handle reaches its device only while the enumeration it was opened on lasts.
#pragma once

#include <vector>

#include "dfu/UsbBackend.h"
#include "sim/DfuDevice.h"

namespace fw::dfu {

class SimUsbBackend final : public UsbBackend {
 public:
  // The devices are borrowed; they outlive the backend.
  explicit SimUsbBackend(std::vector<sim::DfuDevice*> devices) : devices_(std::move(devices)) {}

  int Init() override { return kUsbSuccess; }
  int ListDevices(std::vector<UsbDeviceEntry>* devices) override;
  int Open(const UsbDeviceEntry& device, std::unique_ptr<UsbDeviceHandle>* handle) override;

 private:
  std::vector<sim::DfuDevice*> devices_;
};

}  // namespace fw::dfu
