// A serial NOR flash part on an SPI bus, as the camera controller sees it.
//
// The flash is driven one byte at a time: Select (chip select low), Transfer (one byte
// out, one byte in, full duplex), Deselect (chip select high). Commands that change the
// array or the status register take effect at Deselect, as on real parts, and then keep
// the part busy (status bit 0, write in progress) for the part's erase or program time on
// the virtual clock; while busy the part answers only the status reads (05, 35) and
// ignores every other command. Time is read in whole milliseconds, so a busy period lasts
// until the first millisecond tick at or after its end (never shorter than on the part).
//
// Modelled: JEDEC identification (9F), manufacturer/device identification (90 with a
// 24-bit address; address bit 0 set starts with the device byte), release from deep
// power-down with identification (AB with three dummy bytes); read (03) and fast read
// (0B, one dummy byte) across the whole array with wrap at its end; write enable latch
// (06 sets, 04 clears; every program, erase or status write needs it and clears it); page
// program (02) that only clears bits and wraps within its page (256 bytes, 32 on some
// older parts; of more data than a page the last page-full is kept); 4 KiB sector erase,
// 32/64 KiB block erase and chip erase with the part's own opcodes; status register of
// one or two bytes (05, 35; write 01 with one or two bytes; on two-byte parts a one-byte
// write clears SRP1, QE and CMP of the second register, as on Winbond and GigaDevice
// parts); SST-style parts: enable-write-status (50) arms the status write that follows
// immediately, 02 programs a single byte, auto-address-increment program (AF one byte or
// AD two bytes per command; the first command carries the address, the following ones
// only data; only 05, the AAI opcode and 04 are accepted until 04 ends the sequence;
// status bit 6 shows the mode). An opcode the part does not know is ignored, and so is a
// command whose chip select rises before all of its address bytes arrived, or, for
// commands of fixed length (06, 04, 50, 01, erases), not right after their last byte.
//
// Block protection: when any block-protect bit of status register 1 is set the whole
// array is protected and erase and program commands do nothing but clear the write
// enable latch (the finer top/bottom schemes of individual datasheets are not modelled).
//
// Status register protection: bit 7 of status register 1 (SRWD, SRP0 or, on SST parts,
// BPL) together with the WP# pin held low refuses every status write. Two-byte parts also
// have SRP1 (bit 0 of status register 2): SRP1 = 1 with SRP0 = 0 locks the status
// register until the next power cycle (which clears SRP1), SRP1 = SRP0 = 1 locks it for
// good. Bits of status register 2 that the part keeps one-time programmable (the security
// register lock bits) can be set by a status write but never cleared.
//
// Power: PowerCycle() is what the part sees when the camera loses power or its controller
// restarts (a restart, a re-enumeration, an unplug). The write enable latch, the SST
// enable-write-status and auto-address-increment states and any operation in progress are
// gone; non-volatile status bits keep their value; parts whose block-protect bits are
// volatile (FlashPart::power_up_status1) come back with the datasheet's power-up value.
#pragma once

#include <array>
#include <optional>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Clock.h"

namespace fw::sim {

struct FlashPart {
  std::string name;
  std::uint32_t size = 0;  // bytes
  // Answers to the identification commands; a part that does not implement a command
  // leaves the bus floating (0xFF).
  bool has_9f = true;
  std::array<std::uint8_t, 3> id_9f{};  // manufacturer, memory type, capacity
  bool has_90 = true;
  std::array<std::uint8_t, 2> id_90{};  // manufacturer, device (repeated while clocked)
  bool has_ab = true;
  std::uint8_t id_ab = 0;  // device id (repeated while clocked)
  int status_bytes = 1;    // 1, or 2 (second register read with 35, written with 01 xx yy)
  std::uint8_t bp_mask = 0x1C;  // block-protect bits in status register 1
  // Erase opcodes, which differ between parts; 0xFF means the part has no such erase.
  // Chip erase is accepted with 0x60 as well, unless the part has none.
  std::uint8_t op_sector_erase = 0x20;  // 4 KiB
  std::uint8_t op_block_erase_32k = 0x52;
  std::uint8_t op_block_erase_64k = 0xD8;
  std::uint8_t op_chip_erase = 0xC7;
  // SST-style: 50 enables the status write; 02 programs one byte; AAI program (op_aai).
  bool sst = false;
  // Busy times (microseconds on the virtual clock).
  std::uint32_t sector_erase_us = 45000;
  std::uint32_t block_erase_us = 150000;
  std::uint32_t chip_erase_us = 2000000;
  std::uint32_t page_program_us = 700;
  std::uint32_t byte_program_us = 20;  // SST byte/word program
  std::uint32_t page_size = 256;          // page program wraps within this (32 on MX25L5121E)
  std::uint32_t status_write_us = 10000;  // busy time of a status register write
  std::uint8_t op_aai = 0xAF;             // SST: AF programs one byte per command, AD two
  // Parts whose 90 or AB reply is not the usual pattern give their exact reply here
  // (repeated while clocked); empty means manufacturer/device alternating for 90 and the
  // device byte repeated for AB.
  std::vector<std::uint8_t> reply_90{};
  std::vector<std::uint8_t> reply_ab{};
  // Parts whose status register 1 is volatile: its value after every power-up (SST25VF
  // parts come up with every block protected). Absent: the bits are non-volatile.
  std::optional<std::uint8_t> power_up_status1{};
  // Bits of status register 2 that are one-time programmable (two-byte parts).
  std::uint8_t status2_otp_mask = 0;
};

// The parts the simulator knows by name (a realistic selection of common parts).
std::span<const FlashPart> KnownFlashParts();
const FlashPart* FindFlashPart(std::string_view name);

class SpiNorFlash {
 public:
  // The part starts erased (all 0xFF), idle, in its power-up state (unprotected unless
  // its status register powers up protected). The clock gives the time line on which
  // busy periods end (the bench's virtual clock).
  SpiNorFlash(const FlashPart& part, Clock& clock);

  const FlashPart& Part() const { return part_; }

  void Select();
  std::uint8_t Transfer(std::uint8_t out);
  void Deselect();
  // Many bytes at once, exactly as Transfer byte by byte: Send drops what comes back,
  // Receive clocks out 00 and keeps what comes back. The data phases of reads and page
  // programs go as one copy.
  void Send(std::span<const std::uint8_t> bytes);
  void Receive(std::span<std::uint8_t> bytes);

  // Status register 1 as the part would answer 05 now: write in progress included, and the
  // write enable latch reads set until the write it enabled has finished.
  std::uint8_t Status1() const;
  std::uint8_t Status2() const { return status2_; }
  bool Busy() const;
  // Milliseconds until the current busy period ends (0 when idle).
  std::uint64_t BusyRemainingMs() const;

  // Direct access for the bench (initial content, saving back, fault injection) — not a
  // path the controller uses.
  std::span<const std::uint8_t> Contents() const { return array_; }
  std::span<std::uint8_t> MutableContents() { return array_; }
  // Sets the status registers as stored; bit 1 sets or clears the write enable latch,
  // bit 0 is ignored (write in progress follows the clock).
  void SetStatus(std::uint8_t status1, std::uint8_t status2 = 0);

  // The part loses and regains its supply (see the header comment).
  void PowerCycle();
  // The WP# pin: true holds it low (asserted), which with bit 7 of status register 1 set
  // protects the status register. Boards tie it high unless told otherwise.
  void SetWriteProtectPin(bool asserted) { wp_asserted_ = asserted; }
  bool WriteProtectPinAsserted() const { return wp_asserted_; }

 private:
  static constexpr std::size_t kHeaderBytes = 8;  // longest opcode + address + data kept

  bool Accepts(std::uint8_t opcode) const;
  // The data phase of a read (in) or page program (out) at the current byte, as a copy:
  // how many bytes it took (0: the byte goes through Transfer).
  std::size_t ReadData(std::span<std::uint8_t> in);
  std::size_t LatchPage(std::span<const std::uint8_t> out);
  std::uint8_t Respond(std::uint32_t index, std::uint8_t out);
  void Execute(bool status_write_armed);  // runs the latched command at deselect
  void StartBusy(std::uint32_t us);
  std::uint64_t NowUs() const;
  bool Protected() const;
  bool StatusWriteLocked() const;
  std::uint32_t Wrap(std::uint64_t address) const;
  void ProgramByte(std::uint32_t address, std::uint8_t value);
  void Erase(std::uint32_t address, std::uint32_t length, std::uint32_t busy_us);

  FlashPart part_;
  Clock& clock_;
  std::vector<std::uint8_t> array_;
  std::uint8_t status1_ = 0;  // bits 2-7 only: WIP and WEL are derived
  std::uint8_t status2_ = 0;
  bool wel_ = false;
  bool status_write_armed_ = false;  // SST: 50 was the previous command
  bool wp_asserted_ = false;          // WP# pin held low
  std::uint64_t busy_until_us_ = 0;

  // The command being clocked in.
  bool selected_ = false;
  bool ignored_ = false;  // busy, or not accepted in AAI mode, when the opcode came
  std::uint32_t count_ = 0;  // bytes received since select (saturating)
  std::array<std::uint8_t, kHeaderBytes> in_{};  // the first bytes received
  std::uint32_t address_ = 0;  // current address of a read
  // Page program buffer: data latched per page offset, applied at deselect. Offsets no
  // byte was latched for hold 0xFF, which programs nothing.
  std::vector<std::uint8_t> page_data_;
  // SST auto-address-increment state.
  bool aai_active_ = false;
  std::uint32_t aai_address_ = 0;
};

}  // namespace fw::sim
