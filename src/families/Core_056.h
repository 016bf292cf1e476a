// Core_056: V565.
// Reaches its flash through the SPI port registers; reset style: own restart.
// Own forms: the way back to the ROM (boot-control markers by the security status), the
// download (normal path with the hash-area step; the secure path is taken when the chip
// reports it), the sector erase range (no header clear: the chip has none) and the code
// offset (by the security status and the prefix sector).
#pragma once

#include <vector>

#include "families/MyCoreExtBaseCustom.h"

namespace fw {

class Core_056 : public MyCoreExtBaseCustom {
 public:
  Core_056();
  ~Core_056() override;

  HRESULT ResetToROMBeforeDL();
  HRESULT Download_FW(const DownloadRequest& request);
  HRESULT SectorEraseRange(std::uint32_t first, std::uint32_t end, ProgressCallback callback);
  HRESULT GetDeviceCodeOffset(std::uint32_t* offset);

 private:
  // The hash-area step of option 2; the download's result, or the step's failure.
  HRESULT KeepHashArea(const DownloadRequest& request, HRESULT result);
  // The secure path (SecureDownload.cpp) with the options 32 and 64 around it: the image
  // into the selected code copy of a chip that runs secure images, or, for a device
  // without a code block, the whole image from address 0.
  HRESULT SecureDownload(const DownloadRequest& request, std::uint32_t flash_type);
  // `shift` gets where the image landed: the device address of image offset x is x + shift.
  HRESULT SecurePath(const DownloadRequest& request, std::uint32_t flash_type, std::vector<std::uint8_t>& image,
                     std::int64_t* shift);

  // ==== Device-resident data (the end of Core_056.cpp) ====
 public:
  // At the code offset OR 0x2000, when it starts "VORN"; E_NOTIMPL otherwise (also when
  // the code offset cannot be read).
  HRESULT GetDeviceCustomSector(std::uint32_t* address);
  // The shading sector behind the custom sector (4096 bytes into out) and its address;
  // E_NOTIMPL when it holds no table ("GLEV").
  HRESULT GetDeviceShadingTable(std::uint8_t* out, std::uint32_t flash_type, std::uint32_t* address);
  // Carries the device's manufacturer and serial-number descriptors of the current code
  // copy's custom sector into the image's custom sector (whatever `which` asks); the
  // image length never changes.
  HRESULT ReworkFW(std::vector<std::uint8_t>* image, std::uint32_t flash_type, std::uint32_t which);
};

// The class the device record creates.
class Core_056_Custom : public Core_056 {
 public:
  ~Core_056_Custom() override;
};

}  // namespace fw
