// Choosing the platform backend of a program at its start.
//
// FLASHWRIGHT_SIM set to a non-empty text names a bench file: the simulated bench is
// loaded from it, its video inputs, device tree and USB hubs become the active backend,
// and its virtual clock becomes the process clock (the devices and the product's pauses
// then share one time line). Otherwise the Linux backend (video4linux and sysfs) is
// installed when this build has one; without one no backend is installed and discovery
// finds no camera.
//
// The installed objects live until UninstallBackend or the end of the process.
#pragma once

#include <string>

#include "platform/Result.h"

namespace fw {

namespace sim {
class Bench;
}

enum class BackendKind { kNone, kLinux, kSimulated };

struct BackendSelection {
  BackendKind kind = BackendKind::kNone;
  // S_OK, or why the bench named by FLASHWRIGHT_SIM could not be loaded (no backend is
  // installed then, so nothing real is touched by mistake).
  HRESULT result = S_OK;
  std::string bench_file;  // the value of FLASHWRIGHT_SIM
  std::string error;       // the bench loader's explanation of a failure
};

inline constexpr const char* kSimulationVariable = "FLASHWRIGHT_SIM";

BackendSelection InstallBackendFromEnvironment();
// The selection of the last InstallBackendFromEnvironment (kind kNone before any).
BackendSelection InstalledBackend();
// The bench of the installed simulated backend, or null.
sim::Bench* InstalledBench();
// Removes the installed backend and restores the real clock.
void UninstallBackend();

const char* BackendKindName(BackendKind kind);

}  // namespace fw
