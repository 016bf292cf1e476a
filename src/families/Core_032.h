// Core_032: V308.
// Reaches its flash through the legacy SPI registers; reset style: timer reset.
#pragma once

#include "flash/MyCoreExtBase.h"

namespace fw {

class Core_032 : public MyCoreExtBaseCustom {
 public:
  ~Core_032() override;
};

// The class the device record creates.
class Core_032_Custom : public Core_032 {
 public:
  ~Core_032_Custom() override;
};

}  // namespace fw
