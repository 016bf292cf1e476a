// The virtual controller: identification presets, extension unit, plain registers,
// resets and boot mode. The SPI paths and the controller's flash engine are in
// SpiPorts.cpp.
#include "sim/VirtualChip.h"

#include <algorithm>

namespace fw::sim {
namespace {

// Identification registers.
constexpr std::uint16_t kRegChipType = 0x20FF;
// ApplyPresets writes each preset's marker here; only the q and s presets give it a nonzero value,
// so every other chip reads 0 after a restart.
constexpr std::uint16_t kRegFamilyMarker = 0x20A4;
constexpr std::uint16_t kRegVariant = 0x20A1;  // bit 7: notebook / non-notebook
constexpr std::uint16_t kRegSubType = 0x20A5;
constexpr std::uint16_t kRegProductClass = 0x2051;
constexpr std::uint16_t kRegCarId1 = 0x041B;
constexpr std::uint16_t kRegCarId2 = 0x04D2;
constexpr std::uint16_t kRegModule = 0x20D0;
// Only a preset with id_word writes here, storing memory_mode_; on other chips the register stays
// at the 0 the power-on fill leaves.
constexpr std::uint16_t kRegOperatingMode = 0x0013;  // "rw": 1 = runs from flash
constexpr std::uint16_t kRegLegacySelect = 0x2025;
// EngineAddress ORs this byte in as address bits 16 to 23 on chips whose code starts with 'o':
// bank 2 and address 0x1000 reach flash address 0x21000.
constexpr std::uint16_t kRegBank = 0x2C09;  // "o" chips: 64 KiB bank of the flash engine

// Resets.
constexpr std::uint16_t kRegTimerCount0 = 0x2030;
// Writing a value with bit 0 set here asks for a restart, but only while the little-endian count
// in the four registers from kRegTimerCount0 up is nonzero.
constexpr std::uint16_t kRegTimerEnable = 0x2034;
// WriteResetRegister reads 0xA5 here as a restart request, and 0x5A or 0x78 as the boot mode for
// the next restart; other values only stay in the register.
constexpr std::uint16_t kRegBootControl = 0x20D8;
constexpr std::uint16_t kRegBootControl2 = 0x20DA;
// The power-on fill clears this register, so bit 7 comes back after a restart only when
// ApplyPresets finds secure_status_ set.
constexpr std::uint16_t kRegSecurity = 0x20D9;  // bit 7: the chip runs a secure image

// ApplyPresets copies one entry into the identification registers after they have been zeroed, so
// a field left at its default keeps its register at 0.
struct Preset {
  std::array<char, 2> code;
  std::uint8_t chip_type;
  std::uint8_t marker = 0;       // never 0x3E/0x41 unless the code is q/s
  std::uint8_t variant = 0;
  std::uint8_t sub_type = 0;
  std::uint8_t product_class = 0;  // never 5/6 unless the code is ps
  std::uint8_t module = 0;
  // Only the oq preset sets this.
  bool car = false;               // 0x041B = 13, 0x04D2 = 8
  // Only the rw preset sets this: selector 17 then exists and returns kIdWord, and the
  // operating-mode register gets memory_mode_.
  bool id_word = false;           // selector 17 with 15 06 20 40
};

// Chip types are chosen so that the type rule agrees with the code where it is reached,
// and never 0x1F (which the identification takes for "oq" before the type rule).
constexpr Preset kPresets[] = {
    {{'f', 'f'}, 0x60},
    {{'g', 'g'}, 0x90},
    {{'h', 'h'}, 0x80},
    {{'i', 'i'}, 0xA0},
    {{'l', 'l'}, 0xA9, 0, 0, 0, 0, 0x10},
    {{'j', 'j'}, 0xB0},
    {{'k', 'k'}, 0xC5},
    {{'m', 'm'}, 0xD0},
    {{'n', 'n'}, 0x0E},
    {{'o', 'q'}, 0xC5, 0, 0, 0, 0, 0, true},
    {{'o', 'r'}, 0xC5, 0, 0, 0, 2},
    {{'p', 's'}, 0x11, 0, 0, 0, 5},
    {{'q', 't'}, 0x40, 0x3E, 0x00, 0},
    {{'q', 'u'}, 0x40, 0x3E, 0x80, 0},
    {{'q', 'v'}, 0x40, 0x3E, 0x00, 0x20},
    {{'r', 'w'}, 0x70, 0, 0, 0, 0, 0, false, true},
    {{'s', 'z'}, 0x50, 0x41, 0x00},
    {{'s', '{'}, 0x50, 0x41, 0x80},
};

// Builds the code list at compile time, in table order, so ChipCodes can hand out a span of it; a
// code missing from kPresets gets no identification registers.
constexpr std::array<std::array<char, 2>, std::size(kPresets)> MakeCodeList() {
  std::array<std::array<char, 2>, std::size(kPresets)> codes{};
  for (std::size_t i = 0; i < std::size(kPresets); ++i) codes[i] = kPresets[i].code;
  return codes;
}
constexpr auto kCodes = MakeCodeList();

// The twelve command slots, restored by every power-on state; selector 7 picks slot 1 to 12 and
// selector 8 overwrites it.
constexpr std::array<std::uint8_t, 12> kDefaultCommands = {0x03, 0x0B, 0x05, 0x06, 0x04, 0x20,
                                                           0xD8, 0xC7, 0x02, 0xFF, 0xFF, 0x01};

// What each controller offers, by the first letter of its chip code (the table of the
// header comment).
struct Traits {
  char letter;
  // Lets slot 13 of selector 8 run a single command and makes a non-module selector-23 get return
  // reply_ instead of 0xFF bytes.
  bool command_slot;
  bool legacy_registers;
  bool spi_port;
  bool access_switch;  // selector 9 gates erase and program
  // Flag as the table gives it; OlderEngine reports it.
  bool older_engine;   // programs in 64-byte pieces, mode bytes 0 and 1 only
};
// Searched by first letter only, so oq and or share the 'o' row and ps the 'p' row; the first
// match wins.
constexpr Traits kTraits[] = {
    {'e', true, true, false, true, false},   {'f', true, true, false, false, true},
    {'g', true, true, false, false, true},   {'h', true, true, false, false, true},
    {'i', false, true, false, false, false}, {'j', true, false, false, true, false},
    {'k', true, false, false, true, false},  {'l', false, true, false, false, false},
    {'m', true, false, false, false, false}, {'n', false, false, true, false, false},
    {'o', true, false, false, true, false},  {'p', true, false, false, true, false},
    {'q', false, false, true, false, false},  {'r', true, true, false, true, false},
    {'s', false, false, true, false, false},
};
// A letter outside the table (a chip that identified as nothing known) behaves as the
// default family's chips do.
constexpr Traits kDefaultTraits = {'?', true, true, false, true, false};

// A linear search; an unknown letter gets kDefaultTraits, whose flags equal those of the 'e' row.
const Traits& TraitsOf(char letter) {
  for (const Traits& t : kTraits) {
    if (t.letter == letter) return t;
  }
  return kDefaultTraits;
}

// The four bytes a selector-17 get returns; ApplyPresets copies them into id_word_ for the rw
// preset only.
constexpr std::array<std::uint8_t, 4> kIdWord = {0x15, 0x06, 0x20, 0x40};

// Selector 27 maps address32_ from this base onto flash: 0x800010 reads flash bytes 0x10 to 0x13,
// and an address below it or past the part's size reads four zeros.
constexpr std::uint32_t kFlashWindowBase = 0x800000;

// Little-endian; the span must hold at least four bytes, which XuSet ensures since selectors 13,
// 14 and 26 take exactly 4.
std::uint32_t Le32(std::span<const std::uint8_t> d) {
  return d[0] | (d[1] << 8) | (d[2] << 16) | (static_cast<std::uint32_t>(d[3]) << 24);
}

// Direction of each control: get, set.
struct Direction {
  bool get;
  bool set;
};

// Selector 17 exists only with an id word and the signature selector only while the secure engine
// takes one; nullopt makes XuGet and XuSet answer HR_GEN_FAILURE and XuInfo 0.
std::optional<Direction> ControlDirection(std::uint32_t selector, bool has_id_word, bool takes_signature) {
  switch (selector) {
    case 2: case 4: case 7: case 8: case 10: case 12: case 13: case 14: case 16: case 24: case 26:
      return Direction{false, true};
    case 11: case 23: case 27:
      return Direction{true, false};
    case 3: case 5: case 9: case 15: case 22:
      return Direction{true, true};
    case 17:
      if (has_id_word) return Direction{true, true};
      return std::nullopt;
    case SecureEngine::kSignatureSelector:
      if (takes_signature) return Direction{false, true};
      return std::nullopt;
    default:
      return std::nullopt;
  }
}

}  // namespace

// Both register arrays hold 0x10000 entries, so any 16-bit address indexes them; the constructor
// ends with Restart, so the boot mode follows the flash content already in place.
VirtualChip::VirtualChip(std::array<char, 2> chip_code, SpiNorFlash& flash, VirtualClock& clock)
    : code_(chip_code),
      flash_(flash),
      clock_(clock),
      registers_(0x10000, 0),
      sensor_(0x10000, 0) {
  // ApplyPresets writes 2 - select_value_ as the deselected value of kRegLegacySelect: 0 on ff and
  // gg, 2 on every other chip.
  select_value_ = (code_ == std::array<char, 2>{'f', 'f'} || code_ == std::array<char, 2>{'g', 'g'}) ? 2 : 0;
  // The secure engine exists only for the first letters SecureEngine::LayoutOf gives a layout for;
  // every secure_ use below is guarded by it.
  if (const auto layout = SecureEngine::LayoutOf(code_[0])) secure_ = std::make_unique<SecureEngine>(*layout, clock_);
  Restart();
}

std::span<const std::array<char, 2>> VirtualChip::ChipCodes() { return kCodes; }

// Relies on ApplyPowerOnState having zeroed all registers; a code without a preset gets only the
// legacy select and security bytes.
void VirtualChip::ApplyPresets() {
  id_word_.reset();
  registers_[kRegLegacySelect] = static_cast<std::uint8_t>(2 - select_value_);  // deselected
  if (secure_status_) registers_[kRegSecurity] = 0x80;
  const auto it = std::find_if(std::begin(kPresets), std::end(kPresets),
                               [&](const Preset& p) { return p.code == code_; });
  if (it == std::end(kPresets)) return;
  registers_[kRegChipType] = it->chip_type;
  registers_[kRegFamilyMarker] = it->marker;
  registers_[kRegVariant] = it->variant;
  registers_[kRegSubType] = it->sub_type;
  registers_[kRegProductClass] = it->product_class;
  registers_[kRegModule] = it->module;
  if (it->car) {
    registers_[kRegCarId1] = 13;
    registers_[kRegCarId2] = 8;
  }
  if (it->id_word) {
    id_word_ = kIdWord;
    registers_[kRegOperatingMode] = memory_mode_;
  }
}

// Everything a chip forgets on power-up: the flash is deselected before the registers are zeroed,
// the presets go in before the OTP powers on, and every address, the slots, the DFU state and any
// pending reset are cleared.
void VirtualChip::ApplyPowerOnState() {
  DeselectFlash();
  std::fill(registers_.begin(), registers_.end(), 0);
  ApplyPresets();
  if (HasFirmwareMemories()) otp_.PowerOn();
  register_address_ = 0;
  sensor_address_ = 0;
  address32_ = 0;
  flash_address_ = 0;
  dump_address_ = 0;
  slot_ = 0;
  reply_ = {};
  commands_ = kDefaultCommands;
  program_mode_ = 0;
  // Selector-15 transfers fail until selector 16 sets a program mode or Restart boots from flash.
  engine_ready_ = false;
  flash_access_ = false;
  legacy_in_ = 0xFF;
  legacy_busy_reads_ = 0;
  port_armed_ = false;
  port_queue_.clear();
  port_reply_.clear();
  port_reply_pos_ = 0;
  port_busy_until_ms_ = 0;
  phy_address_.reset();
  phy_command_ = 0;
  dfu_ = {};
  reset_request_ = ResetRequest::kNone;
  if (secure_) secure_->Reset();
}

// A boot request is consumed by exactly one restart, and ROM mode wins whenever sector zero is not
// bootable: writing 0x5A and then 0xA5 to kRegBootControl makes the next restart come up in ROM
// even over good flash.
void VirtualChip::Restart() {
  ApplyPowerOnState();
  const std::optional<BootMode> asked = boot_request_;
  boot_request_.reset();
  if (asked == BootMode::kRom || !SectorZeroBootable()) {
    mode_ = BootMode::kRom;
  } else {
    // Without a request the firmware mode; in ROM mode engine_ready_ stays false from
    // ApplyPowerOnState.
    mode_ = asked.value_or(BootMode::kFirmware);
    // A secure chip starts only a copy it verified; else its extension code runs.
    if (mode_ == BootMode::kFirmware && secure_ && !secure_->MayStart(SecureFlash())) mode_ = BootMode::kExtCode;
    // Code from flash sets the block transfers up itself.
    engine_ready_ = true;
  }
}

// Returns the pending reset and clears it, so a second call right after it returns kNone and each
// request is acted on once.
ResetRequest VirtualChip::TakeResetRequest() {
  const ResetRequest r = reset_request_;
  reset_request_ = ResetRequest::kNone;
  return r;
}

bool VirtualChip::FlashAccessAlwaysOn() const { return !TraitsOf(code_[0]).access_switch; }
bool VirtualChip::OlderEngine() const { return TraitsOf(code_[0]).older_engine; }
bool VirtualChip::HasCommandSlot() const { return TraitsOf(code_[0]).command_slot; }
bool VirtualChip::HasLegacyRegisters() const { return TraitsOf(code_[0]).legacy_registers; }
bool VirtualChip::HasSpiPort() const { return TraitsOf(code_[0]).spi_port; }

// Selectors 13, 15 and 22 touch flash only while this holds; chips without an access switch always
// have it.
bool VirtualChip::FlashAccessEnabled() const { return flash_access_ || FlashAccessAlwaysOn(); }

std::uint32_t VirtualChip::EngineAddress(std::uint32_t address) const {
  if (code_[0] != 'o') return address;
  return address | (std::uint32_t{registers_[kRegBank]} << 16);
}

// Reads the first 0x102 bytes and accepts any of several header patterns at offsets 0 to 3 or at
// 0x100; flash that matches none leaves the chip in ROM mode.
bool VirtualChip::SectorZeroBootable() {
  std::array<std::uint8_t, 0x102> head{};
  ReadBytes(0, head);
  if (head[0] == 0x89 && ((head[1] >> 4) == 1 || (head[1] >> 4) == 2)) return true;
  if (head[0] == 0x95 && head[1] == 0x28) return true;
  if (head[0] == 0x8A && (head[1] & 0x8E) == 0x0E) return true;
  const std::uint8_t a = head[0x100], b = head[0x101];
  if ((a == 0x95 && b == 0x27) || (a == 'C' && b == 'Y') || (a == 'D' && b == 'Z')) return true;
  return (head[2] == 0x41 || head[2] == 0x3E) && head[3] == 0xFF;
}

// ---- registers --------------------------------------------------------------------------

std::uint8_t VirtualChip::PeekRegister(std::uint16_t address) const { return registers_[address]; }
// Writes the array directly, so unlike WriteRegister no reset, DFU or memory hook sees the value.
void VirtualChip::PokeRegister(std::uint16_t address, std::uint8_t value) { registers_[address] = value; }

std::uint16_t VirtualChip::ReadSensor(std::uint16_t address) const { return sensor_[address]; }
void VirtualChip::WriteSensor(std::uint16_t address, std::uint16_t value) { sensor_[address] = value; }

// The first hook that claims the address answers, in the order legacy, port, PHY, secure, then the
// OTP; only an unclaimed address reads the plain array.
std::uint8_t VirtualChip::ReadRegister(std::uint16_t address) {
  std::uint8_t value = 0;
  if (LegacyRead(address, value) || PortRead(address, value) || PhyRead(address, value) ||
      SecureRead(address, value)) {
    return value;
  }
  if (HasFirmwareMemories() && otp_.ReadRegister(address, value)) return value;
  return registers_[address];
}

// A write a hook claims never reaches registers_ and so cannot trigger a reset or DFU step.
void VirtualChip::WriteRegister(std::uint16_t address, std::uint8_t value) {
  if (LegacyWrite(address, value) || PortWrite(address, value) || PhyWrite(address, value) ||
      SecureWrite(address, value)) {
    return;
  }
  registers_[address] = value;
  // Runs after the store, so a write to a timer count byte is already in place when a later enable
  // write reads the count.
  WriteResetRegister(address, value);
  DfuRegisterWritten(address);
  if (HasFirmwareMemories()) {
    otp_.AfterWrite(address, value);
    eeprom_.AfterWrite(address, value);
  }
}

void VirtualChip::WriteResetRegister(std::uint16_t address, std::uint8_t value) {
  switch (address) {
    case kRegTimerEnable: {
      std::uint32_t count = 0;
      for (int i = 0; i < 4; ++i) count |= static_cast<std::uint32_t>(registers_[kRegTimerCount0 + i]) << (8 * i);
      // Count bytes 10 00 00 00 and a write of 1 to the enable register ask for a restart; the
      // same write with a zero count does nothing.
      if ((value & 1) != 0 && count != 0) reset_request_ = ResetRequest::kRestart;
      break;
    }
    case kRegBootControl:
      if (value == 0xA5) reset_request_ = ResetRequest::kRestart;
      if (value == 0x5A) boot_request_ = BootMode::kRom;
      if (value == 0x78) boot_request_ = BootMode::kExtCode;
      break;
    case kRegBootControl2:
      if (value == 0x78) boot_request_ = BootMode::kExtCode;
      break;
    default:
      break;
  }
}

// ---- extension unit ---------------------------------------------------------------------

std::uint32_t VirtualChip::ReportedLength(std::uint32_t selector) const {
  // This 0 is what a length query returns as S_OK with zero bytes; a selector the unit lacks also
  // reports 0.
  if (selector == 15 && !engine_ready_ && OpenMemory() == MemoryPath::kNone) return 0;
  return XuLength(selector).value_or(0);
}

std::optional<std::uint32_t> VirtualChip::XuLength(std::uint32_t selector) const {
  switch (selector) {
    case 3: case 7: case 8: case 9: case 16:
      return 1;
    case 2: case 4: case 5:
      return 2;
    case 23:
      return IsModule() ? block_length_ : 3;
    case 13: case 14: case 26: case 27:
      return 4;
    case 15:
      // While the OTP or EEPROM is open, block transfers take that memory's block size instead of
      // block_length_.
      return OpenMemory() == MemoryPath::kNone ? block_length_ : OtpMemory::kBlockBytes;
    case 17:
      if (id_word_) return 4;
      return std::nullopt;
    case SecureEngine::kSignatureSelector:
      if (secure_ && secure_->TakesSignature()) return SecureEngine::kSignatureLength;
      return std::nullopt;
    case 22:
      return IsModule() ? 4 : 64;
    case 10: case 11: case 12: case 24:
      return DfuLength(selector);
    default:
      return std::nullopt;
  }
}

// Bit 0 marks a get, bit 1 a set: selector 9 gives 3, selector 11 gives 1, and a module chip's
// selector 22 gives 2.
std::uint8_t VirtualChip::XuInfo(std::uint32_t selector) const {
  const auto direction = ControlDirection(selector, id_word_.has_value(), secure_ && secure_->TakesSignature());
  if (!XuLength(selector) || !direction) return 0;
  const bool get = direction->get && !(IsModule() && selector == 22);
  return static_cast<std::uint8_t>((get ? 1 : 0) | (direction->set ? 2 : 0));
}

// The length must match exactly; an open OTP or EEPROM takes selectors 15 and 22 before the flash
// does.
HRESULT VirtualChip::XuGet(std::uint32_t selector, std::span<std::uint8_t> data) {
  const auto length = XuLength(selector);
  const auto direction = ControlDirection(selector, id_word_.has_value(), secure_ && secure_->TakesSignature());
  if (!length || !direction || !direction->get) return HR_GEN_FAILURE;
  if (IsModule() && selector == 22) return HR_GEN_FAILURE;  // the dump address takes no get
  if (data.size() != *length) return E_INVALIDARG;
  if (selector == 15 || selector == 22) {
    if (OpenMemory() == MemoryPath::kOtp) return otp_.Get(selector, data);
    if (OpenMemory() == MemoryPath::kEeprom) return eeprom_.Get(selector, data);
  }
  switch (selector) {
    case 3:
      data[0] = ReadRegister(register_address_);
      break;
    case 5: {
      const std::uint16_t v = ReadSensor(sensor_address_);
      data[0] = static_cast<std::uint8_t>(v);
      data[1] = static_cast<std::uint8_t>(v >> 8);
      break;
    }
    case 9:
      data[0] = FlashAccessEnabled() ? 1 : 0;
      break;
    case 15:
      if (!engine_ready_) return HR_GEN_FAILURE;  // no block yet
      ReadBlock(EngineAddress(flash_address_), data);
      // Only 4096-byte blocks advance the address; any other length reads the same address until
      // selector 14 moves it.
      if (block_length_ == 4096) flash_address_ += block_length_;
      break;
    case 17:
      std::copy(id_word_->begin(), id_word_->end(), data.begin());
      break;
    case 11:
      return DfuGet(selector, data);
    case 22:
      ReadBytes(EngineAddress(flash_address_), data);
      break;
    case 23:
      if (IsModule()) {
        ReadBytes(dump_address_, data);
        // The 16-bit dump address wraps past 0xFFFF.
        dump_address_ = static_cast<std::uint16_t>(dump_address_ + data.size());
      } else if (HasCommandSlot()) {
        std::copy(reply_.begin(), reply_.end(), data.begin());
      } else {
        std::fill(data.begin(), data.end(), 0xFF);
      }
      break;
    case 27: {
      std::fill(data.begin(), data.end(), 0);
      const std::uint32_t size = flash_.Part().size;
      if (address32_ >= kFlashWindowBase && address32_ - kFlashWindowBase < size) {
        std::array<std::uint8_t, 4> bytes{};
        ReadBytes(address32_ - kFlashWindowBase, bytes);
        // Reversed: flash bytes 11 22 33 44 come back as 44 33 22 11.
        for (int k = 0; k < 4; ++k) data[3 - k] = bytes[k];
      }
      break;
    }
    default:
      break;
  }
  return S_OK;
}

// Same checks as XuGet; an open memory also takes selector 17, its program trigger.
HRESULT VirtualChip::XuSet(std::uint32_t selector, std::span<const std::uint8_t> data) {
  const auto length = XuLength(selector);
  const auto direction = ControlDirection(selector, id_word_.has_value(), secure_ && secure_->TakesSignature());
  if (!length || !direction || !direction->set) return HR_GEN_FAILURE;
  if (data.size() != *length) return E_INVALIDARG;
  if (selector == 15 || selector == 17 || selector == 22) {
    if (OpenMemory() == MemoryPath::kOtp) return otp_.Set(selector, data);
    if (OpenMemory() == MemoryPath::kEeprom) return eeprom_.Set(selector, data);
  }
  HRESULT hr = S_OK;
  switch (selector) {
    case 2:
      register_address_ = static_cast<std::uint16_t>(data[0] | (data[1] << 8));
      break;
    case 3:
      WriteRegister(register_address_, data[0]);
      break;
    case 4:
      sensor_address_ = static_cast<std::uint16_t>(data[0] | (data[1] << 8));
      break;
    case 5:
      WriteSensor(sensor_address_, static_cast<std::uint16_t>(data[0] | (data[1] << 8)));
      break;
    case 7:
      slot_ = data[0];
      break;
    case 8:
      // Slots 1 to 12 store a command byte, slot 13 runs one on chips with a command slot, and any
      // other slot ignores the byte.
      if (slot_ >= 1 && slot_ <= 12) commands_[slot_ - 1] = data[0];
      if (slot_ == 13 && HasCommandSlot()) RunSingleCommand(data[0]);
      break;
    case 9:
      flash_access_ = data[0] == 1;
      // The module chip's flash-access-off is its restart.
      if (code_[0] == 'l' && data[0] == 0) reset_request_ = ResetRequest::kRestart;
      if (HasDfuEngine() && data[0] == 1) DfuStart();
      break;
    case 10: case 12: case 24:
      return DfuSet(selector, data);
    case 13:
      // With access off the erase is skipped and the set still answers S_OK.
      if (FlashAccessEnabled()) hr = EraseSector(EngineAddress(Le32(data)));
      break;
    case 14:
      flash_address_ = Le32(data);
      break;
    case 15:
      if (!engine_ready_) return HR_GEN_FAILURE;  // no block yet
      if (FlashAccessEnabled()) hr = ProgramBytes(EngineAddress(flash_address_), data);
      // The address advances even when access is off and nothing was programmed.
      if (block_length_ == 4096) flash_address_ += block_length_;
      break;
    case 16:
      program_mode_ = data[0];
      engine_ready_ = true;
      break;
    case 17:
      break;  // the OTP's program trigger: nothing while the OTP is closed
    case 22:
      if (IsModule()) {
        dump_address_ = static_cast<std::uint16_t>(data[0] | (data[1] << 8));
        break;
      }
      if (!FlashAccessEnabled()) break;
      if (code_[0] == 'j') {
        // On 'j' chips the first byte is a count: 10 in a 64-byte buffer programs bytes 1 to 10,
        // and a count over 63 is cut to 63.
        const std::size_t n = std::min<std::size_t>(data[0], data.size() - 1);
        hr = ProgramBytes(EngineAddress(flash_address_), data.subspan(1, n));
      } else {
        hr = ProgramBytes(EngineAddress(flash_address_), data);
      }
      break;
    case 26:
      address32_ = Le32(data);
      break;
    case SecureEngine::kSignatureSelector:
      // Reached only while secure_ exists, since ControlDirection lists this selector only then.
      secure_->TakeSignature(data);
      break;
    default:
      break;
  }
  return hr;
}

// ---- firmware memories ------------------------------------------------------------------

VirtualChip::MemoryPath VirtualChip::OpenMemory() const {
  // The OTP is checked before the EEPROM, so it wins if both report selected.
  if (!HasFirmwareMemories()) return MemoryPath::kNone;
  if (otp_.Selected()) return MemoryPath::kOtp;
  if (eeprom_.Selected()) return MemoryPath::kEeprom;
  return MemoryPath::kNone;
}

}  // namespace fw::sim
