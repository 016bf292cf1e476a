// Core_032F: V309 in its multi-chip-module form.
// Reaches its flash through the legacy SPI registers; reset style: flash-access off.
#pragma once

#include "flash/MyCoreExtBase.h"

namespace fw {

class Core_032F : public MyCoreExtBaseCustom {
 public:
  ~Core_032F() override;
};

// The class the device record creates.
class Core_032F_Custom : public Core_032F {
 public:
  ~Core_032F_Custom() override;
};

}  // namespace fw
