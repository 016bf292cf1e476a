/*
 * Implements the system's video-input, frame, device-tree and hub interfaces by scanning the bench
 * on every call rather than keeping a copy of its state. Lookups rebuild the SimNames.h text of
 * each candidate and compare it case-insensitively with the caller's text. Device paths and
 * interface ids include a hash of the device's current generation, so a path handed out before a
 * re-enumeration stops matching afterwards. Video inputs keep one piece of state, the per-device
 * uvcvideo driver doubles. Frame streams draw the test picture on demand and are tied to the
 * camera generation that StartVideo returned.
 */
#include "platform/sim/SimDevices.h"

#include <algorithm>
#include <cctype>
#include <cstdio>

#include "platform/linux/LinuxKs.h"
#include "platform/sim/SimKs.h"
#include "platform/sim/SimNames.h"
#include "sim/TestPicture.h"

namespace fw {

namespace {

// Case-insensitive equality: sizes are compared first, then each pair of characters after tolower.
// The cast to unsigned char keeps negative chars valid for tolower.
bool SameText(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

// A camera driver class matches only kCameraDeviceClass, and every other driver class matches only
// kImagingDeviceClass, so any other GUID matches nothing.
bool InClass(sim::DriverClass driver_class, const Guid& device_class) {
  return device_class == (driver_class == sim::DriverClass::kCamera ? kCameraDeviceClass : kImagingDeviceClass);
}

// The present USB device with a video function whose device path is `path`.
sim::UsbDevice* FindVideoDevice(sim::Bench& bench, const std::string& path) {
  // Only sources with a USB device that is present can match. The path is rebuilt from the current
  // generation on every call, so a path from an earlier enumeration finds nothing.
  for (const sim::VideoSource& source : bench.VideoSources()) {
    if (source.device != nullptr && source.device->Present() && SameText(SimDevicePath(bench, *source.device), path)) {
      return source.device;
    }
  }
  return nullptr;
}

// Inputs not on USB are matched by their stored path alone; presence plays no part for them.
const sim::VirtualInput* FindInput(const sim::Bench& bench, const std::string& path) {
  for (const sim::VideoSource& source : bench.VideoSources()) {
    if (source.input != nullptr && SameText(source.input->device_path, path)) return source.input;
  }
  return nullptr;
}

}  // namespace

SimVideoInputs::SimVideoInputs(sim::Bench& bench) : bench_(bench) {}
SimVideoInputs::~SimVideoInputs() = default;

// Creates the driver double on first use and keeps it in the map for the life of this object. The
// returned reference stays valid because the driver is held by unique_ptr. The mutex serializes
// concurrent first uses.
sim::UvcDriver& SimVideoInputs::Driver(sim::UsbDevice& device) {
  std::lock_guard lock(mutex_);
  auto& driver = drivers_[&device];
  if (!driver) driver = std::make_unique<sim::UvcDriver>(device);
  return *driver;
}

HRESULT SimVideoInputs::OpenThroughUvcDriver(sim::UsbDevice& device, const sim::VideoFunction& video,
                                             std::unique_ptr<KsControl>* control,
                                             std::unique_ptr<KsTopology>* topology) {
  // The descriptors as sysfs keeps them: the device descriptor, then the configuration.
  const auto device_descriptor = device.DeviceDescriptor();
  // Device descriptor first, then the configuration, so the parser sees the same byte order as a
  // sysfs descriptors file.
  std::vector<std::uint8_t> descriptors(device_descriptor.begin(), device_descriptor.end());
  const std::vector<std::uint8_t> configuration = device.ConfigurationDescriptor();
  descriptors.insert(descriptors.end(), configuration.begin(), configuration.end());
  // Only the units of the function's VideoControl interface are taken from the combined bytes.
  auto units = std::make_unique<LinuxKsTopology>(ParseVideoControlUnits(descriptors, video.control_interface, 0));
  if (control != nullptr) {
    sim::UvcDriver& driver = Driver(device);
    // The generation is captured now, so both openers reach the device only as it was enumerated
    // at open time.
    const std::uint32_t generation = device.Generation();
    UvcCameraOpeners openers;
    openers.video_node = [&driver, generation](std::unique_ptr<UvcXuTransport>* node) {
      return driver.OpenNode(generation, node);
    };
    openers.usb_device = [&driver, generation](std::unique_ptr<UsbfsTransport>* usb) {
      return driver.OpenUsbfs(generation, usb);
    };
    openers.interface_number = video.control_interface;
    // On failure this returns before the topology is handed out, so the caller's topology stays as
    // Open reset it.
    if (const HRESULT hr = OpenLinuxKsControl(units->ExtensionUnits(), openers, control); Failed(hr)) return hr;
  }
  // The parsed units are handed out only if a topology was asked for; otherwise they are discarded
  // here.
  if (topology != nullptr) *topology = std::move(units);
  return S_OK;
}

// Results follow bench order. Inputs not on USB are always listed. USB sources are listed only
// while present, under the path of their current generation.
HRESULT SimVideoInputs::Enumerate(std::vector<VideoInput>* inputs) {
  if (inputs == nullptr) return E_POINTER;
  inputs->clear();
  for (const sim::VideoSource& source : bench_.VideoSources()) {
    if (source.input != nullptr) {
      inputs->push_back({source.input->device_path, source.input->friendly_name});
    } else if (source.device->Present()) {
      inputs->push_back({SimDevicePath(bench_, *source.device), source.device->Identity().friendly_name});
    }
  }
  return S_OK;
}

HRESULT SimVideoInputs::Open(const std::string& device_path, std::unique_ptr<KsControl>* control,
                             std::unique_ptr<KsTopology>* topology) {
  // Both outputs are reset first, so every failure below leaves them empty.
  if (control != nullptr) control->reset();
  if (topology != nullptr) topology->reset();
  // An input not on USB exists but has no interfaces: asking for neither (both null) succeeds as
  // an existence probe, and asking for either gives E_NOINTERFACE.
  if (FindInput(bench_, device_path) != nullptr) {
    return control == nullptr && topology == nullptr ? S_OK : E_NOINTERFACE;
  }
  sim::UsbDevice* device = FindVideoDevice(bench_, device_path);
  if (device == nullptr) return HR_NO_SUCH_DEVICE;
  const auto video = device->Video();
  if (!video) return E_NOINTERFACE;
  // A uvcvideo bench goes the Linux route. Otherwise the simulated control is bound to the
  // generation at this moment, and the topology is built from the video function.
  if (bench_.Driver() == sim::HostDriver::kUvcVideo) return OpenThroughUvcDriver(*device, *video, control, topology);
  if (control != nullptr) *control = std::make_unique<SimKsControl>(*device, device->Generation());
  if (topology != nullptr) *topology = std::make_unique<SimKsTopology>(*video);
  return S_OK;
}

bool SimVideoInputs::HasVendorCameraProperty(const std::string& device_path) {
  sim::UsbDevice* device = FindVideoDevice(bench_, device_path);
  // False for an unknown path and for a device that is off the bus, since FindVideoDevice finds
  // only present devices.
  return device != nullptr && device->VendorDriver();
}

HRESULT SimVideoInputs::CaptureNode(const std::string& device_path, std::string* node) {
  if (node == nullptr) return E_POINTER;
  node->clear();
  // Never succeeds: an unknown path gives HR_NO_SUCH_DEVICE, and any known input gives
  // E_NOINTERFACE.
  if (FindInput(bench_, device_path) == nullptr && FindVideoDevice(bench_, device_path) == nullptr) {
    return HR_NO_SUCH_DEVICE;
  }
  return E_NOINTERFACE;
}

namespace {

// A stream that renders a fresh test picture on each Read while the camera still runs the
// generation it was started with.
class SimFrameStream final : public FrameStream {
 public:
  SimFrameStream(sim::VirtualCamera& camera, std::uint32_t generation, const FrameFormat& format,
                 std::vector<std::string> lines)
      : camera_(camera), generation_(generation), format_(format), lines_(std::move(lines)) {}
  ~SimFrameStream() override { Stop(); }

  const FrameFormat& Format() const override { return format_; }

  HRESULT Read(VideoFrame* frame) override {
    if (frame == nullptr) return E_POINTER;
    // The stopped check comes first, so a stopped stream reports E_ABORT even after its camera has
    // left the bus.
    if (stopped_) return E_ABORT;
    if (!camera_.VideoRunning(generation_)) return HR_NO_SUCH_DEVICE;
    const int width = format_.width, height = format_.height;
    frame->width = width;
    frame->height = height;
    // Sequences start at 0 and count only frames that passed the checks above. The picture is
    // drawn from that number.
    frame->sequence = sequence_++;
    if (format_.kind == FrameKind::kYuy2) {
      // YUY2 is drawn as RGB32 into the scratch buffer and then converted. For example, 640x480
      // needs 1,228,800 scratch bytes at stride 2560, and yields stride 1280 and 614,400 frame
      // bytes.
      rgb_.resize(static_cast<std::size_t>(width) * height * 4);
      sim::DrawTestPicture(lines_, frame->sequence, width, height, rgb_.data(), width * 4);
      frame->kind = FrameKind::kYuy2;
      frame->stride = width * 2;
      frame->bytes.resize(static_cast<std::size_t>(frame->stride) * height);
      sim::Rgb32ToYuy2(rgb_.data(), width * 4, width, height, frame->bytes.data(), frame->stride);
    } else {
      // Every other kind is delivered as RGB32, drawn straight into the frame. For example, 640
      // wide gives stride 2560.
      frame->kind = FrameKind::kRgb32;
      frame->stride = width * 4;
      frame->bytes.resize(static_cast<std::size_t>(frame->stride) * height);
      sim::DrawTestPicture(lines_, frame->sequence, width, height, frame->bytes.data(), frame->stride);
    }
    return S_OK;
  }

  HRESULT Stop() override {
    // Repeated calls do nothing. The destructor calls Stop, so the camera's video for this
    // generation is stopped at the latest when the stream is destroyed.
    if (stopped_) return S_OK;
    stopped_ = true;
    const bool running = camera_.VideoRunning(generation_);
    camera_.StopVideo(generation_);
    // The result tells whether the camera was still running this generation when the stream
    // stopped it.
    return running ? S_OK : HR_NO_SUCH_DEVICE;
  }

 private:
  sim::VirtualCamera& camera_;
  const std::uint32_t generation_;
  const FrameFormat format_;
  const std::vector<std::string> lines_;
  std::uint64_t sequence_ = 0;
  bool stopped_ = false;
  std::vector<std::uint8_t> rgb_;  // the picture before its conversion to YUY2
};

}  // namespace

HRESULT SimVideoFrames::FindCamera(const std::string& device_path, sim::VirtualCamera** camera) {
  *camera = nullptr;
  // An input not on USB has no capture output, even though it is a known path.
  if (FindInput(bench_, device_path) != nullptr) return E_NOINTERFACE;
  sim::UsbDevice* device = FindVideoDevice(bench_, device_path);
  if (device == nullptr) return HR_NO_SUCH_DEVICE;
  for (sim::VirtualCamera* c : bench_.Cameras()) {
    // The bench's cameras are matched to the found device by object identity.
    if (c == device) *camera = c;
  }
  return *camera != nullptr ? S_OK : E_NOINTERFACE;
}

HRESULT SimVideoFrames::Formats(const std::string& device_path, std::vector<FrameFormat>* formats) {
  if (formats == nullptr) return E_POINTER;
  formats->clear();
  sim::VirtualCamera* camera = nullptr;
  if (const HRESULT hr = FindCamera(device_path, &camera); hr != S_OK) return hr;
  *formats = sim::FindStreamingFormats(camera->ConfigurationDescriptor());
  return formats->empty() ? E_NOINTERFACE : S_OK;
}

HRESULT SimVideoFrames::Start(const std::string& device_path, const FrameFormat& format,
                              std::unique_ptr<FrameStream>* stream) {
  if (stream == nullptr) return E_POINTER;
  stream->reset();
  std::vector<FrameFormat> formats;
  if (const HRESULT hr = Formats(device_path, &formats); hr != S_OK) return hr;
  // Only kind, width and height are compared against the offered formats; no other FrameFormat
  // field is checked.
  const bool offered = std::any_of(formats.begin(), formats.end(), [&](const FrameFormat& f) {
    return f.kind == format.kind && f.width == format.width && f.height == format.height;
  });
  // Odd widths are rejected for every kind, not just YUY2.
  if (!offered || format.width % 2 != 0) return E_INVALIDARG;
  sim::VirtualCamera* camera = nullptr;
  // Formats returned no camera pointer, so the camera is looked up a second time.
  if (const HRESULT hr = FindCamera(device_path, &camera); hr != S_OK) return hr;
  std::uint32_t generation = 0;
  // StartVideo yields the generation the stream is bound to. On failure the stream stays null.
  if (const HRESULT hr = camera->StartVideo(&generation); hr != S_OK) return hr;
  const sim::UsbIdentity identity = camera->Identity();
  char ids[16];
  // For example, vendor 0x1234 and product 0xABCD give "1234:ABCD", nine characters within the
  // 16-byte buffer.
  std::snprintf(ids, sizeof ids, "%04X:%04X", identity.vendor_id, identity.product_id);
  *stream = std::make_unique<SimFrameStream>(*camera, generation, format,
                                             std::vector<std::string>{ids, SimLocation(bench_, *camera), camera->Label()});
  return S_OK;
}

// Entries follow bench order and are filtered by class. Inputs not on USB get an instance id
// derived from their path and no address, location or hardware ids. USB devices are listed only
// while present, with their port number as the address.
HRESULT SimDeviceTree::PresentDevices(const Guid& device_class, std::vector<DeviceNode>* devices) {
  if (devices == nullptr) return E_POINTER;
  devices->clear();
  for (const sim::VideoSource& source : bench_.VideoSources()) {
    DeviceNode node;
    if (source.input != nullptr) {
      if (!InClass(source.input->driver_class, device_class)) continue;
      node.instance_id = SimInputInstanceId(*source.input);
      node.friendly_name = source.input->friendly_name;
    } else {
      sim::UsbDevice& device = *source.device;
      if (!device.Present() || !InClass(device.Class(), device_class)) continue;
      node.instance_id = SimInterfaceInstanceId(bench_, device);
      node.address = static_cast<std::uint32_t>(bench_.PortOf(device));
      node.location = SimLocation(bench_, device);
      node.hardware_ids = SimHardwareIds(device);
      node.friendly_name = device.Identity().friendly_name;
    }
    devices->push_back(std::move(node));
  }
  return S_OK;
}

// The search runs in this order: inputs not on USB, present devices, hubs, then controllers.
// Anything unmatched, including the tree root itself, gives HR_NO_SUCH_DEVICE.
HRESULT SimDeviceTree::Parent(const std::string& instance_id, std::string* parent_instance_id) {
  if (parent_instance_id == nullptr) return E_POINTER;
  parent_instance_id->clear();
  // Stores the parent and yields S_OK, so each match can return in one line.
  const auto answer = [&](std::string parent) {
    *parent_instance_id = std::move(parent);
    return S_OK;
  };
  for (const sim::VideoSource& source : bench_.VideoSources()) {
    if (source.input != nullptr && SameText(SimInputInstanceId(*source.input), instance_id)) {
      return answer(kSimTreeRoot);
    }
  }
  for (sim::UsbDevice* device : bench_.Devices()) {
    if (!device->Present()) continue;
    const std::string device_id = SimDeviceInstanceId(bench_, *device);
    // A device's interface id is checked before its device id. Devices without a video function
    // have no interface node, so only their device id can match.
    if (device->Video() && SameText(SimInterfaceInstanceId(bench_, *device), instance_id)) return answer(device_id);
    if (SameText(device_id, instance_id)) return answer(SimHubInstanceId(*bench_.HubOf(*device)));
  }
  for (const sim::VirtualHub* hub : bench_.Hubs()) {
    if (!SameText(SimHubInstanceId(*hub), instance_id)) continue;
    if (!hub->IsRoot()) return answer(SimHubInstanceId(*hub->Upstream()));
    return answer(SimControllerInstanceId(*bench_.Controller(hub->Controller())));
  }
  // Indices 0 through 9 cover the ten controllers that RootHubCount reports.
  for (int index = 0; index <= 9; ++index) {
    const sim::HostController* controller = bench_.Controller(index);
    if (controller != nullptr && SameText(SimControllerInstanceId(*controller), instance_id)) {
      return answer(kSimTreeRoot);
    }
  }
  return HR_NO_SUCH_DEVICE;
}

const sim::VirtualHub* SimUsbHubs::FindHub(const std::string& hub_name) const {
  std::string_view name = hub_name;
  // Strips the four characters of the "\\.\" prefix, so names both with and without it are
  // accepted.
  if (name.rfind("\\\\.\\", 0) == 0) name.remove_prefix(4);
  for (const sim::VirtualHub* hub : bench_.Hubs()) {
    if (SameText(SimHubName(*hub), name)) return hub;
  }
  return nullptr;
}

std::optional<std::string> SimUsbHubs::RootHubName(int index) {
  const sim::HostController* controller = bench_.Controller(index);
  if (controller == nullptr) return std::nullopt;
  // The returned name has no "\\.\" prefix; FindHub accepts it either way.
  return SimHubName(*controller->root_hub);
}

HRESULT SimUsbHubs::NodeInformation(const std::string& hub_name, int* port_count) {
  if (port_count == nullptr) return E_POINTER;
  const sim::VirtualHub* hub = FindHub(hub_name);
  if (hub == nullptr) return HR_FILE_NOT_FOUND;
  *port_count = hub->PortCount();
  return S_OK;
}

HRESULT SimUsbHubs::ConnectionInformation(const std::string& hub_name, int port, UsbConnection* connection) {
  if (connection == nullptr) return E_POINTER;
  *connection = UsbConnection{};
  const sim::VirtualHub* hub = FindHub(hub_name);
  if (hub == nullptr) return HR_FILE_NOT_FOUND;
  // Ports are numbered from 1 to PortCount.
  if (port < 1 || port > hub->PortCount()) return E_INVALIDARG;
  const sim::VirtualHub::Port& p = hub->At(port);
  if (p.hub != nullptr) {
    connection->connected = true;
    connection->is_hub = true;
    connection->device_descriptor = p.hub->DeviceDescriptor();
  } else if (p.device != nullptr && p.device->Present()) {
    connection->connected = true;
    connection->device_descriptor = p.device->DeviceDescriptor();
  }
  return S_OK;
}

HRESULT SimUsbHubs::ConnectionName(const std::string& hub_name, int port, std::string* connected_hub_name) {
  if (connected_hub_name == nullptr) return E_POINTER;
  connected_hub_name->clear();
  const sim::VirtualHub* hub = FindHub(hub_name);
  if (hub == nullptr) return HR_FILE_NOT_FOUND;
  // Only a port holding a hub has a name; a device port or an empty port gives E_INVALIDARG.
  if (port < 1 || port > hub->PortCount() || hub->At(port).hub == nullptr) return E_INVALIDARG;
  *connected_hub_name = SimHubName(*hub->At(port).hub);
  return S_OK;
}

HRESULT SimUsbHubs::DescriptorFromConnection(const std::string& hub_name, int port, std::uint8_t type,
                                             std::uint8_t index, std::uint16_t language_id,
                                             std::vector<std::uint8_t>* descriptor) {
  constexpr std::size_t kMaxDescriptor = 2048;
  if (descriptor == nullptr) return E_POINTER;
  descriptor->clear();
  const sim::VirtualHub* hub = FindHub(hub_name);
  if (hub == nullptr) return HR_FILE_NOT_FOUND;
  if (port < 1 || port > hub->PortCount()) return E_INVALIDARG;
  const sim::VirtualHub::Port& p = hub->At(port);
  // The default covers a port with neither a hub nor a device.
  HRESULT hr = HR_NO_SUCH_DEVICE;
  if (p.hub != nullptr) {
    hr = HR_GEN_FAILURE;
    // External hubs answer only the device and configuration descriptors at index 0. Every other
    // request stalls (HR_GEN_FAILURE).
    if (type == kDeviceDescriptorType && index == 0) {
      const auto bytes = p.hub->DeviceDescriptor();
      descriptor->assign(bytes.begin(), bytes.end());
      hr = S_OK;
    } else if (type == kConfigurationDescriptorType && index == 0) {
      *descriptor = p.hub->ConfigurationDescriptor();
      hr = S_OK;
    }
  } else if (p.device != nullptr) {
    // The device answers on its own, and its result code is passed through.
    hr = p.device->GetDescriptor(type, index, language_id, descriptor);
  }
  // Every answer is capped at 2048 bytes, whatever its code. For example, a 3000-byte
  // configuration returns its first 2048 bytes.
  if (descriptor->size() > kMaxDescriptor) descriptor->resize(kMaxDescriptor);
  return hr;
}

}  // namespace fw
