// The topology seam: the units of the camera's video function as numbered nodes with a
// node type. An extension unit is a node of type KSNODETYPE_DEV_SPECIFIC; its node id is
// the unit id that requests through KsControl address.
#pragma once

#include <cstdint>
#include <string>

#include "platform/Guid.h"
#include "platform/Result.h"

namespace fw {

// {941C7AC0-C559-11D0-8A2B-00A0C9255AC1}
inline constexpr Guid KSNODETYPE_DEV_SPECIFIC{
    0x941C7AC0, 0xC559, 0x11D0, {0x8A, 0x2B, 0x00, 0xA0, 0xC9, 0x25, 0x5A, 0xC1}};

// The node types of the other terminals and units of a video function.
// {DFF229E1-F70F-11D0-B917-00A0C9223196}: a USB streaming terminal
inline constexpr Guid KSNODETYPE_VIDEO_STREAMING{
    0xDFF229E1, 0xF70F, 0x11D0, {0xB9, 0x17, 0x00, 0xA0, 0xC9, 0x22, 0x31, 0x96}};
// {DFF229E2-F70F-11D0-B917-00A0C9223196}
inline constexpr Guid KSNODETYPE_VIDEO_INPUT_TERMINAL{
    0xDFF229E2, 0xF70F, 0x11D0, {0xB9, 0x17, 0x00, 0xA0, 0xC9, 0x22, 0x31, 0x96}};
// {DFF229E3-F70F-11D0-B917-00A0C9223196}
inline constexpr Guid KSNODETYPE_VIDEO_OUTPUT_TERMINAL{
    0xDFF229E3, 0xF70F, 0x11D0, {0xB9, 0x17, 0x00, 0xA0, 0xC9, 0x22, 0x31, 0x96}};
// {DFF229E4-F70F-11D0-B917-00A0C9223196}
inline constexpr Guid KSNODETYPE_VIDEO_SELECTOR{
    0xDFF229E4, 0xF70F, 0x11D0, {0xB9, 0x17, 0x00, 0xA0, 0xC9, 0x22, 0x31, 0x96}};
// {DFF229E5-F70F-11D0-B917-00A0C9223196}
inline constexpr Guid KSNODETYPE_VIDEO_PROCESSING{
    0xDFF229E5, 0xF70F, 0x11D0, {0xB9, 0x17, 0x00, 0xA0, 0xC9, 0x22, 0x31, 0x96}};
// {DFF229E6-F70F-11D0-B917-00A0C9223196}
inline constexpr Guid KSNODETYPE_VIDEO_CAMERA_TERMINAL{
    0xDFF229E6, 0xF70F, 0x11D0, {0xB9, 0x17, 0x00, 0xA0, 0xC9, 0x22, 0x31, 0x96}};

class KsTopology {
 public:
  virtual ~KsTopology() = default;
  virtual HRESULT get_NumNodes(std::uint32_t* count) = 0;
  virtual HRESULT get_NodeType(std::uint32_t node, Guid* type) = 0;
  // The node's name, for the log only.
  virtual HRESULT get_NodeName(std::uint32_t node, std::string* name) = 0;
};

}  // namespace fw
