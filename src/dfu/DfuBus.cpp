#include "dfu/DfuBus.h"

#include "dfu/DfuEngine.h"
#include "dfu/sim/BenchDfu.h"
#include "platform/select/BackendSelect.h"

namespace fw::dfu {

DfuBusScope::DfuBusScope() {
  if (sim::Bench* bench = InstalledBench()) {
    backend_ = BenchDfuBackend(*bench);
    SetUsbBackend(backend_.get());
  }
  SetCameraLibrary(&camera_);
}

DfuBusScope::~DfuBusScope() {
  SetCameraLibrary(nullptr);
  if (backend_) SetUsbBackend(nullptr);
}

}  // namespace fw::dfu
