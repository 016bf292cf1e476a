// The extension-unit DFU engine of the "j" and "l" chips (see VirtualChip.h).
#include <algorithm>
#include <array>

#include "sim/VirtualChip.h"

namespace fw::sim {

namespace {

constexpr std::uint32_t kSectorSize = 4096;
constexpr std::uint32_t kBootLoaderEnd = 0x2000;
constexpr std::uint16_t kRegPointerMid = 0x000C;
constexpr std::uint16_t kRegPointerHigh = 0x000D;
constexpr std::uint16_t kRegBootLoader = 0x004F;

// Chip erase, then program setup, of a parallel NOR flash: address (high byte first) and
// data per bus cycle.
constexpr std::array<std::uint8_t, 27> kChipEraseBlock = {
    0x05, 0x55, 0xAA, 0x02, 0xAA, 0x55, 0x05, 0x55, 0x80, 0x05, 0x55, 0xAA, 0x02, 0xAA,
    0x55, 0x05, 0x55, 0x10, 0x05, 0x55, 0xAA, 0x02, 0xAA, 0x55, 0x05, 0x55, 0xA0};

}  // namespace

std::optional<std::uint32_t> VirtualChip::DfuLength(std::uint32_t selector) const {
  if (!HasDfuEngine()) return std::nullopt;
  switch (selector) {
    case 10: return dfu_packet_;
    case 11: case 12: return 1;
    case 24: return IsModule() ? std::optional<std::uint32_t>(kChipEraseBlock.size()) : std::nullopt;
    default: return std::nullopt;
  }
}

void VirtualChip::DfuStart() {
  dfu_ = {};
  dfu_.active = true;
}

bool VirtualChip::DfuProtected(std::uint32_t address) const {
  return IsModule() && registers_[kRegBootLoader] == 0x20 && address < kBootLoaderEnd;
}

void VirtualChip::DfuRegisterWritten(std::uint16_t address) {
  if (!IsModule() || (address != kRegPointerMid && address != kRegPointerHigh)) return;
  dfu_.pointer = (std::uint32_t{registers_[kRegPointerHigh]} << 16) | (std::uint32_t{registers_[kRegPointerMid]} << 8);
}

HRESULT VirtualChip::DfuGet(std::uint32_t selector, std::span<std::uint8_t> data) {
  if (selector == 11) data[0] = dfu_.checksum;
  return S_OK;
}

HRESULT VirtualChip::DfuSet(std::uint32_t selector, std::span<const std::uint8_t> data) {
  switch (selector) {
    case 24: {
      if (!dfu_.active || !std::equal(data.begin(), data.end(), kChipEraseBlock.begin())) return S_OK;
      for (std::uint32_t a = 0; a < flash_.Part().size; a += kSectorSize) {
        if (DfuProtected(a)) continue;
        if (const HRESULT hr = EraseSector(a); hr != S_OK) return hr;
      }
      dfu_.erased = true;
      return S_OK;
    }
    case 10: {
      if (!dfu_.active) return S_OK;
      for (const std::uint8_t b : data) dfu_.checksum ^= b;
      const std::uint32_t at = dfu_.pointer;
      dfu_.pointer += static_cast<std::uint32_t>(data.size());
      if (IsModule() && !dfu_.erased) return S_OK;  // no program setup: nothing is programmed
      if (at >= flash_.Part().size || DfuProtected(at)) return S_OK;
      const std::size_t n = std::min<std::size_t>(data.size(), flash_.Part().size - at);
      if (!IsModule()) {
        // Every sector that starts inside the packet is erased before it is programmed.
        for (std::uint32_t sector = (at + kSectorSize - 1) / kSectorSize * kSectorSize; sector < at + n;
             sector += kSectorSize) {
          if (const HRESULT hr = EraseSector(sector); hr != S_OK) return hr;
        }
      }
      return ProgramBytes(at, data.first(n));
    }
    case 12:
      if (data[0] == 1) dfu_.active = false;
      return S_OK;
    default:
      return S_OK;
  }
}

}  // namespace fw::sim
