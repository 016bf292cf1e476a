// Core_032F: V309 in its multi-chip-module form.
// Reaches its flash through the legacy SPI registers; reset style: flash-access off.
// Own form: the dump through the module (selectors 22 and 23).
#pragma once

#include "families/MyCoreExtBaseCustom.h"

namespace fw {

// What the module download needs to know besides the image (set by the download
// preparation): the kinds of the code on the module and in the image ('P' none, 'Q' an
// old boot loader, 'R' a new one), the boot letter ('a' while the module runs its boot
// ROM), and whether the whole image follows the boot loader (the extension download).
struct ModuleLetters {
  char source = 'P';
  char target = 'P';
  char boot = '`';
  bool extension = false;
};

class Core_032F : public MyCoreExtBaseCustom {
 public:
  Core_032F();
  ~Core_032F() override;

  HRESULT Upload_FW(std::uint8_t* out, std::uint32_t flash_type, std::uint32_t length, ProgressCallback callback);
  HRESULT BasicUploadSF(std::uint8_t* out, std::uint32_t flash_type, std::uint32_t start, std::uint32_t end,
                        ProgressCallback callback);
  // The module download through the extension-unit DFU engine: the result of the last
  // request, 1 when the checksums never matched; state 27 after resends or a mismatch.
  HRESULT Download_FW_Module(const DownloadRequest& request, const ModuleLetters& letters);
};

// The class the device record creates.
class Core_032F_Custom : public Core_032F {
 public:
  ~Core_032F_Custom() override;
};

}  // namespace fw
