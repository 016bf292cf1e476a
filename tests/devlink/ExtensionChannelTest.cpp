// The extension-unit channel against the scripted KsControl/KsTopology double: the one
// immediate retry of every request, the length query, the node search and the opening of
// the channel, checked by the requests the camera saw and by the lines traced.
#include "devlink/ExtensionChannel.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "FakeKs.h"
#include "LogCapture.h"
#include "TestSupport.h"

namespace fw {
namespace {

using test::FakeKsControl;
using test::FakeKsTopology;
using test::FakeNode;
using test::RequestKind;

// A unit of another kind (a processing unit) in the topology.
constexpr Guid kOtherNodeType{0xDFF229E5, 0xF70F, 0x11D0, {0xB9, 0x17, 0x00, 0xA0, 0xC9, 0x22, 0x31, 0x96}};

FakeNode DevSpecific(const char* name = "Extension Unit") { return {KSNODETYPE_DEV_SPECIFIC, name, false}; }
FakeNode Other() { return {kOtherNodeType, "Processing Unit", false}; }

// One request as a short text: "G1 n2 s3 len" (set, node, selector, kind).
std::string Describe(const test::FakeRequest& r) {
  std::string set = r.set == kExtensionUnitGuid1 ? "G1" : r.set == kExtensionUnitGuid2 ? "G2" : "G?";
  const char* kind = r.kind == RequestKind::kLength ? "len" : r.kind == RequestKind::kGet ? "get" : "set";
  return set + " n" + std::to_string(r.node) + " s" + std::to_string(r.selector) + " " + kind;
}

std::vector<std::string> Trail(const FakeKsControl& control) {
  std::vector<std::string> trail;
  for (const auto& r : control.Requests()) trail.push_back(Describe(r));
  return trail;
}

class ExtensionChannelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    channel_.SetControl(&control_);
    channel_.SetNode(kExtensionUnitGuid1, 3);
  }

  test::TempDir dir_;
  test::ScopedProgramFolder folder_{dir_.path()};
  test::ScopedVirtualClock clock_;
  test::LogCapture log_;
  FakeKsControl control_;
  ExtensionChannel channel_;
};

// Scripted answers for the first requests of a selector; later ones are served.
struct RetryCase {
  const char* name;
  std::vector<HRESULT> answers;
  HRESULT result;
  std::vector<std::string> lines;  // with "%s" standing for Get/Set
};

std::string Fill(std::string text, const std::string& verb) {
  const auto at = text.find("%s");
  if (at != std::string::npos) text.replace(at, 2, verb);
  return text;
}

TEST_F(ExtensionChannelTest, FailedGetOrSetIsRetriedOnceAtOnce) {
  const std::vector<RetryCase> cases = {
      {"first try succeeds", {}, S_OK, {}},
      {"retry succeeds",
       {HR_GEN_FAILURE},
       S_OK,
       {"[WRN] %s property 0x1A failure (0x8007001F), retry.\r\n", "[DBG] %s property 0x1A retry successfully\r\n"}},
      {"retry fails with its own code",
       {HR_GEN_FAILURE, HR_NO_SUCH_DEVICE},
       HR_NO_SUCH_DEVICE,
       {"[WRN] %s property 0x1A failure (0x8007001F), retry.\r\n",
        "[WRN] %s property 0x1A retry failure (0x800701B1)\r\n"}},
  };
  constexpr std::uint32_t kSelector = XU_REG32_ADDR;  // 0x1A, length 4

  for (const bool is_set : {false, true}) {
    const std::string verb = is_set ? "Set" : "Get";
    for (const auto& c : cases) {
      SCOPED_TRACE(verb + ": " + c.name);
      FakeKsControl control;
      control.AddControl(kExtensionUnitGuid1, 3, kSelector, 4);
      *control.Value(kExtensionUnitGuid1, 3, kSelector) = {1, 2, 3, 4};
      for (std::size_t i = 0; i < c.answers.size(); ++i) {
        control.FailRequest(kSelector, static_cast<int>(i) + 1, c.answers[i]);
      }
      channel_.SetControl(&control);
      log_.Clear();
      clock_.clock().ResetSlept();

      std::uint8_t buffer[4] = {0xA0, 0xA1, 0xA2, 0xA3};
      const HRESULT hr = is_set ? channel_.SetProperty(kSelector, 4, buffer) : channel_.GetProperty(kSelector, 4, buffer);

      EXPECT_EQ(hr, c.result);
      std::vector<std::string> expected;
      for (const auto& line : c.lines) expected.push_back(Fill(line, verb));
      EXPECT_EQ(log_.lines(), expected);
      EXPECT_EQ(clock_.clock().SleptMs(), 0u) << "the retry follows at once";

      // One try, plus one retry after a failure; every try is the same request.
      ASSERT_EQ(control.Requests().size(), c.answers.empty() ? 1u : 2u);
      for (const auto& r : control.Requests()) {
        EXPECT_EQ(r.flags, is_set ? 0x10000002u : 0x10000001u);
        EXPECT_EQ(r.set, kExtensionUnitGuid1);
        EXPECT_EQ(r.selector, kSelector);
        EXPECT_EQ(r.node, 3u);
        EXPECT_EQ(r.length, 4u);
      }

      const auto& value = *control.Value(kExtensionUnitGuid1, 3, kSelector);
      if (hr == S_OK && is_set) {
        EXPECT_EQ(value, (std::vector<std::uint8_t>{0xA0, 0xA1, 0xA2, 0xA3}));
      }
      if (hr == S_OK && !is_set) {
        EXPECT_EQ(std::vector<std::uint8_t>(buffer, buffer + 4), value);
      }
    }
  }
}

TEST_F(ExtensionChannelTest, LengthQuery) {
  struct Case {
    const char* name;
    std::vector<HRESULT> answers;
    HRESULT result;
    std::uint32_t length;  // after the call; the caller presets 0x77
    std::vector<std::string> lines;
  };
  constexpr std::uint32_t kPreset = 0x77;
  const std::vector<Case> cases = {
      {"more data carries the length", {}, S_OK, 4096, {}},
      {"plain success leaves the preset", {S_OK}, S_OK, kPreset, {}},
      {"retry answers more data",
       {HR_GEN_FAILURE},
       S_OK,
       4096,
       {"[WRN] Get property 0xF size failure (0x8007001F), retry.\r\n", "[DBG] Get property 0xF size retry successfully\r\n"}},
      {"retry answers plain success",
       {HR_GEN_FAILURE, S_OK},
       S_OK,
       kPreset,
       {"[WRN] Get property 0xF size failure (0x8007001F), retry.\r\n", "[DBG] Get property 0xF size retry successfully\r\n"}},
      {"retry fails",
       {HR_GEN_FAILURE, HR_NO_SUCH_DEVICE},
       HR_NO_SUCH_DEVICE,
       kPreset,
       {"[WRN] Get property 0xF size failure (0x8007001F), retry.\r\n",
        "[WRN] Get property 0xF size retry failure (0x800701B1)\r\n"}},
  };

  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeKsControl control;
    control.AddControl(kExtensionUnitGuid1, 3, XU_SF_DATA, 4096);
    for (std::size_t i = 0; i < c.answers.size(); ++i) {
      control.FailRequest(XU_SF_DATA, static_cast<int>(i) + 1, c.answers[i]);
    }
    channel_.SetControl(&control);
    log_.Clear();

    std::uint32_t length = kPreset;
    EXPECT_EQ(channel_.GetPropertySize(XU_SF_DATA, &length), c.result);
    EXPECT_EQ(length, c.length);
    EXPECT_EQ(log_.lines(), c.lines);
    // A retry only after a failed first try.
    const bool retried = !c.answers.empty() && c.answers[0] != S_OK;
    ASSERT_EQ(control.Requests().size(), retried ? 2u : 1u);
    for (const auto& r : control.Requests()) {
      EXPECT_EQ(r.kind, RequestKind::kLength);
      EXPECT_EQ(r.flags, 0x10000001u);
      EXPECT_EQ(r.length, 0u);
    }
  }
}

TEST_F(ExtensionChannelTest, NullArguments) {
  FakeKsTopology topology({DevSpecific()});
  control_.AddExtensionUnit(kExtensionUnitGuid1, 0);

  // Without a control interface every request answers E_POINTER, without a retry.
  ExtensionChannel unconnected;
  std::uint8_t byte = 0;
  std::uint32_t length = 0;
  EXPECT_EQ(unconnected.GetProperty(XU_ASIC_DATA, 1, &byte), E_POINTER);
  EXPECT_EQ(unconnected.SetProperty(XU_ASIC_DATA, 1, &byte), E_POINTER);
  EXPECT_EQ(unconnected.GetPropertySize(XU_ASIC_DATA, &length), E_POINTER);
  EXPECT_EQ(unconnected.FindNode(&topology, XU_ASIC_ADDR, 2), E_POINTER);
  EXPECT_TRUE(log_.lines().empty());

  EXPECT_EQ(channel_.GetPropertySize(XU_ASIC_DATA, nullptr), E_POINTER);
  EXPECT_TRUE(control_.Requests().empty());

  EXPECT_EQ(channel_.FindNode(nullptr, XU_ASIC_ADDR, 2), E_INVALIDARG);
  EXPECT_EQ(OpenChannel(nullptr, &topology), E_INVALIDARG);
  EXPECT_EQ(OpenChannel(&channel_, nullptr), E_INVALIDARG);
  EXPECT_EQ(channel_.dt, kTransportNotProbed);
  EXPECT_TRUE(control_.Requests().empty());
}

TEST_F(ExtensionChannelTest, UnitWhoseControlHasAnotherLengthIsSkipped) {
  FakeKsTopology topology({Other(), DevSpecific("XU A"), DevSpecific("XU B")});
  control_.AddControl(kExtensionUnitGuid1, 1, XU_ASIC_ADDR, 4);
  control_.AddControl(kExtensionUnitGuid1, 2, XU_ASIC_ADDR, 2);

  EXPECT_EQ(channel_.FindNode(&topology, XU_ASIC_ADDR, 2), S_OK);
  EXPECT_EQ(channel_.NodeId(), 2u);
  EXPECT_EQ(channel_.PropertySet(), kExtensionUnitGuid1);
  // Only DEV_SPECIFIC nodes are asked, and the search stops at the match.
  EXPECT_EQ(Trail(control_), (std::vector<std::string>{"G1 n1 s2 len", "G1 n2 s2 len"}));
  EXPECT_EQ(log_.lines(), (std::vector<std::string>{"[DBG] [0x0] [ID:1] [0x2] S = 0x4\r\n",
                                                    "[DBG] [0x0] [ID:2] [0x2] S = 0x2\r\n"}));
}

TEST_F(ExtensionChannelTest, SecondGuidIsSearchedOnlyAfterTheFirstSearchFailed) {
  FakeKsTopology topology({Other(), DevSpecific(), DevSpecific()});
  control_.AddControl(kExtensionUnitGuid1, 1, XU_ASIC_DATA, 2);  // wrong length
  control_.AddControl(kExtensionUnitGuid2, 2, XU_ASIC_DATA, 1);

  EXPECT_EQ(channel_.FindNode(&topology, XU_ASIC_DATA, 1), S_OK);
  EXPECT_EQ(channel_.NodeId(), 2u);
  EXPECT_EQ(channel_.PropertySet(), kExtensionUnitGuid2);
  // Every node under GUID 1 first (a missing control costs a try and its retry), then
  // GUID 2 from the first node again.
  EXPECT_EQ(Trail(control_), (std::vector<std::string>{"G1 n1 s3 len", "G1 n2 s3 len", "G1 n2 s3 len",
                                                        "G2 n1 s3 len", "G2 n1 s3 len", "G2 n2 s3 len"}));
  EXPECT_EQ(log_.Count(" Did not find the node.\n"), 1u);
}

TEST_F(ExtensionChannelTest, NotReadyUnitIsAskedAgainEvery20ms) {
  // Each query of the search is a try and, after a failure, its immediate retry; a query
  // counts as "not ready" when both were answered so.
  struct Case {
    int not_ready_requests;
    std::uint64_t pauses;
  };
  for (const Case& c : {Case{0, 0}, Case{1, 0}, Case{2, 1}, Case{6, 3}, Case{7, 3}}) {
    SCOPED_TRACE(c.not_ready_requests);
    FakeKsTopology topology({DevSpecific()});
    FakeKsControl control;
    control.AddControl(kExtensionUnitGuid1, 0, XU_ASIC_ADDR, 2);
    control.NotReady(XU_ASIC_ADDR, c.not_ready_requests);
    channel_.SetControl(&control);
    clock_.clock().ResetSlept();

    EXPECT_EQ(channel_.FindNode(&topology, XU_ASIC_ADDR, 2), S_OK);
    EXPECT_EQ(clock_.clock().SleptMs(), 20 * c.pauses);
    EXPECT_EQ(control.Requests().size(), static_cast<std::size_t>(c.not_ready_requests) + 1);
  }
}

TEST_F(ExtensionChannelTest, UnitThatStaysNotReadyIsGivenUp) {
  FakeKsTopology topology({DevSpecific("stuck"), DevSpecific("fine")});
  control_.AddControl(kExtensionUnitGuid1, 0, XU_ASIC_ADDR, 2);
  control_.AddControl(kExtensionUnitGuid1, 1, XU_ASIC_ADDR, 2);
  control_.NotReady(XU_ASIC_ADDR, FakeKsControl::kForever, 0);

  EXPECT_EQ(channel_.FindNode(&topology, XU_ASIC_ADDR, 2), S_OK);
  EXPECT_EQ(channel_.NodeId(), 1u);
  constexpr std::uint64_t kPauses = kNotReadyWaitMs / kNotReadyPauseMs;
  EXPECT_EQ(clock_.clock().SleptMs(), kPauses * kNotReadyPauseMs);
  EXPECT_EQ(control_.Requests().size(), 2u * (kPauses + 1) + 1);
  EXPECT_EQ(log_.Count("Node 0 (stuck) still not ready after 5000 ms"), 1u);
}

// A control whose every request takes a second of virtual time.
class SlowControl final : public KsControl {
 public:
  SlowControl(KsControl& inner, VirtualClock& clock) : inner_(inner), clock_(clock) {}
  HRESULT KsProperty(const KspNode& request, void* data, std::uint32_t length, std::uint32_t* returned) override {
    clock_.Advance(1000);
    return inner_.KsProperty(request, data, length, returned);
  }

 private:
  KsControl& inner_;
  VirtualClock& clock_;
};

TEST_F(ExtensionChannelTest, TheNotReadyWaitIsBoundedByTimeNotByTries) {
  // A unit whose "not ready" answers take a second each is given up as soon after 5 s as
  // its answers allow, not after 250 of them.
  FakeKsTopology topology({DevSpecific("slow")});
  control_.AddControl(kExtensionUnitGuid1, 0, XU_ASIC_ADDR, 2);
  control_.NotReady(XU_ASIC_ADDR, FakeKsControl::kForever, 0);
  SlowControl slow(control_, clock_.clock());
  channel_.SetControl(&slow);

  const std::uint64_t start = clock_.clock().TickMs();
  EXPECT_EQ(channel_.FindNode(&topology, XU_ASIC_ADDR, 2), 1);
  // Two searches (both GUIDs), each at most its first query (a try and its retry, 2 s),
  // the wait, and the one query begun before the wait ended.
  EXPECT_LE(clock_.clock().TickMs() - start, 2 * (kNotReadyWaitMs + 2 * 2000 + 2 * kNotReadyPauseMs));
  EXPECT_LE(control_.Requests().size(), 2u * 2 * (kNotReadyWaitMs / 2000 + 2));
}

TEST_F(ExtensionChannelTest, NodeWhoseTypeCannotBeReadIsSkipped) {
  FakeKsTopology topology({DevSpecific(), DevSpecific()});
  topology.nodes[0].type_fails = true;
  control_.AddExtensionUnit(kExtensionUnitGuid1, 0);
  control_.AddExtensionUnit(kExtensionUnitGuid1, 1);

  EXPECT_EQ(channel_.FindNode(&topology, XU_ASIC_ADDR, 2), S_OK);
  EXPECT_EQ(channel_.NodeId(), 1u);
  EXPECT_EQ(Trail(control_), (std::vector<std::string>{"G1 n1 s2 len"}));
  EXPECT_EQ(log_.Count("[ERR] pIksTopologyInfo->get_NodeType fail\n"), 1u);
}

TEST_F(ExtensionChannelTest, SearchWithoutResult) {
  // No extension unit at all: 1, after both GUIDs were tried.
  FakeKsTopology plain({Other(), Other()});
  EXPECT_EQ(channel_.FindNode(&plain, XU_ASIC_ADDR, 2), 1);
  EXPECT_EQ(log_.Count(" Did not find the node.\n"), 2u);
  EXPECT_TRUE(control_.Requests().empty());

  // A topology that cannot count its nodes: its failure, for both GUIDs.
  log_.Clear();
  FakeKsTopology broken({DevSpecific()});
  broken.num_nodes_result = HR_GEN_FAILURE;
  EXPECT_EQ(channel_.FindNode(&broken, XU_ASIC_ADDR, 2), HR_GEN_FAILURE);
  EXPECT_EQ(log_.Count("pIksTopologyInfo->get_NumNodes fail\n"), 2u);
  EXPECT_TRUE(control_.Requests().empty());
}

// The selectors the length queries asked for, in order of first appearance.
std::vector<std::uint32_t> SearchedSelectors(const FakeKsControl& control) {
  std::vector<std::uint32_t> selectors;
  for (const auto& r : control.Requests()) {
    if (selectors.empty() || selectors.back() != r.selector) selectors.push_back(r.selector);
  }
  return selectors;
}

TEST_F(ExtensionChannelTest, OpenChannelClassifiesTheTransport) {
  struct Case {
    std::uint32_t dt_before, dt_after;
    const char* line;
  };
  for (const Case& c : {Case{3, 2, "[DBG] Device is belong to UVC\r\n"}, Case{0, 1, "[DBG] pExt->dt = QuorvanAV\r\n"},
                        Case{1, 1, nullptr}, Case{2, 2, nullptr}}) {
    SCOPED_TRACE(c.dt_before);
    FakeKsTopology topology({Other(), DevSpecific()});
    FakeKsControl control;
    control.AddExtensionUnit(kExtensionUnitGuid1, 1);
    ExtensionChannel channel;
    channel.SetControl(&control);
    channel.dt = c.dt_before;
    log_.Clear();

    EXPECT_EQ(OpenChannel(&channel, &topology), S_OK);
    EXPECT_EQ(channel.dt, c.dt_after);
    EXPECT_EQ(channel.NodeId(), 1u);
    EXPECT_EQ(channel.PropertySet(), kExtensionUnitGuid1);
    EXPECT_EQ(SearchedSelectors(control), (std::vector<std::uint32_t>{2, 3, 4, 5}));
    EXPECT_EQ(log_.Count("Device is belong to UVC") + log_.Count("pExt->dt = QuorvanAV"), c.line ? 1u : 0u);
    if (c.line != nullptr) {
      EXPECT_EQ(log_.lines().front(), c.line);
    }
  }
}

TEST_F(ExtensionChannelTest, OpenChannelWithMissingRegisterControls) {
  struct Case {
    std::set<std::uint32_t> missing;
    HRESULT result;
    std::vector<std::string> failures;
  };
  const std::vector<Case> cases = {
      {{4}, 1, {"[ERR] [0x1] 0x4 != 2\n"}},
      {{2, 3}, 1, {"[ERR] [0x1] 0x2 != 2\n", "[ERR] [0x1] 0x3 != 1\n"}},
      {{5}, 1, {"[ERR] [0x1] 0x5 != 2\n"}},
  };
  const std::vector<std::pair<std::uint32_t, std::uint32_t>> registers = {{2, 2}, {3, 1}, {4, 2}, {5, 2}};

  for (const auto& c : cases) {
    SCOPED_TRACE(*c.missing.begin());
    // The unit at node 1 lacks some controls; node 2 is an extension unit of another kind.
    FakeKsTopology topology({Other(), DevSpecific(), DevSpecific()});
    FakeKsControl control;
    for (const auto& [selector, length] : registers) {
      if (!c.missing.contains(selector)) control.AddControl(kExtensionUnitGuid1, 1, selector, length);
    }
    ExtensionChannel channel;
    channel.SetControl(&control);
    log_.Clear();

    EXPECT_EQ(OpenChannel(&channel, &topology), c.result);
    // Every search ran, in order, even after a failure.
    EXPECT_EQ(SearchedSelectors(control), (std::vector<std::uint32_t>{2, 3, 4, 5}));
    std::vector<std::string> failures;
    for (const auto& line : log_.lines()) {
      if (line.find(" != ") != std::string::npos) failures.push_back(line);
    }
    EXPECT_EQ(failures, c.failures);
    // The channel is left where the last search (selector 5) left it.
    if (!c.missing.contains(5)) {
      EXPECT_EQ(channel.NodeId(), 1u);
      EXPECT_EQ(channel.PropertySet(), kExtensionUnitGuid1);
    } else {
      EXPECT_EQ(channel.NodeId(), 2u);
      EXPECT_EQ(channel.PropertySet(), kExtensionUnitGuid2);
    }
  }

  // A topology failure is carried into the result of every search.
  FakeKsTopology broken({DevSpecific()});
  broken.num_nodes_result = E_FAIL;
  ExtensionChannel channel;
  channel.SetControl(&control_);
  log_.Clear();
  EXPECT_EQ(OpenChannel(&channel, &broken), E_FAIL);
  EXPECT_EQ(log_.Count("[ERR] [0x80004005] 0x"), 4u);
}

}  // namespace
}  // namespace fw
