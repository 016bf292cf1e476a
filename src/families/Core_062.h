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
  // The download into the other code slot of a secure device (SecureDownload.cpp): 11
  // when the device is not secure (the caller then runs the normal path); 0 when the new
  // code was written, verified and taken by the chip (and, with state 27, when the target
  // slot may not be rewritten); 1 when a comparison failed; CO_E_NOT_SUPPORTED for older
  // code than the running one; E_INVALIDARG when the code does not fit its slot or the
  // image carries no digest; NTE_BAD_SIGNATURE when the chip did not take the new code;
  // else the failing access's result.
  HRESULT Download_FW_Secure(const DownloadRequest& request);
  // Erases the sectors of [start, end) and writes the range from data (indexed by flash
  // address) in blocks; the class-6 parts on chips f, g and h take the split path.
  HRESULT BasicDownloadSF(const std::uint8_t* data, std::uint32_t flash_type, std::uint32_t start,
                          std::uint32_t end, std::uint8_t* state, std::uint8_t* percent, ProgressCallback callback);
  HRESULT SectorEraseRange(std::uint32_t first, std::uint32_t end, ProgressCallback callback);
  HRESULT GetDeviceCodeOffset(std::uint32_t* offset);
  // The device's first 4096 bytes, block by block.
  HRESULT ReadDeviceFirstSectorData(std::uint8_t* out);

 private:
  struct SecureJob;
  // The secure download's steps after the code: the rest of the image in place, and the
  // privacy table.
  HRESULT WriteSecureRest(SecureJob& job);
  HRESULT UpdatePrivacyTable(SecureJob& job);

  // The DFU-class chips (second letter v, first letter s) that this family leaves alone.
  bool Bypassed() const;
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
