// Core_062C: V412 with extension-unit DFU.
// Reaches its flash through the SPI port registers; reset style: re-enumeration.
// Written through the USB DFU channel: no download of its own. Own form: the dump of the
// secure layout.
#pragma once

#include "families/MyCoreExtBaseCustom.h"

namespace fw {

class Core_062C : public MyCoreExtBaseCustom {
 public:
  Core_062C();
  ~Core_062C() override;

  HRESULT Upload_FW(std::uint8_t* out, std::uint32_t flash_type, std::uint32_t length, ProgressCallback callback);
};

// The class the device record creates.
class Core_062C_Custom : public Core_062C {
 public:
  ~Core_062C_Custom() override;
};

}  // namespace fw
