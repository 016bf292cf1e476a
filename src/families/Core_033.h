// Core_033: V561.
// Reaches its flash through the command slot; reset style: timer reset.
// Own form: the restart reads the revision byte 0x20FF first.
#pragma once

#include "families/MyCoreExtBaseCustom.h"

namespace fw {

class Core_033 : public MyCoreExtBaseCustom {
 public:
  Core_033();
  ~Core_033() override;

  HRESULT SoftReset();
};

// The class the device record creates.
class Core_033_Custom : public Core_033 {
 public:
  ~Core_033_Custom() override;
};

}  // namespace fw
