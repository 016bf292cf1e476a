#include "families/Core_039.h"

#include "devlink/CDebugMessage.h"

namespace fw {

Core_039::Core_039() : MyCoreExtBaseCustom(Family::k039) {}
Core_039::~Core_039() = default;
Core_039_Custom::~Core_039_Custom() = default;

// The extension-unit DFU download is not built yet: nothing is written.
HRESULT Core_039::Download_FW(const DownloadRequest& request) {
  if (HRESULT hr = CheckInputs({request.image}); hr != S_OK) return hr;
  FW_ERR("Error: No implement\r\n");
  return E_NOTIMPL;
}

}  // namespace fw
