// Core_065: V415.
// Reaches its flash through the SPI port registers; reset style: re-enumeration.
#pragma once

#include "flash/MyCoreExtBase.h"

namespace fw {

class Core_065 : public MyCoreExtBaseCustom {
 public:
  ~Core_065() override;
};

// The class the device record creates.
class Core_065_Custom : public Core_065 {
 public:
  ~Core_065_Custom() override;
};

}  // namespace fw
