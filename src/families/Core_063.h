// Core_063: the chip identified by its identification word.
// Reaches its flash through the command slot; reset style: timer reset.
// Own forms: every operation that touches firmware claims the device and works by the mode
// register 0x0013 (flash, one-time-programmable memory, EEPROM).
#pragma once

#include "families/MyCoreExtBaseCustom.h"

namespace fw {

class Core_063 : public MyCoreExtBaseCustom {
 public:
  Core_063();
  ~Core_063() override;

  // Claims the device (bit 4 of 0x0013): 0, 1 when another user kept it busy, or a failure.
  HRESULT CheckDeviceBusy();
  HRESULT GetSubVersion(std::uint8_t* out);
  HRESULT Download_FW(const DownloadRequest& request);
  HRESULT Upload_FW(std::uint8_t* out, std::uint32_t flash_type, std::uint32_t length, ProgressCallback callback);

  // ==== Device-resident data (the end of Core_063.cpp) ====
  // The strings by the chip's mode: in flash mode the descriptor goes into the blank
  // 64-byte place at 0x100 (manufacturer) or 0x300 (serial number) of sector 0, which is
  // rewritten and verified; the one-time-programmable and EEPROM modes are not built yet
  // (E_NOTIMPL). Every call that claimed the device gives the mode back and restarts the
  // chip.
  HRESULT SetDeviceManufacturerString(const std::string& text, std::uint32_t max_length, bool extra);
  HRESULT SetDeviceSerialNumberString(const std::string& text, std::uint32_t max_length, bool extra);

 private:
  HRESULT SetModeString(std::uint32_t type, const std::string& text, std::uint32_t max_length, bool extra);
};

// The class the device record creates.
class Core_063_Custom : public Core_063 {
 public:
  ~Core_063_Custom() override;
};

}  // namespace fw
