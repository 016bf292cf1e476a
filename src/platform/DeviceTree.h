// The system's device tree, as the setup and configuration-manager queries see it: the
// present devices of a device class with their instance ids, registry properties and
// parents. Texts keep the Windows forms ("USB\VID_2F1D&PID_0B19&MI_00\6&1A2B3C4D&0&0000",
// hardware id "USB\VID_2F1D&PID_0B19&REV_0100", location "Port_#0004.Hub_#0009") so that
// the parsing rules run unchanged on every backend.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/Guid.h"
#include "platform/Result.h"

namespace fw {

// {6BDD1FC6-810F-11D0-BEC7-08002BE2092F}
inline constexpr Guid kImagingDeviceClass{0x6BDD1FC6, 0x810F, 0x11D0, {0xBE, 0xC7, 0x08, 0x00, 0x2B, 0xE2, 0x09, 0x2F}};
// {CA3E7AB9-B4C3-4AE6-8251-579EF933890F}
inline constexpr Guid kCameraDeviceClass{0xCA3E7AB9, 0xB4C3, 0x4AE6, {0x82, 0x51, 0x57, 0x9E, 0xF9, 0x33, 0x89, 0x0F}};

struct DeviceNode {
  std::string instance_id;              // device instance id (upper case as the system gives it)
  std::uint32_t address = 0;            // SPDRP_ADDRESS: the port number on the parent hub
  std::string location;                 // SPDRP_LOCATION_INFORMATION
  std::vector<std::string> hardware_ids;  // SPDRP_HARDWAREID, most specific first
  std::string friendly_name;            // SPDRP_FRIENDLYNAME (may be empty)
};

class DeviceTree {
 public:
  virtual ~DeviceTree() = default;

  // The present devices of a device class; fails when the list cannot be opened.
  virtual HRESULT PresentDevices(const Guid& device_class, std::vector<DeviceNode>* devices) = 0;

  // The instance id of a device's parent; fails when the device or its parent is unknown.
  virtual HRESULT Parent(const std::string& instance_id, std::string* parent_instance_id) = 0;
};

}  // namespace fw
