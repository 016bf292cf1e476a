// A device on a port of a virtual hub: what it enumerates as (identity, descriptors,
// strings), whether it is on the bus, and the extension-unit requests that reach it.
//
// Presence follows the virtual clock. A device that leaves the bus (a restart, a fault, an
// unplug) is gone at once: it is missing from every listing and every request fails with
// HR_NO_SUCH_DEVICE (0x800701B1). When its time away is over it comes back on the same
// port as a new enumeration: Generation() grows, and interfaces opened before stay dead
// for good, as a real handle does. The arrival is noticed lazily by the next call that
// looks at the device, so nothing runs in the background. Every departure and every
// arrival is reported to the presence listener (the host's device notifications), a
// restart or a re-enumeration included.
//
// Every request that reaches a present device costs bus time on the virtual clock
// (BusTiming: a fixed time per control request plus a time per data byte), moved with
// VirtualClock::Advance so that it does not count as a pause of the caller.
//
// All public members are safe to call from several threads (one lock per device).
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/Clock.h"
#include "platform/Guid.h"
#include "platform/KsControl.h"
#include "platform/Result.h"
#include "sim/UsbDescriptors.h"

namespace fw::sim {

// How the camera stack turns away a request before it reaches the device: a property set
// (extension-unit GUID) that the addressed node does not carry, or a node the device does
// not have, gives ERROR_SET_NOT_FOUND; a control the unit does not list gives
// ERROR_NOT_FOUND. Both are what kernel streaming answers for an unknown property.

struct UsbIdentity {
  std::uint16_t vendor_id = 0x2F1D;
  std::uint16_t product_id = 0;
  std::uint16_t revision = 0x0100;     // bcdDevice
  std::uint8_t interface_number = 0;   // the video function's interface (MI_xx)
  std::string manufacturer;            // string descriptors; an empty text has no index
  std::string product;
  std::string serial;
  std::string friendly_name;           // the name the camera stack shows
};

// The device class the camera's video interface is listed in.
enum class DriverClass { kImaging, kCamera };

// The setup packet of a control transfer on a device's default pipe.
struct UsbSetup {
  std::uint8_t request_type = 0;  // bmRequestType
  std::uint8_t request = 0;       // bRequest
  std::uint16_t value = 0;        // wValue
  std::uint16_t index = 0;        // wIndex
  std::uint16_t length = 0;       // wLength
};

struct BusTiming {
  std::uint32_t request_us = 1000;        // one control request (setup, status, driver turn-around)
  std::uint32_t byte_us = 1;              // each data byte of a request
  std::uint32_t restart_delay_ms = 1500;  // time off the bus when the device restarts
};

class UsbDevice {
 public:
  static constexpr std::uint64_t kForever = ~std::uint64_t{0};

  UsbDevice(std::string label, VirtualClock& clock);
  virtual ~UsbDevice();
  UsbDevice(const UsbDevice&) = delete;
  UsbDevice& operator=(const UsbDevice&) = delete;

  const std::string& Label() const { return label_; }
  VirtualClock& Clock() const { return clock_; }

  // Presence on the bus (a due return is applied first).
  bool Present();
  // The enumeration count: 1 while the device is on the bus from the start, one more for
  // every return.
  std::uint32_t Generation();
  // Leaves the bus now; comes back on its own after `back_after_ms` (kForever: only Plug
  // brings it back).
  void Unplug(std::uint64_t back_after_ms = kForever);
  // Comes back at once when it is away.
  void Plug();

  // Called (with the device's lock held: it must not call back into the device) each
  // time the device leaves the bus (false) or arrives on it (true).
  using PresenceListener = std::function<void(UsbDevice&, bool present)>;
  void SetPresenceListener(PresenceListener listener);

  // What the device enumerates as now.
  UsbIdentity Identity();
  std::array<std::uint8_t, 18> DeviceDescriptor();
  std::vector<std::uint8_t> ConfigurationDescriptor();
  std::optional<VideoFunction> Video();
  // A GET_DESCRIPTOR request: device (1), configuration (2, index 0) or string (3; index 0
  // is the language list, other indexes answer in any language). A descriptor the device
  // does not have stalls (HR_GEN_FAILURE); a device off the bus gives HR_NO_SUCH_DEVICE.
  HRESULT GetDescriptor(std::uint8_t type, std::uint8_t index, std::uint16_t language,
                        std::vector<std::uint8_t>* descriptor);

  // How the operating system sees the device's video interface.
  DriverClass Class();
  void SetClass(DriverClass driver_class);
  bool VendorDriver();
  void SetVendorDriver(bool vendor_driver);

  BusTiming Timing();
  void SetTiming(const BusTiming& timing);

  // An extension-unit request through an interface opened while the device was at
  // enumeration `generation` (the KsControl form: a get with no buffer and length 0 is a
  // length query).
  virtual HRESULT KsRequest(std::uint32_t generation, const KspNode& request, void* data, std::uint32_t length,
                            std::uint32_t* bytes_returned) = 0;

  // A control transfer on the device's default pipe, as a driver or usbfs sends it to a
  // device opened at enumeration `generation`: the class-specific requests of its video
  // function. Answers as the USB core reports a transfer: 0 with the bytes moved in
  // *transferred, EPIPE when the device stalls it, ETIMEDOUT when the device does not
  // answer (after `timeout_ms` of virtual time), ENODEV when the device is gone or is no
  // longer at that enumeration. This base device stalls every request.
  virtual int ControlTransfer(std::uint32_t generation, const UsbSetup& setup, std::uint8_t* data,
                              std::uint32_t timeout_ms, std::uint16_t* transferred);

 protected:
  // What the device enumerates as; `strings` maps string indexes to their texts.
  void SetEnumerationLocked(const UsbIdentity& identity, std::span<const std::uint8_t> device_descriptor,
                            std::vector<std::uint8_t> configuration, std::map<std::uint8_t, std::string> strings);
  // Applies a due return; then whether the device is on the bus.
  bool PresentLocked();
  // Takes the device off the bus, to come back after `back_after_ms`.
  void LeaveLocked(std::uint64_t back_after_ms);
  // Whether an interface opened at `generation` still reaches the device.
  bool ReachableLocked(std::uint32_t generation);
  // Moves the virtual clock by the bus time of one request carrying `bytes` data bytes.
  void ChargeRequestLocked(std::uint32_t bytes);
  // Runs (locked) when the device comes back, before anyone can see it.
  virtual void OnReturnLocked() {}

  std::recursive_mutex mutex_;

 private:
  std::string label_;
  VirtualClock& clock_;
  bool present_ = true;
  std::uint64_t back_at_ms_ = 0;
  std::uint32_t generation_ = 1;
  UsbIdentity identity_;
  std::array<std::uint8_t, 18> device_descriptor_{};
  std::vector<std::uint8_t> configuration_;
  std::map<std::uint8_t, std::string> strings_;
  DriverClass class_ = DriverClass::kImaging;
  bool vendor_driver_ = false;
  BusTiming timing_;
  std::uint64_t pending_us_ = 0;  // bus time below one millisecond, not yet moved
  PresenceListener presence_listener_;
};

// A device that is not one of ours, enumerating with fixed descriptors (for instance the
// captured descriptors of a real camera). Its units' controls are not modelled: every
// extension-unit request is turned away with HR_SET_NOT_FOUND.
class PlainUsbDevice final : public UsbDevice {
 public:
  // `descriptors`: the 18-byte device descriptor followed by the configuration
  // descriptor (the layout of the Linux sysfs "descriptors" file). `strings` maps string
  // indexes to texts. Fails with E_INVALIDARG when the descriptors do not parse.
  static HRESULT Create(std::string label, VirtualClock& clock, std::span<const std::uint8_t> descriptors,
                        std::map<std::uint8_t, std::string> strings, std::string friendly_name,
                        std::unique_ptr<PlainUsbDevice>* device);

  HRESULT KsRequest(std::uint32_t generation, const KspNode& request, void* data, std::uint32_t length,
                    std::uint32_t* bytes_returned) override;

 private:
  PlainUsbDevice(std::string label, VirtualClock& clock) : UsbDevice(std::move(label), clock) {}
};

}  // namespace fw::sim
