#include "sim/DfuDevice.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "platform/ByteOrder.h"
#include "platform/UsbVideo.h"
#include "sim/UsbDescriptors.h"

namespace fw::sim {

namespace {

constexpr std::uint8_t kInterfaceString = 4;
constexpr std::uint32_t kSector = 4096;
constexpr std::uint32_t kUpdateDataOffset = 0x2000;

std::uint8_t CheckByte(std::span<const std::uint8_t> header, std::size_t covered) {
  std::uint8_t x = 0x78;
  for (std::size_t i = 0; i < covered; ++i) x ^= header[i];
  return x;
}

// Whether a generated image's header (erase or update form) is sound for its variant.
bool HeaderCheckRight(std::span<const std::uint8_t> image) {
  if (image.size() < 0x80) return false;
  if (image[2] == 'A') return image[0x3F] == CheckByte(image, 0x3A);
  if (image[2] == '>') return image[0x3F] == CheckByte(image, 0x3E) && image[0x7F] == CheckByte(image.subspan(0x40), 4);
  return false;
}

}  // namespace

DfuDevice::DfuDevice(std::string label, VirtualClock& clock, const DfuDeviceConfig& config)
    : UsbDevice(std::move(label), clock), config_(config), memory_(config.memory_size, 0xFF) {
  std::lock_guard lock(mutex_);
  dfu_mode_ = config_.start_in_dfu_mode;
  state_ = dfu_mode_ ? kDfuIdle : kAppIdle;
  BusTiming timing = Timing();
  timing.restart_delay_ms = config_.restart_ms;
  SetTiming(timing);
  Enumerate();
}

void DfuDevice::Enumerate() {
  const UsbIdentity& identity = dfu_mode_ ? config_.dfu_mode : config_.runtime;
  std::map<std::uint8_t, std::string> strings;
  DeviceDescriptorFields fields;
  fields.max_packet_size0 = config_.max_packet_size0;
  fields.vendor_id = identity.vendor_id;
  fields.product_id = identity.product_id;
  fields.bcd_device = identity.revision;
  if (!identity.manufacturer.empty()) strings[fields.i_manufacturer = 1] = identity.manufacturer;
  if (!identity.product.empty()) strings[fields.i_product = 2] = identity.product;
  if (!identity.serial.empty()) strings[fields.i_serial_number = 3] = identity.serial;
  std::uint8_t interface_string = 0;
  if (dfu_mode_) {
    strings[interface_string = kInterfaceString] = DfuSe() ? config_.dfuse_layout : "Firmware";
  }

  std::vector<std::uint8_t> config;
  config.reserve(32);
  config = {9, kConfigurationDescriptorType, 0, 0, 1, 1, 0, 0x80, 50};
  const std::uint8_t interface[] = {9, kInterfaceDescriptorType, kDfuInterface, 0, 0, kDfuInterfaceClass,
                                    kDfuInterfaceSubclass, dfu_mode_ ? kDfuProtocolDfuMode : kDfuProtocolRuntime,
                                    interface_string};
  config.insert(config.end(), std::begin(interface), std::end(interface));
  config.push_back(static_cast<std::uint8_t>(kDfuFunctionalLength));
  config.push_back(kDfuFunctionalType);
  config.push_back(config_.attributes);
  PutLe16(config, config_.detach_timeout_ms);
  PutLe16(config, config_.transfer_size);
  PutLe16(config, config_.dfu_version);
  config[2] = static_cast<std::uint8_t>(config.size());
  config[3] = static_cast<std::uint8_t>(config.size() >> 8);
  SetEnumerationLocked(identity, BuildDeviceDescriptor(fields), std::move(config), std::move(strings));
}

void DfuDevice::OnReturnLocked() {
  dfu_mode_ = return_in_dfu_mode_;
  ++address_;
  if (address_ > 127 || address_ == 0) address_ = 1;
  if (dfu_mode_) {
    state_ = firmware_valid_ ? kDfuIdle : kDfuError;
    status_ = firmware_valid_ ? kDfuStatusOk : kDfuErrFirmware;
  } else {
    state_ = kAppIdle;
    status_ = kDfuStatusOk;
  }
  poll_ms_ = 0;
  block_pending_ = false;
  staged_.clear();
  Enumerate();
}

void DfuDevice::SetFirmwareRules(std::uint8_t (*token_rule)(std::uint8_t, std::uint8_t),
                                 std::uint32_t (*binding_rule)(std::uint16_t, std::uint16_t)) {
  std::lock_guard lock(mutex_);
  config_.token_rule = token_rule;
  config_.binding_rule = binding_rule;
}

std::uint8_t DfuDevice::Address() {
  std::lock_guard lock(mutex_);
  PresentLocked();
  return address_;
}

bool DfuDevice::InDfuMode() {
  std::lock_guard lock(mutex_);
  PresentLocked();
  return dfu_mode_;
}

std::uint8_t DfuDevice::State() {
  std::lock_guard lock(mutex_);
  PresentLocked();
  AdvanceTimeLocked();
  return state_;
}

std::uint8_t DfuDevice::Status() {
  std::lock_guard lock(mutex_);
  return status_;
}

bool DfuDevice::FirmwareValid() {
  std::lock_guard lock(mutex_);
  return firmware_valid_;
}

std::uint32_t DfuDevice::HandshakesAccepted() {
  std::lock_guard lock(mutex_);
  return handshakes_accepted_;
}

std::vector<std::uint8_t> DfuDevice::Memory() {
  std::lock_guard lock(mutex_);
  return memory_;
}

void DfuDevice::SetMemory(std::span<const std::uint8_t> bytes) {
  std::lock_guard lock(mutex_);
  std::fill(memory_.begin(), memory_.end(), 0xFF);
  std::copy_n(bytes.begin(), std::min(bytes.size(), memory_.size()), memory_.begin());
}

std::uint32_t DfuDevice::RequestCount() {
  std::lock_guard lock(mutex_);
  return request_count_;
}

std::vector<DfuRequestRecord> DfuDevice::Requests() {
  std::lock_guard lock(mutex_);
  return requests_;
}

void DfuDevice::ClearRequests() {
  std::lock_guard lock(mutex_);
  requests_.clear();
}

void DfuDevice::SetFault(std::uint32_t request_number, DfuFault fault) {
  std::lock_guard lock(mutex_);
  faults_[request_number] = fault;
}

void DfuDevice::ClearFaults() {
  std::lock_guard lock(mutex_);
  faults_.clear();
}

HRESULT DfuDevice::KsRequest(std::uint32_t, const KspNode&, void*, std::uint32_t, std::uint32_t* bytes_returned) {
  if (bytes_returned != nullptr) *bytes_returned = 0;
  return HR_SET_NOT_FOUND;  // no video function
}

// Time-driven transitions: the end of a detach window, of a busy write, of manifestation.
void DfuDevice::AdvanceTimeLocked() {
  const std::uint64_t now = Clock().TickMs();
  if (state_ == kAppDetach && now >= detach_until_) state_ = kAppIdle;
  if (state_ == kDfuDnbusy && now >= busy_until_) state_ = kDfuDnloadSync;
  if (state_ == kDfuManifest && now >= busy_until_) {
    if (status_ != kDfuStatusOk) {
      state_ = kDfuError;
    } else if (config_.attributes & kDfuManifestationTolerant) {
      state_ = kDfuManifestSync;
    } else {
      state_ = kDfuManifestWaitReset;
    }
  }
}

void DfuDevice::FailLocked(std::uint8_t status) {
  state_ = kDfuError;
  status_ = status;
  block_pending_ = false;
}

int DfuDevice::StallLocked() {
  if (dfu_mode_) FailLocked(kDfuErrStalledPacket);
  return kUsbErrorPipe;
}

int DfuDevice::Control(std::uint32_t generation, std::uint8_t request_type, std::uint8_t request, std::uint16_t value,
                       std::uint16_t index, std::span<std::uint8_t> data) {
  std::lock_guard lock(mutex_);
  if (!ReachableLocked(generation)) return kUsbErrorNoDevice;
  AdvanceTimeLocked();
  const std::uint32_t number = ++request_count_;
  DfuRequestRecord record{false, request_type, request, value, index, static_cast<std::uint16_t>(data.size()), state_, {}};
  if ((request_type & 0x80) == 0) std::copy_n(data.begin(), std::min<std::size_t>(data.size(), 4), record.head.begin());
  requests_.push_back(record);
  ChargeRequestLocked(static_cast<std::uint32_t>(data.size()));
  if (auto fault = faults_.find(number); fault != faults_.end()) {
    switch (fault->second) {
      case DfuFault::kTransferError: return kUsbErrorIo;
      case DfuFault::kStall: return StallLocked();
      case DfuFault::kErrorStatus:
        if (dfu_mode_) {
          FailLocked(kDfuErrWrite);
          return kUsbErrorPipe;
        }
        return kUsbErrorPipe;
      case DfuFault::kVanish:
        return_in_dfu_mode_ = dfu_mode_;
        LeaveLocked(config_.restart_ms);
        return kUsbErrorNoDevice;
    }
  }
  if ((request_type & 0x60) == 0x20 && (request_type & 0x1F) == 1) {
    if (index != kDfuInterface) return StallLocked();
    return ClassRequestLocked(request_type, request, value, data);
  }
  return VendorRequestLocked(request_type, request, value, index, data);
}

int DfuDevice::VendorRequestLocked(std::uint8_t request_type, std::uint8_t request, std::uint16_t value,
                                   std::uint16_t index, std::span<std::uint8_t> data) {
  // A request the device does not know stalls the default pipe; it does not touch the
  // DFU state.
  if (config_.token_rule == nullptr || value != kHandshakeValue) return kUsbErrorPipe;
  if (request_type == kStandardDeviceIn && request == kHandshakeKeyRequest && index == 0 && data.size() == 2) {
    data[0] = config_.handshake_key[0];
    data[1] = config_.handshake_key[1];
    return 2;
  }
  if (request_type == kStandardDeviceOut && request == kHandshakeTokenRequest && data.empty() &&
      index == config_.token_rule(config_.handshake_key[0], config_.handshake_key[1])) {
    ++handshakes_accepted_;
    return 0;
  }
  return kUsbErrorPipe;
}

int DfuDevice::ClassRequestLocked(std::uint8_t request_type, std::uint8_t request, std::uint16_t value,
                                  std::span<std::uint8_t> data) {
  const bool in = (request_type & 0x80) != 0;
  const bool in_expected = request == kDfuUpload || request == kDfuGetStatus || request == kDfuGetState;
  if (in != in_expected) return StallLocked();
  return dfu_mode_ ? DfuRequestLocked(request, value, data) : RuntimeRequestLocked(request, value, data);
}

int DfuDevice::StatusAnswerLocked(std::span<std::uint8_t> data) {
  if (data.size() != kDfuStatusLength) return StallLocked();
  data[0] = status_;
  data[1] = static_cast<std::uint8_t>(poll_ms_);
  data[2] = static_cast<std::uint8_t>(poll_ms_ >> 8);
  data[3] = static_cast<std::uint8_t>(poll_ms_ >> 16);
  data[4] = state_;
  data[5] = 0;
  return static_cast<int>(kDfuStatusLength);
}

// The status answer that starts a busy phase: the device is in `state` for `ms`.
int DfuDevice::BusyAnswerLocked(std::span<std::uint8_t> data, std::uint8_t state, std::uint32_t ms) {
  poll_ms_ = ms;
  const int answer = StatusAnswerLocked(data);
  if (answer < 0) return answer;
  data[4] = state_ = state;
  busy_until_ = Clock().TickMs() + ms;
  return answer;
}

int DfuDevice::RuntimeRequestLocked(std::uint8_t request, std::uint16_t value, std::span<std::uint8_t> data) {
  switch (request) {
    case kDfuDetach:
      if (!data.empty() || state_ != kAppIdle) return kUsbErrorPipe;
      if (config_.attributes & kDfuWillDetach) {
        // The device detaches and comes back in DFU mode by itself.
        return_in_dfu_mode_ = true;
        LeaveLocked(config_.restart_ms);
        return 0;
      }
      state_ = kAppDetach;
      detach_until_ = Clock().TickMs() + std::min<std::uint16_t>(value, config_.detach_timeout_ms);
      return 0;
    case kDfuGetStatus:
      if (!config_.runtime_status) return kUsbErrorPipe;
      poll_ms_ = config_.runtime_poll_ms;
      return StatusAnswerLocked(data);
    case kDfuGetState:
      if (!config_.runtime_status || data.size() != 1) return kUsbErrorPipe;
      data[0] = state_;
      return 1;
    default:
      return kUsbErrorPipe;
  }
}

int DfuDevice::DfuRequestLocked(std::uint8_t request, std::uint16_t value, std::span<std::uint8_t> data) {
  // A device that is writing or manifesting does not answer.
  if (state_ == kDfuDnbusy || state_ == kDfuManifest || state_ == kDfuManifestWaitReset) return StallLocked();
  if (state_ == kDfuError && request != kDfuGetStatus && request != kDfuGetState && request != kDfuClrStatus) {
    return StallLocked();
  }
  switch (request) {
    case kDfuGetStatus:
      if (state_ == kDfuDnloadSync) {
        if (block_pending_) {
          // The block is written now; the host waits the poll timeout before asking again.
          block_pending_ = false;
          return BusyAnswerLocked(data, kDfuDnbusy, config_.block_poll_ms);
        }
        state_ = kDfuDnloadIdle;
        poll_ms_ = 0;
      } else if (state_ == kDfuManifestSync) {
        if (!manifested_) {
          manifested_ = true;
          const int answer = BusyAnswerLocked(data, kDfuManifest, config_.manifest_ms);
          if (answer >= 0) Manifest();
          return answer;
        }
        state_ = kDfuIdle;
        poll_ms_ = 0;
      } else {
        poll_ms_ = 0;
      }
      return StatusAnswerLocked(data);
    case kDfuGetState:
      if (data.size() != 1) return StallLocked();
      data[0] = state_;
      return 1;
    case kDfuClrStatus:
      if (state_ != kDfuError || !data.empty()) return StallLocked();
      state_ = kDfuIdle;
      status_ = kDfuStatusOk;
      return 0;
    case kDfuAbort:
      if (state_ != kDfuIdle && state_ != kDfuDnloadIdle && state_ != kDfuUploadIdle && state_ != kDfuDnloadSync &&
          state_ != kDfuManifestSync) {
        return StallLocked();
      }
      state_ = kDfuIdle;
      block_pending_ = false;
      return 0;
    case kDfuDnload:
      return DownloadLocked(value, data);
    case kDfuUpload:
      return UploadLocked(value, data);
    default:
      return StallLocked();
  }
}

int DfuDevice::DownloadLocked(std::uint16_t block, std::span<const std::uint8_t> data) {
  if (!(config_.attributes & kDfuCanDownload)) return StallLocked();
  if (state_ == kDfuIdle) {
    if (data.empty()) return StallLocked();  // nothing to manifest
    next_block_ = DfuSe() ? block : 0;
    staged_.clear();
  } else if (state_ != kDfuDnloadIdle) {
    return StallLocked();
  }
  if (data.empty()) {
    if (!DfuSe() && staged_.empty()) {
      FailLocked(kDfuErrNotDone);
      return kUsbErrorPipe;
    }
    state_ = kDfuManifestSync;
    manifested_ = false;
    firmware_valid_ = false;
    return 0;
  }
  if (data.size() > config_.transfer_size) return StallLocked();
  if (DfuSe()) {
    if (block == 0) return DfuSeCommandLocked(data);
    if (block < kDfuSeFirstDataBlock) return StallLocked();
    const std::uint64_t address = dfuse_pointer_ + static_cast<std::uint64_t>(block - kDfuSeFirstDataBlock) * config_.transfer_size;
    if (address + data.size() > memory_.size()) {
      FailLocked(kDfuErrAddress);
      return kUsbErrorPipe;
    }
    firmware_valid_ = false;
    for (std::size_t i = 0; i < data.size(); ++i) {
      if (memory_[address + i] != 0xFF) {
        FailLocked(kDfuErrCheckErased);
        return kUsbErrorPipe;
      }
    }
    std::copy(data.begin(), data.end(), memory_.begin() + static_cast<std::ptrdiff_t>(address));
  } else {
    if (block != static_cast<std::uint16_t>(next_block_)) return StallLocked();
    if (staged_.size() + data.size() > memory_.size()) {
      FailLocked(kDfuErrAddress);
      return kUsbErrorPipe;
    }
    firmware_valid_ = false;
    staged_.insert(staged_.end(), data.begin(), data.end());
    ++next_block_;
  }
  block_pending_ = true;
  state_ = kDfuDnloadSync;
  return static_cast<int>(data.size());
}

int DfuDevice::DfuSeCommandLocked(std::span<const std::uint8_t> data) {
  const auto address = [&]() -> std::uint32_t {
    return data[1] | std::uint32_t{data[2]} << 8 | std::uint32_t{data[3]} << 16 | std::uint32_t{data[4]} << 24;
  };
  if (data[0] == kDfuSeSetAddress && data.size() == 5) {
    if (address() >= memory_.size()) {
      FailLocked(kDfuErrAddress);
      return kUsbErrorPipe;
    }
    dfuse_pointer_ = address();
  } else if (data[0] == kDfuSeErase && data.size() == 5) {
    if (address() >= memory_.size()) {
      FailLocked(kDfuErrAddress);
      return kUsbErrorPipe;
    }
    const std::uint32_t page = address() / kSector * kSector;
    std::fill_n(memory_.begin() + page, kSector, 0xFF);
    firmware_valid_ = false;
  } else if (data[0] == kDfuSeErase && data.size() == 1) {
    std::fill(memory_.begin(), memory_.end(), 0xFF);
    firmware_valid_ = false;
  } else {
    return StallLocked();
  }
  block_pending_ = true;
  state_ = kDfuDnloadSync;
  return static_cast<int>(data.size());
}

// The firmware acts on a whole plain-DFU image when the manifestation starts.
void DfuDevice::Manifest() {
  if (DfuSe()) {
    firmware_valid_ = true;
    return;
  }
  const std::span<const std::uint8_t> image = staged_;
  const bool erase_form = image.size() >= kSector && image[0] == 0x01 && image[1] == 0xF3;
  const bool update_form = image.size() > kUpdateDataOffset && Be16(image.data()) == 0x03E8;
  if (erase_form || update_form) {
    if (!HeaderCheckRight(image)) {
      status_ = kDfuErrFile;
      return;
    }
  }
  if (erase_form) {
    std::fill_n(memory_.begin(), std::min(image.size(), memory_.size()), 0xFF);
    return;  // no firmware left: the device stays in DFU mode
  }
  if (update_form) {
    const UsbIdentity& identity = config_.runtime;
    if (image[2] == '>' && (config_.binding_rule == nullptr ||
                            Be32(&image[0x100]) != config_.binding_rule(identity.vendor_id, identity.product_id))) {
      status_ = kDfuErrFile;
      return;
    }
    const std::span<const std::uint8_t> payload = image.subspan(kUpdateDataOffset);
    std::uint64_t address = std::uint64_t{Be16(&image[0x2B])} * kSector;
    if (payload.size() < 4 || std::memcmp(payload.data(), "VORN", 4) != 0) address += kSector;
    if (address + payload.size() > memory_.size()) {
      status_ = kDfuErrAddress;
      return;
    }
    std::copy(payload.begin(), payload.end(), memory_.begin() + static_cast<std::ptrdiff_t>(address));
    firmware_valid_ = true;
    return;
  }
  std::copy(image.begin(), image.end(), memory_.begin());
  firmware_valid_ = true;
}

int DfuDevice::UploadLocked(std::uint16_t block, std::span<std::uint8_t> data) {
  if (!(config_.attributes & kDfuCanUpload)) return StallLocked();
  if (state_ != kDfuIdle && state_ != kDfuUploadIdle) return StallLocked();
  if (data.size() > config_.transfer_size || data.empty()) return StallLocked();
  if (DfuSe()) {
    if (block < kDfuSeFirstDataBlock) return StallLocked();  // the command list is not modelled
    const std::uint64_t address = dfuse_pointer_ + static_cast<std::uint64_t>(block - kDfuSeFirstDataBlock) * config_.transfer_size;
    const std::size_t n = address >= memory_.size() ? 0 : std::min<std::size_t>(data.size(), memory_.size() - address);
    std::copy_n(memory_.begin() + static_cast<std::ptrdiff_t>(address), n, data.begin());
    state_ = n < data.size() ? kDfuIdle : kDfuUploadIdle;
    return static_cast<int>(n);
  }
  if (state_ == kDfuIdle) {
    upload_offset_ = 0;
    next_upload_block_ = 0;
  }
  if (block != static_cast<std::uint16_t>(next_upload_block_)) return StallLocked();
  ++next_upload_block_;
  const std::size_t n = std::min<std::size_t>(data.size(), memory_.size() - upload_offset_);
  std::copy_n(memory_.begin() + upload_offset_, n, data.begin());
  upload_offset_ += static_cast<std::uint32_t>(n);
  state_ = n < data.size() ? kDfuIdle : kDfuUploadIdle;  // a short frame ends the upload
  return static_cast<int>(n);
}

int DfuDevice::ResetPort(std::uint32_t generation) {
  std::lock_guard lock(mutex_);
  if (!ReachableLocked(generation)) return kUsbErrorNoDevice;
  AdvanceTimeLocked();
  const std::uint32_t number = ++request_count_;
  requests_.push_back({true, 0, 0, 0, 0, 0, state_, {}});
  if (auto fault = faults_.find(number); fault != faults_.end()) {
    if (fault->second == DfuFault::kVanish) {
      return_in_dfu_mode_ = dfu_mode_;
      LeaveLocked(config_.restart_ms);
      return kUsbErrorNoDevice;
    }
    return kUsbErrorIo;
  }
  // In run-time mode a reset during the detach window enters DFU mode; in DFU mode the
  // firmware starts when it is whole, else the device stays in DFU mode.
  const bool dfu_after = dfu_mode_ ? !firmware_valid_ : state_ == kAppDetach;
  if (!dfu_mode_ && !dfu_after) {
    state_ = kAppIdle;
    return 0;
  }
  if (dfu_mode_ && dfu_after) {
    // Same descriptors: the handle stays usable, as libusb keeps it over such a reset.
    state_ = firmware_valid_ ? kDfuIdle : kDfuError;
    status_ = firmware_valid_ ? kDfuStatusOk : kDfuErrFirmware;
    block_pending_ = false;
    return 0;
  }
  return_in_dfu_mode_ = dfu_after;
  LeaveLocked(config_.restart_ms);
  return kUsbErrorNotFound;  // the device re-enumerates: the handle is gone
}

int DfuDevice::SetAltSetting(std::uint32_t generation, int interface_number, int alt_setting) {
  std::lock_guard lock(mutex_);
  if (!ReachableLocked(generation)) return kUsbErrorNoDevice;
  if (interface_number != kDfuInterface || alt_setting != 0) return kUsbErrorNotFound;
  return 0;
}

}  // namespace fw::sim
