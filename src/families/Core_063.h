// Core_063: the chip identified by its identification word.
// Reaches its flash through the command slot; reset style: timer reset.
#pragma once

#include "flash/MyCoreExtBase.h"

namespace fw {

class Core_063 : public MyCoreExtBaseCustom {
 public:
  ~Core_063() override;
};

// The class the device record creates.
class Core_063_Custom : public Core_063 {
 public:
  ~Core_063_Custom() override;
};

}  // namespace fw
