/*
 * Builds and answers questions about the virtual USB tree. AddController makes a root hub labelled
 * "HCDn" for each controller. AddHub and AddDevice both go through Attach, which turns a Place
 * into a hub and one of its free ports; the caller then claims that port. The bench owns every
 * hub, device and input through unique_ptr, so the raw pointers kept in ports, placements,
 * controllers_ and video_sources_ stay valid for the bench's lifetime. All look-ups are linear
 * scans, and labels compare without regard to ASCII case.
 */
#include "sim/Bench.h"

#include <algorithm>
#include <cctype>
#include <utility>

#include "platform/Files.h"
#include "sim/DfuDevice.h"

namespace fw::sim {

namespace {

// Sizes must match before any byte is compared, so "Desk" matches "DESK" but not "Desk2". The
// unsigned char cast keeps tolower defined for bytes above 0x7F.
bool SameLabel(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

// Returns E_INVALIDARG whether or not a text was wanted, so callers can write "return Fail(...)".
HRESULT Fail(std::string* error, std::string text) {
  if (error != nullptr) *error = std::move(text);
  return E_INVALIDARG;
}

// Index 3 gives "HCD3", the label a Place uses to name that controller's root hub.
std::string RootLabel(int index) { return "HCD" + std::to_string(index); }

}  // namespace

// For a root hub, config_ holds the HubConfig defaults apart from label and ports, because
// AddController sets only those two.
std::array<std::uint8_t, 18> VirtualHub::DeviceDescriptor() const {
  DeviceDescriptorFields fields;
  fields.device_class = kHubClass;
  fields.device_protocol = 1;  // single transaction translator
  fields.vendor_id = config_.vendor_id;
  fields.product_id = config_.product_id;
  fields.bcd_device = config_.revision;
  return BuildDeviceDescriptor(fields);
}

std::vector<std::uint8_t> VirtualHub::ConfigurationDescriptor() const {
  // The total length is 25 (9 + 9 + 7): one interface of the hub class, with one interrupt IN
  // endpoint (0x81, type 3) of 1-byte packets polled at interval 12. bMaxPower 50 is in 2 mA
  // units.
  return {9, kConfigurationDescriptorType, 25, 0, 1, 1, 0, 0xE0, 50,   // self-powered, remote wake-up
          9, kInterfaceDescriptorType, 0, 0, 1, kHubClass, 0, 0, 0,
          7, kEndpointDescriptorType, 0x81, 0x03, 1, 0, 12};           // status change endpoint
}

// own_clock_ is declared before clock_, so it already exists when clock_ takes its address.
Bench::Bench() : own_clock_(std::make_unique<VirtualClock>()), clock_(own_clock_.get()) {}

// own_clock_ stays empty here; every device built on this bench runs on the caller's clock.
Bench::Bench(VirtualClock& clock) : clock_(&clock) {}

Bench::~Bench() = default;

// Gives one more than the highest number in use, at least 1. Hubs numbered 1 and 5 give 6, and the
// gap is never filled.
int Bench::NextHubNumber() const {
  int next = 1;
  for (const auto& hub : hubs_) next = std::max(next, hub->hub_number_ + 1);
  return next;
}

VirtualHub* Bench::FindHub(std::string_view label) const {
  for (const auto& hub : hubs_) {
    if (SameLabel(hub->label_, label)) return hub.get();
  }
  return nullptr;
}

// An explicit hub number must be unused, and 0 asks for the next free one. Because only controller
// indices are checked, a root hub's "HCDn" label cannot clash with another root hub.
HRESULT Bench::AddController(const ControllerConfig& config, std::string* error) {
  if (config.index < 0 || config.index > 9) return Fail(error, "a host controller index is 0 to 9");
  if (config.ports < 1 || config.ports > 255) return Fail(error, "a hub has 1 to 255 ports");
  if (Controller(config.index) != nullptr) {
    return Fail(error, "host controller " + std::to_string(config.index) + " is already on the bench");
  }
  for (const auto& hub : hubs_) {
    if (config.hub_number != 0 && hub->hub_number_ == config.hub_number) {
      return Fail(error, "hub number " + std::to_string(config.hub_number) + " is already taken");
    }
  }
  auto hub = std::make_unique<VirtualHub>();
  hub->label_ = RootLabel(config.index);
  hub->config_.label = hub->label_;
  hub->config_.ports = config.ports;
  hub->controller_ = config.index;
  hub->hub_number_ = config.hub_number != 0 ? config.hub_number : NextHubNumber();
  hub->ports_.resize(static_cast<std::size_t>(config.ports));
  // The pointer comes from get() before the move, and the hub stays on the heap, so root_hub
  // remains valid.
  controllers_.push_back({config, hub.get()});
  hubs_.push_back(std::move(hub));
  return S_OK;
}

// Resolves and checks the place but does not claim the port; *hub is written only on success.
// `what` names the newcomer in each message.
HRESULT Bench::Attach(const Place& place, std::string_view what, VirtualHub** hub, std::string* error) {
  VirtualHub* target = FindHub(place.hub);
  if (target == nullptr) return Fail(error, std::string(what) + ": no hub \"" + place.hub + "\" above it");
  if (place.port < 1 || place.port > target->PortCount()) {
    return Fail(error, std::string(what) + ": hub \"" + target->label_ + "\" has no port " + std::to_string(place.port));
  }
  const VirtualHub::Port& port = target->At(place.port);
  if (port.device != nullptr || port.hub != nullptr) {
    return Fail(error, std::string(what) + ": port " + std::to_string(place.port) + " of hub \"" + target->label_ +
                           "\" is taken");
  }
  *hub = target;
  return S_OK;
}

HRESULT Bench::AddHub(const HubConfig& config, const Place& place, std::string* error) {
  // Hubs and devices share one label space, because a Place and the look-ups name either by label.
  if (config.label.empty() || FindHub(config.label) != nullptr || Device(config.label) != nullptr) {
    return Fail(error, "hub \"" + config.label + "\": the label is empty or already used");
  }
  if (config.ports < 1 || config.ports > 255) return Fail(error, "a hub has 1 to 255 ports");
  for (const auto& hub : hubs_) {
    if (config.hub_number != 0 && hub->hub_number_ == config.hub_number) {
      return Fail(error, "hub number " + std::to_string(config.hub_number) + " is already taken");
    }
  }
  VirtualHub* upstream = nullptr;
  if (HRESULT hr = Attach(place, "hub \"" + config.label + "\"", &upstream, error); hr != S_OK) return hr;
  auto hub = std::make_unique<VirtualHub>();
  hub->label_ = config.label;
  hub->config_ = config;
  // An external hub belongs to the controller of the hub it is plugged into, however deep the
  // cascade.
  hub->controller_ = upstream->controller_;
  hub->hub_number_ = config.hub_number != 0 ? config.hub_number : NextHubNumber();
  hub->upstream_ = upstream;
  hub->upstream_port_ = place.port;
  hub->ports_.resize(static_cast<std::size_t>(config.ports));
  // Claims the port Attach found free. Port numbers start at 1, hence the -1.
  upstream->ports_[static_cast<std::size_t>(place.port - 1)].hub = hub.get();
  hubs_.push_back(std::move(hub));
  return S_OK;
}

HRESULT Bench::AddCamera(std::unique_ptr<VirtualCamera> camera, const Place& place, std::string* error) {
  return AddDevice(std::move(camera), place, error);
}

HRESULT Bench::AddDevice(std::unique_ptr<UsbDevice> device, const Place& place, std::string* error) {
  // A null device fails without a text in `error`.
  if (!device) return E_POINTER;
  const std::string what = "device \"" + device->Label() + "\"";
  if (device->Label().empty() || Device(device->Label()) != nullptr || FindHub(device->Label()) != nullptr) {
    return Fail(error, what + ": the label is empty or already used");
  }
  VirtualHub* hub = nullptr;
  if (HRESULT hr = Attach(place, what, &hub, error); hr != S_OK) return hr;
  // The port, the placement, the video list and the listener are all set from device.get() before
  // the unique_ptr moves into devices_.
  hub->ports_[static_cast<std::size_t>(place.port - 1)].device = device.get();
  placements_.push_back({device.get(), hub, place.port});
  if (device->Video()) video_sources_.push_back({device.get(), nullptr});
  // Devices added after SetPresenceListener still get the stored listener.
  device->SetPresenceListener(presence_listener_);
  devices_.push_back(std::move(device));
  return S_OK;
}

void Bench::SetPresenceListener(UsbDevice::PresenceListener listener) {
  presence_listener_ = std::move(listener);
  // Each device present now receives its own copy of the listener.
  for (const auto& device : devices_) device->SetPresenceListener(presence_listener_);
}

void Bench::AddVirtualInput(VirtualInput input) {
  // The input is on the heap so its pointer in video_sources_ survives later growth of inputs_;
  // USB video devices and inputs share one list in the order they were added.
  inputs_.push_back(std::make_unique<VirtualInput>(std::move(input)));
  video_sources_.push_back({nullptr, inputs_.back().get()});
}

// A device with that label that is not a VirtualCamera yields null, just as an unknown label does.
VirtualCamera* Bench::Camera(std::string_view label) { return dynamic_cast<VirtualCamera*>(Device(label)); }

UsbDevice* Bench::Device(std::string_view label) {
  for (const auto& device : devices_) {
    if (SameLabel(device->Label(), label)) return device.get();
  }
  return nullptr;
}

std::vector<VirtualCamera*> Bench::Cameras() {
  std::vector<VirtualCamera*> cameras;
  for (const auto& device : devices_) {
    if (auto* camera = dynamic_cast<VirtualCamera*>(device.get())) cameras.push_back(camera);
  }
  return cameras;
}

std::vector<UsbDevice*> Bench::Devices() {
  std::vector<UsbDevice*> devices;
  for (const auto& device : devices_) devices.push_back(device.get());
  return devices;
}

std::vector<DfuDevice*> Bench::DfuDevices() {
  std::vector<DfuDevice*> devices;
  for (const auto& device : devices_) {
    if (auto* dfu = dynamic_cast<DfuDevice*>(device.get())) devices.push_back(dfu);
  }
  return devices;
}

const HostController* Bench::Controller(int index) const {
  for (const HostController& controller : controllers_) {
    if (controller.config.index == index) return &controller;
  }
  return nullptr;
}

const VirtualHub* Bench::Hub(std::string_view label) const { return FindHub(label); }

std::vector<const VirtualHub*> Bench::Hubs() const {
  std::vector<const VirtualHub*> hubs;
  for (const auto& hub : hubs_) hubs.push_back(hub.get());
  return hubs;
}

// Matching is by object identity, not by label. PortOf gives 0 for a device with no placement.
const VirtualHub* Bench::HubOf(const UsbDevice& device) const {
  for (const Placement& p : placements_) {
    if (p.device == &device) return p.hub;
  }
  return nullptr;
}

int Bench::PortOf(const UsbDevice& device) const {
  for (const Placement& p : placements_) {
    if (p.device == &device) return p.port;
  }
  return 0;
}

HRESULT Bench::LoadFlashImage(VirtualCamera& camera, const std::string& path, std::string* error) {
  std::span<std::uint8_t> flash = camera.Flash().MutableContents();
  // The flash size serves as the file size limit, so ReadWholeFile refuses a larger file with
  // HR_FILE_TOO_LARGE.
  const FileKind image{"the flash of this camera", flash.size()};
  std::vector<std::uint8_t> bytes;
  const HRESULT hr = ReadWholeFile(path, image, &bytes, error);
  if (hr == HR_FILE_TOO_LARGE) return E_INVALIDARG;
  if (hr != S_OK) return hr;
  // A file shorter than the flash overwrites only its first bytes; the rest keeps its previous
  // content.
  std::copy(bytes.begin(), bytes.end(), flash.begin());
  return S_OK;
}

HRESULT Bench::SaveFlash(std::string_view label, const std::string& path, std::string* error) {
  VirtualCamera* camera = Camera(label);
  // An unknown label fails without touching `error`.
  if (camera == nullptr) return E_INVALIDARG;
  return WriteWholeFile(path, camera->FlashSnapshot(), error);
}

}  // namespace fw::sim
