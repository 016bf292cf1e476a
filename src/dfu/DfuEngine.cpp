#include "dfu/DfuEngine.h"

#include <algorithm>
#include <cstdlib>
#include <mutex>
#include <utility>

#include "dfu/CameraLibrary.h"
#include "dfu/DfuImages.h"
#include "dfu/VendorRules.h"
#include "image/ImageLayout.h"
#include "platform/ByteOrder.h"
#include "platform/Clock.h"
#include "platform/UsbVideo.h"

namespace fw::dfu {

namespace {

constexpr std::uint32_t kHandshakeTimeoutMs = 1000;
constexpr std::uint16_t kDetachValue = 1000;
constexpr std::uint32_t kDetachTimeoutMs = 5000;
constexpr int kPrepareRounds = 8;  // GETSTATUS rounds before a device counts as stuck

std::mutex g_bypass_mutex;
std::vector<BypassEntry> g_extended_bypass;

// A DfuSe memory layout, "@name/0xaddress/N*SSu,N*SSu": the first region.
struct DfuSeLayout {
  std::uint32_t start = 0;
  std::uint32_t size = 0;
  std::uint32_t page = 0;
};

std::optional<DfuSeLayout> ParseDfuSeLayout(const std::string& text) {
  const std::size_t slash = text.find('/');
  if (text.empty() || text[0] != '@' || slash == std::string::npos) return std::nullopt;
  const char* p = text.c_str() + slash + 1;
  char* end = nullptr;
  DfuSeLayout layout;
  layout.start = static_cast<std::uint32_t>(std::strtoul(p, &end, 16));
  if (end == p || *end != '/') return std::nullopt;
  p = end + 1;
  std::uint64_t size = 0;
  while (*p != '\0' && *p != '/') {
    const unsigned long count = std::strtoul(p, &end, 10);
    if (end == p || *end != '*') return std::nullopt;
    p = end + 1;
    std::uint64_t unit = std::strtoul(p, &end, 10);
    if (end == p) return std::nullopt;
    p = end;
    if (*p == 'K') unit *= 1024, ++p;
    else if (*p == 'M') unit *= 1024 * 1024, ++p;
    else if (*p == ' ' || *p == 'B') ++p;
    if (*p != '\0' && *p != ',' && *p != '/') ++p;  // the region's access letter
    if (layout.page == 0) layout.page = static_cast<std::uint32_t>(unit);
    size += count * unit;
    if (*p == ',') ++p;
  }
  if (layout.page == 0 || size == 0 || size > 0xFFFFFFFFull - layout.start) return std::nullopt;
  layout.size = static_cast<std::uint32_t>(size);
  return layout;
}

bool DeviceGone(int result) { return result == kUsbErrorNoDevice || result == kUsbErrorNotFound; }

void Pause(std::uint32_t ms) {
  if (ms > 0) CurrentClock().Sleep(ms);
}

}  // namespace

const std::vector<BypassEntry>& BuiltInBypass() {
  static const std::vector<BypassEntry> kTable = {
      {{0x2F1D, 0x2BA5}, {0x2F1D, 0x2BAE}}, {{0x2F1D, 0x2A04}, {0x2F1D, 0x2BAD}},
      {{0x13D3, 0x5286}, {0x13D3, 0x5287}}, {{0x30C9, 0x0057}, {0x30C9, 0x0050}},
      {{0x30C9, 0x0050}, {0x30C9, 0x0057}}, {{0x5986, 0x2152}, {0x5986, 0x2146}},
      {{0x30C9, 0x0088}, {0x30C9, 0x0057}}, {{0x30C9, 0x0057}, {0x30C9, 0x0088}},
      {{0x13D3, 0x5291}, {0x13D3, 0x5287}}, {{0x13D3, 0x5287}, {0x13D3, 0x5291}},
  };
  return kTable;
}

void SetExtendedBypass(std::vector<BypassEntry> entries) {
  std::lock_guard lock(g_bypass_mutex);
  g_extended_bypass = std::move(entries);
}

std::vector<BypassEntry> ExtendedBypass() {
  std::lock_guard lock(g_bypass_mutex);
  return g_extended_bypass;
}

std::vector<DfuInterfaceInfo> FindDfuInterfaces(const std::vector<UsbDeviceEntry>& devices) {
  std::vector<DfuInterfaceInfo> found;
  for (const UsbDeviceEntry& device : devices) {
    const auto& d = device.device_descriptor;
    for (const std::vector<std::uint8_t>& config : device.configurations) {
      if (config.size() < 9) continue;
      const std::uint8_t configuration_value = config[5];
      std::size_t first_of_device = found.size();
      DfuInterfaceInfo* current = nullptr;
      // Walk the descriptors by their length bytes; a malformed one ends the walk.
      for (std::size_t at = 0; at + 2 <= config.size();) {
        const std::uint8_t length = config[at];
        if (length < 2 || at + length > config.size()) break;
        const std::span<const std::uint8_t> desc(config.data() + at, length);
        if (desc[1] == kInterfaceDescriptorType && length >= 9) {
          current = nullptr;
          if (desc[5] == kDfuInterfaceClass && desc[6] == kDfuInterfaceSubclass &&
              (desc[7] == kDfuProtocolRuntime || desc[7] == kDfuProtocolDfuMode)) {
            DfuInterfaceInfo info;
            info.device = device;
            info.vendor_id = static_cast<std::uint16_t>(d[8] | d[9] << 8);
            info.product_id = static_cast<std::uint16_t>(d[10] | d[11] << 8);
            info.release = static_cast<std::uint16_t>(d[12] | d[13] << 8);
            info.max_packet_size0 = d[7];
            info.configuration = configuration_value;
            info.interface_number = desc[2];
            info.alt_setting = desc[3];
            info.alt_name_index = desc[8];
            info.dfu_mode = desc[7] == kDfuProtocolDfuMode;
            found.push_back(std::move(info));
            current = &found.back();
          }
        } else if (desc[1] == kDfuFunctionalType && current != nullptr) {
          if (auto functional = ParseDfuFunctional(desc)) current->functional = *functional;
        }
        at += length;
      }
      // Several alternate settings of one interface: the chosen one must be selected.
      for (std::size_t i = first_of_device; i < found.size(); ++i) {
        for (std::size_t j = first_of_device; j < found.size(); ++j) {
          if (i != j && found[i].interface_number == found[j].interface_number) found[i].select_alt_setting = true;
        }
      }
    }
  }
  return found;
}

DfuEngine::DfuEngine(UsbBackend* backend, DFU_LOG_SINK sink, DFU_PROGRESS progress)
    : backend_(backend), log_(sink), progress_(progress) {}

DfuEngine::~DfuEngine() { Close(); }

int DfuEngine::Usb(int result) {
  if (result < 0) last_usb_result_ = result;
  return result;
}

void DfuEngine::Progress(const char* phase, std::uint64_t done, std::uint64_t total) {
  if (progress_ != nullptr) progress_(phase, done, total);
}

int DfuEngine::List(std::vector<DfuInterfaceInfo>* interfaces, bool* usb_bus_seen) {
  interfaces->clear();
  if (usb_bus_seen != nullptr) *usb_bus_seen = false;
  if (backend_ == nullptr) return Usb(kUsbErrorNotSupported);
  int r = Usb(backend_->Init());
  if (r < 0) return r;
  std::vector<UsbDeviceEntry> devices;
  r = Usb(backend_->ListDevices(&devices));
  if (r < 0) return r;
  if (usb_bus_seen != nullptr) *usb_bus_seen = !devices.empty();
  *interfaces = FindDfuInterfaces(devices);
  for (DfuInterfaceInfo& info : *interfaces) {
    std::unique_ptr<UsbDeviceHandle> handle;
    if (backend_->Open(info.device, &handle) < 0) continue;
    if (info.alt_name_index != 0) handle->StringAscii(info.alt_name_index, &info.alt_name);
    const std::uint8_t serial_index = info.device.device_descriptor[16];
    if (serial_index != 0) handle->StringAscii(serial_index, &info.serial);
  }
  return kUsbSuccess;
}

int DfuEngine::Select(std::uint16_t vendor_id, std::uint16_t product_id, std::uint16_t release) {
  std::vector<DfuInterfaceInfo> interfaces;
  int r = List(&interfaces);
  if (r < 0) return r;
  const auto match = std::find_if(interfaces.begin(), interfaces.end(), [&](const DfuInterfaceInfo& info) {
    return (vendor_id == 0 || info.vendor_id == vendor_id) && (product_id == 0 || info.product_id == product_id) &&
           (release == 0 || info.release == release);
  });
  if (match == interfaces.end()) return DFU_ERROR_NOT_FOUND;
  std::unique_ptr<UsbDeviceHandle> handle;
  r = Usb(backend_->Open(match->device, &handle));
  if (r < 0) return r;
  selected_ = *match;
  for (std::uint8_t i = 0; i < 3; ++i) {
    strings_[i].clear();
    handle->StringAscii(static_cast<std::uint8_t>(i + 1), &strings_[i]);
  }
  filter_vendor_ = vendor_id == 0 ? -1 : vendor_id;
  filter_product_ = product_id == 0 ? -1 : product_id;
  if (!selected_.dfu_mode) {
    runtime_vendor_ = selected_.vendor_id;
    runtime_product_ = selected_.product_id;
  }
  return DFU_OK;
}

void DfuEngine::Close() {
  if (handle_ && claimed_) handle_->ReleaseInterface(open_.interface_number);
  claimed_ = false;
  handle_.reset();
}

int DfuEngine::OpenSelected(const DfuInterfaceInfo& interface) {
  Close();
  open_ = interface;
  const int r = Usb(backend_->Open(interface.device, &handle_));
  if (r >= 0 && open_.alt_name_index != 0) handle_->StringAscii(open_.alt_name_index, &open_.alt_name);
  return r;
}

int DfuEngine::Request(std::uint8_t request, std::uint16_t value, std::span<std::uint8_t> data,
                       std::uint32_t timeout_ms) {
  const bool in = request == kDfuUpload || request == kDfuGetStatus || request == kDfuGetState;
  const ControlSetup setup{in ? kDfuRequestIn : kDfuRequestOut, request, value, open_.interface_number};
  return Usb(handle_->Control(setup, data, timeout_ms));
}

int DfuEngine::GetStatus(DfuStatus* status) {
  std::array<std::uint8_t, kDfuStatusLength> bytes{};
  const int r = Request(kDfuGetStatus, 0, bytes, 5000);
  if (r < 0) return r;
  if (r != static_cast<int>(kDfuStatusLength)) return Usb(kUsbErrorIo);
  *status = ParseDfuStatus(bytes);
  return kUsbSuccess;
}

int DfuEngine::ClearError() { return Request(kDfuClrStatus, 0, {}); }

int DfuEngine::Handshake() {
  std::array<std::uint8_t, 2> key{};
  int r = handle_->Control({kStandardDeviceIn, kHandshakeKeyRequest, kHandshakeValue, 0}, key, kHandshakeTimeoutMs);
  if (r != 2) {
    DFU_LOG(log_, " [util] Not support get_fw_status(%d)...", r);
    return r;
  }
  const std::uint8_t token = HandshakeToken(key[0], key[1]);
  DFU_LOG(log_, " [util] key %x%x, token %x", key[0], key[1], token);
  r = handle_->Control({kStandardDeviceOut, kHandshakeTokenRequest, kHandshakeValue, token}, {}, kHandshakeTimeoutMs);
  if (r < 0) DFU_LOG(log_, " [util] Not support set_fw_status(%d)...", r);
  return r;
}

int DfuEngine::Prepare(bool stop_after_detach) {
  Close();
  if (backend_ == nullptr) return Usb(kUsbErrorNotSupported);
  DFU_LOG(log_, " [util] Opening DFU capable USB device...");
  // Find the device again: it may have re-enumerated since it was selected.
  std::vector<UsbDeviceEntry> devices;
  int r = Usb(backend_->ListDevices(&devices));
  if (r < 0) return r;
  std::vector<DfuInterfaceInfo> interfaces = FindDfuInterfaces(devices);
  auto it = std::find_if(interfaces.begin(), interfaces.end(), [&](const DfuInterfaceInfo& info) {
    return info.vendor_id == selected_.vendor_id && info.product_id == selected_.product_id;
  });
  if (it == interfaces.end()) {
    // Not under its ids any more: the one device in DFU mode, if there is exactly one.
    std::vector<DfuInterfaceInfo> dfu_mode;
    for (const DfuInterfaceInfo& info : interfaces) {
      if (info.dfu_mode) dfu_mode.push_back(info);
    }
    if (dfu_mode.size() != 1) {
      DFU_LOG(log_, " [util] Cannot open device: %s", UsbResultText(kUsbErrorNoDevice));
      return Usb(kUsbErrorNoDevice);
    }
    interfaces = dfu_mode;
    it = interfaces.begin();
  }
  r = OpenSelected(*it);
  if (r < 0) {
    DFU_LOG(log_, " [util] Cannot open device: %s", UsbResultText(r));
    return r;
  }
  const DfuFunctional& f = open_.functional;
  DFU_LOG(log_, " [util] ID %04x:%04x", open_.vendor_id, open_.product_id);
  DFU_LOG(log_, " [util] Run-time device DFU version %04x", f.dfu_version);
  DFU_LOG(log_, " [util] DFU attributes: (0x%02x)%s%s%s%s", f.attributes,
          f.attributes & kDfuCanDownload ? " bitCanDnload" : "", f.attributes & kDfuCanUpload ? " bitCanUpload" : "",
          f.attributes & kDfuManifestationTolerant ? " bitManifestationTolerant" : "",
          f.attributes & kDfuWillDetach ? " bitWillDetach" : "");
  DFU_LOG(log_, " [util] Detach timeout %d ms", f.detach_timeout_ms);
  Handshake();

  if (!open_.dfu_mode) {
    runtime_vendor_ = open_.vendor_id;
    runtime_product_ = open_.product_id;
    DFU_LOG(log_, " [util] Claiming USB DFU Runtime Interface...");
    r = Usb(handle_->ClaimInterface(open_.interface_number));
    if (r < 0) {
      DFU_LOG(log_, " [util] Cannot claim interface %d: %s", open_.interface_number, UsbResultText(r));
      return r;
    }
    claimed_ = true;
    r = Usb(handle_->SetAltSetting(open_.interface_number, 0));
    if (r < 0) {
      DFU_LOG(log_, " [util] Cannot set alt interface zero: %s", UsbResultText(r));
      return r;
    }
    DfuStatus status;
    if (GetStatus(&status) < 0) {
      status = DfuStatus{};  // a device without GETSTATUS in run-time mode is in appIDLE
    } else {
      Pause(std::min(status.poll_timeout_ms, kRuntimePollCapMs));
    }
    int detach = kUsbSuccess;
    if (status.state == kAppIdle || status.state == kAppDetach) {
      DFU_LOG(log_, " [util] Device really in Runtime Mode, send DFU detach request...");
      detach = Request(kDfuDetach, kDetachValue, {}, kDetachTimeoutMs);
      if (detach < 0) DFU_LOG(log_, " [util] error detaching: %s", UsbResultText(detach));
      if (!(f.attributes & kDfuWillDetach)) {
        DFU_LOG(log_, " [util] Resetting USB...");
        const int reset = Usb(handle_->Reset());
        if (reset < 0 && !DeviceGone(reset)) DFU_LOG(log_, " [util] error resetting after detach: %s", UsbResultText(reset));
      }
    } else {
      DFU_LOG(log_, " [util] WARNING: Runtime device in state %s", DfuStateName(status.state));
    }
    Close();
    if (stop_after_detach) return detach;

    const std::int32_t delay = reenumeration_delay_s_ >= 4 && reenumeration_delay_s_ <= 29 ? reenumeration_delay_s_ : 3;
    Pause(static_cast<std::uint32_t>(delay) * 1000);
    r = Usb(backend_->ListDevices(&devices));
    if (r < 0) return r;
    std::vector<DfuInterfaceInfo> dfu_mode;
    for (const DfuInterfaceInfo& info : FindDfuInterfaces(devices)) {
      if (info.dfu_mode) dfu_mode.push_back(info);
    }
    if (dfu_mode.empty()) {
      DFU_LOG(log_, " [util] Lost device after RESET?");
      return Usb(kUsbErrorNoDevice);
    }
    if (dfu_mode.size() > 1) {
      DFU_LOG(log_, " [util] More than one DFU capable USB device found! Try `--list' and specify the serial number "
                    "or disconnect all but one device");
      return Usb(kUsbErrorBusy);
    }
    DFU_LOG(log_, " [util] Opening DFU USB Device...");
    r = OpenSelected(dfu_mode.front());
    if (r < 0) {
      DFU_LOG(log_, " [util] Cannot open device: %s", UsbResultText(r));
      return r;
    }
  } else {
    DFU_LOG(log_, " [util] WARNING: Runtime device already in DFU state ?!?");
  }

  r = Usb(handle_->ClaimInterface(open_.interface_number));
  if (r < 0) {
    DFU_LOG(log_, " [util] Cannot claim interface: %s", UsbResultText(r));
    return r;
  }
  claimed_ = true;
  if (open_.select_alt_setting) {
    r = Usb(handle_->SetAltSetting(open_.interface_number, open_.alt_setting));
    if (r < 0) {
      DFU_LOG(log_, " [util] Cannot set alternate interface: %s", UsbResultText(r));
      return r;
    }
  }
  DfuStatus status;
  for (int round = 0;; ++round) {
    if (round == kPrepareRounds) {
      DFU_LOG(log_, " [util] The device does not reach dfuIDLE");
      return Usb(kUsbErrorTimeout);
    }
    r = GetStatus(&status);
    if (r < 0) {
      DFU_LOG(log_, " [util] error get_status: %s", UsbResultText(r));
      return r;
    }
    Pause(std::min(status.poll_timeout_ms, kPollBudgetMs));
    if (status.state == kAppIdle || status.state == kAppDetach) {
      DFU_LOG(log_, " [util] Device still in Runtime Mode!");
      return Usb(kUsbErrorIo);
    }
    if (status.state == kDfuError) {
      if ((r = ClearError()) < 0) return r;
      continue;
    }
    if (status.state == kDfuDnloadIdle || status.state == kDfuUploadIdle) {
      if ((r = Request(kDfuAbort, 0, {})) < 0) return r;
      continue;
    }
    // An earlier attempt that ended early left a block being written or the device
    // manifesting: ask until it is done (a request before would stall), then abort. A
    // device that is not manifestation tolerant waits for a reset after manifesting.
    const bool tolerant = open_.functional.attributes & kDfuManifestationTolerant;
    if (status.state == kDfuManifestWaitReset || (status.state == kDfuManifest && !tolerant)) {
      DFU_LOG(log_, " [util] The device finishes an earlier download: resetting it");
      r = Usb(handle_->Reset());
      return r < 0 ? r : Usb(kUsbErrorBusy);
    }
    if (status.state == kDfuDnloadSync || status.state == kDfuDnbusy || status.state == kDfuManifestSync ||
        status.state == kDfuManifest) {
      continue;
    }
    if (status.state == kDfuIdle) {
      DFU_LOG(log_, " [util] dfuIDLE, continuing");
    } else {
      DFU_LOG(log_, " [util] WARNING: DFU state %s", DfuStateName(status.state));
    }
    break;
  }
  if (status.status != kDfuStatusOk) {
    DFU_LOG(log_, " [util] WARNING: DFU Status: '%s'", DfuStatusText(status.status));
    if ((r = ClearError()) < 0 || (r = GetStatus(&status)) < 0) return r;
  }

  dfuse_ = open_.functional.dfu_version == kDfuSeVersion;
  transfer_size_ = open_.functional.transfer_size;
  if (transfer_size_ < open_.max_packet_size0) {
    transfer_size_ = open_.max_packet_size0;
    DFU_LOG(log_, " [util] Adjusted transfer size to %i", static_cast<int>(transfer_size_));
  }
  if (transfer_size_ == 0) {
    DFU_LOG(log_, " [util] The device gives no transfer size");
    return Usb(kUsbErrorIo);
  }
  return 1;
}

int DfuEngine::Matching() {
  const std::uint16_t file_vendor = file_.VendorId();
  const std::uint16_t file_product = file_.ProductId();
  const std::uint16_t file_release = file_.Release();
  // Accepted as it is: equal to the filter, or any device and a file that names its id.
  const auto direct = [](std::int32_t* filter, std::uint16_t file_value) {
    if (*filter == file_value) return true;
    if (*filter < 0 && file_value != kNoId) {
      *filter = file_value;
      return true;
    }
    return false;
  };
  const std::int32_t vendor_before = filter_vendor_;
  const std::int32_t product_before = filter_product_;
  const bool vendor_ok = direct(&filter_vendor_, file_vendor);
  if (vendor_ok && vendor_before < 0) DFU_LOG(log_, " [util] Match vendor ID from file: %04X", file_vendor);
  const bool product_ok = direct(&filter_product_, file_product);
  if (product_ok && product_before < 0) DFU_LOG(log_, " [util] Match product ID from file: %04X", file_product);
  if (vendor_ok && product_ok) return DFU_OK;

  // A bypass entry pairs a whole file identity with a whole device identity.
  const auto pairs = [&](const BypassEntry& e) {
    return filter_vendor_ == e.device.vendor_id && filter_product_ == e.device.product_id &&
           file_vendor == e.file.vendor_id && file_product == e.file.product_id &&
           (e.device.release == 0 || (e.device.release == selected_.release && e.file.release == file_release));
  };
  const BypassEntry* hit = nullptr;
  for (const BypassEntry& e : BuiltInBypass()) {
    if (!pairs(e)) continue;
    DFU_LOG(log_, " [util] bypass vid : 0x%X -> 0x%X ", e.device.vendor_id, e.file.vendor_id);
    DFU_LOG(log_, " [util] bypass pid : 0x%X -> 0x%X ", e.device.product_id, e.file.product_id);
    hit = &e;
    break;
  }
  const std::vector<BypassEntry> extended = ExtendedBypass();
  for (const BypassEntry& e : extended) {
    if (!pairs(e)) continue;
    DFU_LOG(log_, " [util] (EX) bypass vid : 0x%X -> 0x%X ", e.device.vendor_id, e.file.vendor_id);
    DFU_LOG(log_, " [util] (EX) bypass pid : 0x%X -> 0x%X ", e.device.product_id, e.file.product_id);
    if (hit == nullptr) hit = &e;
    break;
  }
  if (hit == nullptr) {
    if (!vendor_ok) {
      DFU_LOG(log_, " [util] vendor ID not match");
    } else {
      DFU_LOG(log_, " [util] product ID not match ");
    }
    return DFU_ERROR_INVALID_FIRMWARE;
  }
  if (hit->device.release == 0) {
    DFU_LOG(log_, " [util] skip bcd : 0x%X -> 0x%X ", hit->device.release, hit->file.release);
  } else {
    DFU_LOG(log_, " [util] bypass bcd : 0x%X -> 0x%X ", hit->device.release, hit->file.release);
  }
  return DFU_OK;
}

int DfuEngine::GetStatusOk(DfuStatus* status, const char* phase) {
  const int r = GetStatus(status);
  if (r < 0) return r;
  if (status->state == kDfuError || status->status != kDfuStatusOk) {
    DFU_LOG(log_, " [util] %s failed: state %s, status '%s'", phase, DfuStateName(status->state),
            DfuStatusText(status->status));
    ClearError();
    return Usb(kUsbErrorIo);
  }
  return kUsbSuccess;
}

int DfuEngine::WaitDownloadIdle() {
  std::uint32_t waited = 0;
  for (;;) {
    DfuStatus status;
    if (const int r = GetStatusOk(&status, "Download"); r < 0) return r;
    if (status.state == kDfuDnloadIdle) return kUsbSuccess;
    if (status.state != kDfuDnbusy && status.state != kDfuDnloadSync) {
      DFU_LOG(log_, " [util] Unexpected state %s during download", DfuStateName(status.state));
      return Usb(kUsbErrorIo);
    }
    const std::uint32_t pause = std::max<std::uint32_t>(status.poll_timeout_ms, 1);
    if ((waited += pause) > kPollBudgetMs) {
      DFU_LOG(log_, " [util] The device stays busy");
      return Usb(kUsbErrorTimeout);
    }
    Pause(pause);
  }
}

// After the zero-length DNLOAD: wait the device's manifestation time; a tolerant device is
// then asked until it is back in dfuIDLE, any other one is reset.
int DfuEngine::Manifest(bool* device_reset) {
  *device_reset = false;
  const bool tolerant = open_.functional.attributes & kDfuManifestationTolerant;
  std::uint32_t waited = 0;
  for (;;) {
    DfuStatus status;
    int r = GetStatusOk(&status, "Manifestation");
    if (r < 0) return r;
    if (status.state == kDfuIdle) return kUsbSuccess;
    if (status.state == kDfuManifestSync || status.state == kDfuManifest) {
      const std::uint32_t pause = std::max<std::uint32_t>(status.poll_timeout_ms, 1);
      if ((waited += pause) > kPollBudgetMs) return Usb(kUsbErrorTimeout);
      Pause(pause);
      if (status.state == kDfuManifest && !tolerant) status.state = kDfuManifestWaitReset;
    }
    if (status.state == kDfuManifestWaitReset) {
      DFU_LOG(log_, " [util] Resetting USB to finish the manifestation");
      r = Usb(handle_->Reset());
      *device_reset = true;
      if (r < 0 && !DeviceGone(r)) {
        DFU_LOG(log_, " [util] error resetting after download: %s", UsbResultText(r));
        return r;
      }
      return kUsbSuccess;
    }
    if (status.state != kDfuManifestSync && status.state != kDfuManifest) {
      DFU_LOG(log_, " [util] Unexpected state %s after download", DfuStateName(status.state));
      return Usb(kUsbErrorIo);
    }
  }
}

// The payload in DNLOAD blocks of the transfer size numbered from `*block` (wrapping at
// 65535), each written before the next; `*block` ends as the next number.
int DfuEngine::SendBlocks(std::span<const std::uint8_t> payload, std::uint16_t* block) {
  std::size_t sent = 0;
  while (sent < payload.size()) {
    const std::size_t chunk = std::min<std::size_t>(transfer_size_, payload.size() - sent);
    Progress("Download", sent, payload.size());
    // DNLOAD only reads the bytes; the seam's span is mutable for both directions.
    std::span<std::uint8_t> data(const_cast<std::uint8_t*>(payload.data() + sent), chunk);
    const int r = Request(kDfuDnload, *block, data);
    if (r < 0 || static_cast<std::size_t>(r) != chunk) {
      DFU_LOG(log_, " [util] Error during download: %s", UsbResultText(r < 0 ? r : kUsbErrorIo));
      if (r == kUsbErrorPipe) ClearError();
      return Usb(r < 0 ? r : kUsbErrorIo);
    }
    if (const int w = WaitDownloadIdle(); w < 0) return w;
    sent += chunk;
    ++*block;
  }
  Progress("Download", sent, payload.size());
  return kUsbSuccess;
}

int DfuEngine::DownloadPlain(std::span<const std::uint8_t> payload) {
  std::uint16_t block = 0;
  if (const int r = SendBlocks(payload, &block); r < 0) return r;
  const int r = Request(kDfuDnload, block, {});
  if (r < 0) {
    DFU_LOG(log_, " [util] Error sending completion packet: %s", UsbResultText(r));
    if (r == kUsbErrorPipe) ClearError();
  }
  return r;
}

int DfuEngine::DfuSeCommand(std::uint8_t command, std::optional<std::uint32_t> address) {
  std::array<std::uint8_t, 5> bytes{command};
  std::size_t n = 1;
  if (address) {
    bytes[1] = static_cast<std::uint8_t>(*address);
    bytes[2] = static_cast<std::uint8_t>(*address >> 8);
    bytes[3] = static_cast<std::uint8_t>(*address >> 16);
    bytes[4] = static_cast<std::uint8_t>(*address >> 24);
    n = 5;
  }
  const int r = Request(kDfuDnload, 0, std::span(bytes.data(), n));
  if (r < 0) {
    DFU_LOG(log_, " [util] DfuSe command 0x%02X failed: %s", command, UsbResultText(r));
    if (r == kUsbErrorPipe) ClearError();
    return r;
  }
  return WaitDownloadIdle();
}

int DfuEngine::DownloadDfuSe(std::span<const std::uint8_t> payload, bool* device_reset) {
  *device_reset = false;
  const auto layout = ParseDfuSeLayout(open_.alt_name);
  if (!layout || payload.size() > layout->size) {
    DFU_LOG(log_, " [util] The image (%zu bytes) does not fit the device's memory '%s'", payload.size(),
            open_.alt_name.c_str());
    return Usb(kUsbErrorInvalidParam);
  }
  for (std::uint32_t page = 0; page < payload.size(); page += layout->page) {
    if (const int r = DfuSeCommand(kDfuSeErase, layout->start + page); r < 0) return r;
  }
  if (const int r = DfuSeCommand(kDfuSeSetAddress, layout->start); r < 0) return r;
  std::uint16_t block = kDfuSeFirstDataBlock;
  if (const int r = SendBlocks(payload, &block); r < 0) return r;
  // Leave DFU mode: the address of the new code, then the zero-length DNLOAD.
  if (const int r = DfuSeCommand(kDfuSeSetAddress, layout->start); r < 0) return r;
  const int r = Request(kDfuDnload, 0, {});
  if (r < 0) {
    if (r == kUsbErrorPipe) ClearError();
    return r;
  }
  return Manifest(device_reset);
}

int DfuEngine::PerformDownload() {
  bool skip_matching = false;
  {
    CameraSession camera(runtime_vendor_, runtime_product_);
    std::array<std::uint8_t, 64> record{};
    if (camera.Opened() != nullptr && camera.Opened()->Read64Bytes(0, &record) == 0 && record[6] == 1) {
      DFU_LOG(log_, " [util] The camera takes any image: identity matching skipped");
      skip_matching = true;
    }
  }
  if (!skip_matching) {
    if (const int m = Matching(); m != DFU_OK) return m;
  }
  if (file_.payload_size == 0) {
    DFU_LOG(log_, " [util] Nothing to download");
    return DFU_ERROR_NO_INPUT;
  }
  if (Prepare(false) != 1) {
    Close();
    return DFU_ERROR_PREPARE;
  }
  const std::uint16_t fv = file_.VendorId();
  const std::uint16_t fp = file_.ProductId();
  if (fv != kNoId && fp != kNoId && !(fv == runtime_vendor_ && fp == runtime_product_) &&
      !(fv == open_.vendor_id && fp == open_.product_id)) {
    DFU_LOG(log_, " [util] Error: File ID %04x:%04x does not match device (%04x:%04x or %04x:%04x)", fv, fp,
            runtime_vendor_, runtime_product_, open_.vendor_id, open_.product_id);
  }
  if (!(open_.functional.attributes & kDfuCanDownload)) {
    DFU_LOG(log_, " [util] The device does not take downloads (bitCanDnload is clear)");
    Close();
    return DFU_ERROR_INVALID_OPERATION;
  }
  if (file_.DfuVersion() == kDfuSeVersion && !dfuse_) {
    DFU_LOG(log_, " [util] The file is for a DfuSe device; this device speaks plain DFU");
    Close();
    return DFU_ERROR_INVALID_FIRMWARE;
  }

  bool device_reset = false;
  int r;
  if (dfuse_) {
    r = DownloadDfuSe(file_.Payload(), &device_reset);
  } else {
    r = DownloadPlain(file_.Payload());
    if (r >= 0) r = Manifest(&device_reset);
  }
  if (r < 0) {
    Close();
    return DFU_ERROR_IO;
  }
  if (reset_after_download_ && !device_reset) {
    if (Request(kDfuDetach, kDetachValue, {}, kDetachTimeoutMs) < 0) DFU_LOG(log_, " [util] can't detach");
    DFU_LOG(log_, " [util] Resetting USB to switch back to runtime mode");
    r = Usb(handle_->Reset());
    if (r < 0 && !DeviceGone(r)) {
      DFU_LOG(log_, " [util] error resetting after download: %s", UsbResultText(r));
      Close();
      return DFU_ERROR_IO;
    }
  }
  Close();
  return DFU_OK;
}

// A generated image carries no suffix (its ids read 0xFFFF); it is taken by setting both
// filters to 0xFFFF for its download. The caller's file and filters are kept.
int DfuEngine::DownloadImage(std::vector<std::uint8_t> image) {
  DfuFile file;
  file.payload_size = image.size();
  file.bytes = std::move(image);
  DfuFile saved = std::exchange(file_, std::move(file));
  const std::int32_t saved_vendor = std::exchange(filter_vendor_, kNoId);
  const std::int32_t saved_product = std::exchange(filter_product_, kNoId);
  const int r = PerformDownload();
  filter_vendor_ = saved_vendor;
  filter_product_ = saved_product;
  file_ = std::move(saved);
  return r;
}

int DfuEngine::Erase(std::uint32_t mbit) {
  DFU_LOG(log_, " [util] Erase %d Mbit flash!!", static_cast<int>(mbit));
  char variant = 0;
  if (selected_.vendor_id == kMakerVendorId && selected_.product_id == 0x0B1D) {
    variant = 'A';
  } else if (selected_.vendor_id == kMakerVendorId && selected_.product_id == 0x0B1E) {
    variant = '>';
  } else {
    CameraSession camera(runtime_vendor_ != 0 ? runtime_vendor_ : selected_.vendor_id,
                         runtime_product_ != 0 ? runtime_product_ : selected_.product_id);
    std::uint8_t value = 0;
    if (camera.Opened() != nullptr && camera.Opened()->ReadRegister(0x20A4, &value) == 0) {
      if (value == 0x3E) variant = '>';
      if (value == 0x41) variant = 'A';
    }
  }
  if (variant == 0) {
    DFU_LOG(log_, " [util] Unknown device variant: cannot build the erase image");
    return DFU_ERROR_INVALID_OPERATION;
  }
  std::vector<std::uint8_t> image = BuildEraseImage(mbit, variant);
  DFU_LOG(log_, " [util] Prepare erase buffer...");
  return DownloadImage(std::move(image));
}

int DfuEngine::UploadPlain(std::vector<std::uint8_t>* image) {
  std::uint16_t block = 0;
  std::vector<std::uint8_t> frame(transfer_size_);
  for (;;) {
    Progress("Upload", image->size(), 0);
    const int r = Request(kDfuUpload, block, frame);
    if (r < 0) {
      DFU_LOG(log_, " [util] Error during upload: %s", UsbResultText(r));
      if (r == kUsbErrorPipe) ClearError();
      return r;
    }
    image->insert(image->end(), frame.begin(), frame.begin() + r);
    if (static_cast<std::size_t>(r) < frame.size()) break;  // a short frame ends the upload
    if (image->size() > kMaxUploadBytes) {
      DFU_LOG(log_, " [util] The device does not end its upload");
      Request(kDfuAbort, 0, {});
      return Usb(kUsbErrorOverflow);
    }
    ++block;
  }
  Progress("Upload", image->size(), image->size());
  return kUsbSuccess;
}

int DfuEngine::UploadDfuSe(std::vector<std::uint8_t>* image) {
  const auto layout = ParseDfuSeLayout(open_.alt_name);
  if (!layout) {
    DFU_LOG(log_, " [util] The device gives no memory layout ('%s')", open_.alt_name.c_str());
    return Usb(kUsbErrorInvalidParam);
  }
  if (int r = DfuSeCommand(kDfuSeSetAddress, layout->start); r < 0) return r;
  if (int r = Request(kDfuAbort, 0, {}); r < 0) return r;
  std::vector<std::uint8_t> frame(transfer_size_);
  std::uint16_t block = kDfuSeFirstDataBlock;
  while (image->size() < layout->size) {
    Progress("Upload", image->size(), layout->size);
    const std::size_t want = std::min<std::size_t>(frame.size(), layout->size - image->size());
    const int r = Request(kDfuUpload, block, std::span(frame.data(), want));
    if (r < 0) {
      DFU_LOG(log_, " [util] Error during upload: %s", UsbResultText(r));
      if (r == kUsbErrorPipe) ClearError();
      return r;
    }
    image->insert(image->end(), frame.begin(), frame.begin() + r);
    if (static_cast<std::size_t>(r) < want) break;
    ++block;
  }
  if (image->size() == layout->size) Request(kDfuAbort, 0, {});  // back to dfuIDLE
  Progress("Upload", image->size(), layout->size);
  return kUsbSuccess;
}

int DfuEngine::UploadBuffer(std::vector<std::uint8_t>* image) {
  image->clear();
  if (Prepare(false) != 1) {
    Close();
    return DFU_ERROR_PREPARE;
  }
  if (!(open_.functional.attributes & kDfuCanUpload)) {
    DFU_LOG(log_, " [util] The device does not give its memory (bitCanUpload is clear)");
    Close();
    return DFU_ERROR_INVALID_OPERATION;
  }
  const int r = dfuse_ ? UploadDfuSe(image) : UploadPlain(image);
  if (r < 0) {
    image->clear();
    Close();
    return DFU_ERROR_IO;
  }
  return DFU_OK;
}

int DfuEngine::UploadAndReset(std::vector<std::uint8_t>* image) {
  int r = UploadBuffer(image);
  if (r != DFU_OK) return r;
  if (Request(kDfuDetach, kDetachValue, {}, kDetachTimeoutMs) < 0) DFU_LOG(log_, " [util] can't detach");
  DFU_LOG(log_, " [util] Resetting USB to switch back to runtime mode");
  r = Usb(handle_->Reset());
  Close();
  if (r < 0 && !DeviceGone(r)) {
    DFU_LOG(log_, " [util] error resetting after upload: %s", UsbResultText(r));
    return DFU_ERROR_IO;
  }
  return DFU_OK;
}

int DfuEngine::Detach() {
  int r = Prepare(true);
  if (handle_ && claimed_) r = Request(kDfuDetach, kDetachValue, {}, kDetachTimeoutMs);
  Close();
  return r;
}

int DfuEngine::UpdateImage(const std::string* manufacturer, const std::string* serial_number,
                           std::span<const std::uint8_t> calibration) {
  const bool strings = manufacturer != nullptr || serial_number != nullptr;
  if (!strings && calibration.size() < kSector) {
    DFU_LOG(log_, " [util] The calibration data holds no whole sector");
    return DFU_ERROR_NO_INPUT;
  }
  std::vector<std::uint8_t> flash;
  int r = UploadBuffer(&flash);
  Close();
  if (r != DFU_OK) return r;
  DeviceLayout layout;
  if ((r = ReadDeviceLayout(flash, log_, &layout)) != DFU_OK) return r;

  // What the update rewrites: the custom sector (strings), or the caller's whole sectors
  // (calibration), viewed where they are until the image is built.
  std::span<const std::uint8_t> data;
  if (strings) {
    const auto& descriptor = selected_.device.device_descriptor;
    if (manufacturer != nullptr &&
        (r = ISP_Modify_String(flash, layout.custom_sector, 1, *manufacturer, descriptor, log_)) != DFU_OK) {
      return r;
    }
    if (serial_number != nullptr &&
        (r = ISP_Modify_String(flash, layout.custom_sector, 3, *serial_number, descriptor, log_)) != DFU_OK) {
      return r;
    }
    data = std::span<const std::uint8_t>(flash).subspan(layout.custom_sector, kSector);
  } else {
    data = calibration.first(calibration.size() / kSector * kSector);
    if (std::uint64_t{layout.custom_sector} + kSector + data.size() > flash.size()) {
      DFU_LOG(log_, " [util] The calibration data does not fit after the custom sector");
      return DFU_ERROR_INVALID_OPERATION;
    }
  }
  const std::uint16_t vendor = runtime_vendor_ != 0 ? runtime_vendor_ : selected_.vendor_id;
  const std::uint16_t product = runtime_product_ != 0 ? runtime_product_ : selected_.product_id;
  std::vector<std::uint8_t> image = BuildUpdateImage(layout, data, DeviceBindingValue(vendor, product));
  flash = {};  // the uploaded flash is not needed any more
  return DownloadImage(std::move(image));
}

int DfuEngine::UpdateStrings(const std::string* manufacturer, const std::string* serial_number) {
  return UpdateImage(manufacturer, serial_number, {});
}

int DfuEngine::UpdateCalibration(std::span<const std::uint8_t> data) { return UpdateImage(nullptr, nullptr, data); }

}  // namespace fw::dfu
