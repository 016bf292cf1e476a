#include "dfu/sim/BenchDfu.h"

#include "dfu/VendorRules.h"

namespace fw::dfu {

std::unique_ptr<SimUsbBackend> BenchDfuBackend(sim::Bench& bench) {
  std::vector<sim::DfuDevice*> devices = bench.DfuDevices();
  for (sim::DfuDevice* device : devices) device->SetFirmwareRules(HandshakeToken, DeviceBindingValue);
  return std::make_unique<SimUsbBackend>(std::move(devices));
}

}  // namespace fw::dfu
