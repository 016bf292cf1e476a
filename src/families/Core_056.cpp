#include "families/Core_056.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "devlink/CDebugMessage.h"
#include "flash/FlashCommandSet.h"
#include "flash/SectorTransfer.h"
#include "platform/ByteOrder.h"
#include "image/ImageLayout.h"
#include "platform/Clock.h"

namespace fw {

namespace {

constexpr std::uint16_t kRegSecurity = 0x20D9;
constexpr std::uint16_t kRegBootControl2 = 0x20DA;
constexpr std::uint16_t kRegBootControl = 0x20D8;
constexpr std::uint32_t kDefaultType = 0x55;
constexpr std::uint32_t kSectorSize = 4096;
constexpr std::uint32_t kPrefixSector = 7;  // the secure image's hash area
constexpr std::uint32_t kErasePauseMs = 500;

}  // namespace

Core_056::Core_056() : MyCoreExtBaseCustom(Family::k056) {}
Core_056::~Core_056() = default;
Core_056_Custom::~Core_056_Custom() = default;

// ROM mode at the next start (0x20D8 = 0x5A), or, on a chip that runs a secure image,
// the extension code (0x20DA = 0x78). The operator's key bypass of the original tool
// (Shift and Control held) has no place in the device library here.
HRESULT Core_056::ResetToROMBeforeDL() {
  if (HRESULT hr = CheckInputs(); hr != S_OK) return hr;
  std::uint8_t security = 0;
  const HRESULT hr = ReadASICRegister(kRegSecurity, &security);
  if (hr != S_OK) return hr;
  if ((security & 0x80) != 0) return WriteASICRegister(kRegBootControl2, 0x78);
  return WriteASICRegister(kRegBootControl, 0x5A);
}

// The erase range without the flash-access step and without the image-header clear,
// which this chip does not have.
HRESULT Core_056::SectorEraseRange(std::uint32_t first, std::uint32_t end, ProgressCallback callback) {
  return EraseRangeDownwards("Core_056::SectorEraseRange", first, end, callback, false);
}

HRESULT Core_056::GetDeviceCodeOffset(std::uint32_t* offset) {
  if (HRESULT hr = CheckInputs({offset}); hr != S_OK) return hr;
  std::uint8_t security = 0;
  HRESULT hr = ReadASICRegister(kRegSecurity, &security);
  if (hr != S_OK) return hr;
  if ((security & 0x80) == 0) {
    *offset = 0;
    return S_OK;
  }
  std::uint8_t select[4] = {};
  hr = ReadFlashWindow(0x7040, 4, select);
  if (hr != S_OK) return hr;
  const std::uint8_t copy = select[1] == 0 || select[1] == 0xFF ? 1 : select[1];
  if (copy != 1 && copy != 2) {
    *offset = 0x8000;
    return S_OK;
  }
  std::uint8_t value[4] = {};
  hr = ReadFlashWindow(copy == 1 ? 0x7064 : 0x70A4, 4, value);
  if (hr == S_OK) *offset = Be32(value);
  return hr;
}

HRESULT Core_056::Download_FW(const DownloadRequest& request) {
  static const std::string kName = "Core_056::Download_FW";
  if (HRESULT hr = CheckInputs({request.image}); hr != S_OK) return hr;
  FW_TRACE_IN(kName.c_str());
  std::uint8_t mode_flags = 0;
  std::uint8_t security = 0;
  HRESULT hr = ReadASICRegister(kRegBootControl2, &mode_flags);
  if (hr == S_OK) hr = ReadASICRegister(kRegSecurity, &security);
  if (hr != S_OK) return DownloadEnd(hr, request, kName);

  const std::uint32_t type = request.flash_type == 0 ? kDefaultType : request.flash_type;
  ReportStart(request);
  FW_DBG("Update flash command\r\n");
  hr = UpdateFlashCommand(type);
  if (hr == S_OK && GetCommandSetClass(type) != 6) {
    // Instruction-table entry 8 (chip erase) names no command.
    const std::uint8_t slot = 8;
    const std::uint8_t none = 0xFF;
    hr = pExt->SetProperty(XU_SF_SLOT, 1, &slot);
    if (hr == S_OK) hr = pExt->SetProperty(XU_SF_OPCODE, 1, &none);
  }
  if (hr != S_OK) {
    FW_TRACE_FAILURE(hr);
    return DownloadEnd(hr, request, kName);
  }
  std::uint32_t count = 0;
  SectorCount(request, type, request.length, &count);
  hr = Flash_Unlock(type);
  if (hr == S_OK && request.Has(DownloadOptionList::kProtectedVersion)) {
    hr = WriteASICRegister(kRegSecurity, 2);
    if (hr == S_OK) hr = ReadASICRegister(kRegSecurity, &security);
  }
  if (hr != S_OK) return DownloadEnd(hr, request, kName);

  if ((security & 0x80) != 0 || (FirstLetter() == 'n' && (mode_flags & 1) != 0)) {
    hr = SecureDownload(request, type);
  } else {
    // The image as it goes to the flash: with the device's shading table kept, it may be
    // longer, and the erase then covers the longer image.
    std::vector<std::uint8_t> kept;
    const std::uint8_t* image = request.image;
    std::uint32_t length = request.length;
    if (request.Has(DownloadOptionList::kKeepShading)) {
      kept.assign(request.image, request.image + request.length);
      hr = KeepDeviceShadingTable(&kept, type);
      // A device without a custom sector has no table to keep: the image goes as it is.
      if (hr == E_NOTIMPL) {
        FW_DBG("Shading table not found.\r\n");
        hr = S_OK;
      }
      image = kept.data();
      length = static_cast<std::uint32_t>(kept.size());
      SectorCount(request, type, length, &count);
    }
    if (hr == S_OK) {
      CurrentClock().Sleep(kErasePauseMs);
      hr = EraseForDownload(count, request);
    }
    if (hr == S_OK) hr = DownloadBody(image, length, request);
  }
  if (request.Has(DownloadOptionList::kKeepHash)) hr = KeepHashArea(request, hr);
  return DownloadEnd(hr, request, kName);
}

// Rewrites the device's sector 7 with the image's four 16-byte hash fields put in; the
// block writes may fail without changing the result. A failing size query, read or erase
// is the result when the download itself succeeded.
HRESULT Core_056::KeepHashArea(const DownloadRequest& request, HRESULT result) {
  const std::uint32_t base = kPrefixSector * kSectorSize;
  std::uint32_t block = 0;
  HRESULT hr = QueryBlockLength(*pExt, XU_SF_DATA, &block);
  std::vector<std::uint8_t> sector(std::max(kSectorSize, block), 0xFF);
  for (std::uint32_t offset = 0; hr == S_OK && offset < kSectorSize; offset += block) {
    std::vector<std::uint8_t> buffer(block);
    hr = ReadFlashBlock(base + offset, block, buffer.data());
    if (hr == S_OK) std::copy_n(buffer.begin(), std::min(block, kSectorSize - offset), sector.begin() + offset);
  }
  if (hr == S_OK) {
    for (const std::uint32_t field : {0x6Cu, 0x7Cu, 0xACu, 0xBCu}) {
      for (std::uint32_t i = 0; i < 16 && base + field + i < request.length; ++i) {
        sector[field + i] = request.image[base + field + i];
      }
    }
    hr = EraseSector(kPrefixSector);
  }
  if (hr != S_OK) {
    FW_TRACE_FAILURE(hr);
    return result == S_OK ? hr : result;
  }
  std::vector<std::uint8_t> buffer(block);
  for (std::uint32_t offset = 0; offset < kSectorSize; offset += block) {
    FillBlock(buffer, sector.data(), offset, kSectorSize);
    if (WriteFlashBlock(base + offset, block, buffer.data()) == S_OK) {
      FW_DBG("Tricky ok\n");
    } else {
      FW_ERR("Write prefix data fail\n");
    }
  }
  return result;
}

}  // namespace fw

// ==== Device-resident data ==================================================================

namespace fw {

namespace {

constexpr std::uint32_t kCustomOffset = 0x2000;  // the custom sector behind the code offset
constexpr std::uint32_t kEntrySize = 6;

bool IsCustomSector(const std::uint8_t* bytes) { return std::memcmp(bytes, "VORN", 4) == 0; }

}  // namespace

HRESULT Core_056::GetDeviceCustomSector(std::uint32_t* address) {
  static const std::string kName = "Core_056::GetDeviceCustomSector";
  if (HRESULT hr = CheckInputs({address}); hr != S_OK) return hr;
  FW_TRACE_IN(kName.c_str());
  std::uint32_t code = 0;
  if (GetDeviceCodeOffset(&code) != S_OK) return TraceOut(kName, E_NOTIMPL);
  const std::uint32_t custom = code | kCustomOffset;
  std::uint8_t marker[4] = {};
  const HRESULT hr = ReadFlashWindow(custom, 4, marker);
  if (hr != S_OK) return TraceOut(kName, hr);
  if (!IsCustomSector(marker)) return TraceOut(kName, E_NOTIMPL);
  *address = custom;
  return TraceOut(kName, S_OK);
}

HRESULT Core_056::GetDeviceShadingTable(std::uint8_t* out, std::uint32_t flash_type, std::uint32_t* address) {
  static const std::string kName = "Core_056::GetDeviceShadingTable";
  if (HRESULT hr = CheckInputs({out, address}); hr != S_OK) return hr;
  FW_TRACE_IN(kName.c_str());
  std::uint32_t custom = 0;
  std::vector<std::uint8_t> sector;
  bool marked = false;
  HRESULT hr = ReadShadingSector(flash_type, &custom, &sector, &marked);
  if (hr == S_OK && !marked) hr = E_NOTIMPL;
  if (hr == S_OK) {
    std::copy(sector.begin(), sector.end(), out);
    *address = custom + kSectorSize;
  }
  return TraceOut(kName, hr);
}

// The descriptors come from where the device's string table says they are (the place its
// string setter writes them), and go to the image's slots, which the image's table then
// names. A secure device names its current code copy in the prefix sector (copy 1 or 2;
// any other selection leaves the image as it is). Nothing is written into an image that
// keeps no custom sector at its own code offset.
HRESULT Core_056::ReworkFW(std::vector<std::uint8_t>* image, std::uint32_t flash_type, std::uint32_t /*which*/) {
  static const std::string kName = "Core_056::ReworkFW";
  if (HRESULT hr = CheckInputs({image}); hr != S_OK) return hr;
  const HRESULT length = ReworkLength(*image);
  if (length < 0) return length;
  FW_TRACE_IN(kName.c_str());

  std::uint8_t security = 0;
  if (ReadASICRegister(kRegSecurity, &security) != S_OK) return TraceOut(kName, length);
  std::vector<std::uint8_t> prefix(kSectorSize, 0xFF);
  std::uint32_t code = 0;
  if ((security & 0x80) != 0) {
    if (Upload_Sector(prefix.data(), kPrefixSector, flash_type) != S_OK) return TraceOut(kName, length);
    const std::uint8_t select = prefix[0x41];
    if (select != 1 && select != 2) {
      if (select != 0 && select != 0xFF) FW_ERR("Unknown code select %d\r\n", select);
      return TraceOut(kName, length);
    }
    code = Be32(&prefix[select == 1 ? 0x64 : 0xA4]);
  }
  const std::uint64_t device_custom = std::uint64_t{code} + kCustomOffset;
  std::vector<std::uint8_t> custom(kSectorSize, 0xFF);
  if (device_custom % kSectorSize != 0 || device_custom >= 0x1000000 ||
      Upload_Sector(custom.data(), static_cast<std::uint32_t>(device_custom / kSectorSize), flash_type) != S_OK ||
      !IsCustomSector(custom.data())) {
    return TraceOut(kName, length);
  }

  // The image's code offset Q: by its code block at 0x7000 when it carries one.
  const ImageBytes b{image->data(), image->size()};
  std::uint64_t q = 0;
  if (b.Matches(0x100, {'C', 'Y'}) && b.Matches(0x7000, {'C', 'Y'})) {
    const std::uint8_t selector = b.At(0x7041);
    if (selector == 0 || selector == 0xFF || selector == 1) {
      q = b.Be16(0x7066);
    } else if (selector == 2) {
      q = b.Be16(0x70A6);
    } else {
      q = b.At(0x7064);
    }
  }
  const std::uint64_t image_custom = q + kCustomOffset;
  if (!b.Holds(image_custom, kSectorSize) || !b.Matches(image_custom, {'V', 'O', 'R', 'N'})) {
    FW_ERR("The image keeps no custom sector at 0x%X\r\n", static_cast<unsigned>(image_custom));
    return TraceOut(kName, length);
  }

  const std::uint8_t indexes[2] = {code == 0 ? custom[0x8E] : prefix[0x2E], code == 0 ? custom[0x90] : prefix[0x30]};
  for (const std::uint8_t index : indexes) {
    if (index < 1 || index > 3) break;
    const std::uint32_t entry = kCustomSectorSlotTable + kEntrySize * (index - 1u);
    const std::uint32_t slot = kCustomSectorSlots + kCustomSectorSlotSize * (index - 1u);
    const auto at = DescriptorOffset(custom.data(), static_cast<std::uint32_t>(device_custom), index);
    const std::uint8_t n = at ? custom[*at] : 0;
    if (n < 2 || n > kCustomSectorSlotSize || *at + n > kSectorSize) break;
    std::uint8_t* e = image->data() + image_custom + entry;
    std::copy_n(custom.begin() + entry, kEntrySize, e);
    const std::uint64_t slot_address = image_custom + slot;
    e[4] = static_cast<std::uint8_t>(slot_address >> 8);
    e[5] = static_cast<std::uint8_t>(slot_address);
    std::copy_n(custom.begin() + *at, n, image->begin() + static_cast<std::ptrdiff_t>(slot_address));
  }
  return TraceOut(kName, length);
}

}  // namespace fw
