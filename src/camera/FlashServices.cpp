// The dump, erase and sector services of the camera facade: flash type, size and name,
// write protection, the restarts and the way back to the ROM, sector erase, dump, sector
// read, rework and sub-version.
//
// Each operation is the routing skeleton (camera/FacadeSupport.h) around the family
// operation it reaches, with what the facade itself adds. Choices made so that no failure
// is hidden and the facade stays usable:
//   - ResetToROMBeforeDL re-opens the camera by hub and port after every path on which the
//     chip leaves the bus: the V305 of product class 2 and up, the V565 (by its
//     re-enumeration kind), the chips q and s, and also after the families whose way back
//     to the ROM erases sector 0 and restarts the chip (Core_058, Core_063), which would
//     otherwise leave the facade holding a camera that is gone. The register reads and
//     writes on the way are checked: a failure is returned before the chip is asked to
//     change its boot mode.
//   - Erase_Sector: a controller accepts an erase while its flash access is off and
//     answers success without erasing. Besides the chips o and p (which also get their
//     command set loaded), the families that switch flash access on for their own writes
//     (Core_058, Core_063, Core_039) get the same step: selector 9 read, set to 1 when it
//     is not, 200 ms. Every erased sector is read back with the family's sector read; a
//     sector that is not blank answers E_UNEXPECTED after "Erase check fail".
//   - Upload_FW takes the caller's buffer with its size and refuses one that cannot hold
//     what the chip will read (at least 64 KiB) before anything is read. The V565 dump that
//     goes through the ROM reports a failed read, after it restarted and re-opened the
//     camera; its work buffer lives in the call.
//   - ReworkFW works on a copy: the caller's image changes only when every step passed,
//     and a family rework that fails leaves it as it was and answers the failure.
#include <algorithm>
#include <cstring>
#include <limits>
#include <type_traits>
#include <vector>

#include "camera/FacadeSupport.h"
#include "families/FamilySelf.h"
#include "image/ImageProtection.h"
#include "platform/ByteOrder.h"
#include "platform/Clock.h"
#include "platform/Paths.h"
#include "platform/Profile.h"

namespace fw {

namespace {

constexpr std::uint32_t kMinimumDump = 0x10000;
constexpr std::uint16_t kWritableVendor = 0x2F1D;
constexpr std::uint16_t kWritableProduct = 0x2CEC;
constexpr std::uint16_t kRegWpMarker = 0x0700;
constexpr std::uint16_t kRegProductClass = 0x2051;
constexpr std::uint16_t kRegSecureWrite = 0x6001;
constexpr std::uint16_t kRegSkipReEnum = 0x20DC;
constexpr std::uint16_t kRegSecurity = 0x20D9;
constexpr std::uint16_t kRegReEnumKind = 0x20DD;
constexpr std::uint32_t kDetachSettleMs = 2000;
constexpr int kReopenTries = 10;
constexpr std::uint32_t kReopenIntervalMs = 500;
constexpr std::uint32_t kNoReEnumPauseMs = 1000;
constexpr std::uint32_t kIspSettleMs = 200;
constexpr std::uint32_t kDumpRestartPauseMs = 1000;
constexpr int kDumpReopenTries = 5;
constexpr std::uint32_t kProtectedMarker = 0x100;   // "CY" of protected code
constexpr std::uint32_t kProtectedWord = 0x800100;  // the same bytes through the 32-bit read
constexpr std::uint32_t kCustomDataCode = DownloadOptionList::kCustomData;
constexpr std::uint32_t kCustomDataLength = 1 + 4 + facade::kSectorSize;  // 4101

const void* CallbackArg(ProgressCallback callback) { return reinterpret_cast<const void*>(callback); }

// The families whose way back to the ROM erases sector 0 and restarts the chip.
bool FamilyRestartsForRom(Family family) { return family == Family::k058 || family == Family::k063; }

// The families that switch flash access on for their own writes (selector 9).
bool NeedsFlashAccess(const camera::kData& hand) {
  const char first = hand.FirstLetter();
  if (first == 'o' || first == 'p') return true;
  const Family family = RouteFamily(first, hand.SecondLetter());
  return family == Family::k058 || family == Family::k063 || family == Family::k039;
}

}  // namespace

// ---- flash type, size, name, write protection --------------------------------------------

HRESULT camera::Get_FlashType(std::uint8_t* type) {
  const OverrideArg args[] = {static_cast<void*>(type)};
  return facade::Run(*this, "camera::Get_FlashType", args, [&]() -> HRESULT {
    if (type == nullptr) return facade::MissingParameter();
    return hand_->Dispatch([&](auto& family) { return family.Get_FlashType(type); });
  });
}

HRESULT camera::Get_FlashSize(std::uint8_t flash_type, std::uint32_t* size) {
  const OverrideArg args[] = {std::int64_t{flash_type}, static_cast<void*>(size)};
  return facade::Run(*this, "camera::Get_FlashSize", args, [&]() -> HRESULT {
    if (size == nullptr) return facade::MissingParameter();
    return hand_->Dispatch([&](auto& family) { return family.GetFlashSizeAndName(flash_type, size, nullptr); });
  });
}

HRESULT camera::Get_FlashTypeName(std::uint8_t flash_type, std::string* name) {
  const OverrideArg args[] = {std::int64_t{flash_type}, static_cast<void*>(name)};
  return facade::Run(*this, "camera::Get_FlashTypeName", args, [&]() -> HRESULT {
    if (name == nullptr) return facade::MissingParameter();
    std::uint32_t size = 0;
    const HRESULT hr = hand_->Dispatch([&](auto& family) { return family.GetFlashSizeAndName(flash_type, &size, name); });
    FW_DBG("Flash : %s\r\n", name->c_str());
    return hr;
  });
}

HRESULT camera::CheckWriteProtected() {
  return facade::Run(*this, "camera::CheckWriteProtected", {}, [&]() -> HRESULT {
    if (hand_->vendor_id == kWritableVendor && hand_->product_id == kWritableProduct) {
      // This camera's declaration is cleared, not asked.
      if (const HRESULT hr = hand_->WriteASICRegister(kRegWpMarker, 0); hr != S_OK) FW_TRACE_FAILURE(hr);
      return S_OK;
    }
    return hand_->Dispatch([](auto& family) { return family.CheckWriteProtected(); });
  });
}

HRESULT camera::SetSF_WProtect_OFF(std::uint8_t flash_type) {
  const OverrideArg args[] = {std::int64_t{flash_type}};
  return facade::Run(*this, "camera::SetSF_WProtect_OFF", args, [&]() -> HRESULT {
    return hand_->Dispatch([&](auto& family) { return family.Flash_Unlock(flash_type); });
  });
}

// ---- restarts -------------------------------------------------------------------------------

HRESULT camera::Reset() {
  return facade::Run(*this, "camera::Reset", {}, [&]() -> HRESULT {
    return hand_->Dispatch([](auto& family) { return family.SoftReset(); });
  });
}

HRESULT camera::ReopenByHubPort(const OSDeviceInfo& info, std::uint32_t settle_ms, int tries,
                                std::uint32_t interval_ms) {
  // The trace log goes with the record: the application's callback is handed to the new
  // one, so that what happens while the camera is away still reaches the application.
  QuorvanCam_UnInit();
  ReapplyLogSettings();
  CurrentClock().Sleep(settle_ms);
  HRESULT hr = E_FAIL;
  for (int attempt = 1; attempt <= tries; ++attempt) {
    hr = QuorvanCam_Init_Hub_Port(info.hub_instance_id.c_str(), info.port);
    if (hr == S_OK) return S_OK;
    if (attempt < tries) CurrentClock().Sleep(interval_ms);
  }
  DropHand();
  ReapplyLogSettings();
  FW_ERR("The camera did not come back on port %d of %s after %d tries\r\n", info.port,
         info.hub_instance_id.c_str(), tries);
  FW_TRACE_FAILURE(hr);
  return hr;
}

HRESULT camera::ResetToROMBeforeDL() {
  return facade::Run(*this, "camera::ResetToROMBeforeDL", {}, [&]() { return RomReset(); });
}

HRESULT camera::RomReset() {
  const char first = hand_->FirstLetter();
  const char second = hand_->SecondLetter();
  if (first == 'm') return S_OK;
  const auto failed = [](HRESULT hr) {
    FW_TRACE_FAILURE(hr);
    return hr;
  };

  OSDeviceInfo info;
  if (first == 'k') {
    std::uint8_t product_class = 0;
    if (const HRESULT hr = hand_->ReadASICRegister(kRegProductClass, &product_class); hr != S_OK) return hr;
    if (product_class > 1) {
      if (const HRESULT hr = Get_information_OS(&info); hr != S_OK) return failed(hr);
      return ReopenByHubPort(info, kDetachSettleMs, kReopenTries, kReopenIntervalMs);
    }
  }
  if (const HRESULT hr = Get_information_OS(&info); hr != S_OK) return failed(hr);
  if (second == 't' || second == 'z') {
    if (const HRESULT hr = hand_->WriteASICRegister(kRegSecureWrite, 1); hr != S_OK) return hr;
  }
  std::uint8_t skip = 0;
  std::uint8_t security = 0;
  std::uint8_t kind = 0;
  for (const auto& [address, value] : {std::pair{kRegSkipReEnum, &skip}, std::pair{kRegSecurity, &security},
                                       std::pair{kRegReEnumKind, &kind}}) {
    if (const HRESULT hr = hand_->ReadASICRegister(address, value); hr != S_OK) return hr;
  }

  const Family routed = RouteFamily(first, second);
  const HRESULT family = hand_->Dispatch([](auto& f) { return f.ResetToROMBeforeDL(); });
  // The device may stop answering as it drops off the bus.
  if (family != S_OK && family != HR_GEN_FAILURE) return family;

  if (first == 'n') {
    const Profile settings(JoinPath(ProgramFolder(), "setting.ini"));
    if (settings.GetInt("DEBUG", "NoReEnum", 0) == 1) {
      FW_DBG("NO RE-ENUM.\r\n");
      CurrentClock().Sleep(kNoReEnumPauseMs);
      return family;
    }
    static constexpr const char* kKinds[4] = {"C5.\r\n", "C4.\r\n", "C3.\r\n", "<=C2\r\n"};
    FW_DBG("%s", kKinds[kind & 3]);
    if ((kind & 3) != 3 && skip == 1) {
      FW_DBG("SKIP RE-ENUM.\r\n");
      CurrentClock().Sleep(kNoReEnumPauseMs);
      return family;
    }
    FW_DBG("RE-ENUM.\r\n");
    return ReopenByHubPort(info, kDetachSettleMs, kReopenTries, kReopenIntervalMs);
  }
  if (first == 'q' || first == 's' || FamilyRestartsForRom(routed)) {
    return ReopenByHubPort(info, kDetachSettleMs, kReopenTries, kReopenIntervalMs);
  }
  return family;
}

// ---- erase -------------------------------------------------------------------------------

HRESULT camera::Erase_Sector(std::uint32_t sector, std::uint8_t flash_type) {
  const OverrideArg args[] = {std::int64_t{sector}, std::int64_t{flash_type}};
  return facade::Run(*this, "camera::Erase_Sector", args, [&]() -> HRESULT {
    kData& hand = *hand_;
    const char first = hand.FirstLetter();
    std::uint64_t target = sector;
    if (first == 'n') {
      std::uint32_t offset = 0;
      const HRESULT hr = hand.core056 ? hand.core056->GetDeviceCodeOffset(&offset) : E_POINTER;
      if (hr != S_OK) return hr;
      target += offset / facade::kSectorSize;
    }
    if (target > 0xFFFFFF) {
      FW_ERR("Invalid sector %u\r\n", sector);
      return E_INVALIDARG;
    }
    const auto number = static_cast<std::uint32_t>(target);

    if (NeedsFlashAccess(hand)) {
      const HRESULT hr = hand.Dispatch([&](auto& family) -> HRESULT {
        if (first == 'o' || first == 'p') {
          if (const HRESULT loaded = family.SetFlashInstruction(flash_type); loaded != S_OK) return loaded;
        }
        std::uint8_t access = 0;
        HRESULT step = family.pExt->GetProperty(XU_ISP_ENABLE, 1, &access);
        if (step == S_OK && access != 1) {
          const std::uint8_t on = 1;
          step = family.pExt->SetProperty(XU_ISP_ENABLE, 1, &on);
          if (step == S_OK) CurrentClock().Sleep(kIspSettleMs);
        }
        if (step != S_OK) FW_TRACE_FAILURE(step);
        return step;
      });
      if (hr != S_OK) return hr;
    }

    return hand.Dispatch([&](auto& family) { return facade::EraseSectorChecked(family, number, flash_type); });
  });
}

// ---- dump --------------------------------------------------------------------------------

HRESULT camera::Upload_Sector(std::uint8_t* out, std::uint32_t sector, std::uint8_t flash_type) {
  const OverrideArg args[] = {static_cast<void*>(out), std::int64_t{sector}, std::int64_t{flash_type}};
  return facade::Run(*this, "camera::Upload_Sector", args, [&]() -> HRESULT {
    if (out == nullptr) return facade::MissingParameter();
    return hand_->Dispatch([&](auto& family) { return family.Upload_Sector(out, sector, flash_type); });
  });
}

HRESULT camera::Upload_FW(std::span<std::uint8_t> out, std::uint8_t flash_type, std::uint32_t length,
                          ProgressCallback callback) {
  const OverrideArg args[] = {static_cast<void*>(out.data()), std::int64_t{flash_type}, std::int64_t{length},
                              CallbackArg(callback)};
  return facade::Run(*this, "camera::Upload_FW", args, [&]() -> HRESULT {
    if (out.data() == nullptr) return facade::MissingParameter();
    char letter = 'd';
    if (const HRESULT hr = Get_ASICType(&letter); hr != S_OK) return hr;
    if (letter == 'n') return UploadV565(out, flash_type, length, callback);

    const std::uint32_t full = letter == 'r' ? length : std::max(length, kMinimumDump);
    if (out.size() < full) {
      FW_ERR("Buffer too small for %u bytes\r\n", full);
      return E_INVALIDARG;
    }
    if (letter != 'r') {
      return hand_->Dispatch([&](auto& family) { return family.Upload_FW(out.data(), flash_type, full, callback); });
    }
    // The identification-word chip dumps its flash in at least 64 KiB whatever is asked:
    // through a buffer of that size, so that the caller's holds the length it asked for.
    std::vector<std::uint8_t> dump(std::max(full, kMinimumDump), 0xFF);
    const HRESULT hr =
        hand_->Dispatch([&](auto& family) { return family.Upload_FW(dump.data(), flash_type, full, callback); });
    if (hr == S_OK) std::copy_n(dump.begin(), full, out.begin());
    return hr;
  });
}

HRESULT camera::UploadV565(std::span<std::uint8_t> out, std::uint8_t flash_type, std::uint32_t length,
                           ProgressCallback callback) {
  if (out.size() < length) {
    FW_ERR("Buffer too small for %u bytes\r\n", length);
    return E_INVALIDARG;
  }
  // The first sector tells whether the device runs protected code.
  std::vector<std::uint8_t> work(std::size_t{length} + facade::kSectorSize, 0xFF);
  HRESULT hr = hand_->Dispatch(
      [&](auto& family) { return family.BasicUploadSF(work.data(), flash_type, 0, facade::kSectorSize, nullptr); });
  if (hr != S_OK) return hr;
  std::uint32_t word = 0;
  const HRESULT word_read = hand_->ReadASICRegister32(kProtectedWord, &word);
  const bool block_marked = work[kProtectedMarker] == 'C' && work[kProtectedMarker + 1] == 'Y';
  const bool word_marked = word_read == S_OK && (word >> 24) == 'C' && ((word >> 16) & 0xFF) == 'Y';
  if (block_marked || word_marked) {
    hr = hand_->Dispatch([&](auto& family) { return family.BasicUploadSF(work.data(), flash_type, 0, length, callback); });
    if (hr != S_OK) return hr;
    std::copy_n(work.begin(), length, out.begin());
    return S_OK;
  }

  // From the ROM: the camera restarts twice and is re-opened by hub and port.
  const std::uint32_t full = std::max(length, kMinimumDump);
  if (out.size() < full) {
    FW_ERR("Buffer too small for %u bytes\r\n", full);
    return E_INVALIDARG;
  }
  OSDeviceInfo info;
  hr = Get_information_OS(&info);
  if (hr != S_OK) return hr;
  hr = ResetToROMBeforeDL();
  if (hr != S_OK) return hr;
  if (hand_ == nullptr) return E_POINTER;
  const HRESULT read =
      hand_->Dispatch([&](auto& family) { return family.BasicUploadSF(out.data(), flash_type, 0, full, callback); });
  if (read != S_OK) FW_ERR("Dump fail, restart the camera\r\n");
  if (const HRESULT restart = hand_->Dispatch([](auto& family) { return family.SoftReset(); }); restart != S_OK) {
    FW_TRACE_FAILURE(restart);
  }
  CurrentClock().Sleep(kDumpRestartPauseMs);
  const HRESULT reopened = ReopenByHubPort(info, 0, kDumpReopenTries, kReopenIntervalMs);
  return read != S_OK ? read : reopened;
}

// ---- rework and sub-version ----------------------------------------------------------------

HRESULT camera::ReworkFW(std::vector<std::uint8_t>* image, std::uint8_t flash_type, std::uint8_t step) {
  const OverrideArg args[] = {static_cast<void*>(image),
                              std::int64_t{image != nullptr ? static_cast<std::int64_t>(image->size()) : 0},
                              std::int64_t{flash_type}, std::int64_t{step}};
  return facade::Run(*this, "camera::ReworkFW", args, [&]() -> HRESULT {
    if (image == nullptr || image->empty()) return facade::MissingParameter();
    if (image->size() > static_cast<std::size_t>(std::numeric_limits<HRESULT>::max())) {
      FW_ERR("Invalid image length\r\n");
      return E_INVALIDARG;
    }
    const auto given = static_cast<HRESULT>(image->size());
    facade::WorkImage work;
    if (const HRESULT hr = facade::OpenImage(*image, &work); hr != S_OK) {
      FW_TRACE_FAILURE(hr);
      return given;
    }

    // The V565 keeps the image's custom sector for the download (option 32); the item is
    // put into the built-in list only once the rework succeeded.
    std::vector<std::uint8_t> item;
    if (hand_->FirstLetter() == 'n' && (step >> 4) == 0 && !builtin_options_.Has(kCustomDataCode)) {
      for (std::size_t at = 0; at + facade::kSectorSize <= work.data.size(); at += facade::kSectorSize) {
        if (std::memcmp(work.data.data() + at, "VORN", 4) != 0) continue;
        item.assign(kCustomDataLength, 0);
        PutBe32(item.data() + 1, static_cast<std::uint32_t>(at));
        std::copy_n(work.data.begin() + static_cast<std::ptrdiff_t>(at), facade::kSectorSize, item.begin() + 5);
        break;
      }
    }

    std::vector<std::uint8_t> reworked = work.data;
    const HRESULT length = hand_->Dispatch([&](auto& family) { return family.ReworkFW(&reworked, flash_type, step); });
    if (length < 0) return length;
    reworked.resize(static_cast<std::size_t>(length), 0xFF);

    // The device's serial-number record; only the families with a custom sector keep one
    // (the others would answer E_NOTIMPL after identifying the flash for nothing).
    std::string serial;
    const MyCoreExtBaseCustom* routed = hand_->Route();
    if (routed != nullptr && routed->Traits().layout == DataLayout::kCustomSector && GetSNString(&serial) == S_OK) {
      if (const HRESULT hr = SetFWSNString(&reworked, serial, 128); hr != S_OK) FW_TRACE_FAILURE(hr);
    }
    work.data = std::move(reworked);
    std::vector<std::uint8_t> result;
    if (const HRESULT hr = facade::CloseImage(work, &result); hr != S_OK) return hr;
    if (result.size() > static_cast<std::size_t>(std::numeric_limits<HRESULT>::max())) {
      FW_ERR("Invalid image length\r\n");
      return E_INVALIDARG;
    }
    if (!item.empty()) builtin_options_.Add(kCustomDataCode, std::move(item));
    *image = std::move(result);
    return static_cast<HRESULT>(image->size());
  });
}

HRESULT camera::GetSubVersion(std::uint8_t* out) {
  const OverrideArg args[] = {static_cast<void*>(out)};
  return facade::Run(*this, "camera::GetSubVersion", args, [&]() -> HRESULT {
    if (out == nullptr) return facade::MissingParameter();
    const HRESULT hr = hand_->Dispatch([&](auto& family) { return family.GetSubVersion(out); });
    if (hr == S_OK) FW_DBG("SubVer : 0x%02X%02X\r\n", out[0], out[1]);
    return hr;
  });
}

}  // namespace fw
