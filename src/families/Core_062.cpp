#include "families/Core_062.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "devlink/CDebugMessage.h"
#include "flash/FlashCommandSet.h"
#include "flash/SectorTransfer.h"
#include "image/ImageLayout.h"
#include "image/ImageProtection.h"
#include "platform/ByteOrder.h"
#include "platform/Clock.h"
#include "platform/Crypto.h"
#include "platform/Paths.h"
#include "platform/Profile.h"

namespace fw {

namespace {

constexpr std::uint16_t kRegBootControl = 0x20D8;
constexpr std::uint16_t kRegSecureWrite = 0x6001;
constexpr std::uint32_t kDefaultType = 0x55;
constexpr std::uint32_t kSectorSize = 4096;
constexpr std::uint32_t kCopySlack = 65536;   // room for the prefix record
constexpr char kImageKindQ = 'q';
constexpr HRESULT kNotSecure = 11;  // Download_FW_Secure: the device is not secure


}  // namespace

Core_062::Core_062() : MyCoreExtBaseCustom(Family::k062) {}
Core_062::~Core_062() = default;
Core_062_Custom::~Core_062_Custom() = default;

bool Core_062::Bypassed() const { return SecondLetter() == 'v' || FirstLetter() == 's'; }

HRESULT Core_062::SoftReset() {
  if (HRESULT hr = CheckInputs(); hr != S_OK) return hr;
  if (Bypassed()) {
    FW_DBG("bypass this\r\n");
    return S_OK;
  }
  return MyCoreExtBaseCustom::SoftReset();
}

HRESULT Core_062::ResetToROMBeforeDL() {
  if (HRESULT hr = CheckInputs(); hr != S_OK) return hr;
  if (Bypassed()) {
    FW_DBG("bypass this\r\n");
    return S_OK;
  }
  // The device's sector 0 decides: the extension code (0x78) for a secure device, the ROM
  // (0x5A) otherwise, and always the ROM when the setting asks for it or the device is
  // the chip's ROM code itself.
  std::vector<std::uint8_t> head(4 * kSectorSize, 0x00);
  std::uint8_t form = 0;
  HRESULT classified = Upload_Sector(head.data(), 0, 0);
  if (classified == S_OK) classified = GetFWType(head.data(), &form, head.size(), kImageKindQ);
  const Profile settings(JoinPath(ProgramFolder(), "setting.ini"));
  std::uint8_t value = 0x78;
  if (settings.GetInt("DEBUG", "romburn", 0) == 1) {
    value = 0x5A;
    FW_DBG("(ROMBURN) Set 0x5A to ISP.\r\n");
  } else if (classified != S_OK || (form != 1 && form != 3)) {
    value = 0x5A;
    FW_DBG("Set 0x5A to Ext.\r\n");
  } else if (vendor_id == 0x2F1D && product_id == 0x0B19 && revision == 0x0100) {
    value = 0x5A;
    FW_DBG("Secure but ROM code, Set 0x5A to ISP.\r\n");
  } else {
    FW_DBG("Set 0x78 to Ext.\r\n");
  }
  if (SecondLetter() == 't') WriteASICRegister(kRegSecureWrite, 1);
  const HRESULT hr = WriteASICRegister(kRegBootControl, value);
  CurrentClock().Sleep(1000);
  return hr;
}

// The erase range without the flash-access step (this chip has no switch); the image
// header at 0x100 is cleared first, so an erase that stops half-way leaves a chip that
// starts in its ROM code.
HRESULT Core_062::SectorEraseRange(std::uint32_t first, std::uint32_t end, ProgressCallback callback) {
  return EraseRangeDownwards("Core_062::SectorEraseRange", first, end, callback, true);
}

HRESULT Core_062::GetDeviceCodeOffset(std::uint32_t* offset) {
  if (HRESULT hr = CheckInputs({offset}); hr != S_OK) return hr;
  if (Bypassed()) {
    FW_DBG("bypass this\r\n");
    *offset = 0;
    return S_OK;
  }
  return CodeOffsetFromFirstBlock(offset, true);
}

HRESULT Core_062::ReadDeviceFirstSectorData(std::uint8_t* out) {
  if (HRESULT hr = CheckInputs({out}); hr != S_OK) return hr;
  std::uint32_t block = 0;
  HRESULT hr = QueryBlockLength(*pExt, XU_SF_DATA, &block);
  if (hr != S_OK) return hr;
  std::vector<std::uint8_t> buffer(block);
  for (std::uint32_t address = 0; address < kSectorSize; address += block) {
    hr = ReadFlashBlock(address, block, buffer.data());
    if (hr == S_OK) std::copy_n(buffer.begin(), std::min(block, kSectorSize - address), out + address);
  }
  return hr;
}

HRESULT Core_062::Download_FW(const DownloadRequest& request) {
  static const std::string kName = "Core_062::Download_FW";
  if (HRESULT hr = CheckInputs({request.image}); hr != S_OK) return hr;
  if (Bypassed()) {
    FW_DBG("bypass this\r\n");
    return S_OK;
  }
  FW_TRACE_IN(kName.c_str());
  if (!request.Has(DownloadOptionList::kNormalOnly)) {
    FW_DBG("Try secure mode download first\r\n");
    const HRESULT secure = Download_FW_Secure(request);
    if (secure != kNotSecure) {
      FW_TRACE_OUT(kName.c_str(), secure);
      return secure;
    }
    FW_DBG("Back to normal mode download \r\n");
  }

  // The working copy, with room for a prefix record behind the image.
  std::vector<std::uint8_t> copy;
  copy.reserve(std::size_t{request.length} + kCopySlack);
  copy.assign(request.image, request.image + request.length);
  copy.resize(std::size_t{request.length} + kCopySlack, 0xFF);
  std::uint32_t length = request.length;

  ReportStart(request);
  const std::uint32_t type = request.flash_type == 0 ? kDefaultType : request.flash_type;
  FW_DBG("Update flash command\r\n");
  HRESULT hr = UpdateFlashCommand(type);
  if (hr == S_OK && GetCommandSetClass(type) != 6) {
    const std::uint8_t slot = 8;
    const std::uint8_t none = 0xFF;
    hr = pExt->SetProperty(XU_SF_SLOT, 1, &slot);
    if (hr == S_OK) hr = pExt->SetProperty(XU_SF_OPCODE, 1, &none);
  }
  std::vector<std::uint8_t> device_first(kSectorSize);
  if (hr == S_OK) hr = ReadDeviceFirstSectorData(device_first.data());
  if (hr != S_OK) {
    FW_TRACE_FAILURE(hr);
    return DownloadEnd(hr, request, kName);
  }

  std::uint8_t form = 0;
  const HRESULT classified = GetFWType(copy.data(), &form, length);
  if (classified == S_OK && form == 3) {
    copy[7] = 0;
  } else if (classified != S_OK || form != 2) {
    const std::uint32_t hashed = Be32(&copy[0x12C]);
    const std::uint32_t digest_length = hashed != 0 && Be32(&copy[0x120]) >= hashed ? hashed : length;
    std::uint32_t attribute = 0;
    const HRESULT prefix = GetFWPrefixAttrAddr(copy.data(), length, &attribute);
    if (prefix == E_NOINTERFACE) return DownloadEnd(prefix, request, kName);
    if (prefix == E_NOTIMPL) length = AttachPrefixRecord(copy, length, digest_length);
  }

  std::uint32_t count = 0;
  SectorCount(request, type, length, &count);
  hr = Flash_Unlock(type);
  if (hr == S_OK) {
    CurrentClock().Sleep(500);
    hr = EraseForDownload(count, request);
  }
  std::uint32_t block = 0;
  if (hr == S_OK) hr = QueryBlockLength(*pExt, XU_SF_DATA, &block);
  if (hr == S_OK) hr = QueryBlockLength(*pExt, XU_SF_DATA, &block);
  if (hr == S_OK) hr = EmptyCheck(block, request.length);
  if (hr == S_OK) hr = DownloadBody(copy.data(), length, request, block);
  return DownloadEnd(hr, request, kName);
}

// After the erase the flash behind the first block must read erased up to the image's
// end: a failing read, or 1 at the first byte that is not 0xFF.
HRESULT Core_062::EmptyCheck(std::uint32_t block, std::uint32_t length) {
  FW_DBG("Empty check\r\n");
  std::vector<std::uint8_t> buffer(block);
  HRESULT hr = S_OK;
  for (std::uint64_t a = block; a < length && hr == S_OK; a += block) {
    hr = ReadFlashBlock(static_cast<std::uint32_t>(a), block, buffer.data());
    if (hr != S_OK) {
      FW_ERR("Empty checking read fail.\r\n");
      break;
    }
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(block, length - a));
    // Erased: the first byte is 0xFF and every byte equals the one before it (memcmp speed).
    if (n == 0 || (buffer[0] == 0xFF && std::memcmp(buffer.data(), buffer.data() + 1, n - 1) == 0)) continue;
    const auto dirty = std::find_if(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(n),
                                    [](std::uint8_t b) { return b != 0xFF; });
    if (dirty != buffer.begin() + static_cast<std::ptrdiff_t>(n)) {
      FW_ERR(" !! Flash address 0x%X not empty.\r\n", static_cast<unsigned>(a + (dirty - buffer.begin())));
      hr = 1;
    }
  }
  if (hr != S_OK) {
    FW_ERR("Empty check fail.\r\n");
    return hr;
  }
  FW_DBG("Empty check ok.\r\n");
  return S_OK;
}

}  // namespace fw

// ==== Device-resident data ==================================================================

namespace fw {

namespace {

constexpr std::uint32_t kEntrySize = 6;
constexpr std::uint8_t kAbsoluteAddresses[] = {0x01, 0xFE};  // flash byte 11

}  // namespace

HRESULT Core_062::GetDeviceCustomSector(std::uint32_t* address) {
  static const std::string kName = "Core_062::GetDeviceCustomSector";
  if (HRESULT hr = CheckInputs({address}); hr != S_OK) return hr;
  FW_TRACE_IN(kName.c_str());
  std::uint32_t code = 0;
  HRESULT hr = GetDeviceCodeOffset(&code);
  std::uint8_t field[3] = {};
  if (hr == S_OK) hr = ReadFlashWindow(code | 0x129, 3, field);
  std::uint8_t attribute = 0;
  if (hr == S_OK) hr = ReadFlashWindow(11, 1, &attribute);
  if (hr != S_OK) return TraceOut(kName, hr);
  std::uint32_t custom = (std::uint32_t{field[0] & 0x0Fu} << 16) | (std::uint32_t{field[1]} << 8) | field[2];
  if (std::find(std::begin(kAbsoluteAddresses), std::end(kAbsoluteAddresses), attribute) ==
      std::end(kAbsoluteAddresses)) {
    custom += code;
  }
  std::uint8_t marker[4] = {};
  hr = ReadFlashWindow(custom, 4, marker);
  if (hr != S_OK) return TraceOut(kName, hr);
  if (std::memcmp(marker, "VORN", 4) != 0) return TraceOut(kName, E_NOTIMPL);
  *address = custom;
  return TraceOut(kName, S_OK);
}

// The descriptor comes from where the device's string table says it is (the place its
// string setter writes it). Nothing is written into an image that keeps no custom sector
// at the device's address, or when the device's index or descriptor is unusable.
HRESULT Core_062::ReworkFW(std::vector<std::uint8_t>* image, std::uint32_t flash_type, std::uint32_t which) {
  static const std::string kName = "Core_062::ReworkFW";
  if (HRESULT hr = CheckInputs({image}); hr != S_OK) return hr;
  const HRESULT length = ReworkLength(*image);
  if (length < 0) return length;
  FW_TRACE_IN(kName.c_str());
  // A DFU-class chip belongs to another family: its image stays as it is.
  if (Bypassed()) {
    FW_DBG("bypass this\r\n");
    return TraceOut(kName, length);
  }
  if (which >= 2) {
    FW_ERR("Unknown SNAddr\r\n");
    return TraceOut(kName, length);
  }
  std::vector<std::uint8_t> sector(kSectorSize, 0xFF);
  std::uint32_t custom = 0;
  if (GetDeviceCustomData(flash_type, sector.data(), sector.size(), &custom, false) != S_OK ||
      std::memcmp(sector.data(), "VORN", 4) != 0) {
    return TraceOut(kName, length);
  }
  const std::uint8_t index = sector[which == 0 ? 0x8E : 0x90];
  if (index < 1 || index > 3) {
    FW_ERR("Invalid string index(%d).\r\n", index);
    return TraceOut(kName, length);
  }
  const ImageBytes b{image->data(), image->size()};
  if (!b.Holds(custom, kSectorSize) || !b.Matches(custom, {'V', 'O', 'R', 'N'})) {
    FW_ERR("The image keeps no custom sector at 0x%X\r\n", custom);
    return TraceOut(kName, length);
  }
  const auto at = DescriptorOffset(sector.data(), custom, index);
  const std::uint8_t n = at ? sector[*at] : 0;
  if (n < 2 || n > kCustomSectorSlotSize || *at + n > kSectorSize) {
    FW_ERR("Invalid descriptor of string index(%d).\r\n", index);
    return TraceOut(kName, length);
  }
  const std::uint32_t entry = kCustomSectorSlotTable + kEntrySize * (index - 1u);
  std::uint8_t* e = image->data() + custom + entry;
  std::copy_n(sector.begin() + entry, kEntrySize, e);
  PutBe32(e + 2, (custom + *at) | 0x800000);
  std::copy_n(sector.begin() + *at, n, image->begin() + custom + *at);
  return TraceOut(kName, length);
}

}  // namespace fw
