#include "devlink/ExtensionChannel.h"

#include <string>

#include "devlink/CDebugMessage.h"
#include "platform/Clock.h"

namespace fw {

namespace {

constexpr std::uint32_t kGetFlags = KSPROPERTY_TYPE_GET | KSPROPERTY_TYPE_TOPOLOGY;  // 0x10000001
constexpr std::uint32_t kSetFlags = KSPROPERTY_TYPE_SET | KSPROPERTY_TYPE_TOPOLOGY;  // 0x10000002

// Node names are read for the log only; longer ones are cut here.
constexpr std::size_t kNodeNameMax = 300;

unsigned Hex(HRESULT hr) { return static_cast<unsigned>(hr); }

}  // namespace

ExtensionChannel::ExtensionChannel() = default;
ExtensionChannel::~ExtensionChannel() = default;

HRESULT ExtensionChannel::Request(std::uint32_t flags, std::uint32_t selector, void* buffer,
                                  std::uint32_t length, std::uint32_t* returned) {
  request_.Set = property_set_;
  request_.Id = selector;
  request_.Flags = flags;
  request_.NodeId = node_id_;
  request_.Reserved = 0;
  *returned = 0;
  return control_->KsProperty(request_, buffer, length, returned);
}

HRESULT ExtensionChannel::GetProperty(std::uint32_t selector, std::uint32_t length, void* buffer) {
  if (control_ == nullptr) return E_POINTER;
  std::uint32_t returned = 0;
  HRESULT hr = Request(kGetFlags, selector, buffer, length, &returned);
  if (hr == S_OK) return S_OK;

  FW_WRN("Get property 0x%X failure (0x%X), retry.\r\n", selector, Hex(hr));
  hr = Request(kGetFlags, selector, buffer, length, &returned);
  if (hr == S_OK) {
    FW_DBG("Get property 0x%X retry successfully\r\n", selector);
  } else {
    FW_WRN("Get property 0x%X retry failure (0x%X)\r\n", selector, Hex(hr));
  }
  return hr;
}

HRESULT ExtensionChannel::SetProperty(std::uint32_t selector, std::uint32_t length, const void* buffer) {
  if (control_ == nullptr) return E_POINTER;
  // A set only reads the buffer; the request seam takes one pointer type for both ways.
  void* data = const_cast<void*>(buffer);
  std::uint32_t returned = 0;
  HRESULT hr = Request(kSetFlags, selector, data, length, &returned);
  if (hr == S_OK) return S_OK;

  FW_WRN("Set property 0x%X failure (0x%X), retry.\r\n", selector, Hex(hr));
  hr = Request(kSetFlags, selector, data, length, &returned);
  if (hr == S_OK) {
    FW_DBG("Set property 0x%X retry successfully\r\n", selector);
  } else {
    FW_WRN("Set property 0x%X retry failure (0x%X)\r\n", selector, Hex(hr));
  }
  return hr;
}

HRESULT ExtensionChannel::GetPropertySize(std::uint32_t selector, std::uint32_t* length) {
  if (control_ == nullptr || length == nullptr) return E_POINTER;

  // A get without a buffer asks for the length: "more data" carries it in the returned
  // count; a plain success reports nothing and leaves the caller's preset in place.
  auto query = [&]() {
    std::uint32_t returned = 0;
    HRESULT hr = Request(kGetFlags, selector, nullptr, 0, &returned);
    if (hr == HR_MORE_DATA) {
      *length = returned;
      hr = S_OK;
    }
    return hr;
  };

  HRESULT hr = query();
  if (hr == S_OK) return S_OK;

  FW_WRN("Get property 0x%X size failure (0x%X), retry.\r\n", selector, Hex(hr));
  hr = query();
  if (hr == S_OK) {
    FW_DBG("Get property 0x%X size retry successfully\r\n", selector);
  } else {
    FW_WRN("Get property 0x%X size retry failure (0x%X)\r\n", selector, Hex(hr));
  }
  return hr;
}

HRESULT ExtensionChannel::SearchNodes(KsTopology* topology, const Guid& set, std::uint32_t selector,
                                      std::uint32_t expected_length) {
  std::uint32_t count = 0;
  HRESULT hr = topology->get_NumNodes(&count);
  if (Failed(hr)) {
    FW_ERR("pIksTopologyInfo->get_NumNodes fail\n");
    return hr;
  }

  for (std::uint32_t node = 0; node < count; ++node) {
    std::string name;
    if (Failed(topology->get_NodeName(node, &name))) name.clear();
    if (name.size() > kNodeNameMax) name.resize(kNodeNameMax);

    Guid type{};
    if (Failed(topology->get_NodeType(node, &type))) {
      FW_ERR("pIksTopologyInfo->get_NodeType fail\n");
      continue;
    }
    if (type != KSNODETYPE_DEV_SPECIFIC) continue;

    SetNode(set, node);
    std::uint32_t length = 0;
    hr = GetPropertySize(selector, &length);
    FW_DBG("[0x%X] [ID:%d] [0x%X] S = 0x%X\r\n", Hex(hr), static_cast<int>(node), selector, length);

    // A unit that is still starting answers "not ready"; ask again every 20 ms, but give
    // up on this node once it has been not ready for kNotReadyWaitMs, so that a unit
    // stuck in that state cannot hang the search.
    const std::uint64_t since = CurrentClock().TickMs();
    while (hr == HR_NOT_READY && CurrentClock().TickMs() - since < kNotReadyWaitMs) {
      CurrentClock().Sleep(kNotReadyPauseMs);
      length = 0;
      hr = GetPropertySize(selector, &length);
      FW_DBG("[0x%X] [ID:%d] [0x%X] S = 0x%X\r\n", Hex(hr), static_cast<int>(node), selector, length);
    }
    if (hr == HR_NOT_READY) {
      FW_WRN("Node %u (%s) still not ready after %llu ms, skip\r\n", node, name.c_str(),
             static_cast<unsigned long long>(CurrentClock().TickMs() - since));
      continue;
    }

    if (hr == S_OK && length == expected_length) return S_OK;
  }

  // Normal for a unit that carries the second GUID: the first search misses it.
  FW_DBG(" Did not find the node.\n");
  return 1;
}

HRESULT ExtensionChannel::FindNode(KsTopology* topology, std::uint32_t selector, std::uint32_t expected_length) {
  if (topology == nullptr) {
    FW_ERR("Parameter is NULL\r\n");
    return E_INVALIDARG;
  }
  // Without a control interface no node can answer; say so instead of "not found".
  if (control_ == nullptr) return E_POINTER;

  HRESULT hr = SearchNodes(topology, kExtensionUnitGuid1, selector, expected_length);
  if (hr != S_OK) hr = SearchNodes(topology, kExtensionUnitGuid2, selector, expected_length);
  return hr;
}

HRESULT OpenChannel(ExtensionChannel* channel, KsTopology* topology) {
  if (channel == nullptr || topology == nullptr) {
    FW_ERR("Parameter is NULL\r\n");
    return E_INVALIDARG;
  }

  // The transport kind is only traced; nothing depends on it.
  if (channel->dt == kTransportNotProbed) {
    FW_DBG("Device is belong to UVC");
    channel->dt = kTransportUvc;
  }
  if (channel->dt == kTransportVendorProbed) {
    FW_DBG("pExt->dt = QuorvanAV");
    channel->dt = kTransportVendor;
  }

  // The unit must carry all four register controls with their lengths; every search
  // runs even after an earlier one failed, so the log names each missing selector.
  HRESULT result = S_OK;
  HRESULT hr = channel->FindNode(topology, XU_ASIC_ADDR, 2);
  result |= hr;
  if (hr != S_OK) FW_ERR("[0x%X] 0x%X != 2\n", Hex(result), static_cast<unsigned>(XU_ASIC_ADDR));

  hr = channel->FindNode(topology, XU_ASIC_DATA, 1);
  result |= hr;
  if (hr != S_OK) FW_ERR("[0x%X] 0x%X != 1\n", Hex(result), static_cast<unsigned>(XU_ASIC_DATA));

  hr = channel->FindNode(topology, XU_SENSOR_ADDR, 2);
  result |= hr;
  if (hr != S_OK) FW_ERR("[0x%X] 0x%X != 2\n", Hex(result), static_cast<unsigned>(XU_SENSOR_ADDR));

  hr = channel->FindNode(topology, XU_SENSOR_DATA, 2);
  result |= hr;
  if (hr != S_OK) FW_ERR("[0x%X] 0x%X != 2\n", Hex(result), static_cast<unsigned>(XU_SENSOR_DATA));

  return result;
}

}  // namespace fw
