#include "families/Core_065.h"

namespace fw {

Core_065::Core_065() : MyCoreExtBaseCustom(Family::k065) {}
Core_065::~Core_065() = default;
Core_065_Custom::~Core_065_Custom() = default;

HRESULT Core_065::Upload_FW(std::uint8_t* out, std::uint32_t flash_type, std::uint32_t length,
                             ProgressCallback /*callback*/) {
  if (HRESULT hr = CheckInputs({out}); hr != S_OK) return hr;
  return UploadSecureLayout(out, flash_type, length);
}

}  // namespace fw
