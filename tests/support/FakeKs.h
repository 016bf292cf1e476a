// A small scriptable stand-in for a camera's KsControl and KsTopology, for tests of the
// extension-unit channel and of the code right above it. Device-level tests use the
// simulated camera instead.
//
// FakeKsTopology is a list of nodes. FakeKsControl holds controls keyed by (property
// set, node, selector), each with a length and a value; it answers gets, sets and length
// queries like a camera, records every request in order, and can be told to answer
// chosen requests with a chosen code instead.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "platform/Guid.h"
#include "platform/KsControl.h"
#include "platform/KsTopology.h"
#include "platform/Result.h"

namespace fw::test {

// What the fake answers for a control it does not have (HRESULT_FROM_WIN32(ERROR_NOT_FOUND)).
inline constexpr HRESULT kNoSuchControl = MakeResult(0x80070490u);

struct FakeNode {
  Guid type = KSNODETYPE_DEV_SPECIFIC;
  std::string name;
  bool type_fails = false;  // get_NodeType answers E_FAIL for this node
};

class FakeKsTopology : public KsTopology {
 public:
  FakeKsTopology() = default;
  explicit FakeKsTopology(std::vector<FakeNode> list) : nodes(std::move(list)) {}

  HRESULT get_NumNodes(std::uint32_t* count) override;
  HRESULT get_NodeType(std::uint32_t node, Guid* type) override;
  HRESULT get_NodeName(std::uint32_t node, std::string* name) override;

  std::vector<FakeNode> nodes;
  HRESULT num_nodes_result = S_OK;  // anything but S_OK makes get_NumNodes fail with it
};

enum class RequestKind { kGet, kSet, kLength };

struct FakeRequest {
  RequestKind kind = RequestKind::kGet;
  std::uint32_t flags = 0;
  Guid set;
  std::uint32_t selector = 0;
  std::uint32_t node = 0;
  std::uint32_t length = 0;         // the buffer length handed over (0 for a length query)
  std::vector<std::uint8_t> data;   // bytes sent by a set, or answered to a get
  HRESULT result = S_OK;
};

class FakeKsControl : public KsControl {
 public:
  static constexpr int kForever = -1;
  static constexpr std::uint32_t kAnyNode = 0xFFFFFFFFu;

  // Adds (or replaces) a control; its value starts as `length` zero bytes.
  void AddControl(const Guid& set, std::uint32_t node, std::uint32_t selector, std::uint32_t length);
  // The four register controls (2, 3, 4, 5 with lengths 2, 1, 2, 2) of an extension unit.
  void AddExtensionUnit(const Guid& set, std::uint32_t node);
  // The value of a control (null when there is none).
  std::vector<std::uint8_t>* Value(const Guid& set, std::uint32_t node, std::uint32_t selector);

  // Answers the next `count` requests of `selector` (kForever: all of them) with `code`
  // instead of serving them. Code 0 makes a request succeed without moving any data (a
  // length query answered so reports no length).
  void FailNext(std::uint32_t selector, int count, HRESULT code, std::uint32_t node = kAnyNode);
  // Answers request number `k` of `selector` (counted from 1 over the fake's life) with `code`.
  void FailRequest(std::uint32_t selector, int k, HRESULT code);
  // Answers the next `count` requests of `selector` "not ready" (0x80070015).
  void NotReady(std::uint32_t selector, int count, std::uint32_t node = kAnyNode) {
    FailNext(selector, count, HR_NOT_READY, node);
  }

  const std::vector<FakeRequest>& Requests() const { return requests_; }
  void ClearRequests() { requests_.clear(); }

  HRESULT KsProperty(const KspNode& request, void* data, std::uint32_t length,
                     std::uint32_t* bytes_returned) override;

 private:
  using Key = std::tuple<std::array<std::uint8_t, 16>, std::uint32_t, std::uint32_t>;
  static Key MakeKey(const Guid& set, std::uint32_t node, std::uint32_t selector) {
    return {set.ToBytes(), node, selector};
  }

  struct Fault {
    std::uint32_t selector;
    std::uint32_t node;  // kAnyNode or the one node it applies to
    int at;              // the request number it answers, or 0 for "the next ones"
    int remaining;       // requests still to answer (kForever: no end)
    HRESULT code;
  };

  HRESULT Serve(const KspNode& request, RequestKind kind, void* data, std::uint32_t length,
                std::uint32_t* bytes_returned, std::vector<std::uint8_t>* moved);

  std::map<Key, std::vector<std::uint8_t>> controls_;
  std::map<std::uint32_t, int> seen_;  // requests so far, by selector
  std::vector<Fault> faults_;
  std::vector<FakeRequest> requests_;
};

}  // namespace fw::test
