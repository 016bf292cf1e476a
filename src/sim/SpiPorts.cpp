// How the virtual controller reaches its serial flash: its own flash engine behind the
// extension unit (command set, erase, block program and read), the legacy SPI registers
// 0x2020..0x2025 and the SPI port 0x2C24..0x2C2C.
#include <algorithm>

#include "sim/VirtualChip.h"

namespace fw::sim {
namespace {

// Legacy registers: bit 7 of the enable register allows shifting; writing the data register shifts
// a byte out; reading the clock-in register shifts 0x00 in; the data-in register holds the last
// byte received; bit 1 of the select register drives chip select.
constexpr std::uint16_t kLegacyEnable = 0x2020;
constexpr std::uint16_t kLegacyBusy = 0x2021;
constexpr std::uint16_t kLegacyData = 0x2022;
constexpr std::uint16_t kLegacyClockIn = 0x2023;
constexpr std::uint16_t kLegacyDataIn = 0x2024;
constexpr std::uint16_t kLegacySelect = 0x2025;

// SPI port: bytes written to the data register are queued while the port is armed. Control bit 4
// arms and bit 0 starts. The two count registers give the number of reply bytes.
constexpr std::uint16_t kPortData = 0x2C24;
constexpr std::uint16_t kPortControl = 0x2C25;
constexpr std::uint16_t kPortCountLow = 0x2C26;
constexpr std::uint16_t kPortCountHigh = 0x2C27;
constexpr std::uint16_t kPortLast = 0x2C2C;  // 0x2C2A..0x2C2C: settings of unknown meaning

constexpr std::uint32_t kPageSize = 256;
constexpr std::uint32_t kSmallPage = 32;   // program mode 2 ("PP32")
constexpr std::size_t kOlderPiece = 64;    // the older controllers' program piece
constexpr std::uint8_t kOpJedecId = 0x9F;
constexpr std::uint8_t kOpAaiWord = 0xAD;
constexpr std::uint8_t kNoCommand = 0xFF;  // a table entry naming no command
constexpr std::uint8_t kStatusWip = 0x01;
constexpr std::uint8_t kAbsent = 0xFF;     // what registers of absent hardware read

}  // namespace

// ---- the controller's flash engine ------------------------------------------------------

void VirtualChip::SelectFlash() {
  // A new command ends whatever command another path left open.
  DeselectFlash();
  // DeselectFlash runs first, so a command left open by the legacy registers is executed before
  // this one starts.
  flash_.Select();
  flash_selected_ = true;
}

void VirtualChip::DeselectFlash() {
  // Calling it twice is harmless; only the first call deselects the part.
  if (!flash_selected_) return;
  flash_.Deselect();
  flash_selected_ = false;
}

void VirtualChip::Frame(std::span<const std::uint8_t> out, std::span<std::uint8_t> reply) {
  // One chip-select frame: all the out bytes, then the reply bytes clocked in with 00.
  SelectFlash();
  flash_.Send(out);
  flash_.Receive(reply);
  DeselectFlash();
}

bool VirtualChip::PollUntilIdle() {
  // The give-up time is in milliseconds on the same virtual clock that ends the part's busy
  // periods.
  const std::uint64_t give_up = clock_.TickMs() + kEngineBusyLimitMs;
  const std::array<std::uint8_t, 1> read_status = {commands_[kRdsr]};
  std::array<std::uint8_t, 1> status{};
  while (true) {
    Frame(read_status, status);
    if ((status[0] & kStatusWip) == 0) return true;
    if (clock_.TickMs() >= give_up) return false;
    // Advancing the virtual clock is what lets a simulated busy period pass. A 2,000,000 µs chip
    // erase takes about 2000 rounds.
    clock_.Advance(1);
  }
}

void VirtualChip::RunSingleCommand(std::uint8_t opcode) {
  SelectFlash();
  flash_.Transfer(opcode);
  // Opcodes other than 9F get three zero address bytes, so a 90 or AB reply starts at the first
  // reply byte.
  if (opcode != kOpJedecId) {
    for (int i = 0; i < 3; ++i) flash_.Transfer(0x00);
  }
  for (auto& b : reply_) b = flash_.Transfer(0x00);
  DeselectFlash();
}

HRESULT VirtualChip::EraseSector(std::uint32_t address) {
  // A busy part ignores 06, so the poll comes first.
  if (!PollUntilIdle()) return HR_GEN_FAILURE;
  const std::array<std::uint8_t, 1> enable = {commands_[kWren]};
  const std::array<std::uint8_t, 4> erase = {commands_[kSectorErase], static_cast<std::uint8_t>(address >> 16),
                                             static_cast<std::uint8_t>(address >> 8),
                                             static_cast<std::uint8_t>(address)};
  // The enable must be its own frame, because Execute accepts 06 only when it is the whole
  // command.
  Frame(enable);
  Frame(erase);
  return PollUntilIdle() ? S_OK : HR_GEN_FAILURE;
}

HRESULT VirtualChip::ProgramBytes(std::uint32_t address, std::span<const std::uint8_t> data) {
  if (!PollUntilIdle()) return HR_GEN_FAILURE;
  if (data.empty()) return S_OK;
  const HRESULT hr = program_mode_ == 1 ? ProgramAai(address, data) : ProgramPages(address, data);
  // secure_ is told only about programs that finished without error.
  if (hr == S_OK && secure_) secure_->Programmed(address, data);
  return hr;
}

HRESULT VirtualChip::ProgramAai(std::uint32_t address, std::span<const std::uint8_t> data) {
  // SST auto-address-increment: address once, then data only, each command followed by
  // the status poll; WRDI ends the sequence.
  const std::uint8_t op = commands_[kAaiProgram];
  const std::size_t step = op == kOpAaiWord ? 2 : 1;
  const std::array<std::uint8_t, 1> enable = {commands_[kWren]};
  const std::array<std::uint8_t, 1> disable = {commands_[kWrdi]};
  Frame(enable);
  HRESULT hr = S_OK;
  for (std::size_t pos = 0; pos < data.size() && hr == S_OK; pos += step) {
    SelectFlash();
    flash_.Transfer(op);
    // Only the first command carries the address, matching the part's check of 4 + width bytes.
    if (pos == 0) {
      flash_.Transfer(static_cast<std::uint8_t>(address >> 16));
      flash_.Transfer(static_cast<std::uint8_t>(address >> 8));
      flash_.Transfer(static_cast<std::uint8_t>(address));
    }
    // An odd-length tail in word mode is padded with 0xFF, which programs nothing.
    for (std::size_t k = 0; k < step; ++k) flash_.Transfer(pos + k < data.size() ? data[pos + k] : 0xFF);
    DeselectFlash();
    // The loop stops at the first failure, but 04 is still sent below to end AAI mode.
    if (!PollUntilIdle()) hr = HR_GEN_FAILURE;
  }
  Frame(disable);
  return hr;
}

HRESULT VirtualChip::ProgramPages(std::uint32_t address, std::span<const std::uint8_t> data) {
  const std::array<std::uint8_t, 1> enable = {commands_[kWren]};
  std::size_t pos = 0;
  while (pos < data.size()) {
    const std::uint32_t at = address + static_cast<std::uint32_t>(pos);
    std::size_t chunk = 0;
    if (OlderEngine()) {
      // 64-byte pieces of the block, each one page program at its own address.
      chunk = std::min<std::size_t>(data.size() - pos, kOlderPiece);
    } else {
      // Split at page boundaries so that no command wraps within its page.
      const std::uint32_t page = program_mode_ == 2 ? kSmallPage : kPageSize;
      // For example, address 0x1F0 with 256-byte pages gives 16 bytes, then full pages of 256.
      chunk = std::min<std::size_t>(data.size() - pos, page - at % page);
    }
    // Each page program uses up the write enable latch, so every piece needs its own 06.
    Frame(enable);
    SelectFlash();
    flash_.Send(std::array<std::uint8_t, 4>{commands_[kPageProgram], static_cast<std::uint8_t>(at >> 16),
                                            static_cast<std::uint8_t>(at >> 8), static_cast<std::uint8_t>(at)});
    // The part stays selected between the two Sends, so the data continues the command's byte
    // count.
    flash_.Send(data.subspan(pos, chunk));
    DeselectFlash();
    if (!PollUntilIdle()) return HR_GEN_FAILURE;
    pos += chunk;
  }
  return S_OK;
}

void VirtualChip::ReadWith(std::uint8_t opcode, int dummy, std::uint32_t address, std::span<std::uint8_t> out) {
  SelectFlash();
  flash_.Send(std::array<std::uint8_t, 4>{opcode, static_cast<std::uint8_t>(address >> 16),
                                          static_cast<std::uint8_t>(address >> 8), static_cast<std::uint8_t>(address)});
  // Dummy bytes go one at a time, then Receive copies the data phase in bulk.
  for (int i = 0; i < dummy; ++i) flash_.Transfer(0x00);
  flash_.Receive(out);
  DeselectFlash();
}

void VirtualChip::ReadBlock(std::uint32_t address, std::span<std::uint8_t> out) {
  // Fast read is used whenever the command table names one.
  if (commands_[kFastRead] != kNoCommand) {
    ReadWith(commands_[kFastRead], 1, address, out);
  } else {
    ReadWith(commands_[kRead], 0, address, out);
  }
}

// ---- legacy SPI registers ---------------------------------------------------------------

std::uint8_t VirtualChip::LegacyShift(std::uint8_t out) {
  // With bit 7 of the enable register clear, nothing is shifted and the last byte received is
  // returned.
  if ((registers_[kLegacyEnable] & 0x80) == 0) return legacy_in_;
  // With the part deselected, nothing drives the line and 0xFF is received.
  legacy_in_ = flash_selected_ ? flash_.Transfer(out) : 0xFF;
  // After each shift, the busy register reads 1 exactly once.
  legacy_busy_reads_ = 1;
  return legacy_in_;
}

bool VirtualChip::LegacyRead(std::uint16_t address, std::uint8_t& value) {
  if (address < kLegacyEnable || address > kLegacySelect) return false;
  // Absent hardware still claims the address, so every read gives 0xFF.
  if (!HasLegacyRegisters()) {
    value = kAbsent;
    return true;
  }
  switch (address) {
    case kLegacyBusy:
      value = legacy_busy_reads_ > 0 ? 1 : 0;
      if (legacy_busy_reads_ > 0) --legacy_busy_reads_;
      return true;
    case kLegacyClockIn:
      // Reading clock-in shifts 0x00 and reads 0; the received byte is then taken from the data-in
      // register.
      LegacyShift(0x00);
      value = 0;
      return true;
    case kLegacyDataIn:
      value = legacy_in_;
      return true;
    default:
      // Reads of the enable, data and select registers return false here.
      return false;
  }
}

bool VirtualChip::LegacyWrite(std::uint16_t address, std::uint8_t value) {
  if (address < kLegacyEnable || address > kLegacySelect) return false;
  if (!HasLegacyRegisters()) return true;  // nothing there
  switch (address) {
    case kLegacyData:
      registers_[address] = value;
      LegacyShift(value);
      return true;
    case kLegacySelect: {
      registers_[address] = value;
      // The part is selected when bit 1 matches bit 1 of select_value_.
      const bool select = (value & 2) == (select_value_ & 2);
      // Selecting only when not already selected keeps a running command going.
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

bool VirtualChip::PortBusy() const { return clock_.TickMs() < port_busy_until_ms_; }

void VirtualChip::PortStart() {
  // One chip-select frame: the queued bytes, then the reply bytes clocked in.
  const std::uint32_t count = registers_[kPortCountLow] | (registers_[kPortCountHigh] << 8);
  port_reply_.assign(count, 0);
  port_reply_pos_ = 0;
  Frame(port_queue_, port_reply_);
  port_queue_.clear();
  // The port must be armed again before the next frame can queue bytes.
  port_armed_ = false;
  // The data register reads 0xFF until this transfer time has passed.
  port_busy_until_ms_ = clock_.TickMs() + kPortTransferMs;
}

bool VirtualChip::PortRead(std::uint16_t address, std::uint8_t& value) {
  if (address < kPortData || address > kPortLast) return false;
  if (!HasSpiPort()) {
    value = kAbsent;
    return true;
  }
  switch (address) {
    case kPortControl:
      // Bit 7 reports busy and bit 4 reports armed.
      value = static_cast<std::uint8_t>((PortBusy() ? 0x80 : 0) | (port_armed_ ? 0x10 : 0));
      return true;
    case kPortData:
      if (PortBusy() || port_reply_pos_ >= port_reply_.size()) {
        value = 0xFF;
      } else {
        // Reply bytes are read once each, in order; after the last one, reads give 0xFF.
        value = port_reply_[port_reply_pos_++];
      }
      return true;
    default:
      return false;  // the count and setting registers read back what was written
  }
}

bool VirtualChip::PortWrite(std::uint16_t address, std::uint8_t value) {
  if (address < kPortData || address > kPortLast) return false;
  if (!HasSpiPort()) return true;  // nothing there
  switch (address) {
    case kPortData:
      // Writes while busy are dropped without storing them.
      if (PortBusy()) return true;
      registers_[address] = value;
      if (port_armed_) port_queue_.push_back(value);
      return true;
    case kPortControl:
      if (PortBusy()) return true;
      registers_[address] = value;
      // Arming clears the queue. Writing 0x11 therefore arms and starts at once, with an empty
      // queue, so the frame only clocks in reply bytes.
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
