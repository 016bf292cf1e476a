// Core_033: V561.
// Reaches its flash through the command slot; reset style: timer reset.
#pragma once

#include "flash/MyCoreExtBase.h"

namespace fw {

class Core_033 : public MyCoreExtBaseCustom {
 public:
  ~Core_033() override;
};

// The class the device record creates.
class Core_033_Custom : public Core_033 {
 public:
  ~Core_033_Custom() override;
};

}  // namespace fw
