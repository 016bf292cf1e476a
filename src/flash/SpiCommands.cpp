// SPI flash commands issued through the controller: the single-request primitives of the
// flash selectors (13 erase, 14 address, 15 data block, 22 64-byte window), the legacy SPI
// registers 0x2020..0x2025 of the older chips (the host clocks every byte itself), and the
// split-sector write path of the 32-byte-page parts.
#include <algorithm>
#include <cstring>
#include <vector>

#include "devlink/CDebugMessage.h"
#include "devlink/core.h"
#include "flash/Progress.h"
#include "platform/Clock.h"

namespace fw {
namespace {

constexpr std::uint32_t kSectorSize = 4096;
constexpr std::uint32_t kWindowSize = 64;
constexpr std::uint32_t kGroupSize = 64;
constexpr std::uint32_t kHalfGroup = 32;
constexpr std::uint16_t kLegacyMaxData = 32;

// Legacy SPI registers.
constexpr std::uint16_t kRegPortEnable = 0x2020;
constexpr std::uint16_t kRegPortBusy = 0x2021;
constexpr std::uint16_t kRegPortData = 0x2022;
constexpr std::uint16_t kRegPortClockIn = 0x2023;
constexpr std::uint16_t kRegPortDataIn = 0x2024;
constexpr std::uint16_t kRegFlashSelect = 0x2025;
constexpr std::uint8_t kPortOn = 0x80;
constexpr std::uint8_t kPortOff = 0x00;
constexpr int kPortWaitReads = 10;

// SPI opcodes the legacy path sends itself.
constexpr std::uint8_t kOpWriteStatus = 0x01;
constexpr std::uint8_t kOpPageProgram = 0x02;
constexpr std::uint8_t kOpWriteDisable = 0x04;
constexpr std::uint8_t kOpReadStatus = 0x05;
constexpr std::uint8_t kOpWriteEnable = 0x06;
constexpr std::uint8_t kOpEnableWriteStatus = 0x50;
constexpr std::uint8_t kStatusBusy = 0x01;

// The status poll: after the first few polls it pauses between polls, and gives up when
// the flash has stayed busy this long (a status write takes tens of milliseconds, a page
// program a few; the legacy path is never used for erases of the whole part).
constexpr int kStatusPollsWithoutPause = 3;
constexpr std::uint32_t kStatusPollPauseMs = 1;
constexpr std::uint64_t kStatusPollLimitMs = 3000;
// A flash still busy at the limit: "the device is not ready".
constexpr HRESULT kStatusTimeout = HR_NOT_READY;

void PutLe32(std::uint8_t* out, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) out[i] = static_cast<std::uint8_t>(value >> (8 * i));
}

// Chip codes that write small runs through the 64-byte window of selector 22.
bool HasWindowWrite(char first) {
  switch (first) {
    case 'j': case 'k': case 'm': case 'n': case 'o': case 'p': case 'q':
      return true;
    default:
      return false;
  }
}

}  // namespace

// ---- single requests through the flash selectors ---------------------------------------

HRESULT core::EraseSector(std::uint32_t sector) {
  if (const HRESULT check = CheckInputs(); check != S_OK) return check;
  // The address of the sector, sector * 4096, little-endian.
  const std::uint8_t address[4] = {0, static_cast<std::uint8_t>((sector << 4) & 0xFF),
                                   static_cast<std::uint8_t>((sector >> 4) & 0xFF),
                                   static_cast<std::uint8_t>((sector >> 12) & 0xFF)};
  const HRESULT hr = pExt->SetProperty(XU_SF_SECTOR_ERASE, 4, address);
  if (hr != S_OK) FW_TRACE_FAILURE(hr);
  return hr;
}

HRESULT core::WriteFlashBlock(std::uint32_t address, std::uint32_t n, const std::uint8_t* data) {
  if (const HRESULT check = CheckInputs({data}); check != S_OK) return check;
  return AddressedSet(XU_SF_ADDRESS, address, 4, XU_SF_DATA, data, n);
}

HRESULT core::ReadFlashBlock(std::uint32_t address, std::uint32_t n, std::uint8_t* out) {
  if (const HRESULT check = CheckInputs({out}); check != S_OK) return check;
  return AddressedGet(XU_SF_ADDRESS, address, 4, XU_SF_DATA, out, n);
}

HRESULT core::ReadFlashWindow(std::uint32_t address, std::uint32_t n, std::uint8_t* out) {
  // The same two requests as the memory window: address on 14, 64 bytes of 22.
  return ReadMemoryWindow(address, out, n);
}

HRESULT core::WriteFlashBytes(std::uint32_t address, std::uint32_t n, const std::uint8_t* data) {
  if (const HRESULT check = CheckInputs(); check != S_OK) return check;
  if (data == nullptr && n != 0) {
    FW_ERR("Parameter is NULL\r\n");
    return E_INVALIDARG;
  }
  const char first = FirstLetter();
  if (HasWindowWrite(first)) {
    // "j" chips take a count byte before the data.
    const std::uint32_t at = first == 'j' ? 1 : 0;
    if (n > kWindowSize - at) {
      FW_ERR("Parameter is NULL\r\n");
      return E_INVALIDARG;
    }
    std::uint8_t block[kWindowSize];
    std::memset(block, 0xFF, sizeof block);
    PutLe32(block, address);
    HRESULT hr = pExt->SetProperty(XU_SF_ADDRESS, 4, block);
    if (hr == S_OK) {
      std::memset(block, 0xFF, sizeof block);
      if (first == 'j') block[0] = static_cast<std::uint8_t>(n);
      if (n != 0) std::memcpy(block + at, data, n);
      hr = pExt->SetProperty(XU_MEMORY_WINDOW, kWindowSize, block);
    }
    if (hr != S_OK) FW_TRACE_FAILURE(hr);
    return hr;
  }
  // The legacy port carries 16 address bits here: an address it cannot reach is refused
  // rather than written to the wrong place.
  if (n > kLegacyMaxData || address > 0xFFFF) {
    FW_ERR("Parameter is NULL\r\n");
    return E_INVALIDARG;
  }
  return sfPageProgram(address & 0xFFFF, data, static_cast<std::uint16_t>(n));
}

// ---- legacy SPI registers ---------------------------------------------------------------

HRESULT core::sfPortWait() {
  std::uint8_t busy = 0;
  HRESULT hr = S_OK;
  for (int i = 0; i < kPortWaitReads; ++i) {
    hr = ReadASICRegister(kRegPortBusy, &busy);
    if (hr != S_OK || busy == 0) break;
  }
  return hr;
}

HRESULT core::sfWriteEnable() {
  if (const HRESULT check = CheckInputs(); check != S_OK) return check;
  HRESULT hr = WriteASICRegister(kRegPortEnable, kPortOn);
  if (hr == S_OK) hr = WriteASICRegister(kRegFlashSelect, flash_select);
  if (hr == S_OK) hr = WriteASICRegister(kRegPortData, kOpWriteEnable);
  if (hr == S_OK) hr = sfPortWait();
  if (hr == S_OK) hr = WriteASICRegister(kRegFlashSelect, static_cast<std::uint8_t>(2 - flash_select));
  return hr;
}

HRESULT core::sfWriteDisable() {
  if (const HRESULT check = CheckInputs(); check != S_OK) return check;
  HRESULT hr = WriteASICRegister(kRegPortEnable, kPortOn);
  if (hr == S_OK) hr = WriteASICRegister(kRegPortData, kOpWriteDisable);
  if (hr == S_OK) hr = sfPortWait();
  return hr;
}

HRESULT core::sfEnableWriteStatus() {
  if (const HRESULT check = CheckInputs(); check != S_OK) return check;
  HRESULT hr = WriteASICRegister(kRegPortEnable, kPortOn);
  if (hr == S_OK) hr = WriteASICRegister(kRegFlashSelect, flash_select);
  if (hr == S_OK) hr = WriteASICRegister(kRegPortData, kOpEnableWriteStatus);
  if (hr == S_OK) hr = sfPortWait();
  if (hr == S_OK) hr = WriteASICRegister(kRegFlashSelect, static_cast<std::uint8_t>(2 - flash_select));
  return hr;
}

HRESULT core::sfReadStatus(std::uint8_t* status) {
  if (const HRESULT check = CheckInputs({status}); check != S_OK) return check;
  HRESULT hr = WriteASICRegister(kRegPortEnable, kPortOn);
  if (hr != S_OK) return hr;
  Clock& clock = CurrentClock();
  const std::uint64_t started = clock.TickMs();
  for (int poll = 0;; ++poll) {
    std::uint8_t value = 0;
    hr = WriteASICRegister(kRegFlashSelect, flash_select);
    if (hr == S_OK) hr = WriteASICRegister(kRegPortData, kOpReadStatus);
    if (hr == S_OK) hr = sfPortWait();
    if (hr == S_OK) hr = ReadASICRegister(kRegPortClockIn, &value);
    if (hr == S_OK) hr = sfPortWait();
    if (hr == S_OK) hr = ReadASICRegister(kRegPortDataIn, &value);
    if (hr == S_OK) hr = WriteASICRegister(kRegFlashSelect, static_cast<std::uint8_t>(2 - flash_select));
    if (hr != S_OK) return hr;
    *status = value;
    if ((value & kStatusBusy) == 0) return S_OK;
    const std::uint64_t waited = clock.TickMs() - started;
    if (waited >= kStatusPollLimitMs) {
      FW_ERR("Flash still busy after %u ms (status 0x%02X)\r\n", static_cast<unsigned>(waited), value);
      return kStatusTimeout;
    }
    if (poll >= kStatusPollsWithoutPause) clock.Sleep(kStatusPollPauseMs);
  }
}

HRESULT core::sfWriteStatus(std::uint8_t value, int mode) {
  if (const HRESULT check = CheckInputs(); check != S_OK) return check;
  std::uint8_t status = 0;
  HRESULT hr = sfReadStatus(&status);
  if (hr != S_OK) return hr;
  if (status == value) return S_OK;
  hr = mode == 1 ? sfEnableWriteStatus() : sfWriteEnable();
  if (hr == S_OK) hr = WriteASICRegister(kRegPortEnable, kPortOn);
  if (hr == S_OK) hr = WriteASICRegister(kRegFlashSelect, flash_select);
  if (hr == S_OK) hr = WriteASICRegister(kRegPortData, kOpWriteStatus);
  if (hr == S_OK) hr = sfPortWait();
  if (hr == S_OK) hr = WriteASICRegister(kRegPortData, value);
  if (hr == S_OK) hr = sfPortWait();
  if (hr == S_OK) hr = WriteASICRegister(kRegFlashSelect, static_cast<std::uint8_t>(2 - flash_select));
  if (hr != S_OK) return hr;
  return sfReadStatus(&status);
}

HRESULT core::sfPageProgram(std::uint32_t address, const std::uint8_t* data, std::uint16_t count) {
  if (const HRESULT check = CheckInputs(); check != S_OK) return check;
  if ((data == nullptr && count != 0) || count > kLegacyMaxData) {
    FW_ERR("Parameter is NULL\r\n");
    return E_INVALIDARG;
  }
  HRESULT hr = WriteASICRegister(kRegPortEnable, kPortOn);
  if (hr == S_OK) hr = sfWriteEnable();
  if (hr == S_OK) hr = WriteASICRegister(kRegFlashSelect, flash_select);
  if (hr == S_OK) hr = WriteASICRegister(kRegPortData, kOpPageProgram);
  if (hr == S_OK) hr = sfPortWait();
  if (hr != S_OK) return hr;

  std::vector<std::uint8_t> bytes = {static_cast<std::uint8_t>(address >> 16), static_cast<std::uint8_t>(address >> 8),
                                     static_cast<std::uint8_t>(address)};
  if (count != 0) bytes.insert(bytes.end(), data, data + count);
  for (std::uint8_t b : bytes) {
    hr = sfPortWait();
    if (hr == S_OK) hr = WriteASICRegister(kRegPortData, b);
    if (hr != S_OK) return hr;
  }
  hr = sfPortWait();
  if (hr == S_OK) hr = WriteASICRegister(kRegFlashSelect, static_cast<std::uint8_t>(2 - flash_select));
  std::uint8_t status = 0;
  if (hr == S_OK) hr = sfReadStatus(&status);
  if (hr == S_OK) hr = sfWriteDisable();
  if (hr == S_OK) hr = WriteASICRegister(kRegPortEnable, kPortOff);
  return hr;
}

// ---- split-sector write of the 32-byte-page parts ---------------------------------------

HRESULT core::WriteMX32Sector(const std::uint8_t* sector, std::uint32_t address) {
  static const char* const kName = "core::WriteMX32Sector";
  FW_TRACE_IN(kName);
  if (const HRESULT check = CheckInputs({sector}); check != S_OK) return check;
  // The controller (program mode 2) programs the second half of every 64-byte group of a
  // block at the block address + 64 * group. Buffer A carries the first half of each
  // group of the sector and goes to the address, buffer B the second half and goes to
  // the address + 32; each program thus stays within one 32-byte page.
  std::vector<std::uint8_t> a(kSectorSize, 0xFF);
  std::vector<std::uint8_t> b(kSectorSize, 0xFF);
  for (std::uint32_t g = 0; g < kSectorSize / kGroupSize; ++g) {
    const std::uint32_t base = g * kGroupSize;
    std::memcpy(&a[base + kHalfGroup], sector + base, kHalfGroup);
    std::memcpy(&b[base + kHalfGroup], sector + base + kHalfGroup, kHalfGroup);
  }

  std::uint8_t addr[4];
  PutLe32(addr, address);
  HRESULT hr = pExt->SetProperty(XU_SF_SECTOR_ERASE, 4, addr);
  std::uint32_t length = 0;
  if (hr == S_OK) hr = pExt->GetPropertySize(XU_SF_DATA, &length);
  if (hr == S_OK) hr = pExt->SetProperty(XU_SF_ADDRESS, 4, addr);
  if (hr == S_OK) hr = pExt->SetProperty(XU_SF_DATA, kSectorSize, a.data());
  if (hr == S_OK) {
    PutLe32(addr, address + kHalfGroup);
    hr = pExt->SetProperty(XU_SF_ADDRESS, 4, addr);
  }
  if (hr == S_OK) hr = pExt->SetProperty(XU_SF_DATA, kSectorSize, b.data());
  if (hr != S_OK) FW_TRACE_FAILURE(hr);
  FW_TRACE_OUT(kName, hr);
  return hr;
}

HRESULT core::BasicDownloadMX32(const std::uint8_t* data, std::uint32_t start, std::uint32_t end,
                                std::uint8_t* state, std::uint8_t* percent) {
  static const char* const kName = "core::BasicDownloadMX32";
  FW_TRACE_IN(kName);
  if (data == nullptr || end < start) {
    FW_ERR("Parameter is NULL\r\n");
    return E_INVALIDARG;
  }
  HRESULT hr = S_OK;
  // data is indexed by flash address. A last sector that the range covers only in part
  // is sent with 0xFF beyond the range's end (never reading data past it).
  std::vector<std::uint8_t> tail;
  for (std::uint32_t offset = start; offset < end; offset += kSectorSize) {
    FW_INF("core::BasicDownloadMX32 download data 0x%X", offset);
    if (state != nullptr) {
      *state = kStateWriting;
      if (percent != nullptr) *percent = WritingPercent(offset - start, end - start);
    }
    const std::uint8_t* sector = data + offset;
    if (end - offset < kSectorSize) {
      tail.assign(kSectorSize, 0xFF);
      std::memcpy(tail.data(), data + offset, end - offset);
      sector = tail.data();
    }
    hr = WriteMX32Sector(sector, offset);
    if (hr != S_OK) {
      FW_ERR("core::BasicDownloadMX32 download data 0x%X fail.", offset);
      break;
    }
    if (end - offset <= kSectorSize) break;  // no wrap past 4 GiB
  }
  FW_TRACE_OUT(kName, hr);
  return hr;
}

}  // namespace fw
