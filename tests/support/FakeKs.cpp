/*
 * Implements the fake topology and the fake property endpoint. KsProperty classifies and records
 * each call, then checks the scripted faults in the order they were added. Only when no fault
 * matches does it pass the call to Serve, which reads or writes the stored control bytes. A
 * matching fault's code becomes the result: no data moves and bytes_returned stays 0. Request
 * numbers come from seen_, which counts per selector over the fake's whole life, so ClearRequests
 * does not restart them.
 */
#include "FakeKs.h"

#include <cstring>

namespace fw::test {

HRESULT FakeKsTopology::get_NumNodes(std::uint32_t* count) {
  // A scripted failure returns before *count is written, so the caller's variable keeps whatever
  // it held.
  if (num_nodes_result != S_OK) return num_nodes_result;
  *count = static_cast<std::uint32_t>(nodes.size());
  return S_OK;
}

HRESULT FakeKsTopology::get_NodeType(std::uint32_t node, Guid* type) {
  if (node >= nodes.size() || nodes[node].type_fails) return E_FAIL;
  *type = nodes[node].type;
  return S_OK;
}

HRESULT FakeKsTopology::get_NodeName(std::uint32_t node, std::string* name) {
  if (node >= nodes.size()) return E_INVALIDARG;
  *name = nodes[node].name;
  return S_OK;
}

void FakeKsControl::AddControl(const Guid& set, std::uint32_t node, std::uint32_t selector, std::uint32_t length) {
  // Assigning through operator[] replaces an existing control's value with fresh zeros, so adding
  // the same key twice resets it.
  controls_[MakeKey(set, node, selector)] = std::vector<std::uint8_t>(length, 0);
}

void FakeKsControl::AddExtensionUnit(const Guid& set, std::uint32_t node) {
  AddControl(set, node, 2, 2);
  AddControl(set, node, 3, 1);
  AddControl(set, node, 4, 2);
  AddControl(set, node, 5, 2);
}

std::vector<std::uint8_t>* FakeKsControl::Value(const Guid& set, std::uint32_t node, std::uint32_t selector) {
  auto it = controls_.find(MakeKey(set, node, selector));
  // The pointer is to the map's own element, so writing through it changes what later gets answer.
  return it == controls_.end() ? nullptr : &it->second;
}

void FakeKsControl::FailNext(std::uint32_t selector, int count, HRESULT code, std::uint32_t node) {
  faults_.push_back({selector, node, 0, count, code});
}

void FakeKsControl::FailRequest(std::uint32_t selector, int k, HRESULT code) {
  faults_.push_back({selector, kAnyNode, k, 1, code});
}

HRESULT FakeKsControl::KsProperty(const KspNode& request, void* data, std::uint32_t length,
                                  std::uint32_t* bytes_returned) {
  if (bytes_returned != nullptr) *bytes_returned = 0;

  RequestKind kind = RequestKind::kGet;
  if (request.Flags & KSPROPERTY_TYPE_SET) {
    kind = RequestKind::kSet;
  } else if (data == nullptr && length == 0) {
    kind = RequestKind::kLength;
  }

  FakeRequest record;
  record.kind = kind;
  record.flags = request.Flags;
  record.set = request.Set;
  record.selector = request.Id;
  record.node = request.NodeId;
  record.length = length;
  if (kind == RequestKind::kSet && data != nullptr) {
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    record.data.assign(bytes, bytes + length);
  }

  // Counts every request of this selector on any node: with FailRequest(5, 3, code) only the third
  // request of selector 5 takes the fault.
  const int number = ++seen_[request.Id];
  const Fault* fault = nullptr;
  for (Fault& f : faults_) {
    if (f.selector != request.Id || (f.node != kAnyNode && f.node != request.NodeId)) continue;
    // A numbered fault matches only its request number; otherwise remaining must be non-zero, and
    // kForever (-1) never reaches zero because only positive counts are decremented. Spent faults
    // stay in the list but no longer match, so a later fault for the same selector can.
    if (f.at != 0 ? f.at == number : f.remaining != 0) {
      if (f.at == 0 && f.remaining > 0) --f.remaining;
      fault = &f;
      break;
    }
  }

  std::vector<std::uint8_t> answered;
  record.result = fault != nullptr ? fault->code : Serve(request, kind, data, length, bytes_returned, &answered);
  if (kind == RequestKind::kGet) record.data = std::move(answered);
  requests_.push_back(std::move(record));
  return requests_.back().result;
}

HRESULT FakeKsControl::Serve(const KspNode& request, RequestKind kind, void* data, std::uint32_t length,
                             std::uint32_t* bytes_returned, std::vector<std::uint8_t>* moved) {
  const bool get = (request.Flags & KSPROPERTY_TYPE_GET) != 0;
  const bool set = (request.Flags & KSPROPERTY_TYPE_SET) != 0;
  // A request must carry the topology flag and exactly one of get or set; neither or both answers
  // E_INVALIDARG before the control is looked up.
  if ((request.Flags & KSPROPERTY_TYPE_TOPOLOGY) == 0 || get == set) return E_INVALIDARG;

  auto it = controls_.find(MakeKey(request.Set, request.NodeId, request.Id));
  if (it == controls_.end()) return kNoSuchControl;
  std::vector<std::uint8_t>& value = it->second;

  switch (kind) {
    case RequestKind::kLength:
      if (bytes_returned != nullptr) *bytes_returned = static_cast<std::uint32_t>(value.size());
      return HR_MORE_DATA;
    case RequestKind::kGet:
      // A get must pass a buffer of exactly the control's length: for a 2-byte control, length 4
      // answers E_INVALIDARG.
      if (data == nullptr || length != value.size()) return E_INVALIDARG;
      if (length != 0) std::memcpy(data, value.data(), length);
      if (bytes_returned != nullptr) *bytes_returned = length;
      *moved = value;
      return S_OK;
    case RequestKind::kSet:
      if (data == nullptr || length != value.size()) return E_INVALIDARG;
      if (length != 0) std::memcpy(value.data(), data, length);
      return S_OK;
  }
  return E_UNEXPECTED;
}

}  // namespace fw::test
