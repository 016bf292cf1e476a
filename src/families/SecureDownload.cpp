// The secure downloads: the download of the V412 (Core_062::Download_FW_Secure) into the
// other code slot of a chip that runs signed code, the range write it uses
// (Core_062::BasicDownloadSF), and the helpers the V565's secure path shares with it.
//
// A secure chip keeps a code table in its first sector (tag 95 28, the number of slots at
// byte 6, the current slot at 7, the previous one at 8, then one 44-byte entry per slot:
// version, address, updatable flag, SHA-256 digest; big-endian) and starts only a slot
// whose digest it verified itself. The download never touches the running slot: it
// rewrites the table with the target slot's digest cleared and no current slot, writes
// the new code into the target slot while the chip's secure engine (register 0x6000)
// hashes it, and the chip switches the table to the target slot when the digest matches
// the signature value it was given through selector 31.
//
// The signature value. The device record obtains it from the image itself when the
// download starts, before anything is written: it is the image's digest as
// MyCoreExtBase::SecureBIO_SHA_Reader gives it (for an image with a code table, the
// SHA-256 of the code copy at 0x3000 over the length its header gives; for an image with
// a code header, the digest its prefix attribute block carries, which the image's signer
// put there). No key or other secret is involved on the host: the chip decodes the value
// and compares it with the digest of what it was given to program. An image for which no
// digest can be had is refused before the device is touched.
//
// Where this goes beyond the plain procedure, it does so to keep
// the camera rescuable and the flash verified:
// - the code table is checked before use (1 or 2 slots, a current slot that exists, a
//   target slot that starts on a sector boundary behind the first sector); a table the
//   chip cannot have written is refused (E_UNEXPECTED) instead of dividing by zero or
//   erasing the table itself;
// - a code that would reach past the end of the flash does not fit its slot (E_INVALIDARG)
//   as one longer than the slot does; a flash of unknown size gives a slot of size 0;
// - after the hash the first sector is checked: unless the chip switched the table to the
//   target slot with the signature as its digest, the download fails with
//   NTE_BAD_SIGNATURE (the chip did not take the new code, so reporting success would be
//   false);
// - the 0x6000 polls end after 5 s (virtual clock) with HRESULT_FROM_WIN32(ERROR_TIMEOUT);
// - everything written after the code (the rest of the image in place) is read back and
//   compared once the privacy table is done, so a sector the table update erased is seen.
// Kept as documented although it looks odd: a target slot whose updatable flag is 0 ends
// with state 27 but result 0 (callers tell it by the state); the secure path makes no
// restart at the end (the caller restarts the camera).
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "devlink/CDebugMessage.h"
#include "families/Core_056.h"
#include "families/Core_062.h"
#include "flash/FlashCommandSet.h"
#include "flash/SectorTransfer.h"
#include "image/ImageLayout.h"
#include "image/ImageProtection.h"
#include "platform/ByteOrder.h"
#include "platform/Clock.h"
#include "platform/Paths.h"
#include "platform/Profile.h"

namespace fw {

namespace {

constexpr std::uint32_t kSectorSize = 4096;
constexpr std::uint32_t kDefaultType = 0x55;
constexpr std::uint16_t kRegSecureEngine = 0x6000;
constexpr std::uint32_t kEnginePollMs = 10;
constexpr std::uint32_t kEngineTimeoutMs = 5000;
constexpr std::uint32_t kSignatureSelector = 31;
constexpr std::uint32_t kSignatureLength = 32;
constexpr HRESULT kNotSecure = 11;
constexpr char kImageKindQ = 'q';

// The code table.
constexpr std::uint32_t kTableLength = 100;
constexpr std::uint32_t kTableCount = 6;
constexpr std::uint32_t kTableCurrent = 7;
constexpr std::uint32_t kTablePrevious = 8;
constexpr std::uint32_t kTableAbsolute = 11;  // 1 or 0xFE: addresses in the image are absolute
constexpr std::uint32_t kTableEntries = 12;
constexpr std::uint32_t kEntrySize = 44;
constexpr std::uint32_t kEntryAddress = 4;
constexpr std::uint32_t kEntryUpdatable = 8;
constexpr std::uint32_t kEntryDigest = 12;
constexpr std::uint8_t kNoSlot = 0xFF;

// The image: its code starts at P (0x3000 for images with a code table), with its header.
constexpr std::uint32_t kImagePrefixLength = 0x3000;
constexpr std::uint32_t kHeaderExtArea = 0x128;
constexpr std::uint32_t kHeaderCodeLength = 0x12C;
constexpr std::uint32_t kHeaderVersion = 0x130;
constexpr std::uint32_t kPrivacyAttribute = 0x3000 + 0x134;
constexpr std::uint32_t kAddressMask = 0xFFFFF;
constexpr std::uint32_t kSlotReserve = 20480;  // flash the slots leave to the first sectors

std::uint32_t RoundUp(std::uint64_t n, std::uint32_t unit) {
  return static_cast<std::uint32_t>((n + unit - 1) / unit * unit);
}

}  // namespace

// ---- helpers --------------------------------------------------------------------------------

HRESULT MyCoreExtBaseCustom::WaitSecureEngine() {
  for (std::uint32_t waited = 0;; waited += kEnginePollMs) {
    std::uint8_t value = 0;
    const HRESULT hr = ReadASICRegister(kRegSecureEngine, &value);
    if (hr != S_OK) return hr;
    if (value == 0) return S_OK;
    if (waited >= kEngineTimeoutMs) {
      FW_ERR("Secure engine busy for %d ms, give up.\r\n", static_cast<int>(waited));
      return HR_TIMEOUT;
    }
    CurrentClock().Sleep(kEnginePollMs);
  }
}

void MyCoreExtBaseCustom::DumpBytes(const char* title, const std::uint8_t* data, std::uint32_t n) {
  FW_DBG("%s", title);
  constexpr std::uint32_t kPerLine = 32;
  for (std::uint32_t at = 0; at < n; at += kPerLine) {
    char line[kPerLine * 3 + 16];
    int used = std::snprintf(line, sizeof line, "%04X:", at);
    for (std::uint32_t i = at; i < std::min(n, at + kPerLine); ++i) {
      used += std::snprintf(line + used, sizeof line - static_cast<std::size_t>(used), " %02X", data[i]);
    }
    FW_DBG("%s\r\n", line);
  }
  FW_DBG("%s", title);
}

// ---- Core_062 -------------------------------------------------------------------------------

// What the steps of one secure download share.
struct Core_062::SecureJob {
  const DownloadRequest& request;
  std::uint32_t type = 0;
  std::uint32_t flash_size = 0;
  std::vector<std::uint8_t> image;  // the working copy: the image, then 0xFF
  std::uint32_t length = 0;         // of the image in the copy
  std::uint32_t sectors = 0;        // the image's sector count
  std::uint32_t block = 0;          // B
  bool absolute = false;            // image byte 11 = 1
  std::uint32_t code_start = 0;     // P
  std::uint32_t code_length = 0;    // L
  std::uint32_t header_code_length = 0;
  std::uint32_t slot = 0;           // S
  std::uint32_t ext_area = 0;       // E
  bool privacy = false;
  std::uint32_t privacy_at = 0;     // T
  // What the rest of the image put where, for the final read-back: flash address, image
  // offset, length.
  struct Range {
    std::uint32_t address;
    std::uint32_t offset;
    std::uint32_t n;
  };
  std::vector<Range> written;

  explicit SecureJob(const DownloadRequest& r) : request(r) {}
};

HRESULT Core_062::BasicDownloadSF(const std::uint8_t* data, std::uint32_t flash_type, std::uint32_t start,
                                  std::uint32_t end, std::uint8_t* state, std::uint8_t* percent,
                                  ProgressCallback callback) {
  if (HRESULT hr = CheckInputs({data}); hr != S_OK) return hr;
  if (Bypassed()) {
    FW_DBG("bypass this\r\n");
    return S_OK;
  }
  HRESULT hr = UpdateFlashCommand(flash_type);
  if (hr != S_OK) {
    FW_TRACE_FAILURE(hr);
    return hr;
  }
  const char first = FirstLetter();
  if (GetCommandSetClass(flash_type) == 6 && (first == 'f' || first == 'g' || first == 'h')) {
    return BasicDownloadMX32(data, start, end, state, percent);
  }
  std::uint32_t block = 0;
  hr = QueryBlockLength(*pExt, XU_SF_DATA, &block);
  if (hr == S_OK) hr = QueryBlockLength(*pExt, XU_SF_DATA, &block);
  if (hr != S_OK) {
    FW_TRACE_FAILURE(hr);
    return hr;
  }
  return EraseAndWriteBlocks(*this, data, start, end, block, state, percent, callback, "SE: 0x%X\r\n");
}

HRESULT Core_062::Download_FW_Secure(const DownloadRequest& request) {
  static const char* const kName = "Core_062::Download_FW_Secure";
  if (HRESULT hr = CheckInputs({request.image}); hr != S_OK) return hr;
  if (Bypassed()) {
    FW_DBG("bypass this\r\n");
    return S_OK;
  }
  FW_TRACE_IN(kName);
  SecureJob job(request);
  std::vector<std::uint8_t> device(kSectorSize, 0xFF);

  // The end of every path that went past the classification: a failure sets state 27 and
  // dumps the device's first sector for the analysis; percent and callback go to 100.
  auto end = [&](HRESULT result, bool failed) {
    if (failed) {
      if (request.state != nullptr) *request.state = kStateStopped;
      std::vector<std::uint8_t> dump(kSectorSize);
      if (ReadDeviceFirstSectorData(dump.data()) == S_OK) {
        DumpBytes("===== Error dump ===== \r\n ", dump.data(), kSectorSize);
      } else {
        FW_ERR("Dump fail\r\n");
      }
    }
    if (request.percent != nullptr) *request.percent = 100;
    if (request.callback != nullptr) request.callback(100);
    FW_DBG("All done\r\n");
    if (!failed) FW_DBG("All done, leave secure mode download\r\n");
    FW_TRACE_OUT(kName, result);
    return result;
  };
  auto fail = [&](HRESULT hr) { return end(hr, true); };

  // 1. The flash size and the device's first sector.
  job.type = request.flash_type == 0 ? kDefaultType : request.flash_type;
  if (GetFlashSizeAndName(job.type, &job.flash_size, nullptr) != S_OK) job.flash_size = 0;
  FW_DBG("Read flash 1st sector data\r\n");
  HRESULT hr = ReadDeviceFirstSectorData(device.data());
  if (hr != S_OK) return fail(hr);
  DumpBytes("===== Prefix from Device ===== \r\n ", device.data(), kSectorSize);

  // 2. The image's form and the device's.
  FW_DBG("Check binary type\r\n");
  std::uint8_t image_form = 0;
  hr = GetFWType(request.image, &image_form, request.length, kImageKindQ);
  if (hr != S_OK) return fail(hr);
  FW_DBG("Check device type\r\n");
  std::uint8_t device_form = 0;
  if (GetFWType(device.data(), &device_form, device.size(), kImageKindQ) != S_OK || device_form == 0) {
    FW_DBG("Device is normal mode, back to normal download\r\n");
    FW_TRACE_OUT(kName, kNotSecure);
    return kNotSecure;
  }

  // 3. and 4. The sector count and the working copy; the new first sector is the image's
  // with the device's code table.
  job.length = request.length;
  job.sectors = request.whole_flash ? job.flash_size / kSectorSize : RoundUp(job.length, kSectorSize) / kSectorSize;
  job.image.assign(std::uint64_t{job.length} + kSectorSize, 0xFF);
  std::copy_n(request.image, job.length, job.image.begin());
  std::vector<std::uint8_t> prefix(job.image.begin(), job.image.begin() + kSectorSize);
  std::copy_n(device.begin(), kTableLength, prefix.begin());

  // 5. The mode.
  switch (device_form) {
    case 1: FW_DBG("Secure mode\r\n"); break;
    case 2: FW_DBG("Ext mode\r\n"); break;
    case 3: FW_DBG("Ext secure mode\r\n"); break;
    default:
      FW_DBG("Normal mode\r\n");
      FW_TRACE_OUT(kName, kNotSecure);
      return kNotSecure;
  }

  // 6. The target slot: the one after the current one.
  const std::uint32_t slots = device[kTableCount];
  const std::uint8_t current = device[kTableCurrent];
  if (slots == 0 || kTableEntries + kEntrySize * slots > kTableLength || (current != kNoSlot && current >= slots)) {
    FW_ERR("Invalid code table (%d slots, current %d)\r\n", static_cast<int>(slots), current);
    return fail(E_UNEXPECTED);
  }
  const std::uint32_t next = (current + 1u) % slots;
  FW_DBG("NextCodeCurr = %d\r\n", static_cast<int>(next));
  job.absolute = job.image[kTableAbsolute] == 1;
  if (job.absolute && device[kTableAbsolute] != 1 && device[kTableAbsolute] != 0xFE) FW_DBG("*Old -> New \r\n");
  std::copy_n(job.image.begin() + 9, 3, prefix.begin() + 9);

  // 7. The image's code and its version.
  job.code_start = image_form == 3 ? kImagePrefixLength : 0;
  const std::uint32_t version = Be32(&job.image[job.code_start + kHeaderVersion]);

  // 8. A slot that may not be rewritten is left alone.
  std::uint8_t* const entry = &prefix[kTableEntries + kEntrySize * next];
  if (Be32(entry + kEntryUpdatable) == 0) {
    FW_ERR("Current code %d update disabled.\r\n", static_cast<int>(next));
    FW_PATCH("codeCurr %d updatable is 0\r\n", static_cast<int>(next));
    return end(S_OK, true);
  }

  // 9. Never back to older code than the running one.
  if (current != kNoSlot && version < Be32(&device[kTableEntries + kEntrySize * current])) {
    FW_ERR("Cannot downgrade FW\r\n");
    return fail(CO_E_NOT_SUPPORTED);
  }

  // 10. The target entry: the new version, no digest yet; no current slot.
  PutBe32(entry, version);
  std::fill_n(entry + kEntryDigest, kSignatureLength, 0xFF);
  if (current != kNoSlot) prefix[kTablePrevious] = current;
  prefix[kTableCurrent] = kNoSlot;
  job.slot = Be32(entry + kEntryAddress);
  if (job.slot < kSectorSize || job.slot % kSectorSize != 0) {
    FW_ERR("Invalid slot address 0x%X\r\n", job.slot);
    return fail(E_UNEXPECTED);
  }

  // 11. The code length, and the signature value: the image's digest.
  FW_DBG("Calc SHA\r\n");
  std::uint8_t signature[kSignatureLength] = {};
  const bool attaches = image_form == 0 && Be32(&job.image[0x124]) == 0xFFFFFFFFu;
  if (SecureBIO_SHA_Reader(job.image.data(), job.length, signature, job.image.size()) != S_OK) {
    FW_ERR("No digest for this image, cannot sign it.\r\n");
    return fail(E_INVALIDARG);
  }
  if (attaches) job.length += kPrefixBlockLength;  // the prefix attribute block goes too
  job.header_code_length = Be32(&job.image[job.code_start + kHeaderCodeLength]);
  job.code_length = job.header_code_length != 0
                        ? job.header_code_length
                        : (job.length - job.code_start) / 1024 * 1024 + 1024;
  job.ext_area = Be32(&job.image[job.code_start + kHeaderExtArea]) & kAddressMask;
  if (image_form == 1 && job.ext_area >= kImagePrefixLength) job.ext_area -= kImagePrefixLength;

  // 12. The slot's capacity, less the privacy table behind the code.
  if (job.length > kPrivacyAttribute + 4) {
    const std::uint32_t attribute = Be32(&job.image[kPrivacyAttribute]);
    job.privacy_at = attribute & kAddressMask;
    job.privacy = (attribute & 0xFFF000FFu) == 0x800000u && job.privacy_at < job.length;
  }
  const std::uint64_t reserved = std::uint64_t{job.privacy ? job.length - job.privacy_at : 0} + kSlotReserve;
  const std::uint32_t capacity =
      job.flash_size > reserved ? static_cast<std::uint32_t>((job.flash_size - reserved) / 8192 * 4096) : 0;
  if (capacity < job.code_length || std::uint64_t{job.slot} + job.code_length > job.flash_size) {
    FW_ERR("Code of %d bytes does not fit the slot of %d bytes at 0x%X\r\n", static_cast<int>(job.code_length),
           static_cast<int>(capacity), job.slot);
    return fail(E_INVALIDARG);
  }

  // 13. Unlock.
  FW_DBG("Unlock flash\r\n");
  hr = Flash_Unlock(job.type);
  if (hr != S_OK) return fail(hr);

  // 14. and 15. The new first sector, checked.
  FW_DBG("Update PrefixCodeSelect\r\n");
  DumpBytes("===== Prefix to Device =====\r\n ", prefix.data(), kSectorSize);
  FW_DBG("Write prefix to 1st sector\r\n");
  hr = BasicDownloadSF(prefix.data(), job.type, 0, kSectorSize, request.state, request.percent, nullptr);
  if (hr != S_OK) return fail(hr);
  FW_DBG("Update PrefixCodeSelect success\r\n");
  FW_DBG("Checking prefix\r\n");
  hr = ReadDeviceFirstSectorData(device.data());
  if (hr != S_OK) {
    FW_ERR("  Reading prefix fail\r\n");
    return fail(hr);
  }
  if (!SameBytes(prefix.data(), device.data(), 0, kSectorSize, kSectorSize)) {
    FW_ERR("Compare prefix fail.\r\n");
    return fail(1);
  }
  FW_DBG("prefix ok\r\n");

  // 16. The target slot's sectors.
  const std::uint32_t limit = job.absolute ? job.code_length / kSectorSize + 2 : job.ext_area / kSectorSize + 1;
  const std::uint32_t erase = std::min(job.sectors, limit);
  for (std::uint32_t i = 0; i < erase; ++i) {
    const std::uint64_t address = std::uint64_t{job.slot} + std::uint64_t{i} * kSectorSize;
    if (address >= job.flash_size || std::uint64_t{i + 1} * kSectorSize > capacity) {
      FW_DBG("Out of size\r\n");
      continue;
    }
    FW_DBG(job.absolute ? "*Erase sector: 0x%X\r\n" : "Erase sector: 0x%X\r\n", static_cast<unsigned>(address));
    hr = EraseSector(static_cast<std::uint32_t>(address / kSectorSize));
    if (hr != S_OK) {
      FW_TRACE_FAILURE(hr);
      return fail(hr);
    }
    if (request.callback != nullptr) request.callback(static_cast<int>((5 + i) / (job.sectors / 5 + 1)));
  }
  FW_DBG("Erase finished\r\n");
  if (ReadDeviceFirstSectorData(device.data()) == S_OK) {
    DumpBytes("===== Dump check updated prefix ===== \r\n ", device.data(), kSectorSize);
  }

  // 17. and 18. The block size; the signature, decoded by the chip.
  FW_DBG("Get property size\r\n");
  FW_DBG("Get XU:0x%X length\r\n", static_cast<unsigned>(XU_SF_DATA));
  hr = QueryBlockLength(*pExt, XU_SF_DATA, &job.block);
  if (hr != S_OK) return fail(hr);
  hr = pExt->SetProperty(kSignatureSelector, kSignatureLength, signature);
  if (hr != S_OK) {
    FW_TRACE_FAILURE(hr);
    return fail(hr);
  }
  FW_DBG("Polling 0x6000 signature decoding\r\n");
  hr = WaitSecureEngine();
  if (hr != S_OK) return fail(hr);
  FW_DBG("decode finished\r\n");

  // 19. to 21. The code, hashed by the chip while it is written.
  FW_DBG("Init SHA, Set 0x6000 = 0x01\r\n");
  hr = WriteASICRegister(kRegSecureEngine, 1);
  if (hr != S_OK) return fail(hr);
  FW_DBG("Start write data to flash.\r\n");
  FW_DBG("Start write %d bytes to flash.\r\n", static_cast<int>(job.code_length));
  FW_DBG("Start write %d (0x%X) bytes to flash\r\n", static_cast<int>(job.code_length), job.code_length);
  FW_DBG("Write buffer to flash 0x%X\r\n", job.slot);
  const std::uint8_t* const code = job.image.data() + job.code_start;
  std::vector<std::uint8_t> buffer(job.block);
  for (std::uint64_t offset = 0; offset < job.code_length; offset += job.block) {
    if (request.Cancelled()) return fail(kOperationAborted);
    request.Report(kStateWriting, WritingPercent(offset, job.length));
    FillBlock(buffer, code, static_cast<std::uint32_t>(offset), job.code_length);
    hr = WriteFlashBlock(job.slot + static_cast<std::uint32_t>(offset), job.block, buffer.data());
    if (hr != S_OK) {
      FW_TRACE_FAILURE(hr);
      return fail(hr);
    }
  }
  FW_DBG("Write finished\r\n");
  FW_DBG("finish SHA, set 0x6000 = 0x00\r\n");
  hr = WriteASICRegister(kRegSecureEngine, 0);
  if (hr != S_OK) return fail(hr);
  FW_DBG("polling 0x6000 wait SHA finished\r\n");
  hr = WaitSecureEngine();
  if (hr != S_OK) return fail(hr);
  FW_DBG("SHA finished\r\n");
  hr = ReadDeviceFirstSectorData(device.data());
  if (hr != S_OK) return fail(hr);
  DumpBytes("===== Dump after set 0x6000 = 0x00 ===== \r\n ", device.data(), kSectorSize);

  // 22. The code read back.
  FW_DBG("Read back to check\r\n");
  std::vector<std::uint8_t> read_back(job.code_length);
  hr = ReadBlocks(job.slot, job.code_length, job.block, read_back.data());
  if (hr != S_OK) {
    FW_ERR("Read back check fail\r\n");
    return fail(hr);
  }
  if (!SameBytes(code, read_back.data(), 0, job.code_length, job.code_length)) {
    FW_ERR("Compare fail.\r\n");
    return fail(1);
  }
  FW_DBG("Compare success.\r\n");

  // The chip switched to the new slot only when the digest matched the signature.
  const std::uint8_t* const taken = &device[kTableEntries + kEntrySize * next + kEntryDigest];
  if (device[kTableCurrent] != next || !std::equal(signature, signature + kSignatureLength, taken)) {
    FW_ERR("The device did not take the new code: its digest does not match the signature.\r\n");
    return fail(NTE_BAD_SIGNATURE);
  }

  // 23. and 24. The rest of the image, and the privacy table.
  hr = WriteSecureRest(job);
  if (hr != S_OK) return fail(hr);
  return end(S_OK, false);
}

HRESULT Core_062::WriteSecureRest(SecureJob& job) {
  const std::uint8_t* const image = job.image.data();
  HRESULT hr = S_OK;
  // Writes image bytes [from, to) at `address`, each block traced; `erase` erases a sector
  // before a block that starts on its boundary.
  auto write = [&](std::uint32_t address, std::uint32_t from, std::uint32_t to, bool erase) {
    if (to <= from) return S_OK;
    std::vector<std::uint8_t> buffer(job.block);
    for (std::uint32_t offset = from; offset < to; offset += job.block) {
      const std::uint32_t at = address + (offset - from);
      if (erase && at % kSectorSize == 0) {
        const HRESULT erased = EraseSector(at / kSectorSize);
        if (erased != S_OK) return erased;
      }
      FW_DBG(" writing 0x%X\r\n", at);
      FillBlock(buffer, image, offset, to);
      const HRESULT written = WriteFlashBlock(at, job.block, buffer.data());
      if (written != S_OK) {
        FW_TRACE_FAILURE(written);
        return written;
      }
    }
    job.written.push_back({address, from, to - from});
    return S_OK;
  };

  if (job.absolute) {
    const std::uint32_t ext_end = job.ext_area + kSectorSize;
    hr = write(job.ext_area, job.ext_area, std::min(ext_end, job.length), true);
    const std::uint32_t stop = job.privacy ? job.privacy_at : job.length;
    if (hr == S_OK && ext_end <= stop) {
      for (std::uint32_t sector = ext_end / kSectorSize; hr == S_OK && sector < job.sectors; ++sector) {
        if (job.privacy && sector == job.privacy_at / kSectorSize) {
          FW_DBG("SE : reach privacyTbl.\r\n");
          break;
        }
        FW_DBG("*Erase sector: 0x%X\r\n", sector);
        hr = EraseSector(sector);
      }
      if (hr == S_OK) hr = write(ext_end, ext_end, stop, false);
    }
  } else {
    const std::uint32_t from = job.code_start + job.code_length;
    const std::uint32_t to = job.header_code_length != 0 && job.privacy
                                 ? std::min(job.length, job.code_start + job.ext_area + kSectorSize)
                                 : job.length;
    hr = write(job.slot + job.code_length, from, to, false);
  }
  if (hr == S_OK && job.privacy) hr = UpdatePrivacyTable(job);
  if (hr != S_OK) {
    FW_TRACE_FAILURE(hr);
    return hr;
  }

  // Everything written here, read back once the table is done.
  for (const SecureJob::Range& range : job.written) {
    std::vector<std::uint8_t> read_back(range.n);
    hr = ReadBlocks(range.address, range.n, job.block, read_back.data());
    if (hr != S_OK) {
      FW_ERR("Read back check fail\r\n");
      return hr;
    }
    if (!SameBytes(image + range.offset, read_back.data(), 0, range.n, range.n)) {
      FW_ERR("Compare fail.\r\n");
      return 1;
    }
  }
  return S_OK;
}

HRESULT Core_062::UpdatePrivacyTable(SecureJob& job) {
  const std::uint32_t at = job.privacy_at;
  const std::uint32_t size = job.length - at;
  const std::uint8_t* const table = job.image.data() + at;
  std::vector<std::uint8_t> device(std::max(size, job.block), 0xFF);
  HRESULT hr = ReadBlocks(at, job.block, job.block, device.data());
  if (hr != S_OK) return hr;
  const Profile settings(JoinPath(ProgramFolder(), "setting.ini"));
  const std::uint32_t device_version = Be32(device.data());
  const bool update = device_version == 0xFFFFFFFFu || device_version < Be32(table) ||
                settings.GetInt("SETTING", "UpdateTbl", 0) == 1;
  if (!update) {
    FW_DBG("Privacy already exist, check privacy tbl\r\n");
    hr = ReadBlocks(at, size, job.block, device.data());
    if (hr != S_OK) return hr;
    if (SameBytes(table, device.data(), 0, size, size, ~0u, "Privacy Compare diff addr @ %d (0x%X)\r\n")) {
      FW_DBG("Privacy is match, skip update.\r\n");
      FW_DBG("Skip update privacy \r\n");
      return S_OK;
    }
    FW_DBG("Privacy not match, update again.\n");
  }

  FW_DBG("Update privacy \r\n");
  const std::uint32_t first = std::min(job.block, size);
  hr = EraseSector(at / kSectorSize);
  for (std::uint32_t offset = first; hr == S_OK && offset < size; offset += job.block) {
    const std::uint32_t address = at + offset;
    if (address % kSectorSize == 0) hr = EraseSector(address / kSectorSize);
    if (hr == S_OK) hr = WriteBlocks(address, table + offset, std::min(job.block, size - offset), job.block);
  }
  if (hr != S_OK) return hr;
  FW_DBG("Read privacy tbl back to check\r\n");
  hr = ReadBlocks(at + first, size - first, job.block, device.data());
  if (hr != S_OK) return hr;
  if (!SameBytes(table + first, device.data(), 0, size - first, size - first)) {
    FW_ERR("Compare privacy tbl fail.\n");
    return 1;
  }
  FW_DBG("Write tbl 1st 1K.");
  hr = WriteBlocks(at, table, first, job.block);
  if (hr != S_OK) return hr;
  FW_DBG("Check tbl 1st 1K.");
  hr = ReadBlocks(at, first, job.block, device.data());
  if (hr != S_OK) return hr;
  if (!SameBytes(table, device.data(), 0, first, first)) {
    FW_ERR("Compare privacy tbl fail.\n");
    return 1;
  }
  FW_DBG("Compare privacy tbl success\r\n");
  return S_OK;
}

// ---- Core_056 -------------------------------------------------------------------------------

namespace {

constexpr std::uint32_t kBlockBase = 0x7000;  // the code block (prefix sector) of the V565
constexpr std::uint32_t kBlockSectorNumber = 7;
constexpr std::uint32_t kBufferSize = 192 * 1024;
constexpr std::uint32_t kDigestFields[] = {0x6C, 0x7C, 0xAC, 0xBC};  // 16 bytes each
constexpr std::uint32_t kCodeSelect = 0x41;
constexpr std::uint32_t kVidPid = 0x28;
constexpr std::uint32_t kCustomDataSector = 4096;

// The code block written to a device that has none: two copies at 0x8000 and 0x24800,
// copy 1 selected, no digests yet.
constexpr std::uint8_t kDefaultBlock[0xCC] = {
    0x43, 0x59, 0x01, 0xA5, 0x09, 0x01, 0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x07, 0x2F, 0x03, 0x01, 0x02,
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    0x12, 0x01, 0x01, 0x02, 0xEF, 0x02, 0x01, 0x40, 0x1D, 0x2F, 0x15, 0x0B, 0x10, 0x01, 0x01, 0x02, 0x03, 0x01,
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    0x01, 0x00,
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x80, 0x00, 0x00, 0x00, 0x00, 0x01,
    0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
    0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    0x00, 0x00, 0x00, 0x02, 0x00, 0x02, 0x48, 0x00, 0x00, 0x00, 0x00, 0x01,
    0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
    0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
};
static_assert(kDefaultBlock[0x60 + 3] == 1 && kDefaultBlock[0xA0 + 3] == 2 && kDefaultBlock[0xAB] == 1);

bool HasMarker(const std::uint8_t* p, char a, char b) { return p[0] == a && p[1] == b; }

// A USB device descriptor of a video-class device (12 01, release 0x0100 or 0x0200, class
// EF/02/01) at p.
bool VideoDescriptorAt(const std::uint8_t* p, bool with_packet_size) {
  return p[0] == 0x12 && p[1] == 0x01 && (p[2] == 0x00 || p[2] == 0x01) && p[3] == 0x02 && p[4] == 0xEF &&
         p[5] == 0x02 && p[6] == 0x01 && (!with_packet_size || p[7] == 0x40);
}

}  // namespace

HRESULT Core_056::SecureDownload(const DownloadRequest& request, std::uint32_t flash_type) {
  std::vector<std::uint8_t> image(request.image, request.image + request.length);

  // Option 32: a custom data sector goes to the device in place of the image's own.
  const DownloadOptionList::Item* custom = request.options != nullptr
                                               ? request.options->Find(DownloadOptionList::kCustomData)
                                               : nullptr;
  std::uint32_t custom_at = 0;
  std::vector<std::uint8_t> own;
  if (custom != nullptr && custom->data.size() >= 5 + kCustomDataSector) {
    custom_at = Be32(&custom->data[1]);
    if (std::memcmp(&custom->data[5], "VORN", 4) == 0 && std::uint64_t{custom_at} + kCustomDataSector <= image.size()) {
      FW_DBG("found marker\r\n");
      own.assign(image.begin() + custom_at, image.begin() + custom_at + kCustomDataSector);
      std::copy_n(custom->data.begin() + 5, kCustomDataSector, image.begin() + custom_at);
    } else {
      FW_DBG("no marker.\r\n");
    }
  }

  // Option 64: the device's shading table, written back after the download.
  std::vector<std::uint8_t> shading;
  std::uint32_t shading_at = 0;
  if (request.Has(DownloadOptionList::kKeepShading)) {
    FW_DBG("Magic 88\r\n");
    shading.resize(kSectorSize);
    const HRESULT found = GetDeviceShadingTable(shading.data(), flash_type, &shading_at);
    if (found == E_NOTIMPL) {
      FW_DBG("Shading table not found.\r\n");
      shading.clear();
    } else if (found != S_OK) {
      return found;
    } else if (shading_at == 0) {
      FW_DBG("unknown shading address.\r\n");
      shading.clear();
    }
  }

  std::int64_t shift = 0;
  HRESULT hr = SecurePath(request, flash_type, image, &shift);
  // Puts 4 KiB back at an address: erase, then the sector in the chip's blocks (1 KiB on
  // the chips this was made for; a chip that takes only its own block length refuses
  // any other), read back.
  auto put_back = [&](std::uint32_t address, const std::uint8_t* data) {
    std::uint32_t block = 0;
    HRESULT result = QueryBlockLength(*pExt, XU_SF_DATA, &block);
    if (result == S_OK) result = EraseSector(address / kSectorSize);
    if (result == S_OK) result = WriteBlocks(address, data, kSectorSize, block);
    std::vector<std::uint8_t> read_back(kSectorSize);
    if (result == S_OK) result = ReadBlocks(address, kSectorSize, block, read_back.data());
    if (result == S_OK && !SameBytes(data, read_back.data(), 0, kSectorSize, kSectorSize)) result = 1;
    return result;
  };
  if (hr == S_OK && !own.empty()) {
    // The image's own sector goes where that part of the image landed on the device.
    const std::int64_t at = std::int64_t{custom_at} + shift;
    if (at < 0 || at % kSectorSize != 0 || at + kSectorSize > std::int64_t{0xFFFFFFFF}) {
      FW_ERR("Custom data sector 0x%X has no sector of its own on the device\r\n", custom_at);
      hr = E_UNEXPECTED;
    } else {
      hr = put_back(static_cast<std::uint32_t>(at), own.data());
    }
  }
  if (hr == S_OK && !shading.empty()) {
    FW_DBG("Keep shading table.\r\n");
    hr = put_back(shading_at, shading.data());
  }
  return hr;
}

HRESULT Core_056::SecurePath(const DownloadRequest& request, std::uint32_t flash_type, std::vector<std::uint8_t>& image,
                             std::int64_t* shift) {
  *shift = 0;
  // 1. The buffer with the device's code block at 0x7000, and a copy of the image.
  std::vector<std::uint8_t> buffer(kBufferSize, 0xFF);
  image.resize(image.size() + 256, 0xFF);
  const auto length = static_cast<std::uint32_t>(image.size() - 256);
  std::uint8_t* const block_copy = &buffer[kBlockBase];
  auto end = [&](HRESULT result) {
    if (result != S_OK && request.state != nullptr) *request.state = kStateStopped;
    if (request.percent != nullptr) *request.percent = 100;
    if (request.callback != nullptr) request.callback(100);
    FW_DBG("All done\r\n");
    return result;
  };
  std::uint32_t block = 0;
  HRESULT hr = QueryBlockLength(*pExt, XU_SF_DATA, &block);
  if (hr == S_OK) hr = ReadBlocks(kBlockBase, std::min(block, kSectorSize), block, block_copy);
  if (hr != S_OK) return end(hr);

  // 2. The kinds of image and device; a device without a code block gets one.
  std::uint8_t image_kind = 'W';
  std::uint8_t device_kind = 'W';
  GetFWType(image.data(), &image_kind, length, 'k');
  GetFWType(buffer.data(), &device_kind, buffer.size(), 'k');
  if (device_kind == 'W') {
    std::uint8_t security = 0;
    hr = ReadASICRegister(0x20D9, &security);
    if (hr != S_OK) return end(hr);
    if ((security & 0x80) != 0) device_kind = 'T';
  }
  if (!HasMarker(block_copy, 'C', 'Y')) {
    std::fill_n(block_copy, kSectorSize, 0xFF);
    if (image_kind == 'V' && length >= kBlockBase + 256) {
      std::copy_n(image.begin() + kBlockBase, 256, block_copy);
    } else {
      std::copy(std::begin(kDefaultBlock), std::end(kDefaultBlock), block_copy);
    }
  }

  // 3. Images the device cannot take.
  if ((device_kind == 'T' && (image_kind == 'S' || image_kind == 'T')) ||
      (device_kind == 'U' && (image_kind == 'T' || image_kind == 'S'))) {
    FW_ERR("you cannot pass\r\n");
    return end(E_NOINTERFACE);
  }

  // 4. The sector count.
  std::uint32_t count = 0;
  if (!SectorCount(request, flash_type, length, &count)) return end(1);

  if (device_kind != 'T' && device_kind != 'U' && device_kind != 'V') {
    // 6. No code block: the whole image from address 0.
    FW_DBG("Normal mode\r\n");
    CurrentClock().Sleep(500);
    FW_DBG("Start erase %d sectors\r\n", static_cast<int>(count));
    hr = SectorEraseRange(0, count, request.callback);
    if (hr == S_OK) hr = QueryBlockLength(*pExt, XU_SF_DATA, &block);
    if (hr == S_OK) {
      hr = WriteBlocks(0, image.data(), length, block);
      if (hr != S_OK) FW_ERR("Write data fail\r\n");
    }
    std::vector<std::uint8_t> read_back(length);
    if (hr == S_OK) hr = ReadBlocks(0, length, block, read_back.data());
    if (hr == S_OK && !SameBytes(image.data(), read_back.data(), 0, length, length)) hr = 1;
    if (request.state != nullptr) *request.state = kStateFinished;
    return end(hr);
  }

  // 5. The selected copy.
  FW_DBG("Pro mode\r\n");
  const std::uint8_t select = block_copy[kCodeSelect] == 0 || block_copy[kCodeSelect] == 0xFF ? 1 : block_copy[kCodeSelect];
  if (select != 1 && select != 2) {
    FW_ERR("Unknown code select %d\r\n", select);
    return end(E_UNEXPECTED);
  }
  const std::uint8_t flag = block_copy[select == 1 ? 0x6B : 0xAB];
  if (flag != 0xFF && flag != 1) {
    FW_ERR("Code %d update disabled.\r\n", select);
    return end(E_UNEXPECTED);
  }
  std::uint32_t offset = 0;
  hr = GetDeviceCodeOffset(&offset);
  if (hr != S_OK) return end(hr);
  std::uint32_t image_code = 0;
  GetFWCodeOffset(image.data(), length, &image_code);
  std::uint32_t cut = 0;  // where the written part of the image starts
  if (length > 0x9000 && std::uint64_t{image_code} + 0x102 <= length &&
      HasMarker(&image[image_code + 0x100], 'D', 'Z')) {
    cut = image_code;
    image_kind = 'U';
  }
  const std::uint32_t size = length - cut;
  std::uint8_t* const data = image.data() + cut;
  *shift = std::int64_t{offset} - cut;

  // Option 2: the device's digest fields, kept.
  std::uint8_t kept[64] = {};
  if (request.Has(DownloadOptionList::kKeepHash)) {
    hr = ReadFlashWindow(kBlockBase + 0x6C, 32, kept);
    if (hr == S_OK) hr = ReadFlashWindow(kBlockBase + 0xAC, 32, kept + 32);
    if (hr != S_OK) return end(hr);
  }

  CurrentClock().Sleep(500);
  FW_DBG("Start erase %d sectors\r\n", static_cast<int>(count));
  FW_DBG("Start erase %d sectors.(each se sleep %d ms)\r\n", static_cast<int>(count), 50);
  for (std::uint32_t i = 0; hr == S_OK && i < count; ++i) {
    hr = EraseSector(offset / kSectorSize + i);
    if (request.callback != nullptr) request.callback(static_cast<int>((5 + i) / (count / 5 + 1)));
  }
  if (hr == S_OK && image_kind == 'U') hr = EraseSector(kBlockSectorNumber);
  if (hr != S_OK) {
    FW_ERR("Sector erase fail.\r\n");
    return end(hr);
  }
  FW_DBG("Erase finished\r\n");

  // The copy's marker stays erased until the copy is written and checked.
  data[0x100] = 0xFF;
  data[0x101] = 0xFF;
  hr = QueryBlockLength(*pExt, XU_SF_DATA, &block);
  if (hr != S_OK) return end(hr);
  FW_DBG("Clean prefix.\r\n");
  if (length >= kBlockBase + 0x32 && VideoDescriptorAt(&image[kBlockBase + 0x20], false)) {
    std::copy_n(image.begin() + kBlockBase + 0x20, 16, block_copy + 0x20);
    std::copy_n(image.begin() + kBlockBase + 0x30, 2, block_copy + 0x30);
  }
  std::vector<std::uint8_t> clean(block_copy, block_copy + kSectorSize);
  clean[0] = 0xFF;
  hr = WriteBlocks(kBlockBase, clean.data(), kSectorSize, block);
  if (hr == S_OK && image_kind == 'U') hr = WriteASICRegister(kRegSecureEngine, 1);
  if (hr != S_OK) return end(hr);

  FW_DBG("Start write data to flash.\r\n");
  FW_DBG("Start write %d bytes to flash.\r\n", static_cast<int>(size));
  std::vector<std::uint8_t> chunk(block);
  for (std::uint64_t at = 0; at < size && hr == S_OK; at += block) {
    if (request.Cancelled()) {
      hr = kOperationAborted;
      break;
    }
    if (request.state != nullptr) *request.state = kStateWriting;
    if (request.percent != nullptr) *request.percent = WritingPercent(at, size);
    FillBlock(chunk, data, static_cast<std::uint32_t>(at), size);
    hr = WriteFlashBlock(offset + static_cast<std::uint32_t>(at), block, chunk.data());
  }
  if (hr != S_OK) {
    FW_TRACE_FAILURE(hr);
    return end(hr);
  }
  FW_DBG("Write finished\r\n");
  if (image_kind == 'U') {
    hr = WriteASICRegister(kRegSecureEngine, 0);
    if (hr == S_OK) hr = WaitSecureEngine();
    if (hr != S_OK) return end(hr);
  }

  FW_DBG("Read back to check\r\n");
  FW_DBG("Read back to check\r\n");
  std::vector<std::uint8_t> read_back(size);
  hr = ReadBlocks(offset, size, block, read_back.data());
  if (hr != S_OK) {
    FW_ERR("Read back check fail\r\n");
    return end(hr);
  }
  FW_DBG("Read finished\n");
  if (!SameBytes(data, read_back.data(), 0, size, size)) {
    FW_ERR("Compare fail.\r\n");
    return end(1);
  }
  FW_DBG("Compare success\r\n");

  // The code block as the chip left it (with the digests it recorded), corrected.
  FW_DBG("Correct prefix data\r\n");
  std::vector<std::uint8_t> device(kSectorSize);
  hr = ReadBlocks(kBlockBase, kSectorSize, block, device.data());
  if (hr != S_OK) return end(hr);
  for (const std::uint32_t field : kDigestFields) std::copy_n(&device[field], 16, block_copy + field);
  if (image_kind == 'U') {
    block_copy[kCodeSelect] = select;
    const std::uint32_t from = cut != 0 ? 0x3000 : 0;
    const std::uint32_t to = std::min<std::uint32_t>(length, 0x10000);
    for (std::uint32_t i = from; i + 14 <= to; ++i) {
      if (!VideoDescriptorAt(&image[i], true)) continue;
      std::copy_n(&image[i + 8], 6, block_copy + kVidPid);
      break;
    }
  }
  if (request.Has(DownloadOptionList::kKeepHash)) {
    for (std::uint32_t k = 0; k < 4; ++k) std::copy_n(kept + 16 * k, 16, block_copy + kDigestFields[k]);
  }
  hr = EraseSector(kBlockSectorNumber);
  if (hr != S_OK) {
    FW_ERR("Erase prefix data fail\r\n");
    return end(hr);
  }
  hr = WriteBlocks(kBlockBase, block_copy, kSectorSize, block);
  if (hr != S_OK) {
    FW_ERR("Write prefix data fail\r\n");
    return end(hr);
  }
  // Checked like the copy: the code block decides which copy the chip starts.
  hr = ReadBlocks(kBlockBase, kSectorSize, block, device.data());
  if (hr == S_OK && !SameBytes(block_copy, device.data(), 0, kSectorSize, kSectorSize)) hr = 1;
  if (hr != S_OK) return end(hr);

  // Last, the copy's marker.
  std::uint8_t head[64] = {};
  hr = ReadFlashWindow(offset + 0x100, 64, head);
  head[0] = 'D';
  head[1] = 'Z';
  if (hr == S_OK) hr = WriteFlashBytes(offset + 0x100, 64, head);
  std::uint8_t marker[2] = {};
  if (hr == S_OK) hr = ReadFlashWindow(offset + 0x100, 2, marker);
  if (hr == S_OK && !HasMarker(marker, 'D', 'Z')) hr = 1;
  return end(hr);
}

}  // namespace fw
