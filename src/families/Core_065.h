// Core_065: V415.
// Reaches its flash through the SPI port registers; reset style: re-enumeration.
// Written through the USB DFU channel: no download of its own. Own form: the dump of the
// secure layout.
#pragma once

#include "families/MyCoreExtBaseCustom.h"

namespace fw {

class Core_065 : public MyCoreExtBaseCustom {
 public:
  Core_065();
  ~Core_065() override;

  HRESULT Upload_FW(std::uint8_t* out, std::uint32_t flash_type, std::uint32_t length, ProgressCallback callback);
};

// The class the device record creates.
class Core_065_Custom : public Core_065 {
 public:
  ~Core_065_Custom() override;
};

}  // namespace fw
