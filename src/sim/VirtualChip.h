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
// in the command set) succeeds on the bus and has no effect, as on hardware; a request
// whose flash operation never finishes (the status poll never sees the flash idle) stalls
// after kEngineBusyLimitMs.
//   2/3 register address and data, 4/5 sensor address and data word, 26/27 32-bit read
//   (the flash is mapped at 0x800000: byte 3 of the reply is the flash byte at the address,
//   byte 2 the next one, and so on; the rest of the 32-bit space reads 0).
//   7/8 command set: selector 7 chooses slot 1..12 (the next selector 8 loads that opcode)
//   or 13, the single-command slot (the next selector 8 issues that opcode at once: 9F is
//   followed by three reply bytes, any other opcode by three 00 address/dummy bytes and
//   then three reply bytes, which selector 23 returns), on chips that have that slot.
//   Selector 16 loads the program-mode byte and closes the table.
//   9 flash access (1 on, anything else off); off at power-on, except on chips without
//   the switch (see the access table below; on an "l" chip writing 0 raises a restart).
//   13 erase the sector at the address; 14 address for 15 and 22; 15 one data block of
//   BlockLength() bytes at the address; 22 a 64-byte window at the address (no advance):
//   get reads it, set programs it as a block would (on "jj" byte 0 is the count of data
//   bytes that follow). With a block length of 4096 the address advances by one block
//   after each selector-15 transfer; with any other length it stays, so every block needs
//   its own address. Erase and program need flash access; reads do not.
//
// The controller's flash engine issues exactly the opcodes of its command set, nothing
// of its own: erase is WREN then SECTOR_ERASE with a 24-bit address; a block is
// programmed with WREN + PAGE_PROGRAM per page (mode byte 0: 256-byte pages; mode byte 2,
// the "PP32" mode of 32-byte-page parts: 32-byte pages), or with SST auto-address-
// increment (mode byte 1: WREN, AAI_PROGRAM with the address and one data byte, or two
// for opcode AD, then AAI_PROGRAM with data only, closed by WRDI); after every erase or
// program command it polls the status with RDSR until bit 0 (write in progress) reads 0,
// one poll per millisecond, so the host's request lasts as long as the flash is busy. A
// status opcode the part does not know reads what the bus floats to (0xFF: busy), so the
// poll never ends and the request stalls. Selector-15 reads use FAST_READ (one dummy
// byte) when the table holds one, READ otherwise; the window reads (22, 27) use READ.
// BLOCK_ERASE, CHIP_ERASE, EWSR and WRSR are held for the chip-erase request of the
// module download and used by no request modelled here.
//   The older controllers (chip codes f, g, h) program a block in 64-byte pieces, one page
//   program per piece at the piece's address, and know mode bytes 0 and 1 only. On a
//   32-byte-page part a piece keeps its last 32 bytes, wrapped into the page where it
//   started (the datasheets' page rule), which is why the host writes a sector to these
//   chips as two blocks (the split path: first halves at the address, second halves at
//   the address + 32) instead of one.
//   The table after every start is the default one (03 0B 05 06 04 20 D8 C7 02 FF FF 01,
//   mode 0), which the boot code uses to look for code and to erase and program single
//   sectors and windows. Block transfers are set up by code running from flash (firmware,
//   extension code) when it starts, and by the host when it loads a table (selector 16
//   closes it); until then, which is the case in the ROM, selector 15 reports no block
//   length and takes no transfer.
//
// SPI access styles. Besides the engine, a chip offers the host one or two raw ways to
// the flash; the others are absent hardware (registers read 0xFF and ignore writes, the
// single-command slot issues nothing and selector 23 reads 0xFF):
//   chip codes          single-command slot   legacy registers   SPI port   switch (9)
//   e, k, o, p, r, j          yes              e, r only          no        yes
//   f, g, h                   yes              yes                no        none
//   i, l                      no               yes                no        none
//   m                         yes              no                 no        none
//   n, q, s                   no               no                 yes       none
// The single-command slot, the legacy registers and the SPI port follow the families'
// flash identification; the legacy registers also stay on the chips whose small flash
// writes go through them (e, f, g, h, i, l, r). The chips without a flash-access switch
// are those whose documented write sequences never set selector 9 (i, l, m, n, q, s) or
// set it only after erasing (the split path of f, g, h); on them selector 9 reads 1.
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
//   0x2C25 write: bit 4 selects the flash, arms the port and empties its queue; bit 0
//   starts the queued transfer; read: bit 7 while the port is busy, bit 4 while armed.
//   0x2C24 write queues a byte (dropped unless armed), read takes the next reply byte (0xFF
//   when none is left or the port is busy). 0x2C26/0x2C27 number of reply bytes to clock
//   in after the bytes sent. One transfer is one chip-select frame: the queued bytes, then
//   the reply bytes, then chip select rises, so the flash takes the whole frame as one
//   command and applies its own rules to it (a status write followed by more bytes in the
//   same frame is not executed, for instance). A transfer keeps the port busy for
//   kPortTransferMs; writes to 0x2C24/0x2C25 while busy are lost.
//   Assumption: 0x2C2A, 0x2C2B and 0x2C2C are kept as plain registers with no effect on
//   the transfer. Nothing documents them; the host sequences write them next to the
//   reply count, but no reading of them that splits one queued transfer into several
//   frames is backed by anything, and without one the one-frame rule above is what the
//   data, control and count registers describe.
//
// Resets and boot:
//   0x2034 written with bit 0 set while the timer count 0x2030..0x2033 is non-zero (the
//   timer reset), and 0x20D8 = 0xA5, raise ResetRequest::kRestart. 0x20D8 = 0x5A asks for
//   the ROM at the next start; 0x20D8 = 0x78 or 0x20DA = 0x78 for the extension code (the
//   last of these writes counts, and only for the next start).
//   Restart() re-applies the power-on state and chooses the boot mode: ROM when asked for,
//   or when sector 0 holds no code start the boot code recognises (a header 0x89 with a
//   second byte whose high nibble is 1 or 2; 0x8A with a second byte whose bits 1 to 3 and
//   7 read 0x0E; a code table 95 28 at 0; a code header 95 27
//   at 0x100; "CY" or "DZ" at 0x100; a prefix sector with variant 0x41 or 0x3E at byte 2
//   and 0xFF at byte 3); otherwise the extension code when asked for, else the firmware.
//   The boot code looks for code with READ, as the flash sees it. The sensor registers,
//   the block length and the flash content are kept; the camera power-cycles the flash
//   part around every restart (its volatile state goes, see SpiNorFlash).
//
// Extension-unit DFU engine ("j" and "l" chips, DfuEngine.cpp): selector 9 = 1 starts a
// session (write pointer 0, checksum 0); selector 10 (length: the packet size) takes one
// packet, which the engine programs at the write pointer and XORs into the checksum;
// selector 11 reads the checksum; selector 12 = 1 ends the session. The "j" engine erases
// each sector as the write pointer enters it. The "l" module programs nothing until the
// host sent its chip-erase command block (selector 24, 27 bytes: the parallel-NOR chip
// erase and program-setup cycles, which must be exactly those), which erases the flash;
// registers 0x000C and 0x000D set the write pointer (bits 8-15 and 16-23). Assumption:
// while register 0x004F reads 0x20 (a boot loader present) the module keeps its first
// 8 KiB from erase and program, which is what lets the host start a download at 0x2000
// behind a boot loader it does not replace.
//
// Secure engine (chip letters q, s and n; sim/SecureEngine.h): selector 31 (set, 32
// bytes, q and s only) takes the signature value, register 0x6000 is the engine's
// control, blocks the flash engine programs are hashed while it runs, and the boot check
// of the copies decides whether a restart starts the firmware or stays in the extension
// code. SetSecureStatus (the bench's Secure key) makes the chip report a secure image in
// 0x20D9 bit 7 after every start, as a chip fused for secure boot does.
//
// Multi-chip-module dump ("l" chips): selector 22 takes 4 bytes, the dump address (its low
// and high byte; the module's address space is 16 bits, bytes 2 and 3 are ignored), and
// takes no get; selector 23 reports the block length as its length and answers a get with
// that many flash bytes from the dump address, which then advances by the block. The
// single-command reply of selector 23 does not exist on these chips.
//
// PHY registers (PhyPort.cpp): 16-bit registers of the chip's USB PHY, reached through
// an indirect port. 0x2543/0x2544 hold a PHY address (low, high), 0x2545/0x2546 the data
// of the last PHY read (low, high; read-only), 0x2542 the command: 4 takes the address
// from 0x2543/0x2544, 1 reads the PHY register at the address taken into 0x2545/0x2546.
// A command is accepted only while the port is idle (0x2542 last written 0); a finished
// command reads back with bit 7 set until the host writes 0 again. A command written
// while the port is not idle, a read before any address was taken, or a command the port
// does not know never finishes (bit 7 stays clear). The PHY registers read 0 at first and
// keep their values across restarts; the port itself returns to idle.
//
// Firmware memories of the "r" chips: besides the flash, the chip can keep its firmware in
// its one-time-programmable memory (OtpMemory) or in an I2C EEPROM (I2cEeprom). Register
// 0x0013 reads the memory it uses after every start (SetMemoryMode: 1 flash, 2 OTP, 3
// EEPROM; the bench's choice, kept across restarts, as the chip's straps would). While
// the memory access control 0x0012 reads 0x99 (OTP) or 0x88 (EEPROM), selectors 15, 17
// and 22 go to that memory instead of the flash engine, and selector 15 reports a block of
// 1024 bytes; the OTP's and the EEPROM's register behaviour is described in their files.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/Clock.h"
#include "platform/Result.h"
#include "sim/SecureEngine.h"
#include "sim/I2cEeprom.h"
#include "sim/OtpMemory.h"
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
  // How long the flash engine polls a busy flash before it gives the request up.
  static constexpr std::uint64_t kEngineBusyLimitMs = 3000;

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
  // The control's GET_INFO answer: bit 0 it takes gets, bit 1 sets; 0 without the control.
  std::uint8_t XuInfo(std::uint32_t selector) const;

  // Registers as the host sees them through selectors 2/3 (a read may have side effects,
  // as the SPI data registers do).
  std::uint8_t ReadRegister(std::uint16_t address);
  void WriteRegister(std::uint16_t address, std::uint8_t value);
  // Plain stores, for the bench (presets) and tests, without side effects.
  std::uint8_t PeekRegister(std::uint16_t address) const;
  void PokeRegister(std::uint16_t address, std::uint8_t value);

  std::uint16_t ReadSensor(std::uint16_t address) const;
  void WriteSensor(std::uint16_t address, std::uint16_t value);
  // The PHY registers behind the indirect port, for the bench and tests.
  std::uint16_t PeekPhy(std::uint16_t address) const { return phy_[address]; }
  void PokePhy(std::uint16_t address, std::uint16_t value) { phy_[address] = value; }

  // After each request the camera collects a pending reset, and after the restart delay
  // calls Restart(), which re-applies the power-on state (registers preset again, flash
  // access off, command set back to the default) and chooses the boot mode.
  ResetRequest TakeResetRequest();
  void Restart();
  BootMode Mode() const { return mode_; }

  // Data-block length of selector 15 (4096 on streaming chips, smaller on others); the
  // bench may change it. The length query reports it only while a command table is in
  // force (ReportedLength).
  std::uint32_t BlockLength() const { return block_length_; }
  void SetBlockLength(std::uint32_t length) { block_length_ = length; }
  // Packet size of the extension-unit DFU engine (selector 10); the bench may change it.
  bool HasDfuEngine() const { return code_[0] == 'j' || code_[0] == 'l'; }
  std::uint32_t DfuPacketSize() const { return dfu_packet_; }
  void SetDfuPacketSize(std::uint32_t size) { dfu_packet_ = size; }
  // What a length query of the selector answers now (0: no length yet).
  std::uint32_t ReportedLength(std::uint32_t selector) const;

  bool FlashAccessEnabled() const;

  // The command set in force (slots 1..12, mode byte), and whether one is (the firmware's
  // or the host's).
  std::array<std::uint8_t, 12> CommandSet() const { return commands_; }
  std::uint8_t ProgramMode() const { return program_mode_; }
  bool CommandSetInForce() const { return engine_ready_; }

  // The raw ways to the flash this chip offers (see the access table above).
  bool HasCommandSlot() const;
  bool HasLegacyRegisters() const;
  bool HasSpiPort() const;

  // The secure engine (null on chips without one) and the fused secure status.
  const SecureEngine* Secure() const { return secure_.get(); }
  void SetSecureStatus(bool secure) { secure_status_ = secure; }
  // The firmware memories of the "r" chips (present on every chip, reached only on those).
  bool HasFirmwareMemories() const { return code_[0] == 'r'; }
  void SetMemoryMode(std::uint8_t mode) { memory_mode_ = mode; }
  OtpMemory& Otp() { return otp_; }
  I2cEeprom& Eeprom() { return eeprom_; }

 private:
  // Command-set slots (index = slot - 1).
  enum Slot : std::size_t {
    kRead = 0, kFastRead, kRdsr, kWren, kWrdi, kSectorErase, kBlockErase, kChipErase,
    kPageProgram, kAaiProgram, kEwsr, kWrsr,
  };

  void ApplyPowerOnState();
  void ApplyPresets();
  bool FlashAccessAlwaysOn() const;
  // The older controllers, which program in 64-byte pieces.
  bool OlderEngine() const;
  // The multi-chip module ("l"), whose selectors 22/23 carry the flash dump.
  bool IsModule() const { return code_[0] == 'l'; }
  bool SectorZeroBootable();
  // The flash address the engine uses for a request's address: on "o" chips the bank
  // register 0x2C09 supplies bits 16 and up, OR-ed into the address (assumption: nothing
  // says which address bits the chip takes from where; OR-ing lets both the banked reads
  // and the transfers with full addresses land where they are meant to).
  std::uint32_t EngineAddress(std::uint32_t address) const;

  // Register side effects.
  void WriteResetRegister(std::uint16_t address, std::uint8_t value);

  // The controller's own flash engine (selectors 8, 13, 15, 22, 27).
  void SelectFlash();
  void DeselectFlash();
  // One command frame: the bytes out, then `reply.size()` bytes clocked in.
  void Frame(std::span<const std::uint8_t> out, std::span<std::uint8_t> reply = {});
  // Polls the status with RDSR until the flash is idle; false when it never is.
  bool PollUntilIdle();
  void RunSingleCommand(std::uint8_t opcode);
  HRESULT EraseSector(std::uint32_t address);
  // A selector-15 block or a window write, as the program-mode byte asks.
  HRESULT ProgramBytes(std::uint32_t address, std::span<const std::uint8_t> data);
  HRESULT ProgramPages(std::uint32_t address, std::span<const std::uint8_t> data);
  HRESULT ProgramAai(std::uint32_t address, std::span<const std::uint8_t> data);
  // One read command: the opcode, the 24-bit address, `dummy` dummy bytes, the data.
  void ReadWith(std::uint8_t opcode, int dummy, std::uint32_t address, std::span<std::uint8_t> out);
  // The window reads (READ) and the block reads (FAST_READ when the table has one).
  void ReadBytes(std::uint32_t address, std::span<std::uint8_t> out) { ReadWith(commands_[kRead], 0, address, out); }
  void ReadBlock(std::uint32_t address, std::span<std::uint8_t> out);

  // Extension-unit DFU engine.
  std::optional<std::uint32_t> DfuLength(std::uint32_t selector) const;
  HRESULT DfuGet(std::uint32_t selector, std::span<std::uint8_t> data);
  HRESULT DfuSet(std::uint32_t selector, std::span<const std::uint8_t> data);
  void DfuStart();
  void DfuRegisterWritten(std::uint16_t address);
  bool DfuProtected(std::uint32_t address) const;

  // Legacy SPI registers 0x2020..0x2025.
  bool LegacyRead(std::uint16_t address, std::uint8_t& value);
  bool LegacyWrite(std::uint16_t address, std::uint8_t value);
  std::uint8_t LegacyShift(std::uint8_t out);

  // SPI port 0x2C24..0x2C2C.
  bool PortRead(std::uint16_t address, std::uint8_t& value);
  bool PortWrite(std::uint16_t address, std::uint8_t value);
  void PortStart();
  bool PortBusy() const;

  // PHY port 0x2542..0x2546.
  bool PhyRead(std::uint16_t address, std::uint8_t& value);
  bool PhyWrite(std::uint16_t address, std::uint8_t value);

  // Secure engine: register 0x6000, and the engine's way to the flash.
  bool SecureRead(std::uint16_t address, std::uint8_t& value);
  bool SecureWrite(std::uint16_t address, std::uint8_t value);
  SecureEngine::Flash SecureFlash();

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
  bool engine_ready_ = false;  // a command table is in force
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

  // PHY port.
  std::vector<std::uint16_t> phy_ = std::vector<std::uint16_t>(0x10000, 0);
  std::optional<std::uint16_t> phy_address_;  // taken by command 4
  std::uint8_t phy_command_ = 0;              // as it reads back (bit 7: done)

  // Extension-unit DFU engine.
  struct DfuSession {
    bool active = false;
    bool erased = false;  // "l": the chip-erase block arrived
    std::uint32_t pointer = 0;
    std::uint8_t checksum = 0;
  };
  DfuSession dfu_;
  std::uint32_t dfu_packet_ = 64;

  ResetRequest reset_request_ = ResetRequest::kNone;
  std::optional<BootMode> boot_request_;

  std::unique_ptr<SecureEngine> secure_;
  bool secure_status_ = false;
  // Firmware memories of the "r" chips.
  // The memory the access control has open for selectors 15, 17 and 22, if any.
  enum class MemoryPath { kNone, kOtp, kEeprom };
  MemoryPath OpenMemory() const;
  std::uint8_t memory_mode_ = 1;  // what 0x0013 reads after a start
  OtpMemory otp_{registers_, clock_};
  I2cEeprom eeprom_{registers_};
};

}  // namespace fw::sim
