#include "families/Core_057.h"

#include <algorithm>
#include <vector>

#include "devlink/CDebugMessage.h"
#include "flash/SectorTransfer.h"

namespace fw {

namespace {

constexpr std::uint16_t kRegBank = 0x2C09;
constexpr std::uint32_t kBankSize = 0x10000;
constexpr std::uint32_t kSectorSize = 4096;
constexpr HRESULT kInvalidParameter = 87;

}  // namespace

Core_057::Core_057() : MyCoreExtBaseCustom(Family::k057) {}
Core_057::~Core_057() = default;
Core_057_Custom::~Core_057_Custom() = default;

// The first 64 KiB as every family reads them, then each further bank after its number
// went to the bank register; the bank register goes back to 0 at the end, also after a
// failure.
HRESULT Core_057::Upload_FW(std::uint8_t* out, std::uint32_t flash_type, std::uint32_t length,
                            ProgressCallback callback) {
  if (HRESULT hr = CheckInputs({out}); hr != S_OK) return hr;
  const std::uint32_t end = std::max(length, kBankSize);
  HRESULT hr = BasicUploadSF(out, flash_type, 0, kBankSize, callback);
  bool banked = false;
  for (std::uint64_t bank = 1; hr == S_OK && bank * kBankSize < end; ++bank) {
    banked = true;
    hr = WriteASICRegister(kRegBank, static_cast<std::uint8_t>(bank));
    const auto start = static_cast<std::uint32_t>(bank * kBankSize);
    if (hr == S_OK) hr = ReadRangeTo(*this, out + start, start, std::min(start + kBankSize, end), callback);
  }
  if (banked) WriteASICRegister(kRegBank, 0);
  return hr;
}

HRESULT Core_057::Upload_Sector(std::uint8_t* out, std::uint32_t sector, std::uint32_t flash_type) {
  static const char* const kName = "Core_057::Upload_Sector";
  if (HRESULT hr = CheckInputs({out}); hr != S_OK) return hr;
  FW_TRACE_IN(kName);
  FW_DBG("In Upload_Sector()\r\n");
  auto finish = [&](HRESULT hr) {
    FW_TRACE_OUT(kName, hr);
    return hr;
  };
  if (CHKInputFlashType(flash_type) == 0 || UpdateFlashCommand(flash_type) != S_OK) return finish(kInvalidParameter);
  if (sector > 15) {
    const HRESULT hr = WriteASICRegister(kRegBank, static_cast<std::uint8_t>(sector / 16));
    if (hr != S_OK) {
      WriteASICRegister(kRegBank, 0);
      return finish(hr);
    }
  }
  // The chip takes the full address with the bank selected (it uses the bank for the bits
  // above 64 KiB, which the address carries as well).
  const std::uint32_t address = sector * kSectorSize;
  std::vector<std::uint8_t> buffer(kSectorSize);
  const HRESULT hr = ReadRangeTo(*this, buffer.data(), address, address + kSectorSize, nullptr);
  if (hr == S_OK) std::copy(buffer.begin(), buffer.end(), out);
  WriteASICRegister(kRegBank, 0);
  return finish(hr);
}

}  // namespace fw
