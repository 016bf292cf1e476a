// What the shared DFU library sets up at the first call of its interface, unless the
// program set it up itself: the platform backend its environment names (FLASHWRIGHT_SIM: the simulated
// bench, else Linux), the USB bus (the bench's DFU cameras under FLASHWRIGHT_SIM, else
// libusb), and the camera facade as the engine's camera access.
#include <memory>

#include "dfu/DfuEngine.h"
#include "dfu/camera/FacadeCameraLibrary.h"
#include "dfu/sim/BenchDfu.h"
#include "platform/Backend.h"
#include "platform/select/BackendSelect.h"

namespace fw::dfu {
namespace {

struct LibraryStart {
  LibraryStart() {
    if (ActiveBackend().inputs == nullptr) InstallBackendFromEnvironment();
    if (sim::Bench* bench = InstalledBench()) {
      bench_bus = BenchDfuBackend(*bench);
      SetUsbBackend(bench_bus.get());
    }
    if (ActiveCameraLibrary() == nullptr) SetCameraLibrary(&camera);
  }
  ~LibraryStart() {
    if (ActiveCameraLibrary() == &camera) SetCameraLibrary(nullptr);
    if (bench_bus) SetUsbBackend(nullptr);
  }
  FacadeCameraLibrary camera;
  std::unique_ptr<SimUsbBackend> bench_bus;
};

void Start() { static LibraryStart start; }

// Only a pointer is set while the library loads: the set-up itself waits for the first
// call, when every static object of the library exists.
struct Register {
  Register() { g_library_start = Start; }
} g_register;

}  // namespace
}  // namespace fw::dfu
