// The simulated platform: a bench and the system interfaces over it. The product gets
// this backend when FLASHWRIGHT_SIM names a bench file; tests build one around a bench
// of their own.
//
// The bench's clock is the time line of its devices. Whoever installs the backend also
// makes that clock the process clock (SetCurrentClock), so that the product's pauses and
// the devices' times run on one line.
#pragma once

#include <memory>
#include <string>

#include "platform/Backend.h"
#include "platform/Clock.h"
#include "platform/DeviceTree.h"
#include "platform/Result.h"
#include "platform/UsbHubs.h"
#include "platform/VideoInputs.h"
#include "platform/Backend.h"
#include "platform/sim/SimDeviceEvents.h"
#include "platform/sim/SimDevices.h"
#include "sim/Bench.h"

namespace fw {

class SimBackend {
 public:
  explicit SimBackend(std::unique_ptr<sim::Bench> bench);
  ~SimBackend();
  SimBackend(const SimBackend&) = delete;
  SimBackend& operator=(const SimBackend&) = delete;

  // Loads a bench file; on the given clock, or on a clock of the bench's own when null.
  static HRESULT Load(const std::string& bench_file, VirtualClock* clock, std::unique_ptr<SimBackend>* backend,
                      std::string* error = nullptr);

  sim::Bench& Bench() { return *bench_; }
  VideoInputs& Inputs() { return inputs_; }
  DeviceTree& Devices() { return tree_; }
  UsbHubs& Hubs() { return hubs_; }
  DeviceEvents& Events() { return events_; }
  VideoFrames& Frames() { return frames_; }
  // All of the above, as SetActiveBackend takes them.
  PlatformBackend Platform();

 private:
  std::unique_ptr<sim::Bench> bench_;
  SimVideoInputs inputs_;
  SimDeviceTree tree_;
  SimUsbHubs hubs_;
  SimDeviceEvents events_;
  SimVideoFrames frames_;
};

}  // namespace fw
