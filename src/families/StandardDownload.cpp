// The standard flash download of the families that write the flash directly: load the
// command set, switch flash access on, erase the image's sectors from the top down, write
// every block but the first, read everything back and compare, write the first block
// last and check it, restart when asked. The first block holds the boot header, so an
// interrupted download leaves a chip without a valid header that starts in its ROM code
// and can be downloaded again. How each family differs is data (DownloadTraits).
#include <algorithm>
#include <array>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "devlink/CDebugMessage.h"
#include "families/FamilySelf.h"
#include "flash/FlashCommandSet.h"
#include "flash/SectorTransfer.h"
#include "platform/Clock.h"

namespace fw {

namespace {

constexpr std::uint32_t kSectorSize = 4096;
constexpr std::uint32_t kDefaultType = 0x55;
constexpr std::uint32_t kAccessPauseMs = 300;
constexpr std::uint32_t kBankPauseMs = 200;
constexpr std::uint32_t kErasePauseMs = 50;  // after each sector, inside the erase range
constexpr HRESULT kDeviceStopped = MakeResult(0x8007001Fu);
constexpr HRESULT kDeviceGone = MakeResult(0x800701B1u);

void Trace(int level, const char* text) {
  if (text != nullptr) FW_TRACE(level, "%s", text);
}

// The first offset in [from, to) where the two differ, leaving out `skip`. Equal ranges
// pass at memcmp speed.
std::optional<std::uint32_t> FirstDifference(const std::uint8_t* image, const std::uint8_t* read_back,
                                             std::uint32_t from, std::uint32_t to, std::uint32_t skip = ~0u) {
  const auto equal = [&](std::uint32_t a, std::uint32_t b) {
    return a >= b || std::memcmp(image + a, read_back + a, b - a) == 0;
  };
  if (skip >= from && skip < to ? equal(from, skip) && equal(skip + 1, to) : equal(from, to)) return std::nullopt;
  for (std::uint32_t i = from; i < to; ++i) {
    if (i != skip && image[i] != read_back[i]) return i;
  }
  return std::nullopt;
}

// The difference report: the offset, its byte pair, and the pairs of up to five
// following offsets inside the image (read(m) gives the read-back byte at m).
template <class ReadBack>
void TraceDifference(const char* diff_text, const std::uint8_t* image, std::uint32_t i, std::uint32_t length,
                     ReadBack&& read) {
  FW_ERR(diff_text, static_cast<int>(i), i);
  FW_ERR("\t [0x%X] should be 0x%X but 0x%X\r\n", i, image[i], read(i));
  FW_ERR("\t -----------------\r\n");
  for (std::uint32_t m = i + 1; m <= i + 5 && m < length; ++m) {
    FW_ERR("\t [0x%X]: 0x%X, 0x%X\r\n", m, image[m], read(m));
  }
  FW_ERR("\t -----------------\r\n");
}

// Read-back blocks compared with the image as they arrive, in address order, keeping of
// them only what the difference report needs: the first differing offset and the bytes
// read at the five offsets after it (which may come with the next block).
class ReadBackCheck {
 public:
  ReadBackCheck(const std::uint8_t* image, std::uint32_t length) : image_(image), length_(length) {}

  // The n bytes read back from `address`.
  void Take(std::uint32_t address, const std::uint8_t* bytes, std::uint32_t n) {
    if (!found_) {
      const auto i = FirstDifference(image_ + address, bytes, 0, n);
      if (!i) return;
      found_ = true;
      first_ = address + *i;
      first_read_ = bytes[*i];
    }
    for (std::uint32_t at = std::max(address, first_ + 1); at < address + n; ++at) {
      if (at > first_ + 5 || at >= length_) return;
      following_[at - first_ - 1] = bytes[at - address];
    }
  }

  bool Same() const { return !found_; }
  void Report(const char* diff_text = "Compare diff addr @ %d (0x%X)\r\n") const {
    TraceDifference(diff_text, image_, first_, length_,
                    [&](std::uint32_t m) { return m == first_ ? first_read_ : following_[m - first_ - 1]; });
  }

 private:
  const std::uint8_t* image_;
  std::uint32_t length_;
  bool found_ = false;
  std::uint32_t first_ = 0;
  std::uint8_t first_read_ = 0;
  std::array<std::uint8_t, 5> following_{};
};

}  // namespace

bool MyCoreExtBaseCustom::SameBytes(const std::uint8_t* image, const std::uint8_t* read_back, std::uint32_t from,
                                    std::uint32_t to, std::uint32_t length, std::uint32_t skip, const char* diff_text) {
  const auto i = FirstDifference(image, read_back, from, to, skip);
  if (!i) return true;
  TraceDifference(diff_text, image, *i, length, [&](std::uint32_t m) { return read_back[m]; });
  return false;
}

void MyCoreExtBaseCustom::ReportStart(const DownloadRequest& request) { request.Report(kStateStarted, 5); }

bool MyCoreExtBaseCustom::SectorCount(const DownloadRequest& request, std::uint32_t flash_type,
                                      std::uint32_t length, std::uint32_t* count) {
  if (request.whole_flash) {
    if (flash_type == 0) {
      // A whole-flash erase needs a known flash: nothing is written.
      if (request.state != nullptr) *request.state = kStateStopped;
      if (request.percent != nullptr) *request.percent = 100;
      return false;
    }
    std::uint32_t size = 0;
    if (GetFlashSizeAndName(flash_type, &size, nullptr) != S_OK) size = 0;
    // A flash smaller than the image still has the image's sectors erased.
    *count = std::max(size / kSectorSize, (length + kSectorSize - 1) / kSectorSize);
  } else {
    *count = static_cast<std::uint32_t>((std::uint64_t{length} + kSectorSize - 1) / kSectorSize);
  }
  FW_DBG("## Erase %d sectors ##\r\n", static_cast<int>(*count));
  return true;
}

HRESULT MyCoreExtBaseCustom::EraseForDownload(std::uint32_t count, const DownloadRequest& request) {
  FW_DBG("Start erase %d sectors\r\n", static_cast<int>(count));
  FW_DBG("Start erase %d sectors.(each se sleep %d ms)\r\n", static_cast<int>(count),
         static_cast<int>(kErasePauseMs));
  const HRESULT hr = Self([&](auto& family) { return family.SectorEraseRange(0, count, request.callback); });
  if (hr != S_OK) {
    FW_ERR(Traits().download.unlock_after_count ? "Sector erase fail.\r\n" : "Sector erase fail.");
    return hr;
  }
  Trace(LOG_DBG, Traits().download.erase_finished);
  return S_OK;
}

HRESULT MyCoreExtBaseCustom::Download_FW(const DownloadRequest& request) {
  const std::string name = std::string(Traits().name) + "::Download_FW";
  if (Traits().Has(Op::kDownload) != Support::kOwn) {
    FW_ERR("Error: No implement\r\n");
    return E_NOTIMPL;
  }
  if (HRESULT hr = CheckInputs({request.image}); hr != S_OK) return hr;
  FW_TRACE_IN(name.c_str());
  bool stopped = false;
  const HRESULT hr = StandardSteps(request, &stopped);
  if (stopped) {
    FW_TRACE_OUT(name.c_str(), 1);
    return 1;
  }
  return DownloadEnd(hr, request, name);
}

HRESULT MyCoreExtBaseCustom::StandardSteps(const DownloadRequest& request, bool* stopped) {
  const DownloadTraits& t = Traits().download;
  const std::uint32_t type = request.flash_type;
  std::uint8_t* const image = request.image;
  const std::uint32_t length = request.length;

  if (t.change_sf_type) ChangeSFType(image, length, type);
  ReportStart(request);

  HRESULT hr = S_OK;
  if (type != kDefaultType || t.load_for_default_type) {
    FW_DBG("Update flash command\r\n");
    hr = UpdateFlashCommand(type);
    if (hr != S_OK) {
      FW_TRACE_FAILURE(hr);
      return hr;
    }
    FW_DBG("SetFlashType ok\r\n");
  }
  if (t.patch_byte2 && length > 2 && (type == 10 || type == kDefaultType || type == 0x57)) {
    image[2] = type == 0x57 ? 0x70 : 0x7F;
  }

  if (t.flash_access_step) {
    FW_DBG("ISP Enable\r\n");
    const std::uint8_t on = 1;
    hr = pExt->SetProperty(XU_ISP_ENABLE, 1, &on);
    if (hr != S_OK) {
      FW_TRACE_FAILURE(hr);
      return hr;
    }
    CurrentClock().Sleep(kAccessPauseMs);
    if (t.bank_toggle_step) {
      CurrentClock().Sleep(kBankPauseMs);
      hr = WriteASICRegister(0x2091, 0x54);
      std::uint8_t product_class = 0;
      if (hr == S_OK) hr = ReadASICRegister(0x2051, &product_class);
      if (hr == S_OK && product_class >= 0x40) {
        std::uint8_t bank = 0;
        hr = ReadASICRegister(0x2C09, &bank);
        if (hr == S_OK && (bank == 0 || bank == 1)) hr = WriteASICRegister(0x2C09, bank == 0 ? 1 : 0);
      }
      if (hr != S_OK) return hr;
    }
  } else if (t.pauses) {
    CurrentClock().Sleep(kAccessPauseMs);
  }

  std::uint32_t count = 0;
  if (!SectorCount(request, type, length, &count)) {
    *stopped = true;
    return 1;
  }
  if (t.unlock_after_count) {
    hr = Self([&](auto& family) { return family.Flash_Unlock(type); });
    if (hr != S_OK) return hr;
  }
  if (t.pauses) CurrentClock().Sleep(kAccessPauseMs);
  if (request.Cancelled()) return kOperationAborted;
  hr = EraseForDownload(count, request);
  if (hr != S_OK) return hr;
  return DownloadBody(image, length, request);
}

HRESULT MyCoreExtBaseCustom::DownloadBody(const std::uint8_t* image, std::uint32_t length,
                                          const DownloadRequest& request, std::uint32_t block) {
  const DownloadTraits& t = Traits().download;
  HRESULT hr = S_OK;
  if (block == 0) {
    FW_DBG("Get property size\r\n");
    hr = QueryBlockLength(*pExt, XU_SF_DATA, &block);
    if (hr == S_OK) hr = QueryBlockLength(*pExt, XU_SF_DATA, &block);
    if (hr != S_OK) {
      FW_TRACE_FAILURE(hr);
      return hr;
    }
  }

  // Every block but the first: whole blocks straight from the image, the last one filled
  // up in the buffer.
  FW_DBG("Start write data to flash.\r\n");
  FW_DBG(t.write_text, static_cast<int>(length));
  std::vector<std::uint8_t> buffer(block);
  const auto block_at = [&](std::uint32_t address) {
    if (std::uint64_t{address} + block <= length) return image + address;
    FillBlock(buffer, image, address, length);
    return static_cast<const std::uint8_t*>(buffer.data());
  };
  for (std::uint64_t a = block; a < length; a += block) {
    const auto address = static_cast<std::uint32_t>(a);
    if (request.Cancelled()) return kOperationAborted;
    request.Report(kStateWriting, WritingPercent(address, length));
    hr = WriteFlashBlock(address, block, block_at(address));
    if (hr != S_OK) {
      FW_TRACE_FAILURE(hr);
      return hr;
    }
  }
  Trace(LOG_DBG, t.write_finished);

  // Read back and compare them, each block as it comes.
  Trace(LOG_DBG, t.read_back);
  if (t.read_back_twice) Trace(LOG_DBG, t.read_back);
  ReadBackCheck check(image, length);
  for (std::uint64_t a = block; a < length; a += block) {
    if (request.Cancelled()) return kOperationAborted;
    hr = ReadFlashBlock(static_cast<std::uint32_t>(a), block, buffer.data());
    if (hr != S_OK) {
      FW_TRACE_FAILURE(hr);
      return hr;
    }
    const auto n = static_cast<std::uint32_t>(std::min<std::uint64_t>(block, length - a));
    check.Take(static_cast<std::uint32_t>(a), buffer.data(), n);
  }
  Trace(LOG_DBG, t.read_finished);
  if (!check.Same()) {
    check.Report();
    Trace(LOG_ERR, t.compare_fail);
    return 1;
  }
  Trace(LOG_DBG, t.compare_success);

  // The first block last.
  if (request.Cancelled()) return kOperationAborted;
  Trace(LOG_DBG, t.write_last);
  FillBlock(buffer, image, 0, length);
  hr = WriteFlashBlock(0, block, buffer.data());
  if (hr != S_OK) FW_TRACE_FAILURE(hr);
  if (!t.first_block_readback) return hr;
  if (hr != S_OK && t.first_write_checked) {
    Trace(LOG_ERR, t.write_first_fail);
    return hr;
  }
  Trace(LOG_DBG, t.checking_last);
  std::vector<std::uint8_t> first(block);
  hr = ReadFlashBlock(0, block, first.data());
  if (hr != S_OK) {
    FW_TRACE_FAILURE(hr);
    return hr;
  }
  if (!SameBytes(buffer.data(), first.data(), 0, block, block, t.skip_byte2 ? 2u : ~0u)) {
    Trace(LOG_ERR, t.first_check_fail);
    // Without a valid first block the chip starts in its ROM code.
    EraseSector(0);
    return 1;
  }
  Trace(t.all_done_level, t.all_done);
  return S_OK;
}

HRESULT MyCoreExtBaseCustom::DownloadEnd(HRESULT result, const DownloadRequest& request, const std::string& name) {
  const DownloadTraits& t = Traits().download;
  if (request.restart) {
    const bool answers = result != kDeviceStopped && result != kDeviceGone &&
                         !(t.skip_restart_on_abort && result == kOperationAborted);
    switch (t.restart) {
      case DownloadRestart::kTimer:
        if (answers) TimerReset();
        break;
      case DownloadRestart::kClearThenTimer:
        WriteASICRegister(0x2C0A, 0);
        if (answers) TimerReset();
        break;
      case DownloadRestart::kSoftReset:
        if (answers) Self([](auto& family) { return family.SoftReset(); });
        break;
      case DownloadRestart::kOwnAlways:
        Self([](auto& family) { return family.SoftReset(); });
        CurrentClock().Sleep(100);
        break;
      case DownloadRestart::kReEnumeration:
        if (answers) WriteASICRegister(0x20D8, 0xA5);
        CurrentClock().Sleep(100);
        break;
    }
  }
  request.Report(kStateFinished, 100);
  FW_TRACE_OUT(name.c_str(), result);
  return result;
}

}  // namespace fw
