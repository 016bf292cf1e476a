// Core_057: V672, ordinary and car variants.
// Reaches its flash through the command slot; reset style: timer reset.
#pragma once

#include "flash/MyCoreExtBase.h"

namespace fw {

class Core_057 : public MyCoreExtBaseCustom {
 public:
  ~Core_057() override;
};

// The class the device record creates.
class Core_057_Custom : public Core_057 {
 public:
  ~Core_057_Custom() override;
};

}  // namespace fw
