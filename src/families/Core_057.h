// Core_057: V672, ordinary and car variants.
// Reaches its flash through the command slot; reset style: timer reset.
// Own forms: the dump and the sector read in 64 KiB banks (bank register 0x2C09).
#pragma once

#include "families/MyCoreExtBaseCustom.h"

namespace fw {

class Core_057 : public MyCoreExtBaseCustom {
 public:
  Core_057();
  ~Core_057() override;

  HRESULT Upload_FW(std::uint8_t* out, std::uint32_t flash_type, std::uint32_t length, ProgressCallback callback);
  HRESULT Upload_Sector(std::uint8_t* out, std::uint32_t sector, std::uint32_t flash_type);
};

// The class the device record creates.
class Core_057_Custom : public Core_057 {
 public:
  ~Core_057_Custom() override;
};

}  // namespace fw
