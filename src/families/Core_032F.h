// Core_032F: V309 in its multi-chip-module form.
// Reaches its flash through the legacy SPI registers; reset style: flash-access off.
// Own form: the dump through the module (selectors 22 and 23).
#pragma once

#include "families/MyCoreExtBaseCustom.h"

namespace fw {

class Core_032F : public MyCoreExtBaseCustom {
 public:
  Core_032F();
  ~Core_032F() override;

  HRESULT Upload_FW(std::uint8_t* out, std::uint32_t flash_type, std::uint32_t length, ProgressCallback callback);
  HRESULT BasicUploadSF(std::uint8_t* out, std::uint32_t flash_type, std::uint32_t start, std::uint32_t end,
                        ProgressCallback callback);
};

// The class the device record creates.
class Core_032F_Custom : public Core_032F {
 public:
  ~Core_032F_Custom() override;
};

}  // namespace fw
