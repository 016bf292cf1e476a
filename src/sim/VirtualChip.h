// The camera controller of a virtual camera: its registers, its extension unit and the
// three ways it drives the serial flash.
//
// Identification. The chip is built for one two-letter chip code; its identification
// registers (0x20FF chip type, 0x20A4 family marker, 0x20A1, 0x20A5 sub-type, 0x2051
// product class, 0x041B, 0x04D2, 0x20D0) and selector 17 (present, length 4, only on "rw"
// chips) are preset so that a host that identifies it the documented way arrives at that
// code, and at no earlier rule of the identification on the way. ChipCodes() lists the
// codes with a preset; any other code gets blank identification registers. The "qt"
// preset answers sub-type 0: a camera that wants the vendor/product exception of "qt"
// gives it through its USB identity, which is not the chip's business. Every other
// register is a plain byte store, except those with a behaviour of their own (SPI paths,
// resets).
//
// Extension unit. Requests arrive already addressed to this chip's unit (GUID and node
// checked by the camera). A request on a selector the unit lacks, or in a direction the
// control does not take, stalls on the bus (HR_GEN_FAILURE); a request whose length is not
// the control's length is refused by the driver (E_INVALIDARG). A request the chip accepts
// but cannot carry out (an erase while flash access is off, a program with a wrong opcode
// in the command set) succeeds on the bus and has no effect, as on hardware.
//   2/3 register address and data, 4/5 sensor address and data word, 26/27 32-bit read
//   (the flash is mapped at 0x800000: byte 3 of the reply is the flash byte at the address,
//   byte 2 the next one, and so on; the rest of the 32-bit space reads 0).
//   7/8 command set: selector 7 chooses slot 1..12 (the next selector 8 loads that opcode)
//   or 13 (the next selector 8 issues that opcode at once: 9F is followed by three reply
//   bytes, any other opcode by three 00 address/dummy bytes and then three reply bytes,
//   which selector 23 returns). Selector 16 loads the program-mode byte. Power-on set:
//   03 0B 05 06 04 20 D8 C7 02 FF FF 01, mode 0.
//   9 flash access (1 on, anything else off); off at power-on, except on chips whose
//   firmware never switches it (m, n, q, s, and l, whose flash-access-off is its restart:
//   on an "l" chip writing 0 raises a restart).
//   13 erase the sector at the address: WREN, SECTOR_ERASE, 24-bit address; 14 address for
//   15 and 22; 15 one data block of BlockLength() bytes at the address, read with READ,
//   programmed page by page with WREN + PAGE_PROGRAM (mode byte 0), as SST
//   auto-address-increment with AAI_PROGRAM (mode 1: one data byte per command, two for
//   opcode AD) closed by WRDI, or split for 32-byte-page parts (mode 2: of each 64-byte
//   group g of the block only its last 32 bytes are page-programmed, at the block address
//   + 64 * g). With a block length of 4096 the address advances by one block after each
//   transfer; with any other length it stays, so every block needs its own address. 22 a
//   64-byte window at the address (no advance): get reads it, set programs it as a mode-0
//   or mode-1 block would, never split (on "jj" byte 0 is the count of data bytes that
//   follow). Erase and program need flash access; reads do not. After every erase or
//   program the controller waits until the flash is idle, advancing the virtual clock by
//   the flash's busy time, so the host sees the request take that long.
//
// Legacy SPI registers (older chips; the host clocks every byte itself):
//   0x2020 port enable (bit 7); 0x2021 busy: reads non-zero once after each shift, then 0;
//   0x2022 write: shifts the byte out (and one in); 0x2023 read: shifts 00 out and one byte
//   in; 0x2024 the byte last shifted in; 0x2025 chip select: bit 1 equal to bit 1 of the
//   chip's select value (2 on "ff"/"gg", 0 otherwise) selects the flash, the other value
//   deselects. Shifts with the port disabled do nothing; with the flash deselected they
//   shift in 0xFF.
//
// SPI port (newer chips), registers 0x2C24..0x2C2C:
//   0x2C25 write: bit 4 arms the port and empties its queue, bit 0 starts the queued
//   transfer; read: bit 7 while the port is busy, bit 4 while armed. 0x2C24 write queues a
//   byte (dropped unless armed), read takes the next reply byte (0xFF when none is left or
//   the port is busy). 0x2C26/0x2C27 number of reply bytes to clock in after the bytes
//   sent. A transfer keeps the port busy for kPortTransferMs. Writes to 0x2C24/0x2C25 while
//   busy are lost.
//   Status polling: with 0x2C2A = 1 the last N queued bytes (N = 0x2C2B | 0x2C2C << 8) form
//   a second command. The port sends the first command alone, then repeats the second one
//   (clocking in the reply count) while bit 0 (write in progress) of its first reply byte
//   reads 1; the busy bit stays set meanwhile, and the reply of the last poll is what
//   0x2C24 returns. A second command that never reads bit 0 as 0 keeps the port busy.
//
// Resets and boot:
//   0x2034 written with bit 0 set while the timer count 0x2030..0x2033 is non-zero (the
//   timer reset), and 0x20D8 = 0xA5, raise ResetRequest::kRestart. 0x20D8 = 0x5A asks for
//   the ROM at the next start; 0x20D8 = 0x78 or 0x20DA = 0x78 for the extension code (the
//   last of these writes counts, and only for the next start).
//   Restart() re-applies the power-on state and chooses the boot mode: ROM when asked for,
//   or when sector 0 holds no code start the boot code recognises (a header 0x89 with a
//   second byte whose high nibble is 1 or 2; a code table 95 28 at 0; a code header 95 27
//   at 0x100; "CY" or "DZ" at 0x100; a prefix sector with variant 0x41 or 0x3E at byte 2
//   and 0xFF at byte 3); otherwise the extension code when asked for, else the firmware.
//   The sensor registers, the block length and the flash are kept.
//
// Multi-chip-module dump ("l" chips): selector 22 takes 4 bytes, the dump address (its low
// and high byte; the module's address space is 16 bits, bytes 2 and 3 are ignored), and
// takes no get; selector 23 reports the block length as its length and answers a get with
// that many flash bytes from the dump address, which then advances by the block. The
// single-command reply of selector 23 does not exist on these chips.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/Clock.h"
#include "platform/Result.h"
#include "sim/SpiNorFlash.h"

namespace fw::sim {

// What a reset written to the chip asks of the camera around it.
enum class ResetRequest {
  kNone,
  kRestart,      // restart (timer reset or 0x20D8 = 0xA5): leave the bus and come back
};

// The boot mode the chip will start in after its next restart.
enum class BootMode {
  kFirmware,  // runs the code in flash (sector 0 holds a valid header)
  kRom,       // stays in the ROM's flash-programming mode (0x5A, or a blank sector 0)
  kExtCode,   // loads the extension code (0x78)
};

class VirtualChip {
 public:
  // Time one SPI port transfer keeps the port busy.
  static constexpr std::uint64_t kPortTransferMs = 1;

  // `chip_code` is the two-letter code ("kk", "qt", "s{", ...); the flash is owned by the
  // camera and outlives the chip. The chip starts in its power-on state (see Restart()).
  VirtualChip(std::array<char, 2> chip_code, SpiNorFlash& flash, VirtualClock& clock);

  // The chip codes that have an identification preset.
  static std::span<const std::array<char, 2>> ChipCodes();

  std::array<char, 2> ChipCode() const { return code_; }
  // The chip-select value of the legacy SPI registers (2 on "ff" and "gg", else 0).
  std::uint8_t FlashSelectValue() const { return select_value_; }

  // Extension-unit requests (selector numbers and lengths of the vendor unit).
  HRESULT XuGet(std::uint32_t selector, std::span<std::uint8_t> data);
  HRESULT XuSet(std::uint32_t selector, std::span<const std::uint8_t> data);
  // The control's length; nullopt when the unit has no such selector.
  std::optional<std::uint32_t> XuLength(std::uint32_t selector) const;

  // Registers as the host sees them through selectors 2/3 (a read may have side effects,
  // as the SPI data registers do).
  std::uint8_t ReadRegister(std::uint16_t address);
  void WriteRegister(std::uint16_t address, std::uint8_t value);
  // Plain stores, for the bench (presets) and tests, without side effects.
  std::uint8_t PeekRegister(std::uint16_t address) const;
  void PokeRegister(std::uint16_t address, std::uint8_t value);

  std::uint16_t ReadSensor(std::uint16_t address) const;
  void WriteSensor(std::uint16_t address, std::uint16_t value);

  // After each request the camera collects a pending reset, and after the restart delay
  // calls Restart(), which re-applies the power-on state (registers preset again, flash
  // access off, command set back to the default) and chooses the boot mode.
  ResetRequest TakeResetRequest();
  void Restart();
  BootMode Mode() const { return mode_; }

  // Data-block length reported by selector 15 (4096 on streaming chips, smaller on
  // others); the bench may change it.
  std::uint32_t BlockLength() const { return block_length_; }
  void SetBlockLength(std::uint32_t length) { block_length_ = length; }

  bool FlashAccessEnabled() const;

  // The command set as loaded through selectors 7/8 and 16 (slots 1..12, mode byte).
  std::array<std::uint8_t, 12> CommandSet() const { return commands_; }
  std::uint8_t ProgramMode() const { return program_mode_; }

 private:
  // Command-set slots (index = slot - 1).
  enum Slot : std::size_t {
    kRead = 0, kFastRead, kRdsr, kWren, kWrdi, kSectorErase, kBlockErase, kChipErase,
    kPageProgram, kAaiProgram, kEwsr, kWrsr,
  };

  void ApplyPowerOnState();
  void ApplyPresets();
  bool FlashAccessAlwaysOn() const;
  // The multi-chip module ("l"), whose selectors 22/23 carry the flash dump.
  bool IsModule() const { return code_[0] == 'l'; }
  bool SectorZeroBootable();

  // Register side effects.
  void WriteResetRegister(std::uint16_t address, std::uint8_t value);

  // The controller's own flash engine (selectors 8, 13, 15, 22, 27).
  void SelectFlash();
  void DeselectFlash();
  void WaitFlashIdle();
  void RunSingleCommand(std::uint8_t opcode);
  void EraseSector(std::uint32_t address);
  void ProgramBytes(std::uint32_t address, std::span<const std::uint8_t> data);
  // A selector-15 data block, as the program-mode byte asks (mode 2 splits it).
  void ProgramBlock(std::uint32_t address, std::span<const std::uint8_t> data);
  void ReadBytes(std::uint32_t address, std::span<std::uint8_t> out);

  // Legacy SPI registers 0x2020..0x2025.
  bool LegacyRead(std::uint16_t address, std::uint8_t& value);
  bool LegacyWrite(std::uint16_t address, std::uint8_t value);
  std::uint8_t LegacyShift(std::uint8_t out);

  // SPI port 0x2C24..0x2C2C.
  bool PortRead(std::uint16_t address, std::uint8_t& value);
  bool PortWrite(std::uint16_t address, std::uint8_t value);
  void PortStart();
  bool PortBusy();
  std::vector<std::uint8_t> PortCommand(std::span<const std::uint8_t> out, std::uint32_t reply_count);

  std::array<char, 2> code_;
  SpiNorFlash& flash_;
  VirtualClock& clock_;
  std::uint32_t block_length_ = 4096;
  BootMode mode_ = BootMode::kFirmware;
  std::uint8_t select_value_ = 0;

  std::vector<std::uint8_t> registers_;   // 64 KiB
  std::vector<std::uint16_t> sensor_;     // 64 Ki words
  std::optional<std::array<std::uint8_t, 4>> id_word_;  // selector 17

  // Extension-unit latches.
  std::uint16_t register_address_ = 0;
  std::uint16_t sensor_address_ = 0;
  std::uint32_t address32_ = 0;
  std::uint32_t flash_address_ = 0;
  std::uint16_t dump_address_ = 0;  // multi-chip-module dump (selectors 22/23 on "l")
  std::uint8_t slot_ = 0;
  std::array<std::uint8_t, 3> reply_{};
  std::array<std::uint8_t, 12> commands_{};
  std::uint8_t program_mode_ = 0;
  bool flash_access_ = false;

  bool flash_selected_ = false;  // chip select as driven by any of the three paths

  // Legacy SPI port.
  std::uint8_t legacy_in_ = 0xFF;
  int legacy_busy_reads_ = 0;

  // SPI port.
  bool port_armed_ = false;
  std::vector<std::uint8_t> port_queue_;
  std::vector<std::uint8_t> port_reply_;
  std::size_t port_reply_pos_ = 0;
  std::uint64_t port_busy_until_ms_ = 0;
  std::vector<std::uint8_t> port_poll_;  // second command while polling
  bool port_polling_ = false;

  ResetRequest reset_request_ = ResetRequest::kNone;
  std::optional<BootMode> boot_request_;
};

}  // namespace fw::sim
