// Whole-range transfers between an image in memory and the flash: the range write and
// read of core, the sector read, the module dump, the sector-range erase, the
// write-and-verify pass, the write-protection query and the image-header clear.
//
// Data passed to the range operations is indexed by flash address. Every loop ends at the
// first failing request and returns its result after tracing it with the source line.
// Block buffers are std::vector, so they go on every path.
//
// A block is the controller's data-block length L (length query of selector 15). A range
// whose end is not a multiple of L still moves whole blocks: the bytes of the last block
// that lie beyond the caller's data are sent as 0xFF (which leaves erased flash as it is)
// and received bytes beyond the range are dropped, so no loop reads or writes outside the
// caller's buffers.
#include "flash/SectorTransfer.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "devlink/CDebugMessage.h"
#include "flash/FlashCommandSet.h"
#include "flash/MyCoreExtBase.h"
#include "platform/Clock.h"
#include "platform/Paths.h"
#include "platform/Profile.h"

namespace fw {

namespace {

constexpr std::uint32_t kSectorSize = 4096;
constexpr std::uint32_t kStreamingBlock = 4096;  // controllers with this block length stream
constexpr std::uint32_t kWindowSize = 64;
constexpr std::uint32_t kIspSettleMs = 200;
constexpr std::uint32_t kIspEnableMs = 300;
constexpr std::uint32_t kEraseGapMs = 50;

std::array<std::uint8_t, 4> Le32(std::uint32_t value) {
  return {static_cast<std::uint8_t>(value), static_cast<std::uint8_t>(value >> 8),
          static_cast<std::uint8_t>(value >> 16), static_cast<std::uint8_t>(value >> 24)};
}

void ReportProgress(std::uint8_t* state, std::uint8_t* percent, std::uint32_t done, std::uint32_t total) {
  if (state != nullptr) *state = kStateWriting;
  if (percent != nullptr) *percent = WritingPercent(done, total);
}

bool IsChip(const core& c, char first) { return c.FirstLetter() == first; }

}  // namespace

HRESULT SetAddress(ExtensionChannel& channel, std::uint32_t selector, std::uint32_t address) {
  const auto bytes = Le32(address);
  return channel.SetProperty(selector, 4, bytes.data());
}

HRESULT QueryBlockLength(ExtensionChannel& channel, std::uint32_t selector, std::uint32_t* length) {
  std::uint32_t n = 0;
  const HRESULT hr = channel.GetPropertySize(selector, &n);
  if (hr != S_OK) return hr;
  if (n == 0) {
    FW_ERR("Get XU 0x%02X length: 0\r\n", selector);
    return E_FAIL;
  }
  *length = n;
  return S_OK;
}

void FillBlock(std::vector<std::uint8_t>& block, const std::uint8_t* data, std::uint32_t address,
               std::uint64_t limit) {
  std::fill(block.begin(), block.end(), 0xFF);
  if (address >= limit) return;
  const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(block.size(), limit - address));
  std::memcpy(block.data(), data + address, n);
}

HRESULT ReadRangeTo(core& c, std::uint8_t* out, std::uint32_t start, std::uint32_t end, ProgressCallback callback,
                    const WindowFallback& fallback) {
  ExtensionChannel& channel = *c.pExt;
  std::uint32_t length = 0;
  HRESULT hr = QueryBlockLength(channel, XU_SF_DATA, &length);
  if (hr != S_OK) {
    // No block transfers on this controller: the 64-byte window.
    for (std::uint32_t a = start; a < end; a += kWindowSize) {
      if (fallback.progress && callback != nullptr) callback(static_cast<int>(a));
      hr = c.ReadFlashWindow(a, std::min(kWindowSize, end - a), out + (a - start));
      if (hr != S_OK) {
        if (fallback.failure_text != nullptr) FW_ERR(fallback.failure_text, static_cast<unsigned>(hr));
        return hr;
      }
    }
    return S_OK;
  }

  std::vector<std::uint8_t> block(length);
  const bool streaming = length == kStreamingBlock;
  if (streaming) {
    hr = SetAddress(channel, XU_SF_ADDRESS, start);
    if (hr != S_OK) {
      FW_TRACE_FAILURE(hr);
      return hr;
    }
  } else {
    hr = QueryBlockLength(channel, XU_SF_DATA, &length);
    if (hr != S_OK) {
      FW_TRACE_FAILURE(hr);
      return hr;
    }
    block.resize(length);
  }
  for (std::uint64_t a = start; a < end; a += length) {
    const auto address = static_cast<std::uint32_t>(a);
    if (callback != nullptr) callback(static_cast<int>(address));
    if (!streaming) {
      hr = SetAddress(channel, XU_SF_ADDRESS, address);
      if (hr != S_OK) {
        FW_TRACE_FAILURE(hr);
        return hr;
      }
    }
    hr = channel.GetProperty(XU_SF_DATA, length, block.data());
    if (hr != S_OK) {
      FW_TRACE_FAILURE(hr);
      return hr;
    }
    std::memcpy(out + (address - start), block.data(), std::min<std::uint64_t>(length, end - a));
  }
  return S_OK;
}

HRESULT EraseAndWriteBlocks(core& c, const std::uint8_t* data, std::uint32_t start, std::uint32_t end,
                            std::uint32_t length, std::uint8_t* state, std::uint8_t* percent, ProgressCallback callback,
                            const char* erase_text) {
  HRESULT hr = S_OK;
  for (std::uint64_t a = start; a < end; a += kSectorSize) {
    const auto address = static_cast<std::uint32_t>(a);
    FW_DBG(erase_text, address);
    if (callback != nullptr) callback(static_cast<int>(address));
    hr = SetAddress(*c.pExt, XU_SF_SECTOR_ERASE, address);
    if (hr != S_OK) {
      FW_TRACE_FAILURE(hr);
      return hr;
    }
  }

  std::vector<std::uint8_t> block(length);
  const bool streaming = length == kStreamingBlock;
  if (streaming) {
    // The controller advances the address by itself after each block.
    hr = SetAddress(*c.pExt, XU_SF_ADDRESS, start);
    if (hr != S_OK) {
      FW_TRACE_FAILURE(hr);
      return hr;
    }
  }
  for (std::uint64_t a = start; a < end; a += length) {
    const auto address = static_cast<std::uint32_t>(a);
    ReportProgress(state, percent, address - start, end - start);
    if (callback != nullptr) callback(static_cast<int>(address));
    if (!streaming) {
      hr = SetAddress(*c.pExt, XU_SF_ADDRESS, address);
      if (hr != S_OK) {
        FW_TRACE_FAILURE(hr);
        return hr;
      }
    }
    FillBlock(block, data, address, end);
    hr = c.pExt->SetProperty(XU_SF_DATA, length, block.data());
    if (hr != S_OK) {
      FW_TRACE_FAILURE(hr);
      return hr;
    }
  }
  return S_OK;
}

std::uint8_t ReadUnlockValue(std::string_view project) {
  std::uint8_t sum = 0;
  for (const char ch : project) sum = static_cast<std::uint8_t>(sum + static_cast<std::uint8_t>(ch));
  return sum;
}

std::string ConfiguredProjectName() {
  const Profile settings(JoinPath(ProgramFolder(), "\\setting.ini"));
  return settings.GetString("SETTING", "PROJ", kDefaultProjectName);
}

// ---- core range loops -------------------------------------------------------------------

HRESULT core::WriteRange(const std::uint8_t* data, std::uint32_t flash_type, std::uint32_t start, std::uint32_t end,
                         std::uint8_t* state, std::uint8_t* percent, ProgressCallback callback) {
  if (const HRESULT check = CheckInputs({data}); check != S_OK) return check;
  // A half-loaded command table must not program the flash.
  HRESULT hr = SetFlashInstruction(flash_type);
  if (hr != S_OK) return hr;

  const char first = FirstLetter();
  if (GetCommandSetClass(flash_type) == 6 && (first == 'f' || first == 'g' || first == 'h')) {
    return BasicDownloadMX32(data, start, end, nullptr, nullptr);
  }

  const std::uint8_t on = 1;
  hr = pExt->SetProperty(XU_ISP_ENABLE, 1, &on);
  if (hr != S_OK) {
    FW_TRACE_FAILURE(hr);
    return hr;
  }
  CurrentClock().Sleep(kIspSettleMs);

  std::uint32_t length = 0;
  hr = QueryBlockLength(*pExt, XU_SF_DATA, &length);
  if (hr == S_OK) hr = QueryBlockLength(*pExt, XU_SF_DATA, &length);
  if (hr != S_OK) {
    FW_TRACE_FAILURE(hr);
    return hr;
  }

  return EraseAndWriteBlocks(*this, data, start, end, length, state, percent, callback, "SE: 0x%X\n");
}

HRESULT core::ReadRange(std::uint8_t* data, std::uint32_t flash_type, std::uint32_t start, std::uint32_t end,
                        ProgressCallback callback) {
  if (const HRESULT check = CheckInputs({data}); check != S_OK) return check;
  if (IsChip(*this, 'f') || IsChip(*this, 'g')) {
    const HRESULT hr = WriteASICRegister(kReadUnlockRegister, ReadUnlockValue(ConfiguredProjectName()));
    if (hr != S_OK) return hr;
  }
  // Its result is not checked: a controller without block transfers fails the length query
  // at the end of the load, and is then read through the 64-byte window.
  SetFlashInstruction(flash_type);
  if (end <= start) return S_OK;
  return ReadRangeTo(*this, data + start, start, end, callback);
}

// ---- sector services --------------------------------------------------------------------

HRESULT MyCoreExtBase::Upload_Sector(std::uint8_t* out, std::uint32_t sector, std::uint32_t flash_type) {
  FW_DBG("In Upload_Sector()\r\n");
  if (const HRESULT check = CheckInputs({out}); check != S_OK) return check;
  if (CHKInputFlashType(flash_type) == 0 || UpdateFlashCommand(flash_type) != S_OK) {
    return static_cast<HRESULT>(ERROR_INVALID_PARAMETER);
  }
  const std::uint32_t start = (sector & 0xFFFFFFu) * kSectorSize;
  std::vector<std::uint8_t> scratch(kSectorSize, 0xFF);
  // The same steps as core::ReadRange, into a buffer that starts at the sector.
  if (IsChip(*this, 'f') || IsChip(*this, 'g')) {
    const HRESULT hr = WriteASICRegister(kReadUnlockRegister, ReadUnlockValue(ConfiguredProjectName()));
    if (hr != S_OK) return hr;
  }
  SetFlashInstruction(flash_type);
  const HRESULT hr = ReadRangeTo(*this, scratch.data(), start, start + kSectorSize, nullptr);
  if (hr != S_OK) return hr;
  std::memcpy(out, scratch.data(), kSectorSize);
  return S_OK;
}

HRESULT MyCoreExtBase::BasicUploadMCM(std::uint8_t* data, std::uint32_t start, std::uint32_t end,
                                      ProgressCallback callback) {
  static const char* const kName = "MyCoreExtBase::BasicUploadMCM";
  FW_TRACE_IN(kName);
  HRESULT hr = CheckInputs({data});
  if (hr == S_OK) {
    std::uint32_t length = 0;
    hr = QueryBlockLength(*pExt, XU_SF_RESPONSE, &length);
    if (hr == S_OK) hr = QueryBlockLength(*pExt, XU_SF_RESPONSE, &length);
    if (hr != S_OK) {
      FW_TRACE_FAILURE(hr);
    } else {
      std::vector<std::uint8_t> block(length);
      for (std::uint64_t a = start; a < end; a += length) {
        const auto address = static_cast<std::uint32_t>(a);
        if (callback != nullptr) callback(static_cast<int>(address));
        hr = SetAddress(*pExt, XU_MEMORY_WINDOW, address);
        FW_DBG("FW DUMP ADDRESS 0x%X", static_cast<unsigned>(hr));
        if (hr != S_OK) break;
        hr = pExt->GetProperty(XU_SF_RESPONSE, length, block.data());
        FW_DBG("FW DUMP ACCESS 0x%X", static_cast<unsigned>(hr));
        if (hr != S_OK) break;
        std::memcpy(data + address, block.data(), std::min<std::uint64_t>(length, end - a));
      }
      if (hr != S_OK) FW_TRACE_FAILURE(hr);
    }
  }
  FW_TRACE_OUT(kName, hr);
  return hr;
}

HRESULT MyCoreExtBase::ClearImageHeader() {
  if (const HRESULT check = CheckInputs(); check != S_OK) return check;
  const char first = FirstLetter();
  if (SecondLetter() == 'v' || first == 's') {
    FW_DBG("bypass this\r\n");
    return S_OK;
  }
  if (first == 'n') return E_NOTIMPL;
  if (first == 'p') {
    std::uint8_t enabled = 0;
    HRESULT hr = pExt->GetProperty(XU_ISP_ENABLE, 1, &enabled);
    if (hr != S_OK) {
      FW_TRACE_FAILURE(hr);
      return hr;
    }
    if (enabled == 1) {
      FW_DBG("already enabled.");
    } else {
      FW_DBG("ISP Enable\n");
      const std::uint8_t on = 1;
      hr = pExt->SetProperty(XU_ISP_ENABLE, 1, &on);
      if (hr != S_OK) {
        FW_TRACE_FAILURE(hr);
        return hr;
      }
      CurrentClock().Sleep(kIspEnableMs);
    }
    CurrentClock().Sleep(kIspSettleMs);
  }
  static constexpr std::uint8_t kZeros[2] = {0x00, 0x00};
  return WriteFlashBytes(first == 'q' ? 0x100 : 0, 2, kZeros);
}

HRESULT MyCoreExtBase::SectorEraseRange(std::uint32_t first, std::uint32_t end, ProgressCallback callback) {
  static const char* const kName = "MyCoreExtBase::SectorEraseRange";
  FW_TRACE_IN(kName);
  HRESULT hr = CheckInputs();
  if (hr != S_OK) {
    FW_TRACE_OUT(kName, hr);
    return hr;
  }
  FW_DBG("Check ISP Enable");
  std::uint8_t enabled = 0;
  hr = pExt->GetProperty(XU_ISP_ENABLE, 1, &enabled);
  if (hr != S_OK) {
    FW_TRACE_FAILURE(hr);
  } else if (enabled == 1 || FirstLetter() == 'm') {
    FW_DBG("already enabled.");
  } else {
    FW_DBG("ISP Enable\n");
    const std::uint8_t on = 1;
    hr = pExt->SetProperty(XU_ISP_ENABLE, 1, &on);
    if (hr != S_OK) FW_TRACE_FAILURE(hr);
  }
  if (hr == S_OK) {
    CurrentClock().Sleep(kIspSettleMs);
    hr = ClearImageHeader();
  }
  if (hr == S_OK) {
    std::uint32_t n = 1;
    std::uint32_t k = 0;
    for (std::uint64_t i = end; i > first; --i, ++n, ++k) {
      const auto sector = static_cast<std::uint32_t>(i - 1);
      FW_INF("Erasing:%d/%d\n", static_cast<int>(n), static_cast<int>(end));
      hr = EraseSector(sector);
      if (callback != nullptr) callback(static_cast<int>((5 + k) / (end / 5 + 1)));
      if (hr != S_OK) break;
      CurrentClock().Sleep(kEraseGapMs);
    }
  }
  FW_TRACE_OUT(kName, hr);
  return hr;
}

namespace {

// The write-and-verify pass: image and read-back buffer, both indexed by flash address.
class Verifier {
 public:
  Verifier(const std::uint8_t* data, std::uint32_t length, std::size_t readback_size)
      : data_(data), length_(length), readback_(readback_size, 0xFF) {}

  // The image byte at an address; beyond the image the byte that was sent (0xFF).
  std::uint8_t Image(std::uint64_t address) const { return address < length_ ? data_[address] : 0xFF; }
  std::uint8_t ReadBack(std::uint64_t address) const {
    return address < readback_.size() ? readback_[address] : 0xFF;
  }
  std::uint8_t* ReadBackAt(std::uint32_t address) { return readback_.data() + address; }

  // Compares [from, to); E_UNEXPECTED with the difference report at the first difference.
  HRESULT Compare(std::uint32_t from, std::uint32_t to) const {
    FW_DBG("Compare 0x%X ~ 0x%X\r\n", from, to);
    for (std::uint32_t j = from; j < to; ++j) {
      if (Image(j) == ReadBack(j)) continue;
      Report(j);
      return E_UNEXPECTED;
    }
    return S_OK;
  }

 private:
  void Report(std::uint32_t j) const {
    const int line_j = static_cast<int>(j);
    FW_ERR("Compare diff addr @ %d (0x%X)\r\n", line_j, j);
    FW_PATCH("Compare diff addr @ %d (0x%X)\r\n", line_j, j);
    FW_ERR("\t [0x%X] should be 0x%02X but 0x%02X\r\n", j, Image(j), ReadBack(j));
    FW_PATCH("\t [0x%X] should be 0x%02X but 0x%02X\r\n", j, Image(j), ReadBack(j));
    FW_ERR("\t -----------------\r\n");
    FW_PATCH("\t -----------------\r\n");
    for (std::uint32_t m = 1; m <= 5; ++m) {
      FW_ERR("\t [0x%X]: 0x%02X, 0x%02X\r\n", j + m, Image(j + m), ReadBack(j + m));
      FW_PATCH("\t [0x%X]: 0x%02X, 0x%02X\r\n", j + m, Image(j + m), ReadBack(j + m));
    }
    FW_ERR("\t -----------------\r\n");
    FW_PATCH("\t -----------------\r\n");
  }

  const std::uint8_t* data_;
  std::uint32_t length_;
  std::vector<std::uint8_t> readback_;
};

}  // namespace

HRESULT MyCoreExtBase::WriteAndCompare(const std::uint8_t* data, std::uint32_t length, std::uint32_t start,
                                       std::uint32_t end, bool first_block_last, bool clear_on_fail,
                                       ProgressCallback callback) {
  static const char* const kName = "MyCoreExtBase::WriteAndCompare";
  FW_TRACE_IN(kName);
  auto out = [&](HRESULT result) {
    FW_TRACE_OUT(kName, result);
    return result;
  };
  if (const HRESULT check = CheckInputs({data}); check != S_OK) return out(check);
  // The image holds `length` bytes: a range beyond it would be written from and compared
  // against memory that is not the image.
  if (end < start || end > length) {
    FW_ERR("Invalid range\r\n");
    return out(E_INVALIDARG);
  }
  if (start % kSectorSize != 0) {
    FW_ERR("Invalid start address.\r\n");
    return out(E_INVALIDARG);
  }

  std::uint32_t block_length = 0;
  HRESULT hr = QueryBlockLength(*pExt, XU_SF_DATA, &block_length);
  if (hr == S_OK) hr = QueryBlockLength(*pExt, XU_SF_DATA, &block_length);
  if (hr != S_OK) FW_TRACE_FAILURE(hr);
  const std::uint32_t L = hr == S_OK ? block_length : 0;

  // The last block may reach one block past the end of the image.
  Verifier verify(data, length, static_cast<std::size_t>(length) + std::max(L, kSectorSize));
  std::vector<std::uint8_t> block(L);
  auto write_block = [&](std::uint32_t address) {
    FillBlock(block, data, address, length);
    return WriteFlashBlock(address, L, block.data());
  };

  if (hr == S_OK) {
    for (std::uint32_t i = start / kSectorSize; i < end / kSectorSize; ++i) {
      FW_DBG("#SE %d\r\n", static_cast<int>(i));
      hr = EraseSector(i);
      if (hr != S_OK) break;
    }
  }
  const std::uint32_t g = first_block_last ? L : 0;
  if (hr == S_OK) {
    for (std::uint64_t p = start; p + g < end; p += L) {
      if (callback != nullptr) callback(static_cast<int>(p * 90 / length + 5));
      hr = write_block(static_cast<std::uint32_t>(p + g));
      if (hr != S_OK) break;
    }
  }
  if (hr == S_OK) {
    HRESULT read_hr = S_OK;
    for (std::uint64_t p = start; p + g < end; p += L) {
      const auto address = static_cast<std::uint32_t>(p + g);
      read_hr = ReadFlashBlock(address, L, verify.ReadBackAt(address));
      if (read_hr != S_OK) {
        FW_ERR("Read check fail.\r\n");
        break;
      }
    }
    hr = verify.Compare(static_cast<std::uint32_t>(std::min<std::uint64_t>(start + g, end)), end);
    if (hr == S_OK) hr = read_hr;
  }
  if (hr == S_OK && first_block_last) {
    hr = write_block(start);
    if (hr == S_OK) hr = ReadFlashBlock(start, L, verify.ReadBackAt(start));
    if (hr == S_OK) hr = verify.Compare(start, start + g);
  }

  if (hr != S_OK) {
    if (clear_on_fail) {
      FW_ERR("Clear fail data.\r\n");
      EraseSector(start / kSectorSize);
    } else {
      FW_ERR("Fail but don't clear\r\n");
      if (first_block_last && L != 0) {
        FW_DBG("Write last.\r\n");
        write_block(start);
      }
    }
  }
  return out(hr);
}

HRESULT MyCoreExtBase::CheckWriteProtected() {
  static const char* const kName = "MyCoreExtBase::CheckWriteProtected";
  FW_TRACE_IN(kName);
  if (const HRESULT check = CheckInputs(); check != S_OK) {
    FW_TRACE_OUT(kName, check);
    return check;
  }
  HRESULT result = 0;
  // The firmware declares a hardware write protection with the marker "FWPO" at 0x0700.
  static constexpr char kMarker[4] = {'F', 'W', 'P', 'O'};
  bool marked = true;
  for (std::uint16_t i = 0; i < 4 && marked; ++i) {
    std::uint8_t value = 0;
    marked = ReadASICRegister(static_cast<std::uint16_t>(0x0700 + i), &value) == S_OK &&
             value == static_cast<std::uint8_t>(kMarker[i]);
  }
  if (marked) {
    std::uint8_t mask = 0;
    switch (FirstLetter()) {
      case 'k': case 'o': mask = 0x04; break;
      case 'n': mask = 0x08; break;
      default: break;
    }
    std::uint8_t pins = 0;
    if (mask != 0 && ReadASICRegister(0x2045, &pins) == S_OK) result = (pins & mask) != 0 ? 0 : 1;
  }
  FW_TRACE_OUT(kName, result);
  return result;
}

}  // namespace fw
