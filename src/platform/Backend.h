// The platform backend in force: where cameras are listed, opened and located. Chosen
// once at start (InstallBackendFromEnvironment in the executables): the Linux backend by
// default, the simulated bench when FLASHWRIGHT_SIM names a bench file. Tests install
// their own. The product reaches the system only through this.
#pragma once

#include "platform/DeviceEvents.h"
#include "platform/DeviceTree.h"
#include "platform/UsbHubs.h"
#include "platform/VideoFrames.h"
#include "platform/VideoInputs.h"

namespace fw {

struct PlatformBackend {
  VideoInputs* inputs = nullptr;
  DeviceTree* tree = nullptr;
  UsbHubs* hubs = nullptr;
  // Camera arrival and removal notifications (null: the backend gives none).
  DeviceEvents* events = nullptr;
  // Frames of the video inputs, from a backend that makes them itself (null: the system's
  // capture stack streams the node VideoInputs::CaptureNode names).
  VideoFrames* frames = nullptr;
};

// The installed backend (all members null until one is installed).
PlatformBackend ActiveBackend();
// Installs a backend (the caller keeps ownership); a default-constructed one uninstalls.
void SetActiveBackend(const PlatformBackend& backend);

}  // namespace fw
