/*
 * Tests how LinuxKsTopology turns the VideoControl units parsed from USB descriptor fixtures into
 * numbered nodes, and how LinuxKsControl turns extension-unit property requests into UVC queries.
 * Topology tests feed ParseVideoControlUnits real fixtures, some with an extension unit spliced in
 * by WithExtensionUnit, and read the results back through the generic KsTopology calls. Control
 * tests give LinuxKsControl a FakeTransport that logs every query into a FakeCamera. Each test can
 * then check both the HRESULT and which UVC requests, if any, reached the device. The errno table
 * pins down how driver errors map to result codes.
 */
#include <gtest/gtest.h>
#include <linux/usb/video.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "SysfsTree.h"
#include "platform/linux/LinuxKs.h"

namespace fw {
namespace {

using test::UsbFixture;
using test::WithExtensionUnit;

const Guid kVendorGuid1 = *Guid::Parse("{63610682-5070-49AB-B8CC-B3855E8D221D}");
const Guid kVendorGuid2 = *Guid::Parse("{7D5A1D99-5B32-428B-8CAD-671B8A65F37A}");

// Collects node id to GUID text for every node whose type is KSNODETYPE_DEV_SPECIFIC, taking the
// GUID from the LinuxKsTopology's own extension unit list. The dynamic_cast throws std::bad_cast
// if given another kind of KsTopology, and at() throws if a dev-specific node has no entry in that
// list.
std::map<std::uint32_t, std::string> ExtensionUnitsOf(KsTopology& topology) {
  std::map<std::uint32_t, std::string> units;
  std::uint32_t count = 0;
  EXPECT_EQ(topology.get_NumNodes(&count), S_OK);
  auto& linux_topology = dynamic_cast<LinuxKsTopology&>(topology);
  const auto guids = linux_topology.ExtensionUnits();
  for (std::uint32_t node = 0; node < count; ++node) {
    Guid type;
    EXPECT_EQ(topology.get_NodeType(node, &type), S_OK) << node;
    if (type != KSNODETYPE_DEV_SPECIFIC) continue;
    units[node] = guids.at(static_cast<std::uint8_t>(node)).guid.ToString();
  }
  return units;
}

// ---- Topology from the real descriptors -----------------------------------------------

TEST(LinuxKsTopology, StreamCamShowsItsSixExtensionUnitsAndNothingOfItsAudioFunction) {
  LinuxKsTopology topology(ParseVideoControlUnits(UsbFixture("logitech-streamcam"), 0, 1));
  std::uint32_t count = 0;
  ASSERT_EQ(topology.get_NumNodes(&count), S_OK);
  EXPECT_EQ(count, 15u);  // node id = unit id, the highest is 14

  // The audio control interface has a feature unit (also subtype 6) with id 5: not ours.
  const std::map<std::uint32_t, std::string> expected = {
      {6, "{23E49ED0-1178-4F31-AE52-D2FB8A8D3B48}"},  {8, "{69678EE4-410F-40DB-A850-7420D7D8240E}"},
      {9, "{1F5D4CA9-DE11-4487-840D-50933C8EC8D1}"},  {10, "{49E40215-F434-47FE-B158-0E885023E51B}"},
      {11, "{FFE52D21-8030-4E2C-82D9-F587D00540BD}"}, {14, "{2C49D16A-32B8-4485-3EA8-643A152362F2}"},
  };
  EXPECT_EQ(ExtensionUnitsOf(topology), expected);

  // Ids with no VideoControl unit behind them, 0 and 5 (the audio function's id), report an empty
  // GUID rather than an error.
  const std::map<std::uint32_t, Guid> others = {{0, Guid{}},
                                                {1, KSNODETYPE_VIDEO_CAMERA_TERMINAL},
                                                {3, KSNODETYPE_VIDEO_PROCESSING},
                                                {4, KSNODETYPE_VIDEO_STREAMING},
                                                {5, Guid{}}};
  for (const auto& [node, type] : others) {
    Guid got;
    ASSERT_EQ(topology.get_NodeType(node, &got), S_OK);
    EXPECT_EQ(got, type) << node;
  }
  std::string name;
  EXPECT_EQ(topology.get_NodeName(14, &name), S_OK);
  EXPECT_EQ(name, "Extension Unit 14");
  Guid type;
  // One past the highest unit id is out of range for both the type and the name call.
  EXPECT_EQ(topology.get_NodeType(15, &type), E_INVALIDARG);
  EXPECT_EQ(topology.get_NodeName(15, &name), E_INVALIDARG);
}

TEST(LinuxKsTopology, InsertedVendorUnitAndAGuidStoredInTextOrder) {
  // Adds a vendor extension unit with id 16, fed from unit 3, to the StreamCam's VideoControl
  // section, so seven units appear: the six built-in ones plus this one.
  const auto ours = WithExtensionUnit(UsbFixture("logitech-streamcam"), kVendorGuid1, 16, 3);
  ASSERT_FALSE(ours.empty());
  LinuxKsTopology streamcam(ParseVideoControlUnits(ours, 0, 0));
  const auto units = ExtensionUnitsOf(streamcam);
  EXPECT_EQ(units.size(), 7u);
  EXPECT_EQ(units.at(16), kVendorGuid1.ToString());

  // The C200 stores the bytes a2 9e 76 41 de 04 ... as they read; the descriptor layout
  // is mixed-endian whatever the firmware meant.
  LinuxKsTopology anker(ParseVideoControlUnits(UsbFixture("anker-powerconf-c200"), 0, 1));
  EXPECT_EQ(ExtensionUnitsOf(anker), (std::map<std::uint32_t, std::string>{
                                         {6, "{41769EA2-04DE-E347-8B2B-F4341AFF003B}"}}));

  // The controls each unit declares: the C200's 00 F8 27 are selectors 12 to 19 and 22;
  // the inserted unit declares 1 to 24.
  const ExtensionUnit c200 = anker.ExtensionUnits().at(6);
  EXPECT_EQ(c200.controls, (std::vector<std::uint8_t>{0x00, 0xF8, 0x27}));
  // Selector n maps to bit n-1 of the little-endian bitmap. For the C200, 0xF8 in the second byte
  // sets bits 11 to 15 (selectors 12 to 16), and 0x27 in the third byte sets bits 16, 17, 18 and
  // 21 (selectors 17, 18, 19 and 22). Selectors 0 and 25 are outside every declared bit.
  for (std::uint32_t selector = 0; selector <= 25; ++selector) {
    const bool declared = (selector >= 12 && selector <= 19) || selector == 22;
    EXPECT_EQ(c200.Declares(selector), declared) << selector;
    EXPECT_EQ(streamcam.ExtensionUnits().at(16).Declares(selector), selector >= 1 && selector <= 24) << selector;
  }

  // Another interface or another configuration has no VideoControl units.
  EXPECT_TRUE(ParseVideoControlUnits(ours, 1, 1).empty());
  EXPECT_TRUE(ParseVideoControlUnits(ours, 0, 2).empty());
}

// Parses every prefix of the descriptor set, from empty to full, and requires each unit found in a
// prefix to match the full parse by id and GUID, so cutting the data may drop units but never
// invents or garbles one.
TEST(LinuxKsTopology, CutDescriptorsAreReadOnlyAsFarAsTheyGo) {
  const auto full = WithExtensionUnit(UsbFixture("logitech-streamcam"), kVendorGuid2, 16, 3);
  const auto all = ParseVideoControlUnits(full, 0, 1);
  for (std::size_t size = 0; size <= full.size(); ++size) {
    std::vector<std::uint8_t> cut(full.begin(), full.begin() + static_cast<std::ptrdiff_t>(size));
    for (const VcUnit& unit : ParseVideoControlUnits(cut, 0, 1)) {
      const auto same = std::find_if(all.begin(), all.end(), [&](const VcUnit& u) { return u.id == unit.id; });
      ASSERT_NE(same, all.end()) << size;
      EXPECT_EQ(same->extension_code, unit.extension_code) << size;
    }
  }
  // A zero length byte ends the walk instead of looping on it.
  auto stuck = full;
  // Offset 27 is the length byte of the first descriptor after the 9-byte configuration descriptor
  // that starts at 18.
  stuck[18 + 9] = 0;
  EXPECT_TRUE(ParseVideoControlUnits(stuck, 0, 1).empty());
}

// ---- Requests -------------------------------------------------------------------------

struct Query {
  std::uint8_t unit;
  std::uint8_t selector;
  std::uint8_t query;
  std::uint16_t size;
  // Bytes handed over on UVC_SET_CUR; stays empty for reads and for calls the fake fails.
  std::vector<std::uint8_t> sent;
};

// State shared between a test and its FakeTransport: the log of queries, the bytes served to every
// read, and an errno that is returned instead of any transfer when it is non-zero.
struct FakeCamera {
  std::vector<Query> queries;
  std::vector<std::uint8_t> answer;
  int error = 0;
};

class FakeTransport final : public UvcXuTransport {
 public:
  explicit FakeTransport(FakeCamera* camera) : camera_(camera) {}
  // Logs the request first, so failed calls still count. Reads get answer padded with zeros up to
  // size: answer {0x34, 0x12} with size 4 yields 34 12 00 00.
  int Query(std::uint8_t unit, std::uint8_t selector, std::uint8_t query, std::uint16_t size,
            std::uint8_t* data) override {
    camera_->queries.push_back({unit, selector, query, size, {}});
    if (camera_->error != 0) return camera_->error;
    if (query == UVC_SET_CUR) {
      camera_->queries.back().sent.assign(data, data + size);
    } else {
      for (std::uint16_t i = 0; i < size; ++i) data[i] = i < camera_->answer.size() ? camera_->answer[i] : 0;
    }
    return 0;
  }

 private:
  // Not owned: the FakeCamera must outlive the transport and the control that holds it.
  FakeCamera* camera_;
};

// An accepted request carries the topology flag together with exactly one of get or set; the
// rejection cases below show both the missing and the doubled forms failing.
constexpr std::uint32_t kGet = KSPROPERTY_TYPE_GET | KSPROPERTY_TYPE_TOPOLOGY;
constexpr std::uint32_t kSet = KSPROPERTY_TYPE_SET | KSPROPERTY_TYPE_TOPOLOGY;

// The map is keyed by unit id and gives each unit's GUID and control bitmap. 0xFD in the second
// byte clears bit 9, which is selector 10.
LinuxKsControl ControlOn(FakeCamera* camera) {
  // Our unit at 16, declaring selectors 1 to 24 but 10, and a foreign one at 6; unit 3 is
  // a processing unit.
  return LinuxKsControl(std::make_unique<FakeTransport>(camera),
                        {{16, {kVendorGuid1, {0xFF, 0xFD, 0xFF}}},
                         {6, {*Guid::Parse("{23E49ED0-1178-4F31-AE52-D2FB8A8D3B48}"), {0xFF}}}});
}

TEST(LinuxKsControl, LengthQueryGetAndSetBecomeGetLenGetCurAndSetCur) {
  FakeCamera camera;
  LinuxKsControl control = ControlOn(&camera);

  camera.answer = {0x00, 0x10};
  std::uint32_t returned = 0;
  // No buffer means a length query. The fake answers 00 10, read little-endian as 0x1000, so the
  // call reports 4096 bytes needed with HR_MORE_DATA.
  EXPECT_EQ(control.KsProperty({kVendorGuid1, 15, kGet, 16, 0}, nullptr, 0, &returned), HR_MORE_DATA);
  EXPECT_EQ(returned, 4096u);

  camera.answer = {0x34, 0x12};
  std::uint8_t value[2] = {};
  // With a 2-byte buffer the get becomes a UVC_GET_CUR of exactly that size, and the bytes come
  // back in their order.
  EXPECT_EQ(control.KsProperty({kVendorGuid1, 5, kGet, 16, 0}, value, 2, &returned), S_OK);
  EXPECT_EQ(returned, 2u);
  EXPECT_EQ(value[0], 0x34);
  EXPECT_EQ(value[1], 0x12);

  std::uint8_t address[4] = {0x00, 0x10, 0x80, 0x00};
  EXPECT_EQ(control.KsProperty({kVendorGuid1, 14, kSet, 16, 0}, address, 4, &returned), S_OK);

  // Three calls give three transfers, in call order, each addressed to unit 16 with the request's
  // own selector.
  ASSERT_EQ(camera.queries.size(), 3u);
  EXPECT_EQ(camera.queries[0].query, UVC_GET_LEN);
  EXPECT_EQ(camera.queries[0].size, 2);
  EXPECT_EQ(camera.queries[0].unit, 16);
  EXPECT_EQ(camera.queries[0].selector, 15);
  EXPECT_EQ(camera.queries[1].query, UVC_GET_CUR);
  EXPECT_EQ(camera.queries[1].size, 2);
  EXPECT_EQ(camera.queries[1].selector, 5);
  EXPECT_EQ(camera.queries[2].query, UVC_SET_CUR);
  EXPECT_EQ(camera.queries[2].sent, std::vector<std::uint8_t>(address, address + 4));
}

// Each case builds a fresh camera and control, so a transfer leaked by an earlier case cannot hide
// in the log.
TEST(LinuxKsControl, RequestsThatDoNotFitTheUnitNeverReachTheCamera) {
  std::uint8_t buffer[4] = {};
  std::uint32_t returned = 0;
  struct Case {
    const char* what;
    KspNode request;
    void* data;
    std::uint32_t length;
    std::uint32_t* returned;
    HRESULT expected;
  };
  // The GUID must be the one declared on that unit, and node and selector must fit a byte. Pointer
  // and length checks follow the get/set split: 0x10000 is one past the largest 16-bit control
  // size.
  const Case cases[] = {
      {"second GUID on our unit", {kVendorGuid2, 2, kGet, 16, 0}, nullptr, 0, &returned, HR_SET_NOT_FOUND},
      {"our GUID on a foreign unit", {kVendorGuid1, 2, kGet, 6, 0}, nullptr, 0, &returned, HR_SET_NOT_FOUND},
      {"processing unit", {kVendorGuid1, 2, kGet, 3, 0}, nullptr, 0, &returned, HR_SET_NOT_FOUND},
      {"node beyond unit ids", {kVendorGuid1, 2, kGet, 0x110, 0}, nullptr, 0, &returned, HR_SET_NOT_FOUND},
      {"without topology flag", {kVendorGuid1, 2, KSPROPERTY_TYPE_GET, 16, 0}, buffer, 2, &returned,
       HR_SET_NOT_FOUND},
      {"get and set at once", {kVendorGuid1, 2, kGet | kSet, 16, 0}, buffer, 2, &returned, E_INVALIDARG},
      {"neither get nor set", {kVendorGuid1, 2, KSPROPERTY_TYPE_TOPOLOGY, 16, 0}, buffer, 2, &returned,
       E_INVALIDARG},
      {"selector beyond a byte", {kVendorGuid1, 0x102, kGet, 16, 0}, buffer, 2, &returned, HR_NOT_FOUND},
      {"length query without count", {kVendorGuid1, 2, kGet, 16, 0}, nullptr, 0, nullptr, E_POINTER},
      {"get without buffer", {kVendorGuid1, 2, kGet, 16, 0}, nullptr, 2, &returned, E_POINTER},
      {"empty set", {kVendorGuid1, 2, kSet, 16, 0}, buffer, 0, &returned, E_INVALIDARG},
      {"longer than a control", {kVendorGuid1, 15, kSet, 16, 0}, buffer, 0x10000, &returned, E_INVALIDARG},
  };
  for (const Case& c : cases) {
    FakeCamera camera;
    LinuxKsControl control = ControlOn(&camera);
    EXPECT_EQ(control.KsProperty(c.request, c.data, c.length, c.returned), c.expected) << c.what;
    // An empty log proves the request was refused before FakeTransport::Query was ever called.
    EXPECT_TRUE(camera.queries.empty()) << c.what;
  }
}

// Each errno is served to both a length query and a 1-byte set, and both must yield the same code,
// so the mapping does not depend on the kind of request.
TEST(LinuxKsControl, TheDriversErrnoBecomesTheCodeTheDeviceLibraryTestsFor) {
  struct Case {
    int err;
    std::uint32_t selector;
    std::uint32_t expected;
  };
  // ENOENT is the only errno here whose result depends on the selector: unit 16 declares 9 but not
  // 10 (see ControlOn).
  const Case cases[] = {
      {ENODEV, 9, 0x800701B1u},     // the camera left the bus
      {ESHUTDOWN, 9, 0x800701B1u},
      {EIO, 9, 0x8007001Fu},        // the transfer failed
      {EPROTO, 9, 0x8007001Fu},
      {EPIPE, 9, 0x8007001Fu},      // the control was stalled, for no reason the camera gave
      {EBUSY, 9, 0x80070015u},      // the camera's "not ready"
      {ETIMEDOUT, 9, 0x800705B4u},  // no answer: a transfer failure, not "not ready"
      {ENOENT, 9, 0x80070015u},     // a declared control the driver could not set up yet
      {ENOENT, 10, 0x80070490u},    // a control the unit does not declare
      {EACCES, 9, 0x800710DFu},     // the camera's "wrong state"
      {EBADRQC, 9, 0x80070032u},    // a request the control's info does not allow
      {ENOBUFS, 9, 0x80070018u},    // not the length the driver keeps for the control
      {ERANGE, 9, 0x80070057u},
      {ENOTTY, 9, static_cast<std::uint32_t>(MakeErrnoResult(ENOTTY))},
  };
  for (const Case& c : cases) {
    FakeCamera camera;
    camera.error = c.err;
    LinuxKsControl control = ControlOn(&camera);
    std::uint32_t returned = 0;
    // One byte, so the set passes the empty-set check and reaches the transport.
    std::uint8_t value = 1;
    EXPECT_EQ(static_cast<std::uint32_t>(
                  control.KsProperty({kVendorGuid1, c.selector, kGet, 16, 0}, nullptr, 0, &returned)),
              c.expected)
        << std::strerror(c.err) << " " << c.selector;
    EXPECT_EQ(static_cast<std::uint32_t>(control.KsProperty({kVendorGuid1, c.selector, kSet, 16, 0}, &value, 1,
                                                            &returned)),
              c.expected)
        << std::strerror(c.err) << " " << c.selector;
    // Both calls reached the transport, so the codes come from the errno mapping rather than from
    // argument checks.
    EXPECT_EQ(camera.queries.size(), 2u);
  }
}

}  // namespace
}  // namespace fw
