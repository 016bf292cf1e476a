// The video input devices of a Linux system: the nodes of <sys>/class/video4linux.
//
// A node whose `device` link leads to a USB interface of class video, subclass
// VideoControl belongs to a UVC function (the driver registers its nodes on that
// interface). Each such function is one input, represented by its lowest-numbered node
// (the capture node; later ones are its metadata and further streams), with the USB
// device path of the interface (see UsbSysfs.h) and the node's `name` as friendly name.
// Every other node (vivid, platform cameras, USB video devices of other classes) is an
// input too, with the path "\\?\root#video4linux#videoN#{e5323777-...}\global", which
// is no USB path, so discovery passes it by. Inputs come in node-number order.
//
// Opening a USB input parses the VideoControl interface of the device's `descriptors`
// into a LinuxKsTopology and gives a LinuxKsControl that only accepts requests to the
// extension units of that topology, each with its own GUID, on the node <dev>/videoN
// (OpenLinuxKsControl: opened only for a function with a vendor unit).
// There is no vendor camera-property interface on Linux. The capture node of an input
// (CaptureNode) is <dev>/videoN of its lowest-numbered node.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/VideoInputs.h"
#include "platform/linux/UsbSysfs.h"

namespace fw {

class LinuxVideoInputs final : public VideoInputs {
 public:
  explicit LinuxVideoInputs(SysfsRoot root = {});

  HRESULT Enumerate(std::vector<VideoInput>* inputs) override;
  HRESULT Open(const std::string& device_path, std::unique_ptr<KsControl>* control,
               std::unique_ptr<KsTopology>* topology) override;
  bool HasVendorCameraProperty(const std::string& device_path) override;
  // <dev>/videoN of the input's capture node.
  HRESULT CaptureNode(const std::string& device_path, std::string* node) override;

 private:
  struct Node {
    int number = 0;                 // N of videoN
    VideoInput input;
    std::string usb_device;         // empty for an input that is no UVC function
    int interface_number = 0;
  };
  HRESULT Scan(std::vector<Node>* nodes) const;
  // The node of the input with this path (compared without regard to case).
  HRESULT Find(const std::string& device_path, Node* found) const;

  SysfsRoot root_;
  sysfs::UsbSysfs usb_;
};

}  // namespace fw
