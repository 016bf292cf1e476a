/*
 * Implements a simulated device's bus presence, enumeration data and request accounting behind one
 * recursive lock, plus a device built from captured descriptor bytes. Most accessors run
 * PresentLocked first, which turns a due return into an arrival: the generation goes up,
 * OnReturnLocked runs, then the listener hears it. Requests check ReachableLocked against the
 * caller's generation before answering. PlainUsbDevice::Create validates the bytes and installs
 * the derived enumeration before the device is handed out.
 */
#include "sim/UsbDevice.h"

#include <cerrno>
#include <utility>

namespace fw::sim {

UsbDevice::UsbDevice(std::string label, VirtualClock& clock) : label_(std::move(label)), clock_(clock) {}

UsbDevice::~UsbDevice() = default;

bool UsbDevice::Present() {
  std::lock_guard lock(mutex_);
  return PresentLocked();
}

std::uint32_t UsbDevice::Generation() {
  std::lock_guard lock(mutex_);
  // Runs first so that a return already due is counted in the generation returned.
  PresentLocked();
  return generation_;
}

void UsbDevice::Unplug(std::uint64_t back_after_ms) {
  std::lock_guard lock(mutex_);
  if (PresentLocked()) LeaveLocked(back_after_ms);
}

void UsbDevice::Plug() {
  std::lock_guard lock(mutex_);
  if (!PresentLocked()) {
    // Sets the deadline to now and lets PresentLocked apply it, so a plug takes the same arrival
    // path as a timed return: a new generation, OnReturnLocked, then the listener.
    back_at_ms_ = clock_.TickMs();
    PresentLocked();
  }
}

void UsbDevice::SetPresenceListener(PresenceListener listener) {
  std::lock_guard lock(mutex_);
  presence_listener_ = std::move(listener);
}

UsbIdentity UsbDevice::Identity() {
  std::lock_guard lock(mutex_);
  PresentLocked();
  return identity_;
}

std::array<std::uint8_t, 18> UsbDevice::DeviceDescriptor() {
  std::lock_guard lock(mutex_);
  PresentLocked();
  return device_descriptor_;
}

std::vector<std::uint8_t> UsbDevice::ConfigurationDescriptor() {
  std::lock_guard lock(mutex_);
  PresentLocked();
  return configuration_;
}

std::optional<VideoFunction> UsbDevice::Video() {
  std::lock_guard lock(mutex_);
  PresentLocked();
  return FindVideoFunction(configuration_);
}

HRESULT UsbDevice::GetDescriptor(std::uint8_t type, std::uint8_t index, std::uint16_t /*language*/,
                                 std::vector<std::uint8_t>* descriptor) {
  if (descriptor == nullptr) return E_POINTER;
  // Cleared before the lock and the presence check, so every failure leaves the output empty.
  descriptor->clear();
  std::lock_guard lock(mutex_);
  if (!PresentLocked()) return HR_NO_SUCH_DEVICE;
  switch (type) {
    case kDeviceDescriptorType:
      if (index != 0) break;
      descriptor->assign(device_descriptor_.begin(), device_descriptor_.end());
      return S_OK;
    case kConfigurationDescriptorType:
      if (index != 0) break;
      *descriptor = configuration_;
      return S_OK;
    case kStringDescriptorType: {
      if (strings_.empty()) break;  // a device without strings has no language list either
      if (index == 0) {
        const std::uint16_t languages[] = {kLanguageEnglishUs};
        *descriptor = BuildLanguageList(languages);
        return S_OK;
      }
      auto it = strings_.find(index);
      if (it == strings_.end()) break;
      *descriptor = BuildStringDescriptor(it->second);
      return S_OK;
    }
    default:
      break;
  }
  // Reached for an unknown type, a non-zero device or configuration index, or a string index with
  // no text.
  return HR_GEN_FAILURE;  // the device stalls the request
}

DriverClass UsbDevice::Class() {
  std::lock_guard lock(mutex_);
  return class_;
}

void UsbDevice::SetClass(DriverClass driver_class) {
  std::lock_guard lock(mutex_);
  class_ = driver_class;
}

bool UsbDevice::VendorDriver() {
  std::lock_guard lock(mutex_);
  return vendor_driver_;
}

void UsbDevice::SetVendorDriver(bool vendor_driver) {
  std::lock_guard lock(mutex_);
  vendor_driver_ = vendor_driver;
}

BusTiming UsbDevice::Timing() {
  std::lock_guard lock(mutex_);
  return timing_;
}

void UsbDevice::SetTiming(const BusTiming& timing) {
  std::lock_guard lock(mutex_);
  timing_ = timing;
}

void UsbDevice::SetEnumerationLocked(const UsbIdentity& identity, std::span<const std::uint8_t> device_descriptor,
                                     std::vector<std::uint8_t> configuration,
                                     std::map<std::uint8_t, std::string> strings) {
  identity_ = identity;
  // Zero-filled first, so a shorter source leaves the tail zero; bytes past 18 are dropped.
  device_descriptor_.fill(0);
  for (std::size_t i = 0; i < device_descriptor_.size() && i < device_descriptor.size(); ++i) {
    device_descriptor_[i] = device_descriptor[i];
  }
  configuration_ = std::move(configuration);
  strings_ = std::move(strings);
}

bool UsbDevice::PresentLocked() {
  // A deadline of kForever never comes due by time, only through Plug. OnReturnLocked runs before
  // the listener, so the listener sees the updated state.
  if (!present_ && back_at_ms_ != kForever && clock_.TickMs() >= back_at_ms_) {
    present_ = true;
    ++generation_;
    OnReturnLocked();
    if (presence_listener_) presence_listener_(*this, true);
  }
  return present_;
}

void UsbDevice::LeaveLocked(std::uint64_t back_after_ms) {
  const bool was_present = present_;
  present_ = false;
  // A relative delay becomes an absolute tick; the return is noticed by whichever call first runs
  // PresentLocked at or after that tick.
  back_at_ms_ = back_after_ms == kForever ? kForever : clock_.TickMs() + back_after_ms;
  if (was_present && presence_listener_) presence_listener_(*this, false);
}

// A handle from an earlier enumeration stays unreachable even after the device comes back, because
// the generation has moved on.
bool UsbDevice::ReachableLocked(std::uint32_t generation) { return PresentLocked() && generation == generation_; }

void UsbDevice::ChargeRequestLocked(std::uint32_t bytes) {
  // Microseconds accumulate, and only whole milliseconds move the clock, with the rest carried
  // over. With the defaults, a 34-byte request adds 1034 us, so the clock moves 1 ms and 34 us
  // stay pending.
  pending_us_ += timing_.request_us + static_cast<std::uint64_t>(timing_.byte_us) * bytes;
  if (pending_us_ >= 1000) {
    clock_.Advance(pending_us_ / 1000);
    pending_us_ %= 1000;
  }
}

int UsbDevice::ControlTransfer(std::uint32_t generation, const UsbSetup& /*setup*/, std::uint8_t* /*data*/,
                               std::uint32_t /*timeout_ms*/, std::uint16_t* transferred) {
  *transferred = 0;
  std::lock_guard lock(mutex_);
  // A gone or re-enumerated device fails before any bus time is charged.
  if (!ReachableLocked(generation)) return ENODEV;
  ChargeRequestLocked(0);
  // A reachable base device costs one request of bus time and then stalls.
  return EPIPE;
}

HRESULT PlainUsbDevice::Create(std::string label, VirtualClock& clock, std::span<const std::uint8_t> descriptors,
                               std::map<std::uint8_t, std::string> strings, std::string friendly_name,
                               std::unique_ptr<PlainUsbDevice>* device) {
  if (device == nullptr) return E_POINTER;
  const auto fields = ParseDeviceDescriptor(descriptors);
  // Requires the 18-byte device descriptor plus at least a 9-byte configuration header.
  if (!fields || descriptors.size() < 18 + 9) return E_INVALIDARG;
  std::span<const std::uint8_t> config = descriptors.subspan(18);
  // wTotalLength at offsets 2 and 3 bounds the configuration, and bytes after it are dropped: a
  // total of 160 keeps exactly 160 bytes.
  const std::uint16_t total = static_cast<std::uint16_t>(config[2] | config[3] << 8);
  if (config[1] != kConfigurationDescriptorType || total < 9 || total > config.size()) return E_INVALIDARG;
  config = config.first(total);

  UsbIdentity identity;
  identity.vendor_id = fields->vendor_id;
  identity.product_id = fields->product_id;
  identity.revision = fields->bcd_device;
  const auto text = [&](std::uint8_t index) {
    auto it = strings.find(index);
    // Index 0 means the field names no string, so it gives empty text even when the map holds an
    // entry 0.
    return index != 0 && it != strings.end() ? it->second : std::string();
  };
  identity.manufacturer = text(fields->i_manufacturer);
  identity.product = text(fields->i_product);
  identity.serial = text(fields->i_serial_number);
  // Without a VideoControl interface, the identity keeps interface number 0.
  if (const auto video = FindVideoFunction(config)) identity.interface_number = video->control_interface;
  identity.friendly_name = friendly_name.empty() ? identity.product : std::move(friendly_name);

  std::unique_ptr<PlainUsbDevice> made(new PlainUsbDevice(std::move(label), clock));
  {
    // Nothing else can reach the device yet, but SetEnumerationLocked expects the lock held.
    std::lock_guard lock(made->mutex_);
    made->SetEnumerationLocked(identity, descriptors.first(18), std::vector<std::uint8_t>(config.begin(), config.end()),
                               std::move(strings));
  }
  *device = std::move(made);
  return S_OK;
}

HRESULT PlainUsbDevice::KsRequest(std::uint32_t generation, const KspNode& /*request*/, void* /*data*/,
                                  std::uint32_t /*length*/, std::uint32_t* bytes_returned) {
  if (bytes_returned != nullptr) *bytes_returned = 0;
  std::lock_guard lock(mutex_);
  // A request that reaches the device is refused without charging bus time.
  if (!ReachableLocked(generation)) return HR_NO_SUCH_DEVICE;
  return HR_SET_NOT_FOUND;
}

}  // namespace fw::sim
