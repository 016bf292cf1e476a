// The I2C EEPROM an "rw" camera may keep its firmware in, and the chip's I2C master that
// reaches it. VirtualChip routes the requests here while the memory access control opens
// the EEPROM path.
//
// The part. A serial EEPROM of Size() bytes (a power of two, at most the 64 KiB that the
// 16-bit window address reaches) with 64-byte pages, as the common 24-series parts: a
// page write that starts inside a page wraps at the page's end (the datasheets' page
// rollover), addresses count modulo the size (the high address bits a smaller part lacks
// are ignored), and a sequential read rolls over from the last byte to the first. A new
// part is blank (0xFF). Without a part (Present() false) nothing answers on the bus.
//
// The master. The path is open while 0x0012 = 0x88. Assumption: of the setup registers
// the host writes, only 0x2600 (the bus address, 0xA0 for these parts) matters to the
// model; the master addresses the part only while it holds 0xA0. The others (clock,
// timing, pin settings, 0x2651, 0x260C) are plain registers.
//   selector 22 set: one page write of the 64 bytes at the byte address in 0x0016 (high)
//     and 0x0017 (low). The part stores them only while its write protection is released,
//     which the chip drives from bit 0 of 0x2025 (assumption: nothing documents the pin;
//     the host's write procedures set 0x2025 = 1 before they write and its dump does
//     not). Every byte the part acknowledges is added to the chip's 16-bit sum in 0x0014
//     (high) and 0x0015 (low), stored or not (a protected part acknowledges data it then
//     drops); with no part, or a master that does not address it, nothing is acknowledged
//     and the sum stays as it is.
//   selector 22 get: the 64 bytes at that address. selector 15 get (1024 bytes while the
//     path is open): 1024 bytes from that address, which then advances by 1024. With
//     nothing answering, reads return 0xFF (the bus's pull-ups).
//   A selector-22 access leaves the window address where it is.
//   Assumption: the master waits for the part's write cycle (acknowledge polling) before
//   it answers the next request, so the host needs no pause of its own.
// Faults: HangBus, the bus hangs (nothing is acknowledged) until the host writes 0x03BC
// (the master's reset), the case the host's one repeat of the first row is for; WearOut,
// a cell that keeps its content whatever is written (acknowledged and summed, not stored).
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "platform/Result.h"

namespace fw::sim {

class I2cEeprom {
 public:
  static constexpr std::uint32_t kPageBytes = 64;
  static constexpr std::uint32_t kBlockBytes = 1024;
  static constexpr std::uint32_t kMaxBytes = 0x10000;

  // `registers` is the chip's register store (64 KiB), which outlives this.
  explicit I2cEeprom(std::vector<std::uint8_t>& registers);

  // Fits a blank part of `size` bytes (a power of two from 128 to 64 KiB; 0 removes it);
  // false for another size.
  bool Fit(std::uint32_t size);
  bool Present() const { return !bytes_.empty(); }
  std::uint32_t Size() const { return static_cast<std::uint32_t>(bytes_.size()); }

  bool Selected() const;
  void AfterWrite(std::uint16_t address, std::uint8_t value);

  HRESULT Get(std::uint32_t selector, std::span<std::uint8_t> data);
  HRESULT Set(std::uint32_t selector, std::span<const std::uint8_t> data);

  std::span<const std::uint8_t> Contents() const { return bytes_; }
  std::span<std::uint8_t> MutableContents() { return bytes_; }
  void HangBus() { hung_ = true; }
  void WearOut(std::uint32_t address) { worn_.push_back(address); }

 private:
  bool Answers() const;
  std::uint16_t WindowAddress() const;
  void AddToSum(std::span<const std::uint8_t> data);

  std::vector<std::uint8_t>& registers_;
  std::vector<std::uint8_t> bytes_;
  bool hung_ = false;
  std::vector<std::uint32_t> worn_;
};

}  // namespace fw::sim
