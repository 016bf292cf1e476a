// The one-time-programmable memory (OTP) of the "rw" chip, as the host reaches it through
// the chip's registers and extension unit. VirtualChip routes the requests here while
// the memory access control opens the OTP.
//
// Cells. 4096 words of 32 bits (16 KiB), addressed by word. An unprogrammed bit reads 1;
// programming clears bits and nothing sets them again, so a program over used cells can
// only clear more bits (the result is what was there AND what was written). Reads see the
// cells through the read margin in 0x2D08: 0 is the normal read, any other value a
// stricter one. Words the bench or a test marks weak (MakeWeak) take only a weak
// programming: the normal read shows their bits programmed, a stricter margin does not.
// That is the defect the host's verify passes at margins 1 and 4 are there to find.
//
// Access. The OTP answers while 0x0012 = 0x99 (the memory access control) and bit 1 of
// 0x2C40 (its power-down, set at power-on) is clear. Powered down, reads return 0x00 and
// programs change nothing.
//   selector 22 get / set: the 64-byte row at the word address in 0x0016 (high) and
//     0x0017 (low); the address does not advance. A row that does not lie whole inside
//     the OTP does not exist: the request stalls (HR_GEN_FAILURE).
//   selector 15 get (1024 bytes while the OTP is open): 256 words from that address,
//     which then advances by 256 words. Assumption: the array decodes 12 word-address
//     lines, so a block that starts inside the OTP wraps past its last word to word 0; a
//     block that starts at word 4096 or beyond stalls.
//   selector 17 set: programs one word, at the word address in 0x0014 (high) and 0x0015
//     (low), with the four bytes in byte-address order. An address from 4096 on stalls.
//   Programming takes effect only while both supplies are up (0x2D04 bits 0 and 4); a
//   program without them is taken on the bus and changes nothing (the host's verify
//   finds that).
// Supplies. 0x2D00 bit 0 and bit 4 switch the two supplies; 0x2D04 shows each one up
// kSupplySettleMs after it was switched on and down as soon as it is switched off. A
// supply made to fail (FailSupply) never comes up.
// Programmer timer. 0x01AF and 0x01B0 are two timer bytes of the OTP programmer: while
// the OTP is open every read of either returns a new value; otherwise they hold still.
//
// OverwriteCount() counts the row writes and word programs that went into cells holding
// programmed bits already, which a host must never do: a written OTP row is used for good.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "platform/Clock.h"
#include "platform/Result.h"

namespace fw::sim {

class OtpMemory {
 public:
  static constexpr std::uint32_t kWords = 4096;
  static constexpr std::uint32_t kBytes = kWords * 4;
  static constexpr std::uint32_t kRowBytes = 64;
  static constexpr std::uint32_t kBlockBytes = 1024;
  static constexpr std::uint64_t kSupplySettleMs = 2;

  // `registers` is the chip's register store (64 KiB), which outlives this.
  OtpMemory(std::vector<std::uint8_t>& registers, VirtualClock& clock);

  // The chip's power-on state of the OTP registers (0x2C40 bit 1 set: powered down).
  void PowerOn();

  // Whether the memory access control has the OTP open (0x0012 = 0x99).
  bool Selected() const;

  // Registers with a behaviour of their own: true when the address is one of them.
  bool ReadRegister(std::uint16_t address, std::uint8_t& value);
  void AfterWrite(std::uint16_t address, std::uint8_t value);

  // Extension-unit requests while the OTP is open (selectors 15, 17, 22).
  HRESULT Get(std::uint32_t selector, std::span<std::uint8_t> data);
  HRESULT Set(std::uint32_t selector, std::span<const std::uint8_t> data);

  // The cells as a read at `margin` sees them (bench and tests).
  std::vector<std::uint8_t> Contents(std::uint8_t margin = 0) const;
  // Programs bytes from a byte address, as a correct burn would (bench and tests).
  void Program(std::uint32_t byte_address, std::span<const std::uint8_t> bytes);
  // From now on programs into these words are weak.
  void MakeWeak(std::uint32_t first_word, std::uint32_t words);
  // The supply of 0x2D00 bit `bit` (0 or 4) never comes up.
  void FailSupply(int bit);
  std::uint32_t OverwriteCount() const { return overwrites_; }

 private:
  bool Powered() const;
  // 0x2D04: the bits of the supplies that are up.
  std::uint8_t SupplyStatus() const;
  std::uint16_t AddressAt(std::uint16_t high_register) const;
  void ReadCells(std::uint32_t byte_address, std::span<std::uint8_t> out) const;
  // Programs bytes at a byte address (inside the OTP) when the supplies are up.
  void ProgramCells(std::uint32_t byte_address, std::span<const std::uint8_t> bytes);
  void ProgramByte(std::uint32_t index, std::uint8_t value);

  std::vector<std::uint8_t>& registers_;
  VirtualClock& clock_;
  std::vector<std::uint8_t> cells_;  // bits at 0: programmed (strongly or weakly)
  std::vector<std::uint8_t> weak_;   // bits programmed only weakly
  std::vector<bool> weak_words_;
  std::uint8_t supplies_ = 0;        // 0x2D00 as last written
  std::uint64_t supply_on_ms_[2] = {0, 0};
  bool supply_failed_[2] = {false, false};
  std::uint8_t timer_ = 0;
  std::uint32_t overwrites_ = 0;
};

}  // namespace fw::sim
