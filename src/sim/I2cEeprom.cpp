#include "sim/I2cEeprom.h"

#include <algorithm>

namespace fw::sim {

namespace {

constexpr std::uint16_t kRegMemoryAccess = 0x0012;
constexpr std::uint16_t kRegSumHigh = 0x0014;     // 0x0015 low
constexpr std::uint16_t kRegWindowHigh = 0x0016;  // 0x0017 low
constexpr std::uint16_t kRegWriteEnable = 0x2025;
constexpr std::uint16_t kRegBusAddress = 0x2600;
constexpr std::uint16_t kRegMasterReset = 0x03BC;

constexpr std::uint8_t kOpenEeprom = 0x88;
constexpr std::uint8_t kPartAddress = 0xA0;

}  // namespace

I2cEeprom::I2cEeprom(std::vector<std::uint8_t>& registers) : registers_(registers) {}

bool I2cEeprom::Fit(std::uint32_t size) {
  const bool power_of_two = size != 0 && (size & (size - 1)) == 0;
  if (size != 0 && (!power_of_two || size < 128 || size > kMaxBytes)) return false;
  bytes_.assign(size, 0xFF);
  return true;
}

bool I2cEeprom::Selected() const { return registers_[kRegMemoryAccess] == kOpenEeprom; }

bool I2cEeprom::Answers() const { return Present() && !hung_ && registers_[kRegBusAddress] == kPartAddress; }

void I2cEeprom::AfterWrite(std::uint16_t address, std::uint8_t /*value*/) {
  if (address == kRegMasterReset) hung_ = false;
}

std::uint16_t I2cEeprom::WindowAddress() const {
  return static_cast<std::uint16_t>((registers_[kRegWindowHigh] << 8) | registers_[kRegWindowHigh + 1]);
}

void I2cEeprom::AddToSum(std::span<const std::uint8_t> data) {
  std::uint32_t sum = (registers_[kRegSumHigh] << 8) | registers_[kRegSumHigh + 1];
  for (const std::uint8_t b : data) sum += b;
  registers_[kRegSumHigh] = static_cast<std::uint8_t>(sum >> 8);
  registers_[kRegSumHigh + 1] = static_cast<std::uint8_t>(sum);
}

HRESULT I2cEeprom::Get(std::uint32_t selector, std::span<std::uint8_t> data) {
  if (selector != 15 && selector != 22) return HR_GEN_FAILURE;
  const std::uint32_t address = WindowAddress();
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = Answers() ? bytes_[(address + i) % Size()] : 0xFF;
  if (selector == 15) {
    const auto next = static_cast<std::uint16_t>(address + data.size());
    registers_[kRegWindowHigh] = static_cast<std::uint8_t>(next >> 8);
    registers_[kRegWindowHigh + 1] = static_cast<std::uint8_t>(next);
  }
  return S_OK;
}

HRESULT I2cEeprom::Set(std::uint32_t selector, std::span<const std::uint8_t> data) {
  if (selector != 22) return HR_GEN_FAILURE;  // selector 17 programs OTP words, 15 takes no set here
  if (!Answers()) return S_OK;                // nobody acknowledges: the master drops the write
  AddToSum(data);
  if ((registers_[kRegWriteEnable] & 1) == 0) return S_OK;
  const std::uint32_t address = WindowAddress() % Size();
  const std::uint32_t page = address - address % kPageBytes;
  for (std::size_t i = 0; i < data.size(); ++i) {
    const std::uint32_t at = page + (address - page + static_cast<std::uint32_t>(i)) % kPageBytes;
    if (std::find(worn_.begin(), worn_.end(), at) == worn_.end()) bytes_[at] = data[i];
  }
  return S_OK;
}

}  // namespace fw::sim
