#include "families/Core_033.h"

#include "families/FamilySelf.h"

namespace fw {

Core_033::Core_033() : MyCoreExtBaseCustom(Family::k033) {}
Core_033::~Core_033() = default;
Core_033_Custom::~Core_033_Custom() = default;

HRESULT Core_033::SoftReset() {
  if (HRESULT hr = CheckInputs(); hr != S_OK) return hr;
  std::uint8_t revision = 0;
  const HRESULT hr = ReadASICRegister(0x20FF, &revision);
  if (hr != S_OK) return hr;
  return TimerReset();
}

}  // namespace fw
