#include "families/Core_063.h"

#include <algorithm>
#include <vector>

#include "devlink/CDebugMessage.h"
#include "image/ImageStrings.h"
#include "platform/Clock.h"

namespace fw {

namespace {

constexpr std::uint16_t kRegMode = 0x0013;
constexpr std::uint8_t kClaimBit = 0x10;
constexpr std::uint8_t kModeMask = 0xEF;
constexpr int kClaimWaits = 6;
constexpr std::uint32_t kClaimWaitMs = 3000;

enum Mode : std::uint8_t { kModeNone = 0, kModeFlash = 1, kModeOtp = 2, kModeEeprom = 3 };

}  // namespace

Core_063::Core_063() : MyCoreExtBaseCustom(Family::k063) {}
Core_063::~Core_063() = default;
Core_063_Custom::~Core_063_Custom() = default;

HRESULT Core_063::CheckDeviceBusy() {
  static const char* const kName = "Core_063::CheckDeviceBusy";
  FW_TRACE_IN(kName);
  std::uint8_t mode = 0;
  HRESULT hr = ReadASICRegister(kRegMode, &mode);
  for (int waits = 0; hr == S_OK; ++waits) {
    if ((mode & kClaimBit) == 0) {
      hr = WriteASICRegister(kRegMode, static_cast<std::uint8_t>(mode | kClaimBit));
      break;
    }
    if (waits == kClaimWaits) {
      hr = 1;
      break;
    }
    FW_DBG("Delay for device.\r\n");
    CurrentClock().Sleep(kClaimWaitMs);
    hr = ReadASICRegister(kRegMode, &mode);
  }
  FW_TRACE_OUT(kName, hr);
  return hr;
}

HRESULT Core_063::ClaimAndReadMode(std::uint8_t* mode) {
  CheckDeviceBusy();  // the mode is read whatever the claim answered
  CurrentClock().Sleep(5);
  std::uint8_t value = 0;
  const HRESULT hr = ReadASICRegister(kRegMode, &value);
  if (hr == S_OK) *mode = static_cast<std::uint8_t>(value & kModeMask);
  return hr;
}

HRESULT Core_063::GetSubVersion(std::uint8_t* out) {
  if (HRESULT hr = CheckInputs({out}); hr != S_OK) return hr;
  for (int attempt = 0; attempt < 2; ++attempt) {
    std::uint8_t mode = 0;
    HRESULT hr = ReadASICRegister(kRegMode, &mode);
    if (hr != S_OK) return hr;
    switch (mode & kModeMask) {
      case kModeFlash: {
        std::uint8_t head[2] = {};
        hr = ReadFlashWindow(0, 2, head);
        if (hr != S_OK) return hr;
        if (!IsModeHeader(head)) return 1;
        return ReadFlashWindow(kSubVersionOffset, 2, out);
      }
      case kModeOtp:
        return OtpSubVersion(out);
      case kModeEeprom:
        return EepromSubVersion(out);
      default:
        FW_ERR("Cannot find mode, cannot get subversion.\r\n");
        if (attempt == 0) {
          CurrentClock().Sleep(500);
          FW_DBG("Try again\r\n");
        }
        break;
    }
  }
  return 1;
}

HRESULT Core_063::Download_FW(const DownloadRequest& request) {
  static const std::string kName = "Core_063::Download_FW";
  if (HRESULT hr = CheckInputs({request.image}); hr != S_OK) return hr;
  FW_TRACE_IN(kName.c_str());
  std::uint8_t mode = 0;
  HRESULT hr = ClaimAndReadMode(&mode);
  if (hr != S_OK) return DownloadEnd(hr, request, kName);
  switch (mode) {
    case kModeFlash: {
      bool stopped = false;
      hr = StandardSteps(request, &stopped);
      if (stopped) {
        WriteASICRegister(kRegMode, mode);
        FW_TRACE_OUT(kName.c_str(), 1);
        return 1;
      }
      if (hr == S_OK) {
        // Arm the timer restart that starts the new code.
        hr = WriteASICRegister(0x2010, 1);
        if (hr == S_OK) hr = WriteASICRegister(0x2030, 0xFF);
        if (hr == S_OK) hr = WriteASICRegister(0x2031, 0);
        if (hr == S_OK) hr = WriteASICRegister(0x2032, 0);
        std::uint8_t timer = 0;
        if (hr == S_OK) hr = ReadASICRegister(0x2033, &timer);
        if (hr == S_OK) hr = WriteASICRegister(0x2033, static_cast<std::uint8_t>((timer & ~1u) | 0x06));
        if (hr == S_OK) hr = ReadASICRegister(0x2034, &timer);
        if (hr == S_OK) hr = WriteASICRegister(0x2034, static_cast<std::uint8_t>(timer | 1));
      }
      break;
    }
    case kModeOtp:
    case kModeEeprom: {
      const auto download = mode == kModeOtp ? &Core_063::Download_FW_OTP : &Core_063::Download_FW_EEPROM;
      hr = (this->*download)(request.image, request.length, request.state, request.percent, request.callback);
      if (mode == kModeEeprom) WriteASICRegister(kRegMode, 0);
      WriteASICRegister(kRegMode, mode);
      // The target download reported its own progress; only the restart remains.
      DownloadRequest restart_only = request;
      restart_only.state = nullptr;
      restart_only.percent = nullptr;
      restart_only.callback = nullptr;
      return DownloadEnd(hr, restart_only, kName);
    }
    default:
      FW_ERR("Please choose download function\r\n");
      hr = 1;
      break;
  }
  WriteASICRegister(kRegMode, mode);
  return DownloadEnd(hr, request, kName);
}

HRESULT Core_063::Upload_FW(std::uint8_t* out, std::uint32_t flash_type, std::uint32_t length,
                            ProgressCallback callback) {
  if (HRESULT hr = CheckInputs({out}); hr != S_OK) return hr;
  std::uint8_t mode = 0;
  HRESULT hr = ClaimAndReadMode(&mode);
  if (hr != S_OK) return hr;
  switch (mode) {
    case kModeNone:
      hr = 1;
      break;
    case kModeFlash:
      hr = MyCoreExtBaseCustom::Upload_FW(out, flash_type, length, callback);
      break;
    case kModeOtp:
      hr = DumpOtp(out, callback);
      break;
    case kModeEeprom:
      hr = DumpEeprom(out, length, callback);
      break;
    default:
      FW_ERR("Please choose upload function\r\n");
      hr = 1;
      break;
  }
  WriteASICRegister(kRegMode, mode);
  return hr;
}

}  // namespace fw

// ==== Device-resident data ==================================================================

namespace fw {

namespace {

constexpr std::uint32_t kSectorSize = 4096;
constexpr std::uint32_t kStringPlaceSize = 64;
constexpr HRESULT kInvalidParameter = 87;
constexpr HRESULT kInvalidBufferSize = 9;

}  // namespace

HRESULT Core_063::SetDeviceManufacturerString(const std::string& text, std::uint32_t max_length, bool extra) {
  return SetModeString(kStringManufacturer, text, max_length, extra);
}

HRESULT Core_063::SetDeviceSerialNumberString(const std::string& text, std::uint32_t max_length, bool extra) {
  return SetModeString(kStringSerialNumber, text, max_length, extra);
}

HRESULT Core_063::SetModeString(std::uint32_t type, const std::string& text, std::uint32_t max_length, bool extra) {
  const std::string name = type == kStringManufacturer ? "Core_063::SetDeviceManufacturerString"
                                                       : "Core_063::SetDeviceSerialNumberString";
  if (HRESULT hr = CheckInputs(); hr != S_OK) return hr;
  FW_TRACE_IN(name.c_str());
  if (max_length < 1 || max_length > 32) return TraceOut(name, kInvalidParameter);
  // The record must fit its 64-byte place whole: a cut serial number could name another
  // camera.
  const std::vector<std::uint8_t> record = StringRecord(text, max_length, extra, false);
  if (record.size() > kStringPlaceSize) {
    FW_ERR("Invalid buffer size.\r\n");
    return TraceOut(name, kInvalidBufferSize);
  }
  std::uint8_t mode = 0;
  HRESULT hr = ClaimAndReadMode(&mode);
  if (hr != S_OK) return TraceOut(name, hr);
  // Slot 1 holds the manufacturer, slot 3 the serial number.
  const std::uint32_t slot = type == kStringManufacturer ? 1 : 3;
  if (mode == kModeOtp) {
    hr = SNUpdate_OTP(record.data(), static_cast<std::uint32_t>(record.size()), slot);
  } else if (mode == kModeEeprom) {
    hr = SNUpdate_EEP(record.data(), static_cast<std::uint32_t>(record.size()), slot);
  } else {
    std::uint8_t flash_type = 0;
    hr = Get_FlashType(&flash_type);
    std::vector<std::uint8_t> sector(kSectorSize, 0xFF);
    if (hr == S_OK) hr = Upload_Sector(sector.data(), 0, flash_type);
    const std::uint32_t place = type == kStringManufacturer ? 0x100 : 0x300;
    if (hr == S_OK && !std::all_of(sector.begin() + place, sector.begin() + place + kStringPlaceSize,
                                   [](std::uint8_t b) { return b == 0xFF; })) {
      FW_ERR("This address is already used.\r\n");
      hr = 1;
    }
    if (hr == S_OK) {
      std::copy(record.begin(), record.end(), sector.begin() + place);
      hr = RewriteHeaderSector(sector, 0, flash_type);
    }
  }
  WriteASICRegister(kRegMode, mode);
  SoftReset();
  return TraceOut(name, hr);
}

}  // namespace fw
