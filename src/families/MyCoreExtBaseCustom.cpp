// The common family operations: sub-version, flash identification in the three access
// styles, the SPI port wait, the restarts, the way back to the ROM, the flash dump, the
// unlock and write-protection query, the port page program and the single-sector write.
// The standard download is in StandardDownload.cpp.
#include "families/MyCoreExtBaseCustom.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "devlink/CDebugMessage.h"
#include "families/FamilySelf.h"
#include "flash/SectorTransfer.h"
#include "image/ImageLayout.h"
#include "platform/ByteOrder.h"
#include "platform/Clock.h"

namespace fw {

namespace {

constexpr std::uint32_t kSectorSize = 4096;
constexpr std::uint32_t kMinimumDump = 0x10000;

// Registers.
constexpr std::uint16_t kRegSystemControl = 0x2000;
constexpr std::uint16_t kRegTimerCount0 = 0x2030;
constexpr std::uint16_t kRegTimerEnable = 0x2034;
constexpr std::uint16_t kRegBootControl = 0x20D8;
constexpr std::uint16_t kRegSecurity = 0x20D9;
constexpr std::uint16_t kRegRevision = 0x20FF;
constexpr std::uint16_t kRegPortData = 0x2C24;
constexpr std::uint16_t kRegPortControl = 0x2C25;
constexpr std::uint16_t kRegPortCountLow = 0x2C26;
constexpr std::uint16_t kRegPortCountHigh = 0x2C27;
constexpr std::uint16_t kRegPortSetting = 0x2C2A;
constexpr std::uint16_t kRegLegacySelect = 0x2025;
constexpr std::uint16_t kRegLegacyData = 0x2022;
constexpr std::uint16_t kRegLegacyClockIn = 0x2023;
constexpr std::uint16_t kRegLegacyDataIn = 0x2024;
constexpr std::uint16_t kRegWpMarker = 0x0700;
constexpr std::uint16_t kRegVendorTag = 0x0708;
constexpr std::uint16_t kRegWpPins = 0x2045;
constexpr std::uint16_t kRegWpControl1 = 0x2041;
constexpr std::uint16_t kRegWpControl2 = 0x2043;
constexpr std::uint16_t kRegSecureWrite = 0x6001;

constexpr std::uint8_t kPortArm = 0x10;
constexpr std::uint8_t kPortStart = 0x01;
constexpr std::uint8_t kPortBusy = 0x80;
constexpr std::uint32_t kPortSettleMs = 50;
constexpr int kPortPolls = 3000;
constexpr std::uint32_t kIspSettleMs = 200;
constexpr std::uint32_t kPortProgramMs = 100;

// Flash types whose status register has two bytes.
bool TwoByteStatus(std::uint32_t flash_type) {
  switch (flash_type & 0xFF) {
    case 2: case 24: case 28: case 29: case 30: case 31: case 40: case 42: case 43: case 55: case 56:
    case 59: case 64: case 68:
      return true;
    default:
      return false;
  }
}

// The trace name of an operation of a family ("Core_058::GetSubVersion").
std::string OpName(const FamilyTraits& traits, const char* op) { return std::string(traits.name) + "::" + op; }

}  // namespace

MyCoreExtBaseCustom::MyCoreExtBaseCustom() = default;
MyCoreExtBaseCustom::MyCoreExtBaseCustom(Family family) : is_family_(true), family_(family) {}
MyCoreExtBaseCustom::~MyCoreExtBaseCustom() = default;

bool MyCoreExtBaseCustom::Decided(Op op, const char* name, HRESULT* result) const {
  switch (Traits().Has(op)) {
    case Support::kOwn:
      return false;
    case Support::kSkip:
      FW_ETC("This ASIC not support this feature, skip\n");
      *result = S_OK;
      return true;
    case Support::kNone:
    case Support::kDefault:
      FW_ERR("Error: No implement\r\n");
      FW_DBG("%s\r\n", name);
      *result = E_NOTIMPL;
      return true;
    case Support::kNoOp:
      *result = S_OK;
      return true;
  }
  return false;
}

// ---- sub-version ------------------------------------------------------------------------

HRESULT MyCoreExtBaseCustom::GetSubVersion(std::uint8_t* out) {
  const std::string name = OpName(Traits(), "GetSubVersion");
  if (HRESULT hr = CheckInputs({out}); hr != S_OK) return hr;
  HRESULT result = S_OK;
  if (Decided(Op::kGetSubVersion, name.c_str(), &result)) return result;
  FW_TRACE_IN(name.c_str());
  auto out_with = [&](HRESULT hr) {
    FW_TRACE_OUT(name.c_str(), hr);
    return hr;
  };

  if (Traits().subversion == SubVersionForm::kHeader) {
    std::uint8_t head[2] = {};
    HRESULT hr = ReadFlashWindow(0, 2, head);
    if (hr != S_OK) return out_with(hr);
    if (head[0] != 0x89 || ((head[1] >> 4) != 1 && (head[1] >> 4) != 2)) return out_with(1);
    std::uint8_t pointer[2] = {};
    hr = ReadFlashWindow(4, 2, pointer);
    if (hr != S_OK) return out_with(hr);
    const std::uint32_t table = Be16(pointer);
    // A table that would put the sub-version before the start of the flash is no header.
    if (table < Traits().subversion_back) return out_with(1);
    return out_with(ReadFlashWindow(table - Traits().subversion_back, 2, out));
  }

  // Code-offset form.
  if (FamilyId() == Family::k056) {
    std::uint8_t security = 0;
    const HRESULT hr = ReadASICRegister(kRegSecurity, &security);
    if (hr != S_OK) return out_with(hr);
  }
  std::uint32_t offset = 0;
  HRESULT hr = Self([&](auto& family) { return family.GetDeviceCodeOffset(&offset); });
  if (hr != S_OK) return out_with(hr);
  std::uint8_t version[4] = {};
  hr = ReadFlashWindow(offset | (FamilyId() == Family::k056 ? 0x2092u : 0x92u), 4, version);
  if (hr == S_OK) std::memcpy(out, version, 2);
  return out_with(hr);
}

// ---- flash identification ---------------------------------------------------------------

HRESULT MyCoreExtBaseCustom::ReadSF_Method(std::uint8_t* out, std::uint8_t opcode) {
  if (HRESULT hr = CheckInputs({out}); hr != S_OK) return hr;
  HRESULT hr = S_OK;
  switch (Traits().access) {
    case SpiAccess::kCommandSlot: {
      const std::uint8_t slot = 13;
      for (int i = 0; i < 2 && hr == S_OK; ++i) hr = pExt->SetProperty(XU_SF_SLOT, 1, &slot);
      if (hr == S_OK) hr = pExt->SetProperty(XU_SF_OPCODE, 1, &opcode);
      if (hr == S_OK) hr = pExt->GetProperty(XU_SF_RESPONSE, 3, out);
      if (hr != S_OK) {
        FW_TRACE_FAILURE(hr);
        return hr;
      }
      const bool blank = std::any_of(out, out + 3, [](std::uint8_t b) { return b == 0x00 || b == 0xFF; });
      return blank ? E_FAIL : S_OK;
    }
    case SpiAccess::kSpiPort: {
      hr = PortCommand({opcode}, 3);
      for (int i = 0; i < 3 && hr == S_OK; ++i) hr = ReadASICRegister(kRegPortData, &out[i]);
      if (hr != S_OK) return hr;
      const bool zeros = out[0] == 0x00 && out[1] == 0x00 && out[2] == 0x00;
      const bool ones = out[0] == 0xFF && out[1] == 0xFF && out[2] == 0xFF;
      return zeros || ones ? 1 : S_OK;
    }
    case SpiAccess::kLegacy: {
      // The write-disable sequence opens the port.
      hr = sfWriteDisable();
      if (hr == S_OK) hr = WriteASICRegister(kRegLegacySelect, flash_select);
      if (hr == S_OK) hr = WriteASICRegister(kRegLegacyData, opcode);
      if (opcode != 0x9F) {
        for (int i = 0; i < 3 && hr == S_OK; ++i) {
          hr = WriteASICRegister(kRegLegacyData, 0x00);
          if (hr == S_OK) hr = sfPortWait();
        }
      }
      for (int i = 0; i < 3 && hr == S_OK; ++i) {
        std::uint8_t ignored = 0;
        hr = ReadASICRegister(kRegLegacyClockIn, &ignored);
        if (hr == S_OK) hr = sfPortWait();
        if (hr == S_OK) hr = ReadASICRegister(kRegLegacyDataIn, &out[i]);
        if (hr == S_OK) hr = sfPortWait();
      }
      if (hr == S_OK) hr = WriteASICRegister(kRegLegacySelect, static_cast<std::uint8_t>(2 - flash_select));
      return hr;
    }
  }
  return E_UNEXPECTED;
}

HRESULT MyCoreExtBaseCustom::Get_FlashType(std::uint8_t* type) {
  if (HRESULT hr = CheckInputs({type}); hr != S_OK) return hr;
  *type = 0;
  HRESULT hr = S_OK;
  for (const std::uint8_t opcode : {std::uint8_t{0x9F}, std::uint8_t{0x90}, std::uint8_t{0xAB}}) {
    std::array<std::uint8_t, 3> id{};
    hr = ReadSF_Method(id.data(), opcode);
    if (hr != S_OK && hr != Traits().NoAnswerResult()) return hr;
    *type = Get_FlashType_By_ID(id, opcode);
    if (*type != 0) break;
  }
  return *type == 0 ? 1 : hr;
}

// ---- SPI port -----------------------------------------------------------------------------

HRESULT MyCoreExtBaseCustom::sfSpiBusyWait() {
  if (HRESULT hr = CheckInputs(); hr != S_OK) return hr;
  CurrentClock().Sleep(kPortSettleMs);
  for (int i = 0; i < kPortPolls; ++i) {
    std::uint8_t control = 0;
    const HRESULT hr = ReadASICRegister(kRegPortControl, &control);
    if (hr != S_OK) return hr;
    if ((control & kPortBusy) == 0) return S_OK;
    CurrentClock().Sleep(1);
  }
  FW_ERR("SpiBusyWait timeout\r\n");
  return E_UNEXPECTED;
}

HRESULT MyCoreExtBaseCustom::PortCommand(std::initializer_list<std::uint8_t> bytes, std::uint16_t reply_count) {
  HRESULT hr = WriteASICRegister(kRegPortControl, kPortArm);
  for (auto it = bytes.begin(); it != bytes.end() && hr == S_OK; ++it) hr = WriteASICRegister(kRegPortData, *it);
  if (hr == S_OK) hr = WriteASICRegister(kRegPortCountLow, static_cast<std::uint8_t>(reply_count));
  if (hr == S_OK) hr = WriteASICRegister(kRegPortCountHigh, static_cast<std::uint8_t>(reply_count >> 8));
  if (hr == S_OK) hr = WriteASICRegister(kRegPortSetting, 0);
  if (hr == S_OK) hr = WriteASICRegister(kRegPortControl, kPortStart);
  if (hr == S_OK) hr = sfSpiBusyWait();
  return hr;
}

// ---- restarts -----------------------------------------------------------------------------

HRESULT MyCoreExtBaseCustom::TimerReset() {
  static constexpr std::pair<std::uint16_t, std::uint8_t> kWrites[] = {
      {kRegTimerEnable, 0}, {kRegTimerCount0, 0xFF}, {kRegTimerCount0 + 1, 0},
      {kRegTimerCount0 + 2, 0}, {kRegTimerCount0 + 3, 2}, {kRegTimerEnable, 1}};
  for (const auto& [address, value] : kWrites) {
    const HRESULT hr = WriteASICRegister(address, value);
    if (hr != S_OK) return hr;
  }
  return S_OK;
}

HRESULT MyCoreExtBaseCustom::SoftReset() {
  if (HRESULT hr = CheckInputs(); hr != S_OK) return hr;
  switch (Traits().reset) {
    case ResetStyle::kTimer:
      return TimerReset();
    case ResetStyle::kReEnumeration:
      return WriteASICRegister(kRegBootControl, 0xA5);
    case ResetStyle::kFlashAccessOff: {
      const std::uint8_t off = 0;
      return pExt->SetProperty(XU_ISP_ENABLE, 1, &off);
    }
    case ResetStyle::kOwnRestart: {
      std::uint8_t revision = 0;
      HRESULT hr = ReadASICRegister(kRegRevision, &revision);
      if (hr != S_OK) return hr;
      if (revision == 0x0E || revision == 0x0F) {
        static constexpr std::pair<std::uint16_t, std::uint8_t> kWrites[] = {
            {kRegTimerCount0, 0xE8}, {kRegTimerCount0 + 1, 3}, {kRegTimerCount0 + 2, 0},
            {kRegTimerCount0 + 3, 6}, {kRegTimerEnable, 1},      {kRegSystemControl, 0x20},
            {kRegSystemControl, 0}};
        for (const auto& [address, value] : kWrites) {
          hr = WriteASICRegister(address, value);
          if (hr != S_OK) return hr;
        }
        return S_OK;
      }
      if ((revision & 1) != 0) return S_OK;
      return WriteASICRegister(kRegBootControl, 0xA5);
    }
  }
  return E_UNEXPECTED;
}

HRESULT MyCoreExtBaseCustom::ResetToROMBeforeDL() {
  const std::string name = OpName(Traits(), "ResetToROMBeforeDL");
  if (HRESULT hr = CheckInputs(); hr != S_OK) return hr;
  HRESULT result = S_OK;
  if (Decided(Op::kResetToROMBeforeDL, name.c_str(), &result)) return result;
  // With sector 0 blank the chip starts in its ROM code.
  if (FamilyId() != Family::k033) {
    const std::uint8_t on = 1;
    const HRESULT hr = pExt->SetProperty(XU_ISP_ENABLE, 1, &on);
    if (hr != S_OK) {
      FW_TRACE_FAILURE(hr);
      return hr;
    }
    CurrentClock().Sleep(kIspSettleMs);
  }
  const HRESULT hr = EraseSector(0);
  if (hr != S_OK) {
    FW_TRACE_FAILURE(hr);
    return hr;
  }
  return Self([](auto& family) { return family.SoftReset(); });
}

// ---- flash dump ---------------------------------------------------------------------------

HRESULT MyCoreExtBaseCustom::Upload_FW(std::uint8_t* out, std::uint32_t flash_type, std::uint32_t length,
                                       ProgressCallback callback) {
  if (HRESULT hr = CheckInputs({out}); hr != S_OK) return hr;
  return Self([&](auto& family) {
    return family.BasicUploadSF(out, flash_type, 0, std::max(length, kMinimumDump), callback);
  });
}

HRESULT MyCoreExtBaseCustom::BasicUploadSF(std::uint8_t* out, std::uint32_t flash_type, std::uint32_t start,
                                           std::uint32_t end, ProgressCallback callback) {
  if (HRESULT hr = CheckInputs({out}); hr != S_OK) return hr;
  HRESULT hr = UpdateFlashCommand(flash_type);
  if (hr != S_OK) {
    FW_TRACE_FAILURE(hr);
    return hr;
  }
  return ReadRangeTo(*this, out + start, start, end, callback, {true, "[0x%X] Access flash fail\r\n"});
}

HRESULT MyCoreExtBaseCustom::UploadSecureLayout(std::uint8_t* out, std::uint32_t flash_type, std::uint32_t length) {
  // The first sector, then the current code copy behind it: its size is the big-endian
  // word at 0x130 of the copy's first sector.
  const std::uint64_t capacity = std::max(length, kMinimumDump);
  HRESULT hr = BasicUploadSF(out, flash_type, 0, kSectorSize, nullptr);
  if (hr != S_OK) return hr;
  std::uint32_t code = 0;
  hr = Self([&](auto& family) { return family.GetDeviceCodeOffset(&code); });
  if (hr != S_OK) return hr;
  std::vector<std::uint8_t> sector(kSectorSize);
  hr = Upload_Sector(sector.data(), code / kSectorSize, flash_type);
  if (hr != S_OK) return hr;
  const std::uint32_t size = Be32(sector.data() + 0x130);
  if (size % kSectorSize != 0) {
    FW_ERR("Invalid user code size ?\r\n");
    return E_UNEXPECTED;
  }
  // The dump goes behind the first sector; it must fit the caller's buffer.
  if (kSectorSize + std::uint64_t{size} > capacity) {
    FW_ERR("Invalid user code size ?\r\n");
    return E_INVALIDARG;
  }
  return ReadRangeTo(*this, out + kSectorSize, code, code + size, nullptr);
}

// ---- unlock and write protection ---------------------------------------------------------

HRESULT MyCoreExtBaseCustom::Flash_Unlock(std::uint32_t flash_type) {
  const std::string name = OpName(Traits(), "Flash_Unlock");
  if (HRESULT hr = CheckInputs(); hr != S_OK) return hr;
  HRESULT result = S_OK;
  if (Decided(Op::kFlashUnlock, name.c_str(), &result)) return result;
  FW_TRACE_IN(name.c_str());
  HRESULT hr = S_OK;
  if (Traits().access == SpiAccess::kLegacy) {
    // Enable-write-status before the status write on the SST-style types.
    const std::uint32_t type = flash_type & 0xFF;
    hr = sfWriteStatus(0x00, type == 1 || type == 74 ? 1 : 0);
  } else {
    if (!extension_list || extension_list->Empty()) GetListAndDecrypt(&extension_list);
    if (extension_list && !extension_list->Empty()) {
      if (sf_id[0] == 0 || sf_id[1] == 0 || sf_id[2] == 0) ReadSF_ID(&sf_id);
      ExtensionFlashRecord record;
      ExtensionFlashCommandExplore(sf_id[0], sf_id[1], sf_id[2], &record, &extension_list);
    }
    // Write enable, then the status write with zeros. The status write goes in a transfer
    // of its own: a flash executes it only when chip select rises right after its last
    // byte, so queuing the status read behind it in the same transfer would leave the
    // flash locked (and on a two-register part could program the read opcode into the
    // second register).
    hr = PortCommand({0x06}, 0);
    if (hr == S_OK) {
      hr = TwoByteStatus(flash_type) ? PortCommand({0x01, 0x00, 0x00}, 0) : PortCommand({0x01, 0x00}, 0);
    }
    // The status read in its own transfer: the flash has finished the write when it
    // answers with its write-in-progress bit clear.
    for (int polls = 0; hr == S_OK && polls < kPortPolls; ++polls) {
      hr = PortCommand({0x05}, 1);
      std::uint8_t status = 0xFF;
      if (hr == S_OK) hr = ReadASICRegister(kRegPortData, &status);
      if (hr == S_OK && (status & 1) == 0) break;
    }
  }
  FW_TRACE_OUT(name.c_str(), hr);
  return hr;
}

HRESULT MyCoreExtBaseCustom::CheckWriteProtected() {
  const Support support = Traits().Has(Op::kCheckWriteProtected);
  if (support != Support::kOwn) return MyCoreExtBase::CheckWriteProtected();
  const std::string name = OpName(Traits(), "CheckWriteProtected");
  FW_TRACE_IN(name.c_str());
  if (HRESULT hr = CheckInputs(); hr != S_OK) {
    FW_TRACE_OUT(name.c_str(), hr);
    return hr;
  }
  // A register that cannot be read leaves its tag undeclared.
  auto spells = [this](std::uint16_t first, const char* tag) {
    for (std::uint16_t i = 0; i < 4; ++i) {
      std::uint8_t value = 0;
      if (ReadASICRegister(static_cast<std::uint16_t>(first + i), &value) != S_OK ||
          value != static_cast<std::uint8_t>(tag[i])) {
        return false;
      }
    }
    return true;
  };
  const bool declared = spells(kRegWpMarker, "FWPO");
  HRESULT result = 0;
  const Family family = FamilyId();
  const bool dfu_class = family == Family::k062 || family == Family::k062C || family == Family::k065;
  if (dfu_class) {
    // The chip's ROM code declares nothing.
    if (vendor_id == 0x2F1D && product_id == 0x0B19 && revision == 0x0100) {
      FW_TRACE_OUT(name.c_str(), 0);
      return 0;
    }
    if (spells(kRegVendorTag, "BRAX")) {
      FW_DBG("BRAX #WP\r\n");
      WriteASICRegister(kRegWpControl1, 1);
      WriteASICRegister(kRegWpControl2, 1);
      FW_TRACE_OUT(name.c_str(), 0);
      return 0;
    }
  }
  if (declared) {
    std::uint8_t mask = 0x04;  // V305 and the identification-word chip
    if (family == Family::k056) mask = 0x08;
    if (dfu_class) mask = 0x01;
    std::uint8_t pins = 0;
    if (ReadASICRegister(kRegWpPins, &pins) == S_OK) result = (pins & mask) == 0 ? 1 : 0;
  }
  FW_TRACE_OUT(name.c_str(), result);
  return result;
}

HRESULT MyCoreExtBaseCustom::PortPageProgram(std::uint32_t address, const std::uint8_t* data, std::uint32_t n) {
  if (HRESULT hr = CheckInputs({data}); hr != S_OK) return hr;
  // Write enable, then the page program in a transfer of its own (the read-status opcode
  // and reply bytes queued behind it would be programmed as data), each followed by the
  // pause that lets the flash finish.
  WriteASICRegister(kRegPortControl, kPortArm);
  WriteASICRegister(kRegPortData, 0x06);
  WriteASICRegister(kRegPortCountLow, 0);
  WriteASICRegister(kRegPortCountHigh, 0);
  WriteASICRegister(kRegPortSetting, 0);
  WriteASICRegister(kRegPortControl, kPortStart);
  CurrentClock().Sleep(kPortProgramMs);
  WriteASICRegister(kRegPortControl, kPortArm);
  for (const std::uint8_t b : {std::uint8_t{0x02}, static_cast<std::uint8_t>(address >> 16),
                               static_cast<std::uint8_t>(address >> 8), static_cast<std::uint8_t>(address)}) {
    WriteASICRegister(kRegPortData, b);
  }
  for (std::uint32_t i = 0; i < n; ++i) WriteASICRegister(kRegPortData, data[i]);
  WriteASICRegister(kRegPortCountLow, 0);
  WriteASICRegister(kRegPortCountHigh, 0);
  WriteASICRegister(kRegPortSetting, 0);
  WriteASICRegister(kRegPortControl, kPortStart);
  CurrentClock().Sleep(kPortProgramMs);
  return S_OK;
}

HRESULT MyCoreExtBaseCustom::Write_Sector(const std::uint8_t* data, std::uint32_t sector) {
  const std::string name = OpName(Traits(), "Write_Sector");
  if (HRESULT hr = CheckInputs({data}); hr != S_OK) return hr;
  HRESULT result = S_OK;
  if (Decided(Op::kWriteSector, name.c_str(), &result)) return result;
  FW_TRACE_IN(name.c_str());
  auto out = [&](HRESULT hr) {
    FW_TRACE_OUT(name.c_str(), hr);
    return hr;
  };
  std::uint32_t block = 0;
  HRESULT hr = QueryBlockLength(*pExt, XU_SF_DATA, &block);
  if (hr == S_OK) hr = QueryBlockLength(*pExt, XU_SF_DATA, &block);
  if (hr != S_OK) return out(hr);
  hr = WriteASICRegister(kRegSecureWrite, 1);
  if (hr != S_OK) return out(hr);
  hr = EraseSector(sector);
  if (hr != S_OK) return out(hr);
  const std::uint32_t base = sector * kSectorSize;
  std::vector<std::uint8_t> buffer(block);
  for (std::uint32_t offset = 0; offset < kSectorSize; offset += block) {
    FillBlock(buffer, data, offset, kSectorSize);
    hr = WriteFlashBlock(base + offset, block, buffer.data());
    if (hr != S_OK) {
      FW_WRN("Got Fail 0x%X, retry program 0x%X\r\n", static_cast<unsigned>(hr), offset);
      hr = WriteFlashBlock(base + offset, block, buffer.data());
      if (hr != S_OK) return out(hr);
    }
  }
  return out(S_OK);
}

HRESULT MyCoreExtBaseCustom::EraseRangeDownwards(const char* name, std::uint32_t first, std::uint32_t end,
                                                 ProgressCallback callback, bool clear_header) {
  FW_TRACE_IN(name);
  HRESULT hr = CheckInputs();
  if (hr == S_OK) {
    CurrentClock().Sleep(kIspSettleMs);
    if (clear_header) hr = ClearImageHeader();
  }
  std::uint32_t n = 1;
  std::uint32_t k = 0;
  for (std::uint64_t i = end; hr == S_OK && i > first; --i, ++n, ++k) {
    FW_INF("Erasing:%d/%d\n", static_cast<int>(n), static_cast<int>(end));
    hr = EraseSector(static_cast<std::uint32_t>(i - 1));
    if (callback != nullptr) callback(static_cast<int>((5 + k) / (end / 5 + 1)));
    if (hr == S_OK) CurrentClock().Sleep(50);
  }
  FW_TRACE_OUT(name, hr);
  return hr;
}

// ---- extension-unit DFU ------------------------------------------------------------------------

std::uint8_t MyCoreExtBaseCustom::DfuChecksum(const std::uint8_t* image, std::uint32_t start, std::uint32_t end,
                                              std::uint32_t packet) {
  std::uint8_t sum = 0;
  for (std::uint32_t i = start; i < end; ++i) sum ^= image[i];
  const std::uint32_t sent = end > start ? end - start : 0;
  const std::uint32_t padding = packet == 0 ? 0 : (packet - sent % packet) % packet;
  if (padding % 2 == 1) sum ^= 0xFF;
  return sum;
}

void MyCoreExtBaseCustom::FillPacket(std::vector<std::uint8_t>& packet, const std::uint8_t* image,
                                     std::uint32_t offset, std::uint32_t length) {
  FillBlock(packet, image, offset, length);
}

// ---- block transfers --------------------------------------------------------------------------

HRESULT MyCoreExtBaseCustom::ReadBlocks(std::uint32_t address, std::uint32_t n, std::uint32_t block,
                                        std::uint8_t* out, int tries) {
  std::vector<std::uint8_t> buffer(block);
  for (std::uint32_t offset = 0; offset < n; offset += block) {
    HRESULT hr = ReadFlashBlock(address + offset, block, buffer.data());
    for (int attempt = 1; attempt < tries && hr != S_OK; ++attempt) {
      hr = ReadFlashBlock(address + offset, block, buffer.data());
    }
    if (hr != S_OK) {
      FW_TRACE_FAILURE(hr);
      return hr;
    }
    std::copy_n(buffer.begin(), std::min(block, n - offset), out + offset);
  }
  return S_OK;
}

HRESULT MyCoreExtBaseCustom::WriteBlocks(std::uint32_t address, const std::uint8_t* data, std::uint32_t n,
                                         std::uint32_t block) {
  std::vector<std::uint8_t> buffer(block);
  for (std::uint32_t offset = 0; offset < n; offset += block) {
    FillBlock(buffer, data, offset, n);
    const HRESULT hr = WriteFlashBlock(address + offset, block, buffer.data());
    if (hr != S_OK) {
      FW_TRACE_FAILURE(hr);
      return hr;
    }
  }
  return S_OK;
}

// ---- code offset ----------------------------------------------------------------------------

HRESULT MyCoreExtBaseCustom::GetDeviceCodeOffset(std::uint32_t* offset) {
  const std::string name = OpName(Traits(), "GetDeviceCodeOffset");
  if (HRESULT hr = CheckInputs({offset}); hr != S_OK) return hr;
  HRESULT result = S_OK;
  if (Decided(Op::kCustomSector, name.c_str(), &result)) return result;
  return CodeOffsetFromFirstBlock(offset, false);
}

HRESULT MyCoreExtBaseCustom::CodeOffsetFromFirstBlock(std::uint32_t* offset, bool check_table) {
  std::uint32_t block = 0;
  HRESULT hr = QueryBlockLength(*pExt, XU_SF_DATA, &block);
  if (hr != S_OK) return hr;
  std::vector<std::uint8_t> first(block);
  hr = ReadFlashBlock(0, block, first.data());
  if (hr != S_OK) return hr;
  if (check_table && (block < 2 || first[0] != 0x95 || first[1] != 0x28)) {
    *offset = 0;
    return S_OK;
  }
  return GetFWCodeOffset(first.data(), first.size(), offset);
}

}  // namespace fw
