#include "families/Core_032F.h"

#include <algorithm>
#include <vector>

#include "devlink/CDebugMessage.h"
#include "platform/Clock.h"

namespace fw {

Core_032F::Core_032F() : MyCoreExtBaseCustom(Family::k032F) {}
Core_032F::~Core_032F() = default;
Core_032F_Custom::~Core_032F_Custom() = default;

HRESULT Core_032F::Upload_FW(std::uint8_t* out, std::uint32_t flash_type, std::uint32_t length,
                             ProgressCallback callback) {
  if (HRESULT hr = CheckInputs({out}); hr != S_OK) return hr;
  return BasicUploadSF(out, flash_type, 0, std::max<std::uint32_t>(length, 0x10000), callback);
}

// The module dump: the block length of selector 23, then per block the 16-bit address
// through selector 22 and the block from selector 23.
HRESULT Core_032F::BasicUploadSF(std::uint8_t* out, std::uint32_t /*flash_type*/, std::uint32_t start,
                                 std::uint32_t end, ProgressCallback callback) {
  return BasicUploadMCM(out, start, end, callback);
}

}  // namespace fw

namespace fw {

namespace {

constexpr std::uint32_t kMaxPacket = 64;
constexpr std::uint32_t kBootLoaderEnd = 0x2000;
constexpr int kFirstPacketResends = 7;
constexpr int kPacketResends = 1;

// The chip erase and program setup of the module's parallel flash: nine bus cycles, each
// an address (high byte first) and a data byte.
constexpr std::uint8_t kChipEraseBlock[27] = {0x05, 0x55, 0xAA, 0x02, 0xAA, 0x55, 0x05, 0x55, 0x80,
                                              0x05, 0x55, 0xAA, 0x02, 0xAA, 0x55, 0x05, 0x55, 0x10,
                                              0x05, 0x55, 0xAA, 0x02, 0xAA, 0x55, 0x05, 0x55, 0xA0};

}  // namespace

HRESULT Core_032F::Download_FW_Module(const DownloadRequest& request, const ModuleLetters& letters) {
  static const char* const kName = "Core_032F::Download_FW_Module";
  if (HRESULT hr = CheckInputs({request.image}); hr != S_OK) return hr;
  FW_TRACE_IN(kName);
  std::uint8_t* const image = request.image;
  const std::uint32_t length = request.length;
  FW_DBG("sou=%d, tar=%d", letters.source, letters.target);
  ReportStart(request);
  // The boot loader's marker stays invalid until the whole download has checked out
  // (these bytes turn into "JEX" when programmed over).
  if (letters.source == 'P' && letters.boot == 'a' && letters.extension && length > kBootLoaderEnd + 2) {
    image[kBootLoaderEnd] = 0xFB;
    image[kBootLoaderEnd + 1] = 0xF5;
    image[kBootLoaderEnd + 2] = 0xFE;
  }

  int resends = 0;
  int failures = 0;
  auto twice = [&](auto&& send, const char* fail, const char* resend, const char* recovered) {
    HRESULT hr = send();
    if (hr == S_OK) return hr;
    FW_ERR("%s", fail);
    if (resend != nullptr) FW_ERR("%s", resend);
    ++resends;
    hr = send();
    if (hr == S_OK && recovered != nullptr) FW_DBG("%s", recovered);
    return hr;
  };

  HRESULT hr = S_OK;
  bool matched = false;
  for (int attempt = 0; attempt < 2 && !matched; ++attempt) {
    const std::uint8_t on = 1;
    hr = twice([&] { return pExt->SetProperty(XU_ISP_ENABLE, 1, &on); },
               "put_Property XU_DFU_ENABLE_CONTROL = 1 fail.\n", "Resend Command XU_DFU_ENABLE_CONTROL.\n",
               "put_Property XU_DFU_ENABLE_CONTROL = 1 has been recovered.\n");
    if (hr != S_OK) break;
    // Whether a boot loader stays is settled before the chip erase, so that the erase and
    // the writes agree on the area the boot loader holds.
    std::uint8_t boot_loader = 0;
    if (letters.source == 'Q' || letters.source == 'R') {
      hr = ReadASICRegister(0x004F, &boot_loader);
      if (hr == S_OK && letters.source == 'Q' && letters.target == 'R') {
        FW_DBG("OLD -> NEW = set 0 to 0x4F\n");
        hr = WriteASICRegister(0x004F, 0);
        boot_loader = 0;
      }
      if (hr != S_OK) break;
    }
    CurrentClock().Sleep(300);
    hr = twice([&] { return pExt->SetProperty(XU_CHIP_ERASE, sizeof kChipEraseBlock, kChipEraseBlock); },
               "Chip erase command fail, retry\r\n", nullptr, nullptr);
    if (hr != S_OK) {
      FW_ERR("Chip erase command retry fail, stop\r\n");
      break;
    }
    CurrentClock().Sleep(200);
    std::uint32_t packet = 0;
    hr = twice([&] { return pExt->GetPropertySize(XU_DFU_ACCESS, &packet); },
               "get_PropertySize XU_DFU_ACCESS_CONTROL fail.\n", "Resend Command XU_DFU_ACCESS_CONTROL.\n",
               "get_PropertySize XU_DFU_ACCESS_CONTROL has been recovered.\n");
    if (hr != S_OK) break;
    if (packet == 0 || packet > kMaxPacket) {
      // The packet buffer holds 64 bytes: a larger packet cannot be built.
      FW_ERR("Packet size %u of XU_DFU_ACCESS_CONTROL is not supported (1 to %u)\r\n", packet, kMaxPacket);
      hr = E_INVALIDARG;
      break;
    }
    std::vector<std::uint8_t> buffer(packet);

    // Behind a boot loader the download starts at 0x2000.
    std::uint32_t start = 0;
    if (letters.source == 'Q' || letters.source == 'R') {
      if (boot_loader == 0x20) {
        FW_DBG("0x2000 start\n");
        std::fill(buffer.begin(), buffer.end(), 0x00);
        hr = pExt->SetProperty(XU_DFU_ACCESS, packet, buffer.data());
        if (hr == S_OK) hr = WriteASICRegister(0x000C, 0x20);
        if (hr == S_OK) hr = WriteASICRegister(0x000D, 0);
        if (hr != S_OK) break;
        start = kBootLoaderEnd;
      } else {
        FW_DBG("normal start\n");
      }
    }
    const std::uint8_t expected = DfuChecksum(image, std::min(start, length), length, packet);

    FW_DBG("download\n");
    for (std::uint64_t offset = start; offset < length && hr == S_OK; offset += packet) {
      const auto at = static_cast<std::uint32_t>(offset);
      const auto end = static_cast<std::uint32_t>(std::min<std::uint64_t>(offset + packet, length));
      if (request.Cancelled()) {
        if (request.state != nullptr) *request.state = kStateStopped;
        FW_TRACE_OUT(kName, kOperationAborted);
        return kOperationAborted;
      }
      request.Report(kStateWriting, WritingPercent(at, length));
      FillPacket(buffer, image, at, length);
      hr = pExt->SetProperty(XU_DFU_ACCESS, packet, buffer.data());
      const int allowed = at + packet <= 64 ? kFirstPacketResends : kPacketResends;
      for (int retry = 0; hr != S_OK && retry < allowed; ++retry) {
        FW_ERR("(%d)put_Property XU_DFU_ACCESS_CONTROL fail,hr=0x%x\n", static_cast<int>(at + packet),
               static_cast<unsigned>(hr));
        FW_ERR("Resend Command.\n");
        ++resends;
        CurrentClock().Sleep(retry == 0 ? 5000 : 1000);
        FW_DBG("ISP_FW_DOWNLOAD fail retry=%d\n", retry);
        hr = pExt->SetProperty(XU_DFU_ACCESS, packet, buffer.data());
      }
      if (hr != S_OK) {
        FW_ERR("ISP_FW_DOWNLOAD fail and retry fail\n");
        if (request.state != nullptr) *request.state = kStateStopped;
        FW_TRACE_OUT(kName, hr);
        return hr;
      }
      if (request.percent != nullptr) *request.percent = static_cast<std::uint8_t>(std::uint64_t{end} * 80 / length);
    }

    FW_DBG("download finish");
    if (request.callback != nullptr) request.callback(95);
    std::uint8_t checksum = 0;
    hr = pExt->GetProperty(XU_DFU_CHECKSUM, 1, &checksum);
    if (hr != S_OK) hr = pExt->GetProperty(XU_DFU_CHECKSUM, 1, &checksum);
    if (hr != S_OK) {
      FW_ERR("CHECKSUM fail");
      FW_ERR("get_Property XU_DFU_CHECKSUM fail.\n");
      FW_ERR("Resend Command fail.\n");
      ++resends;
      hr = pExt->GetProperty(XU_DFU_CHECKSUM, 1, &checksum);
      if (hr != S_OK) {
        FW_TRACE_OUT(kName, hr);
        return hr;
      }
    }
    CurrentClock().Sleep(500);
    if (checksum == expected) {
      matched = true;
      if (letters.boot == 'a' && letters.extension && length > kBootLoaderEnd + 2) {
        // The boot loader's marker, now that everything behind it checked out.
        hr = WriteASICRegister(0x000C, 0x20);
        if (hr == S_OK) hr = WriteASICRegister(0x000D, 0);
        image[kBootLoaderEnd] = 'J';
        image[kBootLoaderEnd + 1] = 'E';
        image[kBootLoaderEnd + 2] = 'X';
        FillPacket(buffer, image, kBootLoaderEnd, length);
        if (hr == S_OK) hr = pExt->SetProperty(XU_DFU_ACCESS, packet, buffer.data());
      }
      FW_DBG("checksum correct = %02X \n", checksum);
    } else {
      FW_ERR("FW get checksum (%x) != Code checksum(%x) \n", checksum, expected);
      ++failures;
    }
  }

  if (length > kBootLoaderEnd && letters.source != 'P') WriteASICRegister(0x2C0F, 0);
  CurrentClock().Sleep(500);
  if (request.restart) {
    FW_DBG("---XU_DFU_ENABLE--- 0");
    FW_DBG("Reset Chip");
    const std::uint8_t off = 0;
    const HRESULT reset = twice([&] { return pExt->SetProperty(XU_ISP_ENABLE, 1, &off); },
                                "put_Property XU_DFU_ENABLE_CONTROL = 0 fail.\n", "Resend Command.\n",
                                "put_Property XU_DFU_ENABLE_CONTROL = 0 has been recovered.\n");
    if (hr == S_OK) hr = reset == S_OK ? S_OK : 1;
  }
  if (request.callback != nullptr) request.callback(100);
  CurrentClock().Sleep(500);
  if (resends != 0 || failures != 0 || !matched) {
    if (request.state != nullptr) *request.state = kStateStopped;
  }
  // Checksums that never matched are a failed download, whatever the last request said.
  if (hr == S_OK && !matched) hr = 1;
  FW_TRACE_OUT(kName, hr);
  return hr;
}

}  // namespace fw
