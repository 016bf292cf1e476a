// Core_039: V302.
// Reaches its flash through the command slot; reset style: timer reset.
#pragma once

#include "flash/MyCoreExtBase.h"

namespace fw {

class Core_039 : public MyCoreExtBaseCustom {
 public:
  ~Core_039() override;
};

// The class the device record creates.
class Core_039_Custom : public Core_039 {
 public:
  ~Core_039_Custom() override;
};

}  // namespace fw
