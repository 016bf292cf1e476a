// The extension-unit request seam. A request names a property set (the extension unit's
// GUID), a property id (the control selector) and a topology node (the unit id); it is a
// get, a set or a length query. The request block keeps the 32-byte layout of the kernel
// streaming KSP_NODE so that the channel code reads like the chip protocol it speaks.
//
// Backends: platform/linux issues UVC extension-unit requests (GET_CUR, SET_CUR,
// GET_LEN) on /dev/videoN; platform/sim answers from a virtual camera.
#pragma once

#include <cstdint>

#include "platform/Guid.h"
#include "platform/Result.h"

namespace fw {

inline constexpr std::uint32_t KSPROPERTY_TYPE_GET = 0x00000001;
inline constexpr std::uint32_t KSPROPERTY_TYPE_SET = 0x00000002;
inline constexpr std::uint32_t KSPROPERTY_TYPE_TOPOLOGY = 0x10000000;

struct KspNode {
  Guid Set;                  // property set
  std::uint32_t Id = 0;      // property id: the control selector
  std::uint32_t Flags = 0;   // KSPROPERTY_TYPE_GET or _SET, with _TOPOLOGY
  std::uint32_t NodeId = 0;  // topology node: the extension unit
  std::uint32_t Reserved = 0;
};
static_assert(sizeof(KspNode) == 32, "the request block is 32 bytes");

class KsControl {
 public:
  virtual ~KsControl() = default;

  // One synchronous request. A get with no buffer and length 0 is a length query: it
  // answers HRESULT_FROM_WIN32(ERROR_MORE_DATA) with the control's length in
  // *bytes_returned. A get fills `length` bytes of `data`; a set sends them.
  virtual HRESULT KsProperty(const KspNode& request, void* data, std::uint32_t length,
                             std::uint32_t* bytes_returned) = 0;
};

}  // namespace fw
