// Core_062C: V412 with extension-unit DFU.
// Reaches its flash through the SPI port registers; reset style: re-enumeration.
#pragma once

#include "flash/MyCoreExtBase.h"

namespace fw {

class Core_062C : public MyCoreExtBaseCustom {
 public:
  ~Core_062C() override;
};

// The class the device record creates.
class Core_062C_Custom : public Core_062C {
 public:
  ~Core_062C_Custom() override;
};

}  // namespace fw
