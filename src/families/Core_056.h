// Core_056: V565.
// Reaches its flash through the SPI port registers; reset style: own restart.
#pragma once

#include "flash/MyCoreExtBase.h"

namespace fw {

class Core_056 : public MyCoreExtBaseCustom {
 public:
  ~Core_056() override;
};

// The class the device record creates.
class Core_056_Custom : public Core_056 {
 public:
  ~Core_056_Custom() override;
};

}  // namespace fw
