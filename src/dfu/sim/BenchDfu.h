// The DFU cameras of a simulated bench as the DFU channel's USB bus: their firmware
// expects this tool's handshake token and binding value (dfu/VendorRules.h).
#pragma once

#include <memory>

#include "dfu/sim/SimUsbBackend.h"
#include "sim/Bench.h"

namespace fw::dfu {

std::unique_ptr<SimUsbBackend> BenchDfuBackend(sim::Bench& bench);

}  // namespace fw::dfu
