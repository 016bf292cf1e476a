// The video input devices of the system, as the camera stack lists them: each with its
// device path (in the Windows interface-path form, "\\?\usb#vid_2f1d&pid_0b19&mi_00#
// <instance>#{e5323777-f976-4f5b-9b55-b94699c46e44}\global") and friendly name, in the
// system's order. Opening one gives its extension-unit request and topology interfaces.
//
// Backends: platform/linux (video4linux devices with their USB parents) and platform/sim
// (the cameras of a bench).
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/KsControl.h"
#include "platform/KsTopology.h"
#include "platform/Result.h"

namespace fw {

struct VideoInput {
  std::string device_path;
  std::string friendly_name;
};

class VideoInputs {
 public:
  virtual ~VideoInputs() = default;

  // The present video input devices, in the system's order.
  virtual HRESULT Enumerate(std::vector<VideoInput>* inputs) = 0;

  // Opens a device by its path (compared without regard to case). Either out pointer may
  // be null when the caller needs only one interface. Fails with HR_NO_SUCH_DEVICE when
  // the device is gone, E_NOINTERFACE when it has no such interface.
  virtual HRESULT Open(const std::string& device_path, std::unique_ptr<KsControl>* control,
                       std::unique_ptr<KsTopology>* topology) = 0;

  // Whether the device's driver offers the vendor camera-property interface (only the
  // vendor's own Windows driver does; the UVC driver never).
  virtual bool HasVendorCameraProperty(const std::string& device_path) = 0;

  // The node through which the system's capture stack streams the device (on Linux its
  // capture node, "/dev/videoN"). HR_NO_SUCH_DEVICE when the device is gone,
  // E_NOINTERFACE when the system streams it no other way than through this backend.
  virtual HRESULT CaptureNode(const std::string& device_path, std::string* node) = 0;
};

}  // namespace fw
