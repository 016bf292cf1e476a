#include "families/Core_039.h"

#include <vector>

#include "devlink/CDebugMessage.h"
#include "flash/SectorTransfer.h"
#include "platform/Clock.h"

namespace fw {

namespace {

constexpr std::uint32_t kMaxPacket = 64;
constexpr HRESULT kCommandSetFailed = 160;

}  // namespace

Core_039::Core_039() : MyCoreExtBaseCustom(Family::k039) {}
Core_039::~Core_039() = default;
Core_039_Custom::~Core_039_Custom() = default;

// The chip's own download engine takes the image in packets through selector 10 and
// computes a checksum over what it received; the download counts only when that checksum
// matches and no request needed a second try.
HRESULT Core_039::Download_FW(const DownloadRequest& request) {
  static const char* const kName = "Core_039::Download_FW";
  if (HRESULT hr = CheckInputs({request.image}); hr != S_OK) return hr;
  FW_TRACE_IN(kName);
  std::uint8_t* const image = request.image;
  const std::uint32_t length = request.length;
  ChangeSFType(image, length, request.flash_type);
  ReportStart(request);

  FW_DBG("Update flash command");
  if (UpdateFlashCommand(request.flash_type) != S_OK) {
    FW_TRACE_OUT(kName, kCommandSetFailed);
    return kCommandSetFailed;
  }

  int resends = 0;
  bool failed = true;
  // A request, and once more when it fails (counted as a resend).
  auto twice = [&](auto&& send, const char* fail, const char* resend, const char* recovered) {
    HRESULT hr = send();
    if (hr == S_OK) return hr;
    FW_ERR("%s", fail);
    FW_ERR("%s", resend);
    ++resends;
    hr = send();
    if (hr == S_OK) FW_DBG("%s", recovered);
    return hr;
  };

  FW_DBG("ISP Enable\n");
  const std::uint8_t on = 1;
  HRESULT hr = twice([&] { return pExt->SetProperty(XU_ISP_ENABLE, 1, &on); },
                     "put_Property XU_DFU_ENABLE_CONTROL = 1 fail.", "Resend Command XU_DFU_ENABLE_CONTROL.",
                     "put_Property XU_ISP_ENABLE = 1 has been recovered.");
  std::uint32_t packet = 0;
  if (hr != S_OK) {
    FW_ERR("put_Property XU_ISP_ENABLE = 1 fail again, goto reset chip");
  } else {
    CurrentClock().Sleep(200);
    FW_DBG("get property size");
    hr = twice(
        [&] {
          HRESULT q = pExt->GetPropertySize(XU_DFU_ACCESS, &packet);
          if (q == S_OK) q = pExt->GetPropertySize(XU_DFU_ACCESS, &packet);
          return q;
        },
        "get_PropertySize XU_DFU_ACCESS_CONTROL fail.", "Resend Command XU_DFU_ACCESS_CONTROL.",
        "get_PropertySize XU_DFU_ACCESS_CONTROL has been recovered.");
  }
  if (hr == S_OK && (packet == 0 || packet > kMaxPacket)) {
    // The packet buffer holds 64 bytes: a larger packet cannot be built.
    FW_ERR("Packet size %u of XU_DFU_ACCESS_CONTROL is not supported (1 to %u)\r\n", packet, kMaxPacket);
    hr = E_INVALIDARG;
  }

  std::uint8_t expected = 0;
  if (hr == S_OK) {
    expected = DfuChecksum(image, 0, length, packet);
    std::vector<std::uint8_t> buffer(packet);
    int sent = 0;
    for (std::uint64_t n = 0; n < length && hr == S_OK; n += packet) {
      const auto offset = static_cast<std::uint32_t>(n);
      if (request.Cancelled()) {
        hr = kOperationAborted;
        break;
      }
      request.Report(kStateWriting, WritingPercent(offset, length));
      FillPacket(buffer, image, offset, length);
      hr = twice([&] { return pExt->SetProperty(XU_DFU_ACCESS, packet, buffer.data()); },
                 "put_Property XU_DFU_ACCESS_CONTROL fail.", "Resend Command.\n",
                 "put_Property XU_DFU_ACCESS_CONTROL has been recovered.");
      if (hr == S_OK && (sent++ % 10) == 0) FW_DBG("in transfer data.");
      CurrentClock().Sleep(10);
    }
  }

  std::uint8_t checksum = 0;
  if (hr == S_OK) {
    request.Report(24, 95);
    FW_DBG("Get FW checksum");
    hr = pExt->GetProperty(XU_DFU_CHECKSUM, 1, &checksum);
    if (hr != S_OK) hr = pExt->GetProperty(XU_DFU_CHECKSUM, 1, &checksum);
    if (hr != S_OK) {
      FW_ERR("get_Property XU_DFU_CHECKSUM fail.\n");
      FW_ERR("Resend Command fail.\n");
      ++resends;
      hr = pExt->GetProperty(XU_DFU_CHECKSUM, 1, &checksum);
      if (hr == S_OK) FW_DBG("get_Property XU_DFU_CHECKSUM has been recovered.\n");
    }
  }

  if (hr == S_OK) {
    CurrentClock().Sleep(1000);
    FW_DBG("retry counter %d", resends);
    if (checksum != expected || resends != 0) {
      FW_ERR("FW get checksum (%x) != Code checksum(%x) \n", checksum, expected);
    } else {
      FW_DBG("FW checksum = 0x%02X \nAP checksum = 0x%02X\n**Checksum Match!**", checksum, expected);
      failed = false;
      const std::uint8_t finish = 1;
      if (pExt->SetProperty(XU_DL_FINISH, 1, &finish) != S_OK) {
        FW_ERR("DL_FINISH_PROCESS fail.");
        failed = true;
      }
      const std::uint8_t off = 0;
      if (pExt->SetProperty(XU_ISP_ENABLE, 1, &off) != S_OK) {
        FW_ERR("XU_ISP_ENABLE fail.");
        failed = true;
      }
      CurrentClock().Sleep(200);
    }
  }

  if (request.restart) TimerReset();
  // A download stopped by its caller did not finish: it says so as the other loops do.
  request.Report(hr == kOperationAborted ? kStateStopped : kStateFinished, 100);
  const HRESULT result =
      hr == E_INVALIDARG || hr == kOperationAborted ? hr : (failed || resends != 0 ? 1 : S_OK);
  FW_TRACE_OUT(kName, result);
  return result;
}

}  // namespace fw
