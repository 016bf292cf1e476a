#include "families/Core_062C.h"

namespace fw {

Core_062C::Core_062C() : MyCoreExtBaseCustom(Family::k062C) {}
Core_062C::~Core_062C() = default;
Core_062C_Custom::~Core_062C_Custom() = default;

HRESULT Core_062C::Upload_FW(std::uint8_t* out, std::uint32_t flash_type, std::uint32_t length,
                             ProgressCallback /*callback*/) {
  if (HRESULT hr = CheckInputs({out}); hr != S_OK) return hr;
  return UploadSecureLayout(out, flash_type, length);
}

}  // namespace fw
