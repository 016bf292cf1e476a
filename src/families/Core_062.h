// Core_062: V412 notebook and non-notebook.
// Reaches its flash through the SPI port registers; reset style: re-enumeration.
// Own forms: the restart and the way back to the ROM (both bypassed for the DFU-class
// chips), the download (secure attempt, then the normal path with the prefix record and the
// empty check), the sector erase range (no flash-access step), the code offset and the
// first-sector read.
#pragma once

#include "families/MyCoreExtBaseCustom.h"

namespace fw {

class Core_062 : public MyCoreExtBaseCustom {
 public:
  Core_062();
  ~Core_062() override;

  HRESULT SoftReset();
  HRESULT ResetToROMBeforeDL();
  HRESULT Download_FW(const DownloadRequest& request);
  // 11 when the device is not secure (the caller then runs the normal path).
  HRESULT Download_FW_Secure(const DownloadRequest& request);
  HRESULT SectorEraseRange(std::uint32_t first, std::uint32_t end, ProgressCallback callback);
  HRESULT GetDeviceCodeOffset(std::uint32_t* offset);
  // The device's first 4096 bytes, block by block.
  HRESULT ReadDeviceFirstSectorData(std::uint8_t* out);

 private:
  // The DFU-class chips (second letter v, first letter s) that this family leaves alone.
  bool Bypassed() const;
  std::uint32_t AppendPrefixRecord(std::vector<std::uint8_t>& copy, std::uint32_t length,
                                   std::uint32_t digest_length);
  HRESULT EmptyCheck(std::uint32_t block, std::uint32_t length);

  // ==== Device-resident data (the end of Core_062.cpp) ====
 public:
  // The 20-bit address at code offset OR 0x129 (absolute when flash byte 11 is 1 or 0xFE,
  // else relative to the code offset), when it starts "VORN"; E_NOTIMPL otherwise.
  HRESULT GetDeviceCustomSector(std::uint32_t* address);
  // Carries the device's descriptor of string `which` (0 manufacturer, 1 serial number)
  // from its custom sector into the image's custom sector at the same address; the
  // image length never changes.
  HRESULT ReworkFW(std::vector<std::uint8_t>* image, std::uint32_t flash_type, std::uint32_t which);
};

// The class the device record creates.
class Core_062_Custom : public Core_062 {
 public:
  ~Core_062_Custom() override;
};

}  // namespace fw
