// The DFU channel's USB bus and camera access for a program that installed its platform
// backend (InstallBackendFromEnvironment), for the life of the object: the DFU cameras of
// the simulated bench when the bench is installed, else the USB buses through libusb (the
// engine's default); cameras in run-time mode are reached through the camera facade.
#pragma once

#include <memory>

#include "dfu/camera/FacadeCameraLibrary.h"
#include "dfu/sim/SimUsbBackend.h"

namespace fw::dfu {

class DfuBusScope {
 public:
  DfuBusScope();
  ~DfuBusScope();
  DfuBusScope(const DfuBusScope&) = delete;
  DfuBusScope& operator=(const DfuBusScope&) = delete;

 private:
  std::unique_ptr<SimUsbBackend> backend_;
  FacadeCameraLibrary camera_;
};

}  // namespace fw::dfu
