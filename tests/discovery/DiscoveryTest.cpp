// Camera discovery against simulated benches, through the product's API: listing,
// the four ways of opening a camera, re-opening after re-enumeration, identification and
// its setting.ini overrides, the facade's register operations, and the hub walk.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "LogCapture.h"
#include "TestSupport.h"
#include "camera/camera.h"
#include "discovery/Discovery.h"
#include "discovery/HubWalk.h"
#include "families/CoreInterface.h"
#include "platform/Backend.h"
#include "platform/Profile.h"
#include "platform/linux/UvcTransport.h"
#include "platform/sim/SimBackend.h"
#include "platform/sim/SimNames.h"

namespace fw {
namespace {

using test::LogCapture;
using test::TempDir;
using test::WriteFileText;

const std::string kAllChipsBench = std::string(FW_SOURCE_DIR) + "/examples/bench-all-chips.ini";

std::string Code(char first, char second) { return std::string{first, second}; }

// The chip code the record of an opened camera holds.
std::string ChipCodeOf(camera& cam) {
  if (cam.hand() == nullptr || cam.hand()->pExt == nullptr) return "";
  return Code(cam.hand()->pExt->chip[0], cam.hand()->pExt->chip[1]);
}

class DiscoveryTest : public ::testing::Test {
 protected:
  void TearDown() override {
    SetActiveBackend({});
    ClearCameraList();
    SetPortNumbering(PortNumbering::kCorrectInterface2);
    camera::SetLogCallback(nullptr);
  }

  void LoadBench(const std::string& file) {
    std::string error;
    ASSERT_EQ(SimBackend::Load(file, &clock_.clock(), &backend_, &error), S_OK) << error;
    SetActiveBackend({&backend_->Inputs(), &backend_->Devices(), &backend_->Hubs()});
  }
  void LoadBenchText(const std::string& text) {
    WriteFileText(dir_.File("bench.ini"), text);
    LoadBench(dir_.File("bench.ini"));
  }
  // A bench file with the Linux uvcvideo driver bound to its cameras (its [Bench] section
  // gains Driver=uvcvideo); relative names stay relative to the file's folder.
  void LoadBenchWithUvcDriver(const std::string& file) {
    std::string text = test::ReadFileText(file);
    const auto at = text.find("[Bench]\n");
    text = at == std::string::npos ? "[Bench]\nDriver=uvcvideo\n" + text
                                   : text.insert(at + 8, "Driver=uvcvideo\n");
    auto bench = std::make_unique<sim::Bench>(clock_.clock());
    std::string error;
    ASSERT_EQ(bench->Load(ProfileSnapshot(text), file, std::filesystem::path(file).parent_path().string(), &error),
              S_OK)
        << error;
    ASSERT_EQ(bench->Driver(), sim::HostDriver::kUvcVideo);
    backend_ = std::make_unique<SimBackend>(std::move(bench));
    SetActiveBackend({&backend_->Inputs(), &backend_->Devices(), &backend_->Hubs()});
  }

  sim::Bench& bench() { return backend_->Bench(); }
  sim::VirtualCamera& Cam(const std::string& label) { return *bench().Camera(label); }
  sim::VirtualCamera* CameraWithCode(const std::string& code) {
    for (sim::VirtualCamera* cam : bench().Cameras()) {
      if (Code(cam->Config().chip_code[0], cam->Config().chip_code[1]) == code) return cam;
    }
    return nullptr;
  }
  // The device path a camera has now.
  std::string PathOf(sim::UsbDevice& device) { return SimDevicePath(bench(), device); }

  void WriteSettings(const std::string& text) { WriteFileText(dir_.File("setting.ini"), text); }

  TempDir dir_;
  test::ScopedProgramFolder folder_{dir_.path()};
  test::ScopedVirtualClock clock_;
  std::unique_ptr<SimBackend> backend_;
};

// One camera of each kind this suite needs, on an external hub.
constexpr const char* kSmallBench = R"([Controller 0]
[Hub desk]
Hub=HCD0
Port=2
[Camera b]
Hub=desk
Port=1
Chip=nn
ProductId=0B0E
Product=Cam B
Serial=B0001
Flash=W25X40CLSNIG
[Camera a]
Hub=desk
Port=3
Chip=nn
ProductId=0B0E
Product=Cam A
Serial=A0001
Flash=W25X40CLSNIG
[Camera k]
Hub=desk
Port=4
Chip=kk
ProductId=0B05
Product=Cam K
Flash=W25X40CLSNIG
)";

TEST_F(DiscoveryTest, ListsEveryCameraOfTheAllChipsBenchWithItsChipCode) {
  LoadBench(kAllChipsBench);
  std::int32_t count = -1;
  std::array<OSDeviceInfo, kCameraTableSize> table;
  table[19].vendor_id = 0x1234;  // must be cleared
  ASSERT_EQ(m_cam_finder::Howmany_Quorvan_Camera(&count, kStatusIdentified, &table), S_OK);

  const std::vector<sim::VirtualCamera*> cameras = bench().Cameras();
  const std::vector<CameraListEntry> list = CameraList();
  ASSERT_EQ(count, static_cast<std::int32_t>(cameras.size()));
  ASSERT_EQ(list.size(), cameras.size());
  for (std::size_t i = 0; i < cameras.size(); ++i) {
    const auto code = cameras[i]->Config().chip_code;
    SCOPED_TRACE(cameras[i]->Label());
    EXPECT_EQ(list[i].device_path, PathOf(*cameras[i]));
    EXPECT_EQ(Code(list[i].letter, list[i].second_letter), Code(code[0], code[1]));
    EXPECT_EQ(list[i].status, kStatusIdentified);
    EXPECT_EQ(list[i].info.vendor_id, cameras[i]->Identity().vendor_id);
    EXPECT_EQ(list[i].info.product_id, cameras[i]->Identity().product_id);
    EXPECT_EQ(list[i].info.revision, cameras[i]->Identity().revision);
    EXPECT_EQ(list[i].info.port, bench().PortOf(*cameras[i]));
    EXPECT_EQ(list[i].info.hub_instance_id, SimHubInstanceId(*bench().HubOf(*cameras[i])));
    EXPECT_EQ(list[i].info.location, SimLocation(bench(), *cameras[i]));
    EXPECT_EQ(list[i].info.friendly_name, cameras[i]->Identity().friendly_name);
    EXPECT_EQ(table[i].device_path, list[i].info.device_path);
  }
  for (std::size_t i = cameras.size(); i < table.size(); ++i) EXPECT_EQ(table[i].vendor_id, 0) << i;

  // Neither the USB camera without the extension unit nor the input that is not on USB.
  for (const CameraListEntry& entry : list) {
    EXPECT_TRUE(IsUsbDevicePath(entry.device_path)) << entry.device_path;
    EXPECT_NE(entry.device_path, PathOf(*bench().Device("streamcam")));
  }

  // A camera object going away empties the list.
  { camera cam; }
  EXPECT_TRUE(CameraList().empty());
}

TEST_F(DiscoveryTest, EnumerationWithoutBackendOrCamerasFindsNothing) {
  std::int32_t count = -1;
  EXPECT_EQ(m_cam_finder::Howmany_Quorvan_Camera(&count, kStatusIdentified), E_NOINTERFACE);
  EXPECT_EQ(count, 0);
  EXPECT_EQ(m_cam_finder::Howmany_Quorvan_Camera(nullptr, kStatusIdentified), E_INVALIDARG);

  // A system whose only video input is not on USB: nothing listed, nothing opened, and
  // the failed opening drops the record.
  LoadBenchText(R"([Controller 0]
[Input obs]
DevicePath=\\?\root#image#0000#{e5323777-f976-4f5b-9b55-b94699c46e44}\global
FriendlyName=OBS Virtual Camera
)");
  EXPECT_EQ(m_cam_finder::Howmany_Quorvan_Camera(&count, kStatusIdentified), S_OK);
  EXPECT_EQ(count, 0);
  camera cam;
  EXPECT_EQ(cam.QuorvanCam_Init_IC('e', 0), kNoFittingCamera);
  EXPECT_EQ(cam.hand(), nullptr);
  EXPECT_NE(cam.QuorvanCam_Init_Location("Port_#0000.Hub_#0000"), S_OK);
}

TEST_F(DiscoveryTest, EachOpeningVariantOpensTheRightCamera) {
  LoadBench(kAllChipsBench);
  struct Case {
    const char* name;
    const char* expected;  // chip code of the bench camera that must be opened
    std::function<HRESULT(camera&)> open;
  };
  const auto hub_of = [&](const char* code) { return SimHubInstanceId(*bench().HubOf(*CameraWithCode(code))); };
  const std::vector<Case> cases = {
      {"letter k", "kk", [](camera& c) { return c.QuorvanCam_Init_IC('k', 0); }},
      {"letter q index 1", "qu", [](camera& c) { return c.QuorvanCam_Init_IC('q', 1); }},
      {"letter q index 2", "qv", [](camera& c) { return c.QuorvanCam_Init_IC('q', 2); }},
      {"letter o index 1", "or", [](camera& c) { return c.QuorvanCam_Init_IC('o', 1); }},
      {"any chip index 0", "ff", [](camera& c) { return c.QuorvanCam_Init_IC('e', 0); }},
      {"any chip index 1", "gg", [](camera& c) { return c.QuorvanCam_Init_IC('e', 1); }},
      {"any chip index 17", "s{", [](camera& c) { return c.QuorvanCam_Init_IC('e', 17); }},
      {"ids", "qu", [](camera& c) { return c.QuorvanCam_Init_ID(0x2F1D, 0x0B1A); }},
      {"ids of the ROM identity", "kk", [](camera& c) { return c.QuorvanCam_Init_ID(0x2F1D, 0x0B00); }},
      {"hub and port behind two hubs", "qu",
       [&](camera& c) { return c.QuorvanCam_Init_Hub_Port(hub_of("qu").c_str(), 2); }},
      {"hub and port on a root hub", "rw",
       [&](camera& c) { return c.QuorvanCam_Init_Hub_Port(hub_of("rw").c_str(), 2); }},
      {"location", "ps", [](camera& c) { return c.QuorvanCam_Init_Location("port_#0003.hub_#0003"); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    camera cam;
    ASSERT_EQ(c.open(cam), S_OK);
    sim::VirtualCamera* expected = CameraWithCode(c.expected);
    ASSERT_NE(expected, nullptr);
    EXPECT_EQ(cam.hand()->device_path, PathOf(*expected));
    EXPECT_EQ(ChipCodeOf(cam), c.expected);
    EXPECT_EQ(cam.hand()->status, 1);
    char letter = 0;
    EXPECT_EQ(cam.Get_ASICType(&letter), S_OK);
    EXPECT_EQ(letter, c.expected[0]);
    // The families serve the camera through the record's channel.
    EXPECT_EQ(cam.hand()->core058->pExt, cam.hand()->pExt);
  }
}

TEST_F(DiscoveryTest, OpeningsThatFindNothing) {
  LoadBench(kAllChipsBench);
  camera cam;
  EXPECT_EQ(cam.QuorvanCam_Init_IC('d', 0), kBadChipLetter);
  EXPECT_EQ(cam.QuorvanCam_Init_IC('s', 0), kBadChipLetter);  // 's' chips open as 'e' only
  EXPECT_EQ(cam.QuorvanCam_Init_IC('k', 1), 1);
  EXPECT_EQ(cam.QuorvanCam_Init_IC('e', 18), 1);
  EXPECT_NE(cam.QuorvanCam_Init_ID(0x2F1D, 0x7777), S_OK);
  EXPECT_EQ(cam.QuorvanCam_Init_Hub_Port(nullptr, 1), E_INVALIDARG);
  EXPECT_EQ(cam.QuorvanCam_Init_Location(nullptr), E_INVALIDARG);
  EXPECT_EQ(cam.QuorvanCam_Init_Location("Port_#0009.Hub_#0042"), 1);
  // The streamcam's port: a device there, but not one of ours.
  const sim::UsbDevice& streamcam = *bench().Device("streamcam");
  const std::string hub = SimHubInstanceId(*bench().HubOf(streamcam));
  EXPECT_NE(cam.QuorvanCam_Init_Hub_Port(hub.c_str(), bench().PortOf(streamcam)), S_OK);
}

TEST_F(DiscoveryTest, ReEnumeratedCameraIsReopenedByHubAndPort) {
  LoadBenchText(kSmallBench);
  camera cam;
  ASSERT_EQ(cam.QuorvanCam_Init_IC('n', 1), S_OK);
  const std::string old_path = cam.hand()->device_path;
  ASSERT_EQ(old_path, PathOf(Cam("a")));
  OSDeviceInfo info;
  ASSERT_EQ(cam.Get_information_OS(&info), S_OK);
  EXPECT_EQ(info.port, 3);

  // Restart the chip: the camera leaves the bus for its restart delay.
  ASSERT_EQ(cam.SetASICRegister(0x20D8, 0xA5), S_OK);
  ASSERT_EQ(cam.QuorvanCam_UnInit(), S_OK);
  EXPECT_EQ(cam.QuorvanCam_Init_Hub_Port(info.hub_instance_id.c_str(), info.port), 1);
  CurrentClock().Sleep(2000);

  ASSERT_EQ(cam.QuorvanCam_Init_Hub_Port(info.hub_instance_id.c_str(), info.port), S_OK);
  EXPECT_EQ(cam.hand()->device_path, PathOf(Cam("a")));
  EXPECT_NE(cam.hand()->device_path, old_path);
  EXPECT_EQ(ChipCodeOf(cam), "nn");
  std::uint8_t value = 0;
  EXPECT_EQ(cam.GetASICRegister(0x20FF, &value), S_OK);

  // The list still holds the old path; its entry finds the camera by hub, port and
  // interface, and not its twin on port 1.
  ASSERT_EQ(CameraList().at(1).device_path, old_path);
  ASSERT_EQ(cam.QuorvanCam_Init_IC('n', 1), S_OK);
  EXPECT_EQ(cam.hand()->device_path, PathOf(Cam("a")));
}

TEST_F(DiscoveryTest, KCameraOfTheMakerHasLpml1Disabled) {
  LoadBenchText(kSmallBench);
  Cam("k").Chip().PokeRegister(0x2501, 1);
  Cam("a").Chip().PokeRegister(0x2501, 1);
  camera k;
  ASSERT_EQ(k.QuorvanCam_Init_IC('k', 0), S_OK);
  EXPECT_EQ(Cam("k").Chip().PeekRegister(0x2501), 0);
  camera n;
  ASSERT_EQ(n.QuorvanCam_Init_IC('n', 1), S_OK);
  EXPECT_EQ(Cam("a").Chip().PeekRegister(0x2501), 1);
}

TEST(RoutingTest, ChipCodeChoosesTheFamily) {
  struct Case {
    char first, second;
    Family family;
  };
  const Case cases[] = {
      {'o', 'q', Family::k057}, {'o', 'o', Family::k057}, {'q', 't', Family::k062}, {'q', 'u', Family::k062},
      {'q', 'v', Family::k062C}, {'q', 'x', Family::k058}, {'s', 'z', Family::k065}, {'s', '{', Family::k065},
      {'k', 'k', Family::k058}, {'n', 'n', Family::k056}, {'p', 's', Family::k061}, {'r', 'w', Family::k063},
      {'i', 'i', Family::k032}, {'j', 'j', Family::k039}, {'l', 'l', Family::k032F}, {'m', 'm', Family::k033},
      {'e', 'x', Family::k058}, {'f', 'f', Family::k058}, {'d', 'd', Family::k058}, {'k', 'v', Family::k058},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(RouteFamily(c.first, c.second), c.family) << c.first << c.second << " -> "
                                                       << FamilyName(RouteFamily(c.first, c.second));
  }
}

TEST_F(DiscoveryTest, ChipTypeC5IsRefinedByTheProductClass) {
  LoadBenchText(kSmallBench);
  const std::map<int, std::string> expected = {{4, "oq"}, {2, "or"}, {0, "kk"}, {3, "kk"}};
  for (const auto& [product_class, code] : expected) {
    Cam("k").Chip().PokeRegister(0x2051, static_cast<std::uint8_t>(product_class));
    std::int32_t count = 0;
    ASSERT_EQ(m_cam_finder::Howmany_Quorvan_Camera(&count, kStatusIdentified), S_OK);
    const CameraListEntry entry = CameraList().at(2);
    EXPECT_EQ(Code(entry.letter, entry.second_letter), code) << "class " << product_class;
  }
}

TEST_F(DiscoveryTest, SettingsOverrideTheIdentifiedChip) {
  LoadBenchText(kSmallBench);
  struct Case {
    const char* settings;
    const char* code;
    const char* trace;  // a line the identification traces, or ""
  };
  const Case cases[] = {
      {"[SETTING]\r\nICT=0\r\n", "kk", ""},
      {"[SETTING]\r\nICT=15\r\n", "kk", ""},
      {"[SETTING]\r\nICT=1\r\n", "hh", "Select V301\r\n"},
      {"[SETTING]\r\nICT=8\r\n", "oq", "Select V672 car\r\n"},
      {"[SETTING]\r\nICT=12\r\n", "sz", "Select V415\r\n"},
      {"[SETTING]\r\nICT=14\r\n", "qv", "Select V412 DFU\r\n"},
      {"[SETTING]\r\nICT=8\r\n[DEBUG]\r\nICT=2\r\n", "qt", "Select V412 NB\r\n"},
      {"[TEST]\r\nForceMCM=1\r\n", "ll", "Force V309MCM mode!\r\n"},
      {"[DEBUG]\r\nwhoareyou=1\r\n", "kk", "I'm ZRNX_V305\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.settings);
    WriteSettings(c.settings);
    LogCapture log;
    camera cam;
    ASSERT_EQ(cam.QuorvanCam_Init_ID(0x2F1D, 0x0B05), S_OK);
    EXPECT_EQ(ChipCodeOf(cam), c.code);
    if (*c.trace != '\0') {
      EXPECT_GE(log.Count(c.trace), 1u);
    }
  }
}

TEST_F(DiscoveryTest, FreshRecordHasNoChipType) {
  camera cam;
  char letter = 0;
  EXPECT_EQ(cam.Get_ASICType(&letter), E_FAIL);
  EXPECT_EQ(letter, 'd');
  EXPECT_EQ(ChipCodeOf(cam), "dd");
}

TEST_F(DiscoveryTest, RegisterOperationsReachTheChip) {
  LoadBenchText(kSmallBench);
  camera cam;
  ASSERT_EQ(cam.QuorvanCam_Init_IC('k', 0), S_OK);
  sim::VirtualChip& chip = Cam("k").Chip();

  // Only the low byte of a value above 255 is written.
  ASSERT_EQ(cam.SetASICRegister(0x1234, 0x1AB), S_OK);
  EXPECT_EQ(chip.PeekRegister(0x1234), 0xAB);
  std::uint8_t value = 0;
  ASSERT_EQ(cam.GetASICRegister(0x1234, &value), S_OK);
  EXPECT_EQ(value, 0xAB);

  // Sensor words travel low byte first.
  chip.WriteSensor(0x3010, 0x12F4);
  std::uint16_t word = 0;
  ASSERT_EQ(cam.GetSensorRegister(0x3010, &word), S_OK);
  EXPECT_EQ(word, 0x12F4);
  ASSERT_EQ(cam.SetSensorRegister(0x3012, 0xBEEF), S_OK);
  EXPECT_EQ(chip.ReadSensor(0x3012), 0xBEEF);

  // A failing address request: the code comes back, the out value stays.
  constexpr HRESULT kStall = HR_GEN_FAILURE;
  Cam("k").FailAlways(XU_ASIC_ADDR, kStall);
  value = 0x77;
  EXPECT_EQ(cam.GetASICRegister(0x1234, &value), kStall);
  EXPECT_EQ(value, 0x77);
  Cam("k").ClearFaults();

  // Without a hand: E_POINTER before the override hook is asked.
  ASSERT_EQ(cam.QuorvanCam_UnInit(), S_OK);
  LogCapture log;
  EXPECT_EQ(cam.GetASICRegister(0x1234, &value), E_POINTER);
  EXPECT_EQ(cam.SetASICRegister(0x1234, 1), E_POINTER);
  EXPECT_EQ(cam.GetSensorRegister(0x3010, &word), E_POINTER);
  EXPECT_EQ(cam.SetSensorRegister(0x3010, 1), E_POINTER);
  EXPECT_EQ(log.Count("[PATCH]"), 0u);
  EXPECT_EQ(log.Count("hand is NULL"), 4u);
}

// A composite camera whose video function is interface 2, on port 3 of a hub, and a
// camera whose unit carries the second vendor GUID.
constexpr const char* kCompositeBench = R"([Controller 0]
[Hub desk]
Hub=HCD0
Port=5
[Camera composite]
Hub=desk
Port=3
Chip=kk
ProductId=0B05
Interface=2
Manufacturer=Quorvan
Product=Composite Cam
Serial=C0001
Flash=W25X40CLSNIG
[Camera guid2]
Hub=HCD0
Port=2
Chip=nn
ProductId=0B0E
Guid=2
Product=Second Guid
Flash=W25X40CLSNIG
)";

TEST_F(DiscoveryTest, CompositeCameraOnInterfaceTwoReportsTheCorrectedPort) {
  LoadBenchText(kCompositeBench);
  std::int32_t count = 0;
  ASSERT_EQ(m_cam_finder::Howmany_Quorvan_Camera(&count, kStatusIdentified), S_OK);
  ASSERT_EQ(count, 2);
  EXPECT_EQ(CameraList().at(0).info.interface, 2);
  EXPECT_EQ(CameraList().at(0).info.port, 1);

  camera cam;
  const std::string hub = SimHubInstanceId(*bench().Hub("desk"));
  ASSERT_EQ(cam.QuorvanCam_Init_Hub_Port(hub.c_str(), 1), S_OK);
  EXPECT_EQ(cam.hand()->device_path, PathOf(Cam("composite")));

  OSDeviceInfo info;
  ASSERT_EQ(cam.Get_information_OS(&info), S_OK);
  EXPECT_EQ(info.port, 1);
  EXPECT_EQ(info.interface, 2);
  EXPECT_EQ(info.hub_instance_id, hub);
  EXPECT_EQ(info.instance_id, ToLowerText(SimInterfaceInstanceId(bench(), Cam("composite"))));
  EXPECT_EQ(info.friendly_name, "Composite Cam");
  // The walk looks on the port where the device really is.
  const HubPortAnswer& answer = cam.hand()->hub_port_answer;
  EXPECT_TRUE(answer.found);
  EXPECT_EQ(answer.product, "Composite Cam");
  EXPECT_EQ(answer.serial_number, "C0001");

  SetPortNumbering(PortNumbering::kAddressAsIs);
  ASSERT_EQ(cam.Get_information_OS(&info), S_OK);
  EXPECT_EQ(info.port, 3);
  EXPECT_TRUE(cam.hand()->hub_port_answer.found);

  // The second GUID is a vendor extension unit as well.
  camera second;
  ASSERT_EQ(second.QuorvanCam_Init_IC('n', 0), S_OK);
  ASSERT_EQ(second.Get_information_OS(&info), S_OK);
  EXPECT_TRUE(second.hand()->hub_port_answer.found);
  EXPECT_EQ(second.hand()->hub_port_answer.product, "Second Guid");
}

TEST_F(DiscoveryTest, InformationOfADetachedOrVanishedCamera) {
  LoadBenchText(kCompositeBench);
  camera cam;
  EXPECT_EQ(cam.Get_information_OS(nullptr), E_INVALIDARG);
  OSDeviceInfo info;
  ASSERT_EQ(cam.QuorvanCam_Init_IC('k', 0), S_OK);
  Cam("composite").Unplug();
  EXPECT_EQ(cam.Get_information_OS(&info), 1);
  EXPECT_EQ(info.vendor_id, 0);
  ASSERT_EQ(cam.QuorvanCam_UnInit(), S_OK);
  EXPECT_EQ(cam.Get_information_OS(&info), E_POINTER);
}

TEST_F(DiscoveryTest, HubWalkFindsOurCamerasOnly) {
  LoadBench(kAllChipsBench);
  sim::VirtualCamera& qt = *CameraWithCode("qt");
  const std::string cascaded = SimHubInstanceId(*bench().Hub("desk-b"));

  // Behind two hubs, by port and hub id; any ids, or the camera's own.
  for (const auto& [vid, pid] : {std::pair<std::uint16_t, std::uint16_t>{0, 0}, {0x2F1D, 0x0B19}}) {
    HubPortAnswer answer;
    EXPECT_EQ(FindDeviceOnHubPort({1, vid, pid, cascaded}, &answer), 1);
    EXPECT_TRUE(answer.found);
    EXPECT_EQ(answer.vendor_id, 0x2F1D);
    EXPECT_EQ(answer.product_id, 0x0B19);
    EXPECT_EQ(answer.revision, 0x0100);
    EXPECT_EQ(answer.manufacturer, "Quorvan");
    EXPECT_EQ(answer.product, qt.Identity().product);
    EXPECT_EQ(answer.serial_number, qt.Identity().serial);
    EXPECT_EQ(answer.device_descriptor, qt.DeviceDescriptor());
  }

  HubPortAnswer answer;
  // Other ids on that port: not reported.
  EXPECT_EQ(FindDeviceOnHubPort({1, 0x2F1D, 0x0B1A, cascaded}, &answer), 0);
  EXPECT_FALSE(answer.found);
  EXPECT_TRUE(answer.product.empty());

  // The streamcam's port: a USB camera without the vendor unit, even asked by its ids.
  sim::UsbDevice& streamcam = *bench().Device("streamcam");
  const auto ids = streamcam.Identity();
  EXPECT_EQ(FindDeviceOnHubPort({3, ids.vendor_id, ids.product_id, cascaded}, &answer), 0);
  EXPECT_EQ(FindDeviceOnHubPort({3, 0, 0, cascaded}, &answer), 0);
  EXPECT_FALSE(answer.found);
  EXPECT_EQ(answer.vendor_id, 0);

  // Without a hub id the first of our cameras on that port number is reported.
  EXPECT_EQ(FindDeviceOnHubPort({1, 0, 0, ""}, &answer), 1);
  EXPECT_EQ(answer.product_id, CameraWithCode("ff")->Identity().product_id);

  SetActiveBackend({});
  EXPECT_EQ(FindDeviceOnHubPort({1, 0, 0, ""}, &answer), E_NOINTERFACE);
}

TEST_F(DiscoveryTest, DevicePathParsing) {
  LoadBench(kAllChipsBench);
  sim::VirtualCamera& qu = *CameraWithCode("qu");
  OSDeviceInfo info;
  // The path in any letter case, as given.
  std::string path = PathOf(qu);
  for (char& c : path) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  ASSERT_EQ(Get_information_OS_By_DevicePath(&info, path), S_OK);
  EXPECT_EQ(info.device_path, path);
  EXPECT_EQ(info.product_id, 0x0B1A);
  EXPECT_EQ(info.port, 2);
  EXPECT_EQ(info.hub_instance_id, SimHubInstanceId(*bench().Hub("desk-b")));

  // Not in the camera class: nothing filled, still 0.
  ASSERT_EQ(Get_information_OS_By_DevicePath(&info, PathOf(qu), &kCameraDeviceClass), S_OK);
  EXPECT_EQ(info.vendor_id, 0);
  EXPECT_TRUE(info.instance_id.empty());
  // Unknown path.
  ASSERT_EQ(Get_information_OS_By_DevicePath(&info, "\\\\?\\usb#vid_2f1d&pid_0b1a&mi_00#nothing#{x}\\global"),
            S_OK);
  EXPECT_TRUE(info.instance_id.empty());
}

TEST_F(DiscoveryTest, CameraListedInTheCameraClassIsParsedFromIt) {
  LoadBenchText(R"([Controller 0]
[Camera c]
Hub=HCD0
Port=6
Chip=jj
ProductId=0AB0
Revision=0205
Class=camera
Flash=W25X40CLSNIG
)");
  std::int32_t count = 0;
  ASSERT_EQ(m_cam_finder::Howmany_Quorvan_Camera(&count, kStatusIdentified), S_OK);
  ASSERT_EQ(count, 1);
  const OSDeviceInfo info = CameraList().at(0).info;
  EXPECT_EQ(info.product_id, 0x0AB0);
  EXPECT_EQ(info.revision, 0x0205);
  EXPECT_EQ(info.port, 6);
  camera cam;
  ASSERT_EQ(cam.QuorvanCam_Init_Location("PORT_#0006.HUB_#0001"), S_OK);
  EXPECT_EQ(ChipCodeOf(cam), "jj");
}

// fwtool cameras, run as the program it is.
class FwtoolCamerasTest : public ::testing::Test {
 protected:
  void SetUp() override {
    tool_ = test::FwtoolCommand();
    ASSERT_FALSE(tool_.empty()) << "FWTOOL names no fwtool binary (run through ctest)";
  }
  test::CommandResult Run(const std::string& environment) {
    return test::RunCommand("cd " + test::ShellQuote(FW_SOURCE_DIR) + " && " + environment + " " + tool_ +
                            " cameras 2>&1");
  }
  std::string tool_;
};

TEST_F(FwtoolCamerasTest, ListsTheBenchNamedByTheEnvironment) {
  const test::CommandResult result = Run("env FLASHWRIGHT_SIM=examples/bench-all-chips.ini");
  ASSERT_EQ(result.status, 0) << result.output;
  EXPECT_NE(result.output.find("18 cameras"), std::string::npos) << result.output;
  for (const char* row : {"ff    Core_058", "qv    Core_062C", "s{    Core_065", "2f1d:0b1a", "Port_#0001.Hub_#0004",
                          "HD Camera rw"}) {
    EXPECT_NE(result.output.find(row), std::string::npos) << row << "\n" << result.output;
  }
  EXPECT_EQ(result.output.find("OBS"), std::string::npos);
}

TEST_F(FwtoolCamerasTest, SaysSoWhenNoCameraIsFound) {
  test::CommandResult result = Run("env -u FLASHWRIGHT_SIM");
  EXPECT_NE(result.status, 0);
  EXPECT_NE(result.output.find("no camera found"), std::string::npos) << result.output;

  result = Run("env FLASHWRIGHT_SIM=examples/no-such-bench.ini");
  EXPECT_EQ(result.status, 1);
  EXPECT_NE(result.output.find("no-such-bench.ini"), std::string::npos) << result.output;
}

// ---- Through the Linux uvcvideo driver -------------------------------------------------

// The listing as a text per camera: chip code, port and hub.
std::vector<std::string> Listing() {
  std::vector<std::string> lines;
  for (const CameraListEntry& entry : CameraList()) {
    lines.push_back(Code(entry.letter, entry.second_letter) + " " + std::to_string(entry.info.port) + " " +
                    entry.info.hub_instance_id);
  }
  return lines;
}

TEST_F(DiscoveryTest, ThroughTheUvcDriverEveryCameraIsFoundAndIdentifiedAsThroughTheCameraStack) {
  std::int32_t count = 0;
  LoadBench(kAllChipsBench);
  ASSERT_EQ(m_cam_finder::Howmany_Quorvan_Camera(&count, kStatusIdentified), S_OK);
  const std::vector<std::string> expected = Listing();
  ASSERT_EQ(expected.size(), bench().Cameras().size());

  LoadBenchWithUvcDriver(kAllChipsBench);
  ASSERT_EQ(m_cam_finder::Howmany_Quorvan_Camera(&count, kStatusIdentified), S_OK);
  EXPECT_EQ(Listing(), expected);
  // The driver set the controls up with requests of its own.
  for (sim::VirtualCamera* cam : bench().Cameras()) {
    const auto requests = cam->Requests();
    EXPECT_TRUE(std::any_of(requests.begin(), requests.end(),
                            [](const sim::XuRequest& r) { return r.kind == sim::XuRequestKind::kInfo; }))
        << cam->Label();
  }
}

TEST_F(DiscoveryTest, ThroughTheUvcDriverACameraThatStopsAnsweringCostsOneRequestAndItsRetry) {
  WriteFileText(dir_.File("bench.ini"), std::string("[Bench]\n") + kSmallBench);
  LoadBenchWithUvcDriver(dir_.File("bench.ini"));
  Cam("k").FailFromRequest(1, HR_TIMEOUT);
  for (int enumeration = 0; enumeration < 2; ++enumeration) {
    SCOPED_TRACE(enumeration);
    Cam("k").ClearRequests();
    const std::uint64_t start = clock_.clock().TickMs();
    std::int32_t count = 0;
    ASSERT_EQ(m_cam_finder::Howmany_Quorvan_Camera(&count, kStatusIdentified), S_OK);
    EXPECT_EQ(count, 2);  // a and b
    // Two control time-outs (the driver's set-up of selector 2, then the retry), and the
    // bus time of the other cameras; nothing else waits for the camera.
    EXPECT_LT(clock_.clock().TickMs() - start, 2 * kUvcControlTimeoutMs + 1000);
    EXPECT_EQ(Cam("k").Requests().size(), 2u);
  }
}

TEST_F(DiscoveryTest, ThroughTheUvcDriverACameraNotReadyAfterItReEnumeratedIsAccepted) {
  WriteFileText(dir_.File("bench.ini"), std::string(kSmallBench) + "NotReadyAfterRestart=40\n");
  LoadBenchWithUvcDriver(dir_.File("bench.ini"));
  // Unplugged and back: the controller boots, and its first 40 requests are not ready;
  // the driver reports each failed set-up of a declared control as ENOENT.
  Cam("k").Unplug();
  Cam("k").Plug();
  camera cam;
  LogCapture log;
  ASSERT_EQ(cam.QuorvanCam_Init_IC('k', 0), S_OK);
  EXPECT_EQ(ChipCodeOf(cam), "kk");
  EXPECT_GT(log.Count("[0x80070015] [ID:"), 0u);
}

}  // namespace
}  // namespace fw
