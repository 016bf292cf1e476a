#include "families/Core_032.h"

namespace fw {

Core_032::Core_032() : MyCoreExtBaseCustom(Family::k032) {}
Core_032::~Core_032() = default;
Core_032_Custom::~Core_032_Custom() = default;

// The common form without the flash-access step (this chip has no switch); the image
// header is cleared first, so an erase that stops half-way leaves a chip that starts in
// its ROM code.
HRESULT Core_032::SectorEraseRange(std::uint32_t first, std::uint32_t end, ProgressCallback callback) {
  return EraseRangeDownwards("Core_032::SectorEraseRange", first, end, callback, true);
}

}  // namespace fw
