// How the virtual controller reaches its serial flash: its own flash engine behind the
// extension unit (command set, erase, block program and read), the legacy SPI registers
// 0x2020..0x2025 and the SPI port 0x2C24..0x2C2C.
#include <algorithm>

#include "sim/VirtualChip.h"

namespace fw::sim {
namespace {

constexpr std::uint16_t kLegacyEnable = 0x2020;
constexpr std::uint16_t kLegacyBusy = 0x2021;
constexpr std::uint16_t kLegacyData = 0x2022;
constexpr std::uint16_t kLegacyClockIn = 0x2023;
constexpr std::uint16_t kLegacyDataIn = 0x2024;
constexpr std::uint16_t kLegacySelect = 0x2025;

constexpr std::uint16_t kPortData = 0x2C24;
constexpr std::uint16_t kPortControl = 0x2C25;
constexpr std::uint16_t kPortCountLow = 0x2C26;
constexpr std::uint16_t kPortCountHigh = 0x2C27;
constexpr std::uint16_t kPortPollMode = 0x2C2A;
constexpr std::uint16_t kPortPollLengthLow = 0x2C2B;
constexpr std::uint16_t kPortPollLengthHigh = 0x2C2C;

constexpr std::uint32_t kPageSize = 256;
constexpr std::uint8_t kOpJedecId = 0x9F;
constexpr std::uint8_t kOpAaiWord = 0xAD;

}  // namespace

// ---- the controller's flash engine ------------------------------------------------------

void VirtualChip::SelectFlash() {
  // A new command ends whatever command another path left open.
  DeselectFlash();
  flash_.Select();
  flash_selected_ = true;
}

void VirtualChip::DeselectFlash() {
  if (!flash_selected_) return;
  flash_.Deselect();
  flash_selected_ = false;
}

void VirtualChip::WaitFlashIdle() {
  // The controller polls the flash until it is idle; the host's request lasts as long.
  while (flash_.Busy()) clock_.Advance(std::max<std::uint64_t>(1, flash_.BusyRemainingMs()));
}

void VirtualChip::RunSingleCommand(std::uint8_t opcode) {
  SelectFlash();
  flash_.Transfer(opcode);
  if (opcode != kOpJedecId) {
    for (int i = 0; i < 3; ++i) flash_.Transfer(0x00);
  }
  for (auto& b : reply_) b = flash_.Transfer(0x00);
  DeselectFlash();
}

void VirtualChip::EraseSector(std::uint32_t address) {
  WaitFlashIdle();
  SelectFlash();
  flash_.Transfer(commands_[kWren]);
  DeselectFlash();
  SelectFlash();
  flash_.Transfer(commands_[kSectorErase]);
  flash_.Transfer(static_cast<std::uint8_t>(address >> 16));
  flash_.Transfer(static_cast<std::uint8_t>(address >> 8));
  flash_.Transfer(static_cast<std::uint8_t>(address));
  DeselectFlash();
  WaitFlashIdle();
}

void VirtualChip::ProgramBytes(std::uint32_t address, std::span<const std::uint8_t> data) {
  WaitFlashIdle();
  if (data.empty()) return;
  if (program_mode_ == 1) {
    // SST auto-address-increment: address once, then data only, each command followed by
    // the part's program time; WRDI ends the sequence.
    const std::uint8_t op = commands_[kAaiProgram];
    const std::size_t step = op == kOpAaiWord ? 2 : 1;
    SelectFlash();
    flash_.Transfer(commands_[kWren]);
    DeselectFlash();
    for (std::size_t pos = 0; pos < data.size(); pos += step) {
      SelectFlash();
      flash_.Transfer(op);
      if (pos == 0) {
        flash_.Transfer(static_cast<std::uint8_t>(address >> 16));
        flash_.Transfer(static_cast<std::uint8_t>(address >> 8));
        flash_.Transfer(static_cast<std::uint8_t>(address));
      }
      for (std::size_t k = 0; k < step; ++k) flash_.Transfer(pos + k < data.size() ? data[pos + k] : 0xFF);
      DeselectFlash();
      WaitFlashIdle();
    }
    SelectFlash();
    flash_.Transfer(commands_[kWrdi]);
    DeselectFlash();
    return;
  }
  // Page program, split at page boundaries so that no command wraps within its page.
  std::size_t pos = 0;
  while (pos < data.size()) {
    const std::uint32_t at = address + static_cast<std::uint32_t>(pos);
    const std::size_t chunk = std::min<std::size_t>(data.size() - pos, kPageSize - at % kPageSize);
    SelectFlash();
    flash_.Transfer(commands_[kWren]);
    DeselectFlash();
    SelectFlash();
    flash_.Transfer(commands_[kPageProgram]);
    flash_.Transfer(static_cast<std::uint8_t>(at >> 16));
    flash_.Transfer(static_cast<std::uint8_t>(at >> 8));
    flash_.Transfer(static_cast<std::uint8_t>(at));
    for (std::size_t k = 0; k < chunk; ++k) flash_.Transfer(data[pos + k]);
    DeselectFlash();
    WaitFlashIdle();
    pos += chunk;
  }
}

void VirtualChip::ProgramBlock(std::uint32_t address, std::span<const std::uint8_t> data) {
  if (program_mode_ != 2) {
    ProgramBytes(address, data);
    return;
  }
  // Split mode: the second half of every 64-byte group lands at the block address + 64 *
  // group, one 32-byte page program each. The host sends a sector twice (first halves to
  // the address, second halves to the address + 32) to fill every page.
  constexpr std::size_t kGroup = 64;
  constexpr std::size_t kHalf = 32;
  for (std::size_t group = 0; group * kGroup + kHalf < data.size(); ++group) {
    const std::size_t from = group * kGroup + kHalf;
    const std::size_t n = std::min(kHalf, data.size() - from);
    ProgramBytes(address + static_cast<std::uint32_t>(group * kGroup), data.subspan(from, n));
  }
}

void VirtualChip::ReadBytes(std::uint32_t address, std::span<std::uint8_t> out) {
  WaitFlashIdle();
  SelectFlash();
  flash_.Transfer(commands_[kRead]);
  flash_.Transfer(static_cast<std::uint8_t>(address >> 16));
  flash_.Transfer(static_cast<std::uint8_t>(address >> 8));
  flash_.Transfer(static_cast<std::uint8_t>(address));
  for (auto& b : out) b = flash_.Transfer(0x00);
  DeselectFlash();
}

// ---- legacy SPI registers ---------------------------------------------------------------

std::uint8_t VirtualChip::LegacyShift(std::uint8_t out) {
  if ((registers_[kLegacyEnable] & 0x80) == 0) return legacy_in_;
  legacy_in_ = flash_selected_ ? flash_.Transfer(out) : 0xFF;
  legacy_busy_reads_ = 1;
  return legacy_in_;
}

bool VirtualChip::LegacyRead(std::uint16_t address, std::uint8_t& value) {
  switch (address) {
    case kLegacyBusy:
      value = legacy_busy_reads_ > 0 ? 1 : 0;
      if (legacy_busy_reads_ > 0) --legacy_busy_reads_;
      return true;
    case kLegacyClockIn:
      LegacyShift(0x00);
      value = 0;
      return true;
    case kLegacyDataIn:
      value = legacy_in_;
      return true;
    default:
      return false;
  }
}

bool VirtualChip::LegacyWrite(std::uint16_t address, std::uint8_t value) {
  switch (address) {
    case kLegacyData:
      registers_[address] = value;
      LegacyShift(value);
      return true;
    case kLegacySelect: {
      registers_[address] = value;
      const bool select = (value & 2) == (select_value_ & 2);
      if (select && !flash_selected_) {
        flash_.Select();
        flash_selected_ = true;
      } else if (!select) {
        DeselectFlash();
      }
      return true;
    }
    default:
      return false;
  }
}

// ---- SPI port ---------------------------------------------------------------------------

std::vector<std::uint8_t> VirtualChip::PortCommand(std::span<const std::uint8_t> out,
                                                   std::uint32_t reply_count) {
  std::vector<std::uint8_t> reply(reply_count);
  SelectFlash();
  for (std::uint8_t b : out) flash_.Transfer(b);
  for (auto& b : reply) b = flash_.Transfer(0x00);
  DeselectFlash();
  return reply;
}

bool VirtualChip::PortBusy() {
  if (port_polling_) {
    // One more turn of the status poll: done as soon as its first byte shows the flash
    // idle (or there is no reply to look at).
    const std::uint32_t count = registers_[kPortCountLow] | (registers_[kPortCountHigh] << 8);
    std::vector<std::uint8_t> reply = PortCommand(port_poll_, count);
    if (!reply.empty() && (reply[0] & 1) != 0) return true;
    port_reply_ = std::move(reply);
    port_reply_pos_ = 0;
    port_polling_ = false;
  }
  return clock_.TickMs() < port_busy_until_ms_;
}

void VirtualChip::PortStart() {
  const std::uint32_t count = registers_[kPortCountLow] | (registers_[kPortCountHigh] << 8);
  const std::size_t poll_length =
      (registers_[kPortPollMode] & 1) != 0
          ? std::min<std::size_t>(registers_[kPortPollLengthLow] | (registers_[kPortPollLengthHigh] << 8),
                                  port_queue_.size())
          : 0;
  port_reply_.clear();
  port_reply_pos_ = 0;
  if (poll_length > 0) {
    const std::span<const std::uint8_t> queue(port_queue_);
    const std::size_t first = queue.size() - poll_length;
    if (first > 0) PortCommand(queue.first(first), 0);
    port_poll_.assign(queue.begin() + static_cast<std::ptrdiff_t>(first), queue.end());
    port_polling_ = true;
  } else {
    port_reply_ = PortCommand(port_queue_, count);
  }
  port_queue_.clear();
  port_armed_ = false;
  port_busy_until_ms_ = clock_.TickMs() + kPortTransferMs;
}

bool VirtualChip::PortRead(std::uint16_t address, std::uint8_t& value) {
  switch (address) {
    case kPortControl:
      value = static_cast<std::uint8_t>((PortBusy() ? 0x80 : 0) | (port_armed_ ? 0x10 : 0));
      return true;
    case kPortData:
      if (PortBusy() || port_reply_pos_ >= port_reply_.size()) {
        value = 0xFF;
      } else {
        value = port_reply_[port_reply_pos_++];
      }
      return true;
    default:
      return false;
  }
}

bool VirtualChip::PortWrite(std::uint16_t address, std::uint8_t value) {
  switch (address) {
    case kPortData:
      if (PortBusy()) return true;
      registers_[address] = value;
      if (port_armed_) port_queue_.push_back(value);
      return true;
    case kPortControl:
      if (PortBusy()) return true;
      registers_[address] = value;
      if ((value & 0x10) != 0) {
        port_armed_ = true;
        port_queue_.clear();
      }
      if ((value & 0x01) != 0 && port_armed_) PortStart();
      return true;
    default:
      return false;
  }
}

}  // namespace fw::sim
