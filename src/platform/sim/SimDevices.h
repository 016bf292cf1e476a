// The system's view of a bench: its video inputs, its device tree and its USB hubs, in
// the Windows text forms of SimNames.h. The bench must outlive these objects.
//
// Video inputs: the bench's USB devices with a video function that are on the bus, and
// its inputs not on USB, in bench order. Opening a USB device gives a SimKsControl bound
// to its current enumeration and a SimKsTopology of its video function; an input not on
// USB has neither interface (E_NOINTERFACE). On a bench whose host driver is uvcvideo,
// opening gives what the Linux backend gives (a LinuxKsTopology of the device's
// descriptors and a LinuxKsControl) over the device's uvcvideo driver double, one per
// device for the life of these inputs.
//
// Device tree: the imaging and camera device classes hold the video interfaces of the
// present USB devices listed in that class and the inputs not on USB of that class; other
// classes are empty. Parents run video interface -> composite device -> hub it is plugged
// into -> upstream hubs -> root hub -> host controller -> HTREE\ROOT\0. A device off the
// bus is unknown (HR_NO_SUCH_DEVICE), as is the parent of HTREE\ROOT\0.
//
// Hubs: \\.\HCD0 to \\.\HCD9 are the bench's host controllers; hub names are accepted
// with or without the "\\.\" prefix and in any letter case. An unknown hub cannot be
// opened (HR_FILE_NOT_FOUND); a port outside the hub gives E_INVALIDARG; a descriptor
// request to an empty port gives HR_NO_SUCH_DEVICE, one the device does not have
// HR_GEN_FAILURE (a stall). External hubs answer their device and configuration
// descriptors and have no strings.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/DeviceTree.h"
#include "platform/VideoFrames.h"
#include "platform/UsbHubs.h"
#include "platform/VideoInputs.h"
#include "sim/Bench.h"
#include "sim/UvcDriver.h"

namespace fw {

class SimVideoInputs final : public VideoInputs {
 public:
  explicit SimVideoInputs(sim::Bench& bench);
  ~SimVideoInputs() override;
  HRESULT Enumerate(std::vector<VideoInput>* inputs) override;
  HRESULT Open(const std::string& device_path, std::unique_ptr<KsControl>* control,
               std::unique_ptr<KsTopology>* topology) override;
  bool HasVendorCameraProperty(const std::string& device_path) override;
  // The bench's devices have no node of the system's: E_NOINTERFACE (their frames come
  // from SimVideoFrames).
  HRESULT CaptureNode(const std::string& device_path, std::string* node) override;

  // The uvcvideo driver double bound to a device (on a bench whose Driver is uvcvideo).
  sim::UvcDriver& Driver(sim::UsbDevice& device);

 private:
  // Opening through the uvcvideo driver: the Linux backend's topology and control.
  HRESULT OpenThroughUvcDriver(sim::UsbDevice& device, const sim::VideoFunction& video,
                               std::unique_ptr<KsControl>* control, std::unique_ptr<KsTopology>* topology);

  sim::Bench& bench_;
  std::mutex mutex_;
  std::map<sim::UsbDevice*, std::unique_ptr<sim::UvcDriver>> drivers_;
};

// The frames of the bench's cameras: the formats their VideoStreaming descriptors
// declare, and a stream of their test picture (sim/TestPicture.h) with three lines of
// identity: "VID:PID" as the camera enumerates now, its location, and its bench label.
// Frames of an MJPG or NV12 format arrive decoded, as RGB32; those of YUY2 as YUY2. A
// stream ends when its camera leaves the bus; an input not on USB and a USB device that is
// not one of ours have no capture output here (E_NOINTERFACE).
class SimVideoFrames final : public VideoFrames {
 public:
  explicit SimVideoFrames(sim::Bench& bench) : bench_(bench) {}
  HRESULT Formats(const std::string& device_path, std::vector<FrameFormat>* formats) override;
  HRESULT Start(const std::string& device_path, const FrameFormat& format,
                std::unique_ptr<FrameStream>* stream) override;

 private:
  HRESULT FindCamera(const std::string& device_path, sim::VirtualCamera** camera);
  sim::Bench& bench_;
};

class SimDeviceTree final : public DeviceTree {
 public:
  explicit SimDeviceTree(sim::Bench& bench) : bench_(bench) {}
  HRESULT PresentDevices(const Guid& device_class, std::vector<DeviceNode>* devices) override;
  HRESULT Parent(const std::string& instance_id, std::string* parent_instance_id) override;

 private:
  sim::Bench& bench_;
};

class SimUsbHubs final : public UsbHubs {
 public:
  explicit SimUsbHubs(sim::Bench& bench) : bench_(bench) {}
  // The host controllers \\.\HCD0 to \\.\HCD9, one root hub each.
  int RootHubCount() override { return 10; }
  std::optional<std::string> RootHubName(int index) override;
  HRESULT NodeInformation(const std::string& hub_name, int* port_count) override;
  HRESULT ConnectionInformation(const std::string& hub_name, int port, UsbConnection* connection) override;
  HRESULT ConnectionName(const std::string& hub_name, int port, std::string* connected_hub_name) override;
  HRESULT DescriptorFromConnection(const std::string& hub_name, int port, std::uint8_t type, std::uint8_t index,
                                   std::uint16_t language_id, std::vector<std::uint8_t>* descriptor) override;

 private:
  const sim::VirtualHub* FindHub(const std::string& hub_name) const;
  sim::Bench& bench_;
};

}  // namespace fw
