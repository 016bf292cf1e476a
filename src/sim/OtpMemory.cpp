#include "sim/OtpMemory.h"

#include <algorithm>

namespace fw::sim {

namespace {

constexpr std::uint16_t kRegMemoryAccess = 0x0012;
constexpr std::uint16_t kRegProgramWordHigh = 0x0014;  // 0x0015 low
constexpr std::uint16_t kRegWindowHigh = 0x0016;       // 0x0017 low
constexpr std::uint16_t kRegTimerA = 0x01AF;
constexpr std::uint16_t kRegTimerB = 0x01B0;
constexpr std::uint16_t kRegPower = 0x2C40;
constexpr std::uint16_t kRegSupplies = 0x2D00;
constexpr std::uint16_t kRegSupplyStatus = 0x2D04;
constexpr std::uint16_t kRegMargin = 0x2D08;

constexpr std::uint8_t kOpenOtp = 0x99;
constexpr std::uint8_t kPowerDown = 0x02;
constexpr std::uint8_t kSupplyBits[2] = {0x01, 0x10};

}  // namespace

OtpMemory::OtpMemory(std::vector<std::uint8_t>& registers, VirtualClock& clock)
    : registers_(registers), clock_(clock), cells_(kBytes, 0xFF), weak_(kBytes, 0x00), weak_words_(kWords, false) {}

void OtpMemory::PowerOn() {
  registers_[kRegPower] |= kPowerDown;
  supplies_ = 0;
}

bool OtpMemory::Selected() const { return registers_[kRegMemoryAccess] == kOpenOtp; }
bool OtpMemory::Powered() const { return Selected() && (registers_[kRegPower] & kPowerDown) == 0; }

std::uint8_t OtpMemory::SupplyStatus() const {
  std::uint8_t status = 0;
  for (int i = 0; i < 2; ++i) {
    if ((supplies_ & kSupplyBits[i]) != 0 && !supply_failed_[i] && clock_.TickMs() >= supply_on_ms_[i] + kSupplySettleMs) {
      status |= kSupplyBits[i];
    }
  }
  return status;
}

bool OtpMemory::ReadRegister(std::uint16_t address, std::uint8_t& value) {
  switch (address) {
    case kRegTimerA:
    case kRegTimerB:
      if (Selected()) ++timer_;
      value = static_cast<std::uint8_t>(address == kRegTimerA ? timer_ : timer_ * 3);
      return true;
    case kRegSupplyStatus:
      value = SupplyStatus();
      return true;
    default:
      return false;
  }
}

void OtpMemory::AfterWrite(std::uint16_t address, std::uint8_t value) {
  if (address != kRegSupplies) return;
  for (int i = 0; i < 2; ++i) {
    if ((value & kSupplyBits[i]) != 0 && (supplies_ & kSupplyBits[i]) == 0) supply_on_ms_[i] = clock_.TickMs();
  }
  supplies_ = value;
}

std::uint16_t OtpMemory::AddressAt(std::uint16_t high_register) const {
  return static_cast<std::uint16_t>((registers_[high_register] << 8) | registers_[high_register + 1]);
}

void OtpMemory::ReadCells(std::uint32_t byte_address, std::span<std::uint8_t> out) const {
  const bool strict = registers_[kRegMargin] != 0;
  for (std::size_t i = 0; i < out.size(); ++i) {
    const std::uint32_t at = static_cast<std::uint32_t>((byte_address + i) % kBytes);
    // A stricter margin does not see the weakly programmed bits.
    out[i] = Powered() ? static_cast<std::uint8_t>(strict ? cells_[at] | weak_[at] : cells_[at]) : 0x00;
  }
}

void OtpMemory::ProgramByte(std::uint32_t index, std::uint8_t value) {
  const auto programmed = static_cast<std::uint8_t>(~value & cells_[index]);  // bits newly cleared
  cells_[index] &= value;
  if (weak_words_[index / 4]) {
    weak_[index] |= programmed;
  }
}

void OtpMemory::ProgramCells(std::uint32_t byte_address, std::span<const std::uint8_t> bytes) {
  if (std::any_of(cells_.begin() + byte_address, cells_.begin() + byte_address + bytes.size(),
                  [](std::uint8_t b) { return b != 0xFF; })) {
    ++overwrites_;
  }
  if (!Powered() || SupplyStatus() != (kSupplyBits[0] | kSupplyBits[1])) return;
  for (std::size_t i = 0; i < bytes.size(); ++i) ProgramByte(static_cast<std::uint32_t>(byte_address + i), bytes[i]);
}

HRESULT OtpMemory::Get(std::uint32_t selector, std::span<std::uint8_t> data) {
  const std::uint32_t word = AddressAt(kRegWindowHigh);
  if (selector == 22) {
    if (word + kRowBytes / 4 > kWords) return HR_GEN_FAILURE;
    ReadCells(word * 4, data);
    return S_OK;
  }
  if (selector == 15) {
    if (word >= kWords) return HR_GEN_FAILURE;
    ReadCells(word * 4, data);
    const std::uint32_t next = word + static_cast<std::uint32_t>(data.size() / 4);
    registers_[kRegWindowHigh] = static_cast<std::uint8_t>(next >> 8);
    registers_[kRegWindowHigh + 1] = static_cast<std::uint8_t>(next);
    return S_OK;
  }
  return HR_GEN_FAILURE;
}

HRESULT OtpMemory::Set(std::uint32_t selector, std::span<const std::uint8_t> data) {
  if (selector == 22) {
    const std::uint32_t word = AddressAt(kRegWindowHigh);
    if (word + kRowBytes / 4 > kWords) return HR_GEN_FAILURE;
    ProgramCells(word * 4, data);
    return S_OK;
  }
  if (selector == 17) {
    const std::uint32_t word = AddressAt(kRegProgramWordHigh);
    if (word >= kWords) return HR_GEN_FAILURE;
    ProgramCells(word * 4, data);
    return S_OK;
  }
  return HR_GEN_FAILURE;  // selector 15 takes no set on the OTP
}

std::vector<std::uint8_t> OtpMemory::Contents(std::uint8_t margin) const {
  std::vector<std::uint8_t> out(kBytes);
  for (std::uint32_t i = 0; i < kBytes; ++i) out[i] = margin != 0 ? cells_[i] | weak_[i] : cells_[i];
  return out;
}

void OtpMemory::Program(std::uint32_t byte_address, std::span<const std::uint8_t> bytes) {
  for (std::size_t i = 0; i < bytes.size() && byte_address + i < kBytes; ++i) {
    ProgramByte(static_cast<std::uint32_t>(byte_address + i), bytes[i]);
  }
}

void OtpMemory::MakeWeak(std::uint32_t first_word, std::uint32_t words) {
  for (std::uint32_t w = first_word; w < first_word + words && w < kWords; ++w) weak_words_[w] = true;
}

void OtpMemory::FailSupply(int bit) { supply_failed_[bit == 4 ? 1 : 0] = true; }

}  // namespace fw::sim
