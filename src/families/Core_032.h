// Core_032: V308.
// Reaches its flash through the legacy SPI registers; reset style: timer reset.
// Own form: the sector erase range without the flash-access step.
#pragma once

#include "families/MyCoreExtBaseCustom.h"

namespace fw {

class Core_032 : public MyCoreExtBaseCustom {
 public:
  Core_032();
  ~Core_032() override;

  HRESULT SectorEraseRange(std::uint32_t first, std::uint32_t end, ProgressCallback callback);
};

// The class the device record creates.
class Core_032_Custom : public Core_032 {
 public:
  ~Core_032_Custom() override;
};

}  // namespace fw
