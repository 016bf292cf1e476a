/*
 * Turns bench presence changes into posted device changes: a device turning present posts an
 * arrival, one going away a removal.
 */
#include "platform/sim/SimDeviceEvents.h"

namespace fw {

SimDeviceEvents::SimDeviceEvents(sim::Bench& bench) : bench_(bench) {
  bench_.SetPresenceListener([this](sim::UsbDevice&, bool present) {
    Post(present ? DeviceChange::kArrival : DeviceChange::kRemoval);
  });
}

SimDeviceEvents::~SimDeviceEvents() {
  // The listener is detached before Shutdown, so the bench cannot call into this object while it
  // is torn down.
  bench_.SetPresenceListener(nullptr);
  Shutdown();
}

}  // namespace fw
