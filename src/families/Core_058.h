// Core_058: V305, and every chip no other family takes.
// Reaches its flash through the command slot; reset style: timer reset.
// Everything the common operations do; its standard download is the one the others are told
// against.
#pragma once

#include "families/MyCoreExtBaseCustom.h"

namespace fw {

class Core_058 : public MyCoreExtBaseCustom {
 public:
  Core_058();
  ~Core_058() override;
};

// The class the device record creates.
class Core_058_Custom : public Core_058 {
 public:
  ~Core_058_Custom() override;
};

}  // namespace fw
