// Device notifications of the simulated bench: every device that leaves or arrives on
// the bus (unplugged, plugged, restarting, re-enumerating in another mode) is reported
// as the host reports it, a removal and an arrival.
#pragma once

#include "platform/DeviceEvents.h"
#include "sim/Bench.h"

namespace fw {

class SimDeviceEvents final : public DeviceEventHub {
 public:
  explicit SimDeviceEvents(sim::Bench& bench);
  ~SimDeviceEvents() override;

 private:
  sim::Bench& bench_;
};

}  // namespace fw
