// Core_039: V302.
// Reaches its flash through the command slot; reset style: timer reset.
// Its firmware goes in through the extension-unit DFU controls.
#pragma once

#include "families/MyCoreExtBaseCustom.h"

namespace fw {

class Core_039 : public MyCoreExtBaseCustom {
 public:
  Core_039();
  ~Core_039() override;

  HRESULT Download_FW(const DownloadRequest& request);
};

// The class the device record creates.
class Core_039_Custom : public Core_039 {
 public:
  ~Core_039_Custom() override;
};

}  // namespace fw
