/*
 * Installs the process-wide platform backend chosen by the environment and keeps the objects it
 * owns in one global record guarded by a mutex. Each install first uninstalls the previous one,
 * then loads a simulated bench or builds the Linux objects and registers raw pointers to them as
 * the active backend. Uninstall unregisters those pointers before it destroys the objects.
 */
#include "platform/select/BackendSelect.h"

#include <cstdlib>
#include <memory>
#include <mutex>

#include "platform/Backend.h"
#include "platform/Clock.h"
#include "platform/sim/SimBackend.h"

#ifdef FW_HAVE_LINUX_BACKEND
#include "platform/linux/LinuxDeviceTree.h"
#include "platform/linux/LinuxUsbHubs.h"
#include "platform/linux/LinuxVideoInputs.h"
#include "platform/linux/UdevDeviceEvents.h"
#include "platform/linux/UsbSnapshot.h"
#endif

namespace fw {

namespace {

// Owns every object whose raw pointer is registered as active, so they live exactly as long as
// they stay installed.
struct Installed {
  BackendSelection selection;
  std::unique_ptr<VirtualClock> clock;
  std::unique_ptr<SimBackend> sim;
#ifdef FW_HAVE_LINUX_BACKEND
  std::unique_ptr<LinuxVideoInputs> linux_inputs;
  std::unique_ptr<LinuxDeviceTree> linux_tree;
  std::unique_ptr<LinuxUsbHubs> linux_hubs;
  std::unique_ptr<UdevDeviceEvents> linux_events;
#endif
};

std::mutex g_mutex;
Installed g_installed;

// The active backend and clock are cleared before the owned objects are destroyed, so no
// registered pointer is left dangling.
void UninstallLocked() {
  SetActiveBackend({});
  if (g_installed.clock) SetCurrentClock(nullptr);
  g_installed = Installed{};
}

}  // namespace

const char* BackendKindName(BackendKind kind) {
  switch (kind) {
    case BackendKind::kNone: return "none";
    case BackendKind::kLinux: return "linux";
    case BackendKind::kSimulated: return "simulated";
  }
  return "";
}

BackendSelection InstallBackendFromEnvironment() {
  std::lock_guard lock(g_mutex);
  UninstallLocked();
  BackendSelection& selection = g_installed.selection;

  const char* bench_file = std::getenv(kSimulationVariable);
  // An empty value counts as unset.
  if (bench_file != nullptr && *bench_file != '\0') {
    selection.bench_file = bench_file;
    auto clock = std::make_unique<VirtualClock>();
    std::unique_ptr<SimBackend> sim;
    selection.result = SimBackend::Load(bench_file, clock.get(), &sim, &selection.error);
    // On failure the kind stays kNone, nothing is registered, and the local clock and bench are
    // freed.
    if (selection.result != S_OK) return selection;
    selection.kind = BackendKind::kSimulated;
    SetCurrentClock(clock.get());
    SetActiveBackend(sim->Platform());
    // Moving the unique_ptrs keeps the addresses already registered.
    g_installed.clock = std::move(clock);
    g_installed.sim = std::move(sim);
    return selection;
  }

#ifdef FW_HAVE_LINUX_BACKEND
  SysfsRoot root;
  const char* snapshot = std::getenv(kSysfsVariable);
  if (snapshot != nullptr && *snapshot != '\0') {
    selection.snapshot = snapshot;
    root = SnapshotRoot(snapshot);
  }
  g_installed.linux_inputs = std::make_unique<LinuxVideoInputs>(root);
  g_installed.linux_tree = std::make_unique<LinuxDeviceTree>(root);
  g_installed.linux_hubs = std::make_unique<LinuxUsbHubs>(root);
  // A snapshot does not change: the machine's own notifications are not about it.
  if (selection.snapshot.empty()) g_installed.linux_events = std::make_unique<UdevDeviceEvents>();
  // linux_events is null when a snapshot is used, so the backend then has no event source.
  SetActiveBackend({g_installed.linux_inputs.get(), g_installed.linux_tree.get(), g_installed.linux_hubs.get(),
                    g_installed.linux_events.get()});
  selection.kind = BackendKind::kLinux;
#endif
  return selection;
}

BackendSelection InstalledBackend() {
  std::lock_guard lock(g_mutex);
  return g_installed.selection;
}

sim::Bench* InstalledBench() {
  std::lock_guard lock(g_mutex);
  // The pointer stays valid only until the next install or uninstall.
  return g_installed.sim ? &g_installed.sim->Bench() : nullptr;
}

void UninstallBackend() {
  std::lock_guard lock(g_mutex);
  UninstallLocked();
}

}  // namespace fw
