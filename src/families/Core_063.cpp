#include "families/Core_063.h"

#include "devlink/CDebugMessage.h"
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
