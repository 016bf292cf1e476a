// Core_061: V411.
// Reaches its flash through the command slot; reset style: timer reset.
// Everything the common operations do (its download differs only in data).
#pragma once

#include "families/MyCoreExtBaseCustom.h"

namespace fw {

class Core_061 : public MyCoreExtBaseCustom {
 public:
  Core_061();
  ~Core_061() override;
};

// The class the device record creates.
class Core_061_Custom : public Core_061 {
 public:
  ~Core_061_Custom() override;
};

}  // namespace fw
