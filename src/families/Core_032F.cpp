#include "families/Core_032F.h"

#include <algorithm>

namespace fw {

Core_032F::Core_032F() : MyCoreExtBaseCustom(Family::k032F) {}
Core_032F::~Core_032F() = default;
Core_032F_Custom::~Core_032F_Custom() = default;

HRESULT Core_032F::Upload_FW(std::uint8_t* out, std::uint32_t flash_type, std::uint32_t length,
                             ProgressCallback callback) {
  if (HRESULT hr = CheckInputs({out}); hr != S_OK) return hr;
  return BasicUploadSF(out, flash_type, 0, std::max<std::uint32_t>(length, 0x10000), callback);
}

// The module dump: the block length of selector 23, then per block the 16-bit address
// through selector 22 and the block from selector 23.
HRESULT Core_032F::BasicUploadSF(std::uint8_t* out, std::uint32_t /*flash_type*/, std::uint32_t start,
                                 std::uint32_t end, ProgressCallback callback) {
  return BasicUploadMCM(out, start, end, callback);
}

}  // namespace fw
