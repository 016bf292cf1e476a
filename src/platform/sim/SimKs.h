// The extension-unit request and topology interfaces of one simulated camera.
//
// SimKsControl is what opening a video input hands out: every request goes to the device
// as it was when the interface was opened. Once the device has left the bus the interface
// stays dead (HR_NO_SUCH_DEVICE), also after the device has come back; a fresh Open
// reaches it again.
//
// SimKsTopology lists the terminals and units of the device's VideoControl interface as
// nodes whose node id is the terminal or unit id (the id extension-unit requests
// address). Node n is the entity with id n; an id that no entity has (0 always) is a node
// whose type cannot be read (E_INVALIDARG). Types: an extension unit is
// KSNODETYPE_DEV_SPECIFIC, a processing unit KSNODETYPE_VIDEO_PROCESSING, a selector unit
// KSNODETYPE_VIDEO_SELECTOR, a camera terminal KSNODETYPE_VIDEO_CAMERA_TERMINAL, a USB
// streaming terminal KSNODETYPE_VIDEO_STREAMING, other input and output terminals
// KSNODETYPE_VIDEO_INPUT_TERMINAL and _OUTPUT_TERMINAL. Encoding units have no node.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/KsControl.h"
#include "platform/KsTopology.h"
#include "sim/UsbDevice.h"

namespace fw {

class SimKsControl final : public KsControl {
 public:
  SimKsControl(sim::UsbDevice& device, std::uint32_t generation) : device_(device), generation_(generation) {}
  HRESULT KsProperty(const KspNode& request, void* data, std::uint32_t length,
                     std::uint32_t* bytes_returned) override;

 private:
  sim::UsbDevice& device_;
  std::uint32_t generation_;
};

class SimKsTopology final : public KsTopology {
 public:
  explicit SimKsTopology(const sim::VideoFunction& function);
  HRESULT get_NumNodes(std::uint32_t* count) override;
  HRESULT get_NodeType(std::uint32_t node, Guid* type) override;
  HRESULT get_NodeName(std::uint32_t node, std::string* name) override;

 private:
  struct Node {
    bool present = false;
    Guid type;
    std::string name;
  };
  std::vector<Node> nodes_;  // indexed by node id
};

}  // namespace fw
