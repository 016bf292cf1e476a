/*
 * Forwards each extension-unit request to the simulated device together with the generation
 * captured at open. It also builds the topology once from the video function's entities into a
 * vector indexed by entity id.
 */
#include "platform/sim/SimKs.h"

namespace fw {

HRESULT SimKsControl::KsProperty(const KspNode& request, void* data, std::uint32_t length,
                                 std::uint32_t* bytes_returned) {
  // The device judges from the stored generation whether this interface still reaches it.
  return device_.KsRequest(generation_, request, data, length, bytes_returned);
}

SimKsTopology::SimKsTopology(const sim::VideoFunction& function) {
  for (const sim::VcEntity& entity : function.entities) {
    Node node;
    node.present = true;
    switch (entity.subtype) {
      case kVcInputTerminal:
        // Terminal type 0x0201 maps to a camera terminal, 0x0101 to a streaming node, and anything
        // else to an input terminal. The names tell apart only the camera terminal.
        node.type = entity.terminal_type == 0x0201 ? KSNODETYPE_VIDEO_CAMERA_TERMINAL
                    : entity.terminal_type == 0x0101 ? KSNODETYPE_VIDEO_STREAMING
                                                     : KSNODETYPE_VIDEO_INPUT_TERMINAL;
        node.name = entity.terminal_type == 0x0201 ? "Camera Terminal" : "Input Terminal";
        break;
      case kVcOutputTerminal:
        node.type = entity.terminal_type == 0x0101 ? KSNODETYPE_VIDEO_STREAMING : KSNODETYPE_VIDEO_OUTPUT_TERMINAL;
        node.name = entity.terminal_type == 0x0101 ? "Video Streaming" : "Output Terminal";
        break;
      case kVcSelectorUnit:
        node.type = KSNODETYPE_VIDEO_SELECTOR;
        node.name = "Selector Unit";
        break;
      case kVcProcessingUnit:
        node.type = KSNODETYPE_VIDEO_PROCESSING;
        node.name = "Processing Unit";
        break;
      case kVcExtensionUnit:
        node.type = KSNODETYPE_DEV_SPECIFIC;
        node.name = "Extension Unit";
        break;
      default:
        // Other subtypes get no node and do not grow the vector.
        continue;
    }
    // The vector grows to the highest id plus 1, and gaps stay not present. For example, ids 1, 2
    // and 5 give six nodes, and nodes 0, 3 and 4 cannot be read.
    if (nodes_.size() <= entity.id) nodes_.resize(entity.id + 1u);
    if (!nodes_[entity.id].present) nodes_[entity.id] = node;  // the first entity with an id keeps it
  }
}

HRESULT SimKsTopology::get_NumNodes(std::uint32_t* count) {
  if (count == nullptr) return E_POINTER;
  *count = static_cast<std::uint32_t>(nodes_.size());
  return S_OK;
}

HRESULT SimKsTopology::get_NodeType(std::uint32_t node, Guid* type) {
  if (type == nullptr) return E_POINTER;
  if (node >= nodes_.size() || !nodes_[node].present) return E_INVALIDARG;
  *type = nodes_[node].type;
  return S_OK;
}

HRESULT SimKsTopology::get_NodeName(std::uint32_t node, std::string* name) {
  if (name == nullptr) return E_POINTER;
  if (node >= nodes_.size() || !nodes_[node].present) return E_INVALIDARG;
  *name = nodes_[node].name;
  return S_OK;
}

}  // namespace fw
