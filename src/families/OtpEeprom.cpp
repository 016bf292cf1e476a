// The firmware targets of Core_063 besides the flash: its one-time-programmable memory
// (OTP) and an external I2C EEPROM. Downloads, string records, dumps and the sub-version.
//
// OTP layout. 4096 words of 32 bits, addressed by word (the window address in 0x0016 high,
// 0x0017 low). Usable space: the first 16 296 bytes (words 0 to 0x0FE9). The table row at
// word 0x0FEC holds eight 4-byte DS entries (a burn's start record: its length in words,
// big-endian, then FF FF), programmed when a burn starts, and eight 4-byte DW entries (its
// first word and the word after its end, both big-endian), programmed when the burn has
// been verified. A DS entry is free while its first two bytes are 0xFF, a DW entry while
// all four are. An OTP bit is programmed once and for good, so every rule here keeps used
// cells untouched:
// - Burn i uses DS entry i and, on success, DW entry i (the pairing that makes a DW entry
//   findable after a failed burn left its DS entry without one). The next burn takes the
//   DS entry after the last used one; both of its entries must be blank words.
// - New space begins after the highest end any DW entry records. A failed burn leaves rows
//   behind that no DW entry records (and a retry may have moved past failing rows), so the
//   burn reads the whole OTP first and starts at the first run of blank rows, from that
//   point on, long enough for the whole image: a used row is never written again.
// - Every check happens before the first program: a full table, a table whose next DW
//   entry is used, or too little blank space refuses the burn with nothing written.
// - The space check counts the image rounded up to whole rows and the usable space only,
//   so that no row ever reaches the table row.
// - The DS entry is read back before any row is burnt (a program trigger without effect
//   stops the burn there), and the DW entry is read back after it is programmed: a burn
//   whose record did not program is a failure, since the chip would not start that code.
// - Every OTP procedure starts at the normal read margin (0x2D08 = 0), so a blank check
//   never looks through a stricter margin left by an earlier verify, and ends with the
//   supplies switched off (bit 4, then bit 0, each confirmed in 0x2D04), 0x2C40 restored
//   and the memory access closed: the programming supplies stay on no longer than needed.
// - The current firmware (sub-version, string records) is the one the last used DW entry
//   records: DS entries hold no address, and a burn without its DW entry did not verify.
// - A string record goes only into a slot inside the current firmware (the last used DW
//   entry, when it records a range inside the usable space); without a firmware there is
//   nothing the string belongs to, and writing it would use OTP space for good.
//
// EEPROM. Byte addresses in the same window registers. The chip adds the bytes written
// through the window to a 16-bit sum in 0x0014 (high) and 0x0015 (low), which the download
// compares with its own. Rules beyond the sum:
// - An image that does not end on a row boundary has its last row written too, padded
//   with the work buffer's fill (0x77); the sum covers every byte written.
// - The 16-bit window address reaches 64 KiB: a longer image is refused before writing.
// - The sum only says what the chip sent. The download reads the whole image back (at both
//   read settings) before it writes the boot signature, and reads the first row back after
//   writing it; string records are read back too. A part that does not answer, does not
//   store or wraps a too-small address space is found that way.
#include <algorithm>
#include <array>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "devlink/CDebugMessage.h"
#include "families/Core_063.h"
#include "platform/ByteOrder.h"
#include "platform/Clock.h"

namespace fw {

namespace {

// Registers.
constexpr std::uint16_t kRegMemoryAccess = 0x0012;
constexpr std::uint16_t kRegEntryHigh = 0x0014;  // program-trigger word address / EEPROM sum, high byte
constexpr std::uint16_t kRegEntryLow = 0x0015;
constexpr std::uint16_t kRegWindowHigh = 0x0016;
constexpr std::uint16_t kRegWindowLow = 0x0017;
constexpr std::uint16_t kRegTimerA = 0x01AF;
constexpr std::uint16_t kRegTimerB = 0x01B0;
constexpr std::uint16_t kRegOtpPower = 0x2C40;
constexpr std::uint16_t kRegSupplies = 0x2D00;
constexpr std::uint16_t kRegSupplyStatus = 0x2D04;
constexpr std::uint16_t kRegMargin = 0x2D08;
constexpr std::uint16_t kRegEepromEnable = 0x2025;
constexpr std::uint16_t kRegEepromDone = 0x2651;
constexpr std::uint16_t kRegEepromReset = 0x03BC;
constexpr std::uint16_t kRegEepromSpeed = 0x260C;
constexpr std::uint16_t kRegEepromMode = 0x2608;
constexpr std::uint16_t kRegEepromPins1 = 0x2043;  // bit 0 cleared before an EEPROM access
constexpr std::uint16_t kRegEepromPins2 = 0x2041;

constexpr std::uint8_t kOpenOtp = 0x99;
constexpr std::uint8_t kOtpPowerDown = 0x02;
constexpr std::uint8_t kSupplyMain = 0x01;
constexpr std::uint8_t kSupplyProgram = 0x10;

// OTP layout.
constexpr std::uint32_t kOtpBytes = 16384;
constexpr std::uint32_t kOtpUsableBytes = 16296;
constexpr std::uint16_t kOtpTableWord = 0x0FEC;
constexpr std::uint16_t kOtpDwWord = 0x0FF4;
constexpr int kOtpEntries = 8;
constexpr std::uint32_t kRowBytes = 64;
constexpr std::uint32_t kRowWords = kRowBytes / 4;
constexpr std::uint32_t kBlockBytes = 1024;
constexpr std::uint32_t kSlotStride = 256;  // bytes between string slots

// EEPROM.
constexpr std::uint32_t kEepromSpace = 0x10000;
constexpr std::uint8_t kEepromFill = 0x77;
constexpr std::uint32_t kEepromSettleMs = 50;

// Bounds of the waits the chip leaves open.
constexpr int kSupplyPolls = 100;  // 1 ms apart
constexpr int kProgrammerTries = 100;

constexpr HRESULT kInvalidParameter = static_cast<HRESULT>(ERROR_INVALID_PARAMETER);

void Report(std::uint8_t* state, std::uint8_t* percent, ProgressCallback callback, std::uint8_t state_value,
            std::uint8_t percent_value) {
  if (state != nullptr) *state = state_value;
  if (percent != nullptr) *percent = percent_value;
  if (callback != nullptr) callback(percent_value);
}

// A string record goes into one 64-byte slot, 1 to 3 (slot 0 is the code's first row),
// whole or not at all.
bool RecordFits(std::uint32_t length, std::uint32_t slot) {
  if (length != 0 && length <= kRowBytes && slot >= 1 && slot <= 3) return true;
  FW_ERR("A record of %u bytes for slot %u does not fit a 64-byte slot\r\n", length, slot);
  return false;
}

std::uint16_t Sum16(const std::uint8_t* data, std::size_t n) {
  std::uint32_t sum = 0;
  for (std::size_t i = 0; i < n; ++i) sum += data[i];
  return static_cast<std::uint16_t>(sum);
}

bool AllErased(const std::uint8_t* data, std::size_t n) {
  return std::all_of(data, data + n, [](std::uint8_t b) { return b == 0xFF; });
}

// The first word from `from` on at which `bytes` bytes of blank rows follow, inside the
// usable space; nullopt when there is none. Rows count from `from`.
std::optional<std::uint16_t> BlankRun(const std::vector<std::uint8_t>& otp, std::uint32_t from, std::uint32_t bytes) {
  std::uint32_t start = from;
  while (std::uint64_t{start} * 4 + bytes <= kOtpUsableBytes) {
    const auto first = otp.begin() + start * 4;
    const auto used = std::find_if(first, first + bytes, [](std::uint8_t b) { return b != 0xFF; });
    if (used == first + bytes) return static_cast<std::uint16_t>(start);
    const auto row = static_cast<std::uint32_t>(used - first) / kRowBytes;
    start += (row + 1) * kRowWords;
  }
  return std::nullopt;
}

}  // namespace

// The OTP table row.
struct Core_063::OtpTable {
  std::array<std::uint8_t, kRowBytes> row{};

  const std::uint8_t* Ds(int i) const { return row.data() + 4 * i; }
  const std::uint8_t* Dw(int i) const { return row.data() + 32 + 4 * i; }
  bool DsUsed(int i) const { return Ds(i)[0] != 0xFF || Ds(i)[1] != 0xFF; }
  bool DwUsed(int i) const { return !AllErased(Dw(i), 4); }
  int Used(bool ds) const {
    int n = 0;
    for (int i = 0; i < kOtpEntries; ++i) n += (ds ? DsUsed(i) : DwUsed(i)) ? 1 : 0;
    return n;
  }
  // The entry after the last used DS entry (kOtpEntries when the half is full).
  int NextDs() const {
    int next = 0;
    for (int i = 0; i < kOtpEntries; ++i) {
      if (DsUsed(i)) next = i + 1;
    }
    return next;
  }
  // The last used DW entry: the firmware burnt last (-1: none).
  int LastDw() const {
    int last = -1;
    for (int i = 0; i < kOtpEntries; ++i) {
      if (DwUsed(i)) last = i;
    }
    return last;
  }
  std::uint16_t Start(int i) const { return Be16(Dw(i)); }
  std::uint16_t End(int i) const { return Be16(Dw(i) + 2); }
  // Whether a used DW entry records a firmware inside the usable space.
  bool Plausible(int i) const { return Start(i) < End(i) && std::uint32_t{End(i)} * 4 <= kOtpUsableBytes; }
  // Where new space begins: after the highest end any DW entry records.
  std::uint32_t FreeFrom() const {
    std::uint32_t from = 0;
    for (int i = 0; i < kOtpEntries; ++i) {
      if (DwUsed(i)) from = std::max<std::uint32_t>(from, End(i));
    }
    return from;
  }
};

// ---- window access ----------------------------------------------------------------------

HRESULT Core_063::SetWindow(std::uint16_t address) {
  HRESULT hr = WriteASICRegister(kRegWindowHigh, static_cast<std::uint8_t>(address >> 8));
  if (hr == S_OK) hr = WriteASICRegister(kRegWindowLow, static_cast<std::uint8_t>(address));
  return hr;
}

// The register accesses trace their own failures; the window requests are traced here.
HRESULT Core_063::ReadRow(std::uint16_t address, std::uint8_t* row) {
  HRESULT hr = SetWindow(address);
  if (hr != S_OK) return hr;
  hr = pExt->GetProperty(XU_MEMORY_WINDOW, kRowBytes, row);
  if (hr != S_OK) FW_TRACE_FAILURE(hr);
  return hr;
}

HRESULT Core_063::WriteRow(std::uint16_t address, const std::uint8_t* row) {
  HRESULT hr = SetWindow(address);
  if (hr != S_OK) return hr;
  hr = pExt->SetProperty(XU_MEMORY_WINDOW, kRowBytes, row);
  if (hr != S_OK) FW_TRACE_FAILURE(hr);
  return hr;
}

HRESULT Core_063::ReadBlocks(std::uint16_t address, std::uint8_t* out, std::uint32_t length,
                             const std::function<void(std::uint32_t)>& before_block) {
  HRESULT hr = SetWindow(address);
  if (hr != S_OK) return hr;
  std::vector<std::uint8_t> block(kBlockBytes);
  for (std::uint32_t done = 0, index = 0; done < length; done += kBlockBytes, ++index) {
    if (before_block) before_block(index);
    hr = pExt->GetProperty(XU_SF_DATA, kBlockBytes, block.data());
    if (hr != S_OK) {
      FW_TRACE_FAILURE(hr);
      return hr;
    }
    std::memcpy(out + done, block.data(), std::min(kBlockBytes, length - done));
  }
  return S_OK;
}

HRESULT Core_063::SlotIsFree(std::uint16_t base, std::uint32_t slot) {
  std::vector<std::uint8_t> head(kBlockBytes);
  const HRESULT hr = ReadBlocks(base, head.data(), kBlockBytes);
  if (hr != S_OK) return hr;
  if (!AllErased(head.data() + kSlotStride * slot, kRowBytes)) {
    FW_ERR("This address is already used.\r\n");
    return 1;
  }
  return S_OK;
}

// ---- OTP access -------------------------------------------------------------------------

HRESULT Core_063::SwitchSupply(std::uint8_t bit, bool on) {
  std::uint8_t supplies = 0;
  HRESULT hr = ReadASICRegister(kRegSupplies, &supplies);
  if (hr == S_OK) {
    hr = WriteASICRegister(kRegSupplies, static_cast<std::uint8_t>(on ? supplies | bit : supplies & ~bit));
  }
  for (int poll = 0; hr == S_OK; ++poll) {
    std::uint8_t status = 0;
    hr = ReadASICRegister(kRegSupplyStatus, &status);
    if (hr != S_OK || ((status & bit) != 0) == on) break;
    if (poll == kSupplyPolls) {
      FW_ERR("OTP supply 0x%02X did not switch %s\r\n", bit, on ? "on" : "off");
      return E_UNEXPECTED;
    }
    CurrentClock().Sleep(1);
  }
  return hr;
}

HRESULT Core_063::OtpOpen(std::uint8_t* power, bool* power_read) {
  *power_read = false;
  HRESULT hr = WriteASICRegister(kRegMemoryAccess, kOpenOtp);
  if (hr == S_OK) hr = ReadASICRegister(kRegOtpPower, power);
  if (hr == S_OK) {
    *power_read = true;
    hr = WriteASICRegister(kRegOtpPower, static_cast<std::uint8_t>(*power & ~kOtpPowerDown));
  }
  if (hr == S_OK) hr = SwitchSupply(kSupplyMain, true);
  if (hr == S_OK) hr = SwitchSupply(kSupplyProgram, true);
  if (hr == S_OK) hr = WriteASICRegister(kRegMargin, 0);
  return hr;
}

HRESULT Core_063::OtpClose(std::uint8_t power, bool power_read) {
  // Every step is tried; the first failure is the result.
  HRESULT first = SwitchSupply(kSupplyProgram, false);
  const auto keep = [&first](HRESULT hr) {
    if (first == S_OK) first = hr;
  };
  keep(SwitchSupply(kSupplyMain, false));
  if (power_read) keep(WriteASICRegister(kRegOtpPower, power));
  keep(WriteASICRegister(kRegMemoryAccess, 0));
  return first;
}

HRESULT Core_063::WithOtpOpen(const std::function<HRESULT()>& body) {
  std::uint8_t power = 0;
  bool power_read = false;
  HRESULT hr = OtpOpen(&power, &power_read);
  if (hr == S_OK) hr = body();
  const HRESULT closed = OtpClose(power, power_read);
  return hr == S_OK ? closed : hr;
}

HRESULT Core_063::CurrentOtpFirmware(OtpTable* table, int* last) {
  const HRESULT hr = ReadRow(kOtpTableWord, table->row.data());
  if (hr != S_OK) return hr;
  *last = table->LastDw();
  return *last >= 0 && table->Plausible(*last) ? S_OK : 1;
}

HRESULT Core_063::WaitOtpProgrammer() {
  // The programmer runs when both of its timer bytes move between two readings.
  for (int attempt = 0; attempt < kProgrammerTries; ++attempt) {
    std::uint8_t a1 = 0, b1 = 0, a2 = 0, b2 = 0;
    HRESULT hr = ReadASICRegister(kRegTimerA, &a1);
    if (hr == S_OK) hr = ReadASICRegister(kRegTimerB, &b1);
    if (hr == S_OK) hr = ReadASICRegister(kRegTimerA, &a2);
    if (hr == S_OK) hr = ReadASICRegister(kRegTimerB, &b2);
    if (hr != S_OK) return hr;
    if (a1 != a2 && b1 != b2) return S_OK;
  }
  FW_ERR("The OTP programmer does not run\r\n");
  return E_UNEXPECTED;
}

HRESULT Core_063::VerifyOtpRow(std::uint16_t word, const std::uint8_t* expected, int* pass, int* byte) {
  std::array<std::uint8_t, kRowBytes> read{};
  for (int i = 0; i < 3; ++i) {
    HRESULT hr = WriteASICRegister(kRegMargin, static_cast<std::uint8_t>(i * i));
    if (hr == S_OK) hr = ReadRow(word, read.data());
    if (hr != S_OK) return hr;
    const auto diff = std::mismatch(read.begin(), read.end(), expected);
    if (diff.first != read.end()) {
      *pass = i;
      *byte = static_cast<int>(diff.first - read.begin());
      return 1;
    }
  }
  return S_OK;
}

HRESULT Core_063::ProgramOtpEntry(std::uint16_t word, const std::uint8_t* bytes, OtpTable* table) {
  HRESULT hr = WriteASICRegister(kRegEntryHigh, static_cast<std::uint8_t>(word >> 8));
  if (hr == S_OK) hr = WriteASICRegister(kRegEntryLow, static_cast<std::uint8_t>(word));
  if (hr != S_OK) return hr;
  hr = pExt->SetProperty(XU_CHIP_ID, 4, bytes);
  if (hr != S_OK) {
    FW_TRACE_FAILURE(hr);
    return hr;
  }
  std::uint8_t* entry = table->row.data() + 4 * (word - kOtpTableWord);
  for (int i = 0; i < 4; ++i) entry[i] &= bytes[i];
  int pass = 0, byte = 0;
  hr = VerifyOtpRow(kOtpTableWord, table->row.data(), &pass, &byte);
  if (hr == 1) FW_ERR("OTP table entry at 0x%04X did not program (pass %d, byte %d)\r\n", word, pass, byte);
  return hr;
}

// ---- OTP download -------------------------------------------------------------------------

HRESULT Core_063::Download_FW_OTP(const std::uint8_t* image, std::uint32_t length, std::uint8_t* state,
                                  std::uint8_t* percent, ProgressCallback callback) {
  return TargetDownload("Core_063::Download_FW_OTP", image, length, state, percent, callback, &Core_063::OtpDownload);
}

HRESULT Core_063::TargetDownload(const char* name, const std::uint8_t* image, std::uint32_t length,
                                 std::uint8_t* state, std::uint8_t* percent, ProgressCallback callback,
                                 HRESULT (Core_063::*body)(const std::uint8_t*, std::uint32_t, ProgressCallback)) {
  if (HRESULT hr = CheckInputs({image}); hr != S_OK) return hr;
  FW_TRACE_IN(name);
  Report(state, percent, callback, kStateStarted, 5);
  const HRESULT hr = (this->*body)(image, length, callback);
  Report(state, percent, callback, kStateFinished, 100);
  FW_TRACE_OUT(name, hr);
  return hr;
}

HRESULT Core_063::OtpDownload(const std::uint8_t* image, std::uint32_t length, ProgressCallback callback) {
  if (length == 0 || length > kOtpUsableBytes) {
    FW_ERR("OTP size is not enough to burn!\r\n");
    return length == 0 ? E_INVALIDARG : 1;
  }
  // Whole rows, the last one padded with zeros.
  const std::uint32_t rounded = (length + kRowBytes - 1) / kRowBytes * kRowBytes;
  std::vector<std::uint8_t> padded(rounded, 0x00);
  std::memcpy(padded.data(), image, length);
  return WithOtpOpen([&] { return BurnOtp(padded, callback); });
}

HRESULT Core_063::BurnOtp(const std::vector<std::uint8_t>& image, ProgressCallback callback) {
  const auto rounded = static_cast<std::uint32_t>(image.size());
  const std::uint32_t rows = rounded / kRowBytes;

  // The whole OTP: the table, and which rows hold programmed bits.
  std::vector<std::uint8_t> otp(kOtpBytes);
  HRESULT hr = ReadBlocks(0, otp.data(), kOtpBytes);
  if (hr != S_OK) return hr;
  OtpTable table;
  std::memcpy(table.row.data(), otp.data() + kOtpTableWord * 4, kRowBytes);
  FW_DBG("DS used %d, DW used %d\r\n", table.Used(true), table.Used(false));
  if (table.Used(false) == kOtpEntries) {
    FW_ERR("DW is Full!\r\n");
    return 1;
  }
  FW_DBG("load DW and DS\r\n");
  const int entry = table.NextDs();
  if (entry == kOtpEntries) {
    FW_ERR("DS is Full!\r\n");
    return 1;
  }
  // The burn's two entries must be blank words: programming over used bits would leave
  // an entry that says something else.
  if (!AllErased(table.Ds(entry), 4) || table.DwUsed(entry)) {
    FW_ERR("OTP table is inconsistent: entry %d is partly used\r\n", entry);
    return 1;
  }
  const std::uint32_t free_from = table.FreeFrom();
  std::optional<std::uint16_t> start = BlankRun(otp, free_from, rounded);
  if (!start) {
    FW_ERR("OTP size is not enough to burn!\r\n");
    return 1;
  }
  if (*start != free_from) FW_WRN("OTP rows used from word 0x%X on, the burn starts at word 0x%X\r\n", free_from, *start);

  hr = WaitOtpProgrammer();
  if (hr != S_OK) return hr;
  const std::uint8_t ds[4] = {static_cast<std::uint8_t>(rounded / 1024), static_cast<std::uint8_t>(rounded / 4), 0xFF,
                              0xFF};
  hr = ProgramOtpEntry(static_cast<std::uint16_t>(kOtpTableWord + entry), ds, &table);
  if (hr != S_OK) return hr;

  for (;;) {
    const std::uint16_t w = *start;
    FW_DBG("start burn \r\n");
    std::optional<std::uint16_t> failed;
    for (std::uint32_t r = 0; r < rows && !failed; ++r) {
      if (callback != nullptr) callback(static_cast<int>(r * 100 / rows));
      const auto word = static_cast<std::uint16_t>(w + kRowWords * r);
      const std::uint8_t* row = image.data() + kRowBytes * r;
      // The blank rows of the string slots stay unprogrammed.
      const bool slot_row = r == 4 || r == 8 || r == 12;
      if (!(slot_row && AllErased(row, kRowBytes))) {
        hr = WriteRow(word, row);
        if (hr != S_OK) return hr;
      }
      int pass = 0, byte = 0;
      hr = VerifyOtpRow(word, row, &pass, &byte);
      if (hr == 1) {
        FW_ERR("Compare diff addr @ %d %d %d \r \n", pass, static_cast<int>(r), byte);
        failed = word;
      } else if (hr != S_OK) {
        return hr;
      }
    }
    if (!failed) break;
    // The failing row and those before it are used for good: go on past it.
    start = BlankRun(otp, *failed + kRowWords, rounded);
    if (!start) {
      FW_ERR("OTP size is not enough to burn!\r\n");
      return 1;
    }
    FW_DBG("Retry to burn.\r\n");
  }
  FW_DBG("Burn success!\r\n");
  const auto end = static_cast<std::uint16_t>(*start + rounded / 4);
  const std::uint8_t dw[4] = {static_cast<std::uint8_t>(*start >> 8), static_cast<std::uint8_t>(*start),
                              static_cast<std::uint8_t>(end >> 8), static_cast<std::uint8_t>(end)};
  return ProgramOtpEntry(static_cast<std::uint16_t>(kOtpDwWord + entry), dw, &table);
}

// ---- OTP string record, sub-version, dump ---------------------------------------------------

HRESULT Core_063::SNUpdate_OTP(const std::uint8_t* record, std::uint32_t length, std::uint32_t slot) {
  return StringUpdate("Core_063::SNUpdate_OTP", record, length, slot, &Core_063::OtpSlotWrite);
}

HRESULT Core_063::StringUpdate(const char* name, const std::uint8_t* record, std::uint32_t length,
                               std::uint32_t slot, HRESULT (Core_063::*write)(const std::uint8_t*, std::uint32_t)) {
  if (HRESULT hr = CheckInputs({record}); hr != S_OK) return hr;
  FW_TRACE_IN(name);
  HRESULT hr = kInvalidParameter;
  if (RecordFits(length, slot)) {
    std::array<std::uint8_t, kRowBytes> row;
    row.fill(0xFF);
    std::memcpy(row.data(), record, length);
    hr = (this->*write)(row.data(), slot);
  }
  FW_TRACE_OUT(name, hr);
  return hr;
}

HRESULT Core_063::OtpSlotWrite(const std::uint8_t* row, std::uint32_t slot) {
  return WithOtpOpen([&]() -> HRESULT {
    OtpTable table;
    int last = -1;
    HRESULT hr = CurrentOtpFirmware(&table, &last);
    if (hr == 1) FW_ERR("No firmware in the OTP to hold the string\r\n");
    if (hr != S_OK) return hr;
    const std::uint32_t word = table.Start(last) + kSlotStride / 4 * slot;
    if (word + kRowWords > table.End(last)) {
      FW_ERR("String slot %u lies outside the OTP firmware\r\n", slot);
      return 1;
    }
    hr = SlotIsFree(table.Start(last), slot);
    if (hr == S_OK) hr = WriteRow(static_cast<std::uint16_t>(word), row);
    if (hr != S_OK) return hr;
    int pass = 0, byte = 0;
    hr = VerifyOtpRow(static_cast<std::uint16_t>(word), row, &pass, &byte);
    if (hr == 1) FW_ERR("Compare diff addr @ %d %d %d \r \n", pass, static_cast<int>(slot), byte);
    return hr;
  });
}

HRESULT Core_063::OtpSubVersion(std::uint8_t* out) {
  return WithOtpOpen([&]() -> HRESULT {
    OtpTable table;
    int last = -1;
    HRESULT hr = CurrentOtpFirmware(&table, &last);
    std::vector<std::uint8_t> head(kBlockBytes);
    if (hr == S_OK) hr = ReadBlocks(table.Start(last), head.data(), kBlockBytes);
    if (hr == S_OK && !IsModeHeader(head.data())) hr = 1;
    if (hr == S_OK) std::memcpy(out, head.data() + kSubVersionOffset, 2);
    return hr;
  });
}

HRESULT Core_063::DumpOtp(std::uint8_t* out, ProgressCallback callback) {
  return WithOtpOpen([&] {
    FW_DBG("dump OTP start\r\n");
    return ReadBlocks(0, out, kOtpBytes, [callback](std::uint32_t index) {
      if (callback != nullptr) callback(static_cast<int>(index * 5));
    });
  });
}

// ---- EEPROM -------------------------------------------------------------------------------

HRESULT Core_063::EepromOpen(bool for_write) {
  // The master set-up; the registers' meaning is the chip's, the order is kept.
  static constexpr std::pair<std::uint16_t, std::uint8_t> kSetup[] = {
      {0x2004, 0x3F}, {0x2660, 1},    {0x2660, 0},    {0x2600, 0xA0}, {0x2604, 4},    {0x2601, 0},    {0x2603, 0},
      {0x2790, 0xBF}, {0x2039, 8},    {0x2601, 4},    {0x2608, 0x12}, {0x0016, 0},    {0x0017, 0x40}, {0x0014, 0},
      {0x0015, 0},    {0x0012, 0x88}, {0x2651, 0},    {0x2652, 2},    {0x2040, 0},    {0x205C, 8},    {0x205D, 0}};
  for (const auto& [address, value] : kSetup) {
    const HRESULT hr = WriteASICRegister(address, value);
    if (hr != S_OK) return hr;
  }
  HRESULT hr = for_write ? WriteASICRegister(kRegEepromEnable, 1) : S_OK;
  if (hr == S_OK) hr = SetWindow(0);
  if (hr == S_OK && for_write) hr = WriteASICRegister(kRegEntryHigh, 0);
  if (hr == S_OK && for_write) hr = WriteASICRegister(kRegEntryLow, 0);
  return hr;
}

HRESULT Core_063::ReadEepromSum(std::uint16_t* sum) {
  std::uint8_t low = 0, high = 0;
  HRESULT hr = ReadASICRegister(kRegEntryLow, &low);
  if (hr == S_OK) hr = ReadASICRegister(kRegEntryHigh, &high);
  if (hr == S_OK) *sum = static_cast<std::uint16_t>((high << 8) | low);
  return hr;
}

HRESULT Core_063::Download_FW_EEPROM(const std::uint8_t* image, std::uint32_t length, std::uint8_t* state,
                                     std::uint8_t* percent, ProgressCallback callback) {
  return TargetDownload("Core_063::Download_FW_EEPROM", image, length, state, percent, callback,
                        &Core_063::EepromDownload);
}

HRESULT Core_063::EepromDownload(const std::uint8_t* image, std::uint32_t length, ProgressCallback callback) {
  if (length == 0 || length > kEepromSpace) {
    FW_ERR("An image of %u bytes does not fit the EEPROM's address space\r\n", length);
    return E_INVALIDARG;
  }
  const HRESULT hr = WriteEeprom(image, length, callback);
  const HRESULT closed = WriteASICRegister(kRegMemoryAccess, 0);
  return hr == S_OK ? closed : hr;
}

HRESULT Core_063::ReleaseEepromPins() {
  for (const std::uint16_t address : {kRegEepromPins1, kRegEepromPins2}) {
    std::uint8_t value = 0;
    HRESULT hr = ReadASICRegister(address, &value);
    if (hr == S_OK) hr = WriteASICRegister(address, static_cast<std::uint8_t>(value & ~1u));
    if (hr != S_OK) return hr;
  }
  return S_OK;
}

HRESULT Core_063::WriteEeprom(const std::uint8_t* image, std::uint32_t length, ProgressCallback callback) {
  if (HRESULT hr = ReleaseEepromPins(); hr != S_OK) return hr;
  const std::uint32_t rows = (length + kRowBytes - 1) / kRowBytes;
  std::vector<std::uint8_t> buffer(rows * kRowBytes, kEepromFill);
  std::memcpy(buffer.data(), image, length);
  // The boot signature goes in last.
  const std::uint8_t signature[2] = {buffer[0], buffer[1]};
  buffer[0] = buffer[1] = 0xFF;
  const std::uint16_t first_sum = Sum16(buffer.data(), kRowBytes);
  const std::uint16_t total_sum = Sum16(buffer.data(), buffer.size());

  HRESULT hr = S_OK;
  for (int attempt = 0;; ++attempt) {
    hr = EepromOpen(true);
    if (hr == S_OK) hr = WriteRow(0, buffer.data());
    std::uint16_t sum = 0;
    if (hr == S_OK) hr = ReadEepromSum(&sum);
    if (hr == S_OK) {
      CurrentClock().Sleep(kEepromSettleMs);
      hr = WriteASICRegister(kRegEepromDone, 0);
    }
    if (hr != S_OK) return hr;
    if (sum == first_sum) break;
    if (attempt == 1) {
      FW_ERR("there is no EEPROM\r\n");
      return 1;
    }
    hr = WriteASICRegister(kRegEepromReset, 0);
    if (hr != S_OK) return hr;
  }

  for (std::uint32_t r = 1; r < rows; ++r) {
    if (callback != nullptr) callback(static_cast<int>(r * 100 / rows));
    hr = WriteRow(static_cast<std::uint16_t>(r * kRowBytes), buffer.data() + r * kRowBytes);
    if (hr != S_OK) return hr;
  }
  std::uint16_t sum = 0;
  hr = ReadEepromSum(&sum);
  if (hr != S_OK) return hr;
  if (sum != total_sum) {
    FW_ERR("EEPROM checksum 0x%04X, the image's 0x%04X\r\n", sum, total_sum);
    return 1;
  }

  // Everything read back at both read settings before the signature makes it bootable.
  std::vector<std::uint8_t> read(buffer.size());
  for (const std::uint8_t speed : {std::uint8_t{0x0F}, std::uint8_t{0x0C}}) {
    hr = WriteASICRegister(kRegEepromSpeed, speed);
    if (hr == S_OK) hr = ReadBlocks(0, read.data(), static_cast<std::uint32_t>(read.size()));
    if (hr != S_OK) return hr;
    const auto diff = std::mismatch(read.begin(), read.end(), buffer.begin());
    if (diff.first != read.end()) {
      const auto at = static_cast<std::uint32_t>(diff.first - read.begin());
      if (at < kRowBytes) FW_ERR("first data isn't equal to FW\r\n");
      FW_ERR("Compare diff addr @ %d (0x%X)\r\n", static_cast<int>(at), at);
      return 1;
    }
  }

  buffer[0] = signature[0];
  buffer[1] = signature[1];
  hr = WriteASICRegister(kRegEepromSpeed, 0x1E);
  if (hr == S_OK) hr = WriteASICRegister(kRegEepromMode, 0x12);
  if (hr == S_OK) hr = WriteRow(0, buffer.data());
  std::array<std::uint8_t, kRowBytes> first{};
  if (hr == S_OK) hr = ReadRow(0, first.data());
  if (hr != S_OK) return hr;
  if (!std::equal(first.begin(), first.end(), buffer.begin())) {
    FW_ERR("first data isn't equal to FW\r\n");
    return 1;
  }
  FW_DBG("Burn success!\r\n");
  return S_OK;
}

HRESULT Core_063::SNUpdate_EEP(const std::uint8_t* record, std::uint32_t length, std::uint32_t slot) {
  return StringUpdate("Core_063::SNUpdate_EEP", record, length, slot, &Core_063::EepromSlotWrite);
}

HRESULT Core_063::EepromSlotWrite(const std::uint8_t* row, std::uint32_t slot) {
  HRESULT hr = ReleaseEepromPins();
  if (hr == S_OK) hr = EepromOpen(true);
  if (hr == S_OK) hr = SlotIsFree(0, slot);
  const auto address = static_cast<std::uint16_t>(slot * kSlotStride);
  if (hr == S_OK) hr = WriteRow(address, row);
  std::array<std::uint8_t, kRowBytes> read{};
  if (hr == S_OK) hr = ReadRow(address, read.data());
  if (hr == S_OK && !std::equal(read.begin(), read.end(), row)) {
    FW_ERR("The string record did not reach the EEPROM\r\n");
    hr = 1;
  }
  const HRESULT closed = WriteASICRegister(kRegMemoryAccess, 0);
  return hr == S_OK ? closed : hr;
}

HRESULT Core_063::EepromSubVersion(std::uint8_t* out) {
  std::vector<std::uint8_t> head(kBlockBytes);
  HRESULT hr = EepromOpen(false);
  if (hr == S_OK) hr = ReadBlocks(0, head.data(), kBlockBytes);
  if (hr == S_OK && !IsModeHeader(head.data())) hr = 1;
  if (hr == S_OK) std::memcpy(out, head.data() + kSubVersionOffset, 2);
  const HRESULT closed = WriteASICRegister(kRegMemoryAccess, 0);
  return hr == S_OK ? closed : hr;
}

HRESULT Core_063::DumpEeprom(std::uint8_t* out, std::uint32_t length, ProgressCallback callback) {
  FW_DBG("dump EEPROM start\r\n");
  if (length > kEepromSpace) {
    FW_WRN("The EEPROM's address space ends at 64 KiB: the dump stops there\r\n");
    length = kEepromSpace;
  }
  HRESULT hr = EepromOpen(false);
  if (hr == S_OK) {
    hr = ReadBlocks(0, out, length, [callback](std::uint32_t index) {
      if (callback != nullptr) callback(static_cast<int>(index * kBlockBytes));
    });
  }
  const HRESULT closed = WriteASICRegister(kRegMemoryAccess, 0);
  return hr == S_OK ? closed : hr;
}

}  // namespace fw
