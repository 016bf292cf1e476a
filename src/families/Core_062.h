// Core_062: V412 notebook and non-notebook.
// Reaches its flash through the SPI port registers; reset style: re-enumeration.
#pragma once

#include "flash/MyCoreExtBase.h"

namespace fw {

class Core_062 : public MyCoreExtBaseCustom {
 public:
  ~Core_062() override;
};

// The class the device record creates.
class Core_062_Custom : public Core_062 {
 public:
  ~Core_062_Custom() override;
};

}  // namespace fw
