// The bench and the system's view of it: the example bench with every chip code, the
// video input list, the device tree and the hub walk, and the bench file itself.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "SimTestHelpers.h"
#include "TestSupport.h"
#include "platform/Files.h"
#include "platform/KsTopology.h"
#include "sim/UsbDescriptors.h"
#include "sim/VirtualChip.h"

namespace fw::test {
namespace {

// Folder of the example bench files, set at build time; the shared suite below loads
// bench-all-chips.ini from it.
const std::string kExamples = FW_EXAMPLES_DIR;

// Lower-cases byte by byte so that paths and instance ids can be compared without regard to case;
// the cast to unsigned char keeps std::tolower away from negative values.
std::string Lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
  return text;
}

// One device found by walking the hubs, with what the walk read from it.
struct Found {
  // The name the walk used for the hub this device sits on, passed back unchanged to
  // DescriptorFromConnection in the tests.
  std::string hub_name;
  int port = 0;
  sim::DeviceDescriptorFields device;
  // The bytes of configuration descriptor 0 as the hub returned them; VendorUnitGuid scans these.
  std::vector<std::uint8_t> configuration;
};

// Walks every host controller and hub the way the product looks for a camera on a port.
std::vector<Found> WalkHubs(UsbHubs& hubs) {
  std::vector<Found> found;
  // A std::function rather than a plain lambda because the walk calls itself for each downstream
  // hub, so the search is depth first and a cascaded hub's devices come before the parent hub's
  // later ports.
  std::function<void(const std::string&)> walk = [&](const std::string& hub) {
    int ports = 0;
    // A hub whose node information cannot be read is passed over with everything behind it, and
    // the walk carries on.
    if (hubs.NodeInformation(hub, &ports) != S_OK) return;
    for (int port = 1; port <= ports; ++port) {
      UsbConnection connection;
      // A port that cannot be queried or has nothing connected is skipped.
      if (hubs.ConnectionInformation(hub, port, &connection) != S_OK || !connection.connected) continue;
      // Hubs are followed, not recorded: only non-hub devices end up in the result.
      if (connection.is_hub) {
        std::string downstream;
        if (hubs.ConnectionName(hub, port, &downstream) == S_OK) walk(downstream);
        continue;
      }
      // The connection's device descriptor is expected to parse; the configuration is filled in
      // just below.
      Found f{hub, port, *sim::ParseDeviceDescriptor(connection.device_descriptor), {}};
      // Configuration index 0, language 0; a failure marks the test but the device is still
      // recorded, with whatever bytes were returned.
      EXPECT_EQ(hubs.DescriptorFromConnection(hub, port, kConfigurationDescriptorType, 0, 0, &f.configuration),
                S_OK);
      found.push_back(std::move(f));
    }
  };
  // Root hub indices 0 to 9 are tried, and an index with no root hub gives nullopt and is skipped,
  // so the numbering may have gaps (index 2 has none on the example bench).
  for (int index = 0; index <= 9; ++index) {
    if (const auto root = hubs.RootHubName(index)) walk(*root);
  }
  return found;
}

// The vendor extension-unit GUID a configuration descriptor carries, if any.
std::optional<Guid> VendorUnitGuid(const std::vector<std::uint8_t>& config) {
  // Steps from descriptor to descriptor by each one's bLength, for example a 9-byte configuration
  // header at 0 and a 9-byte interface at 9, so the next one starts at 18; a bLength below 2 ends
  // the scan, since a zero would never advance.
  for (std::size_t i = 0; i + 2 <= config.size() && config[i] >= 2; i += config[i]) {
    // A VideoControl extension unit is a class-specific interface descriptor of that subtype; its
    // 16-byte GUID fills bytes 4 to 19, so at least 20 bytes must be present both in the
    // descriptor and in the buffer.
    if (config[i + 1] == kCsInterfaceType && config[i + 2] == kVcExtensionUnit && config[i] >= 20 &&
        i + 20 <= config.size()) {
      const Guid guid = Guid::FromBytes(&config[i + 4]);
      // Only the two vendor GUIDs count, so extension units of other makers give no result.
      if (guid == kExtensionUnitGuid1 || guid == kExtensionUnitGuid2) return guid;
    }
  }
  return std::nullopt;
}

// The tests of this suite only look at the bench (listing, opening, walking, length
// queries that fail), so they share one.
class AllChipsBenchTest : public ::testing::Test {
 protected:
  // Loads the bench once for the whole suite; a failure is kept as text rather than asserted here,
  // and SetUp reports it in every test.
  static void SetUpTestSuite() {
    std::string error;
    if (SimBackend::Load(kExamples + "/bench-all-chips.ini", nullptr, &shared_, &error) != S_OK) {
      load_error_ = error.empty() ? "load failed" : error;
    }
  }
  // Frees the backend after the suite's last test instead of leaving it to static destruction at
  // exit.
  static void TearDownTestSuite() { shared_.reset(); }
  // Stops each test at once when loading failed, before bench() or backend_ dereference the null
  // pointer.
  void SetUp() override { ASSERT_NE(shared_, nullptr) << load_error_; }

  sim::Bench& bench() { return shared_->Bench(); }
  static inline std::unique_ptr<SimBackend> shared_;
  static inline std::string load_error_;
  // A reference to the shared pointer, so backend_ and shared_ always name the same backend.
  std::unique_ptr<SimBackend>& backend_ = shared_;
};

TEST_F(AllChipsBenchTest, HoldsEveryChipCodeAndListsInputsInFileOrder) {
  std::set<std::string> codes;
  for (sim::VirtualCamera* camera : bench().Cameras()) {
    const auto code = camera->Chip().ChipCode();
    // The chip code's first two characters make the set key, so the comparison with ChipCodes is
    // by those two letters.
    codes.insert(std::string{code[0], code[1]});
  }
  std::set<std::string> expected;
  for (const auto& code : sim::VirtualChip::ChipCodes()) expected.insert(std::string{code[0], code[1]});
  EXPECT_EQ(codes, expected);
  // Equal sizes with equal sets mean one camera per chip code, with none repeated.
  EXPECT_EQ(bench().Cameras().size(), expected.size());

  std::vector<VideoInput> inputs;
  ASSERT_EQ(backend_->Inputs().Enumerate(&inputs), S_OK);
  // One input per camera plus two more: the OBS virtual camera and the StreamCam, which is listed
  // last.
  ASSERT_EQ(inputs.size(), expected.size() + 2);
  std::vector<std::string> not_usb;
  for (const VideoInput& input : inputs) {
    if (Lower(input.device_path).rfind("\\\\?\\usb#", 0) != 0) not_usb.push_back(input.friendly_name);
  }
  EXPECT_EQ(not_usb, std::vector<std::string>{"OBS Virtual Camera"});
  // Index 4 because inputs keep the order of the file, and four camera inputs come before it.
  EXPECT_EQ(inputs[4].friendly_name, "OBS Virtual Camera");  // after ff, gg, hh, ii
  EXPECT_EQ(inputs[0].friendly_name, "HD Camera ff");
  EXPECT_EQ(inputs[0].device_path.rfind("\\\\?\\usb#vid_2f1d&pid_0a60&mi_00#", 0), 0u) << inputs[0].device_path;
  EXPECT_NE(inputs.back().device_path.find("vid_046d&pid_0893&mi_00#"), std::string::npos);
  // A blank flash starts the chip in ROM mode, where "kk" has an identity of its own.
  EXPECT_EQ(bench().Camera("cam-kk")->Identity().product_id, 0x0B00);
}

TEST_F(AllChipsBenchTest, DeviceTreeGivesClassesPropertiesAndParents) {
  std::vector<DeviceNode> imaging, camera_class;
  ASSERT_EQ(backend_->Devices().PresentDevices(kImagingDeviceClass, &imaging), S_OK);
  ASSERT_EQ(backend_->Devices().PresentDevices(kCameraDeviceClass, &camera_class), S_OK);
  // Only 17 of the cameras are of the imaging class; "rw" appears in the camera class instead,
  // next to the StreamCam.
  EXPECT_EQ(imaging.size(), 18u);  // 17 cameras and the input not on USB
  ASSERT_EQ(camera_class.size(), 2u);
  EXPECT_EQ(camera_class[0].instance_id.rfind("USB\\VID_2F1D&PID_0B70&MI_00\\", 0), 0u);  // "rw"
  EXPECT_EQ(camera_class[1].instance_id.rfind("USB\\VID_046D&PID_0893&MI_00\\", 0), 0u);

  // The qt camera is the one whose instance id carries product id 0B19.
  const auto qt = std::find_if(imaging.begin(), imaging.end(), [](const DeviceNode& n) {
    return n.instance_id.find("PID_0B19") != std::string::npos;
  });
  ASSERT_NE(qt, imaging.end());
  EXPECT_EQ(qt->address, 1u);
  EXPECT_EQ(qt->location, "Port_#0001.Hub_#0004");  // HCD0, HCD1, desk, desk-b
  EXPECT_EQ(qt->hardware_ids,
            (std::vector<std::string>{"USB\\VID_2F1D&PID_0B19&REV_0100", "USB\\VID_2F1D&PID_0B19"}));
  EXPECT_EQ(qt->friendly_name, "HD Camera qt");

  // interface -> composite device -> desk-b -> desk -> root hub -> controller -> tree root
  std::vector<std::string> chain{qt->instance_id};
  std::string parent;
  while (backend_->Devices().Parent(chain.back(), &parent) == S_OK) chain.push_back(parent);
  // Seven ids: the interface, then each parent in turn until Parent fails above the tree root.
  ASSERT_EQ(chain.size(), 7u);
  EXPECT_EQ(chain[1], "USB\\VID_2F1D&PID_0B19\\QV000013");
  EXPECT_EQ(chain[2].rfind("USB\\VID_1A40&PID_0101\\", 0), 0u);
  EXPECT_EQ(chain[3].rfind("USB\\VID_05E3&PID_0608\\", 0), 0u);
  EXPECT_EQ(chain[4].rfind("USB\\ROOT_HUB30\\", 0), 0u);
  EXPECT_EQ(chain[5].rfind("PCI\\VEN_8086&DEV_A36D", 0), 0u);
  EXPECT_EQ(chain[6], "HTREE\\ROOT\\0");

  // The path parsing rule: the lower-cased instance id lies inside the path with '#' -> '\'.
  std::vector<VideoInput> inputs;
  ASSERT_EQ(backend_->Inputs().Enumerate(&inputs), S_OK);
  const auto path = std::find_if(inputs.begin(), inputs.end(),
                                 [](const VideoInput& i) { return i.friendly_name == "HD Camera qt"; });
  ASSERT_NE(path, inputs.end());
  std::string converted = path->device_path;
  std::replace(converted.begin(), converted.end(), '#', '\\');
  EXPECT_EQ(converted.find(Lower(qt->instance_id)), 4u);
}

TEST_F(AllChipsBenchTest, HubWalkFindsEveryCameraWithItsUnitAndStrings) {
  const std::vector<Found> found = WalkHubs(backend_->Hubs());
  // 18 cameras of this vendor (the 17 imaging ones and "rw") plus the StreamCam.
  ASSERT_EQ(found.size(), 19u);  // 18 cameras and the StreamCam

  for (sim::VirtualCamera* camera : bench().Cameras()) {
    // Each camera is matched to the first device found with this vendor and its product id.
    const auto it = std::find_if(found.begin(), found.end(), [&](const Found& f) {
      return f.device.product_id == camera->Identity().product_id && f.device.vendor_id == 0x2F1D;
    });
    ASSERT_NE(it, found.end()) << camera->Label();
    EXPECT_EQ(it->port, bench().PortOf(*camera)) << camera->Label();
    // The GUID the hub walk reads from the configuration must be the one the virtual camera
    // answers on.
    EXPECT_EQ(VendorUnitGuid(it->configuration), camera->XuGuid()) << camera->Label();
  }
  const auto streamcam = std::find_if(found.begin(), found.end(), [](const Found& f) {
    return f.device.vendor_id == 0x046D;
  });
  ASSERT_NE(streamcam, found.end());
  EXPECT_FALSE(VendorUnitGuid(streamcam->configuration).has_value());
  // The whole StreamCam configuration is returned: all 1801 bytes, not just the header.
  EXPECT_EQ(streamcam->configuration.size(), 1801u);

  // The cascaded hub: the qt camera's hub name contains its hub's instance id.
  const auto qt = std::find_if(found.begin(), found.end(), [](const Found& f) { return f.device.product_id == 0x0B19; });
  ASSERT_NE(qt, found.end());
  std::vector<DeviceNode> nodes;
  ASSERT_EQ(backend_->Devices().PresentDevices(kImagingDeviceClass, &nodes), S_OK);
  const auto node = std::find_if(nodes.begin(), nodes.end(), [](const DeviceNode& n) {
    return n.instance_id.find("PID_0B19") != std::string::npos;
  });
  ASSERT_NE(node, nodes.end());
  std::string device, hub;
  ASSERT_EQ(backend_->Devices().Parent(node->instance_id, &device), S_OK);
  ASSERT_EQ(backend_->Devices().Parent(device, &hub), S_OK);
  // The hub name uses '#' where the instance id uses '\', and the two differ in case, so both are
  // normalised before the search.
  std::string hub_name = qt->hub_name;
  std::replace(hub_name.begin(), hub_name.end(), '#', '\\');
  EXPECT_NE(Lower(hub_name).find(Lower(hub)), std::string::npos) << hub_name << " / " << hub;

  // Strings: the language list first, then the indexed strings in that language.
  std::vector<std::uint8_t> descriptor;
  UsbHubs& hubs = backend_->Hubs();
  ASSERT_EQ(hubs.DescriptorFromConnection(qt->hub_name, qt->port, kStringDescriptorType, 0, 0, &descriptor), S_OK);
  // String index 0 is the language list: length 4, type 3 (string), and language 0x0409 stored low
  // byte first.
  EXPECT_EQ(descriptor, (std::vector<std::uint8_t>{4, 3, 0x09, 0x04}));
  const std::pair<std::uint8_t, const char*> strings[] = {
      {qt->device.i_manufacturer, "Quorvan"}, {qt->device.i_product, "HD Camera qt"}, {qt->device.i_serial_number, "QV000013"}};
  for (const auto& [index, text] : strings) {
    // A zero index would fetch the language list again instead of a string.
    ASSERT_NE(index, 0);
    ASSERT_EQ(hubs.DescriptorFromConnection(qt->hub_name, qt->port, kStringDescriptorType, index, 0x0409,
                                            &descriptor),
              S_OK);
    EXPECT_EQ(ParseStringDescriptor(descriptor), std::string(text));
  }
  // The StreamCam has no manufacturer string, so its index is 0 and only the product string is
  // read.
  EXPECT_EQ(streamcam->device.i_manufacturer, 0);
  ASSERT_EQ(hubs.DescriptorFromConnection(streamcam->hub_name, streamcam->port, kStringDescriptorType,
                                          streamcam->device.i_product, 0x0409, &descriptor),
            S_OK);
  EXPECT_EQ(ParseStringDescriptor(descriptor), std::string("Logitech StreamCam"));
  // An index the device has no string for fails instead of returning an empty string.
  EXPECT_EQ(hubs.DescriptorFromConnection(qt->hub_name, qt->port, kStringDescriptorType, 9, 0x0409, &descriptor),
            HR_GEN_FAILURE);
  // An empty port, a port the hub lacks.
  const std::string root1 = *hubs.RootHubName(1);
  // Port 4 of the qt camera's hub has nothing connected, which gives HR_NO_SUCH_DEVICE.
  EXPECT_EQ(hubs.DescriptorFromConnection(qt->hub_name, 4, 1, 0, 0, &descriptor), HR_NO_SUCH_DEVICE);
  UsbConnection connection;
  // Port 5 lies past the root hub's ports, which is an invalid argument rather than an empty port.
  EXPECT_EQ(hubs.ConnectionInformation(root1, 5, &connection), E_INVALIDARG);
  EXPECT_FALSE(hubs.RootHubName(2).has_value());
}

TEST_F(AllChipsBenchTest, ForeignCameraAndInputNotOnUsbHaveNoVendorUnit) {
  std::vector<VideoInput> inputs;
  ASSERT_EQ(backend_->Inputs().Enumerate(&inputs), S_OK);
  std::unique_ptr<KsControl> control;
  std::unique_ptr<KsTopology> topology;
  // The last input is the StreamCam.
  ASSERT_EQ(backend_->Inputs().Open(inputs.back().device_path, &control, &topology), S_OK);
  std::uint32_t count = 0;
  ASSERT_EQ(topology->get_NumNodes(&count), S_OK);
  std::vector<std::uint32_t> units;
  for (std::uint32_t node = 0; node < count; ++node) {
    Guid type;
    // Nodes of the device-specific type are the extension units.
    if (topology->get_NodeType(node, &type) == S_OK && type == KSNODETYPE_DEV_SPECIFIC) units.push_back(node);
  }
  EXPECT_EQ(units, (std::vector<std::uint32_t>{6, 8, 9, 10, 11, 14}));
  for (std::uint32_t node : units) {
    for (const Guid& guid : {kExtensionUnitGuid1, kExtensionUnitGuid2}) {
      std::uint32_t length = 0;
      // Length of control 2 fails on each of the StreamCam's units for both vendor GUIDs, since
      // none of them carries either GUID.
      EXPECT_TRUE(Failed((XuClient{control.get(), guid, node}.Length(2, &length))));
    }
  }

  // The OBS input has no kernel-streaming interfaces: asking for control and topology gives
  // E_NOINTERFACE, while opening it without asking for them succeeds.
  EXPECT_EQ(backend_->Inputs().Open(inputs[4].device_path, &control, &topology), E_NOINTERFACE);
  EXPECT_EQ(backend_->Inputs().Open(inputs[4].device_path, nullptr, nullptr), S_OK);
  EXPECT_FALSE(backend_->Inputs().HasVendorCameraProperty(inputs[4].device_path));
  std::vector<DeviceNode> nodes;
  ASSERT_EQ(backend_->Devices().PresentDevices(kImagingDeviceClass, &nodes), S_OK);
  EXPECT_TRUE(std::any_of(nodes.begin(), nodes.end(), [](const DeviceNode& n) {
    // The input not on USB still has a node in the device tree, under a root-enumerated instance
    // id.
    return n.instance_id == "ROOT\\IMAGE\\0000";
  }));
}

TEST(BenchFileTest, LoadsImageAndFaultsAndSavesFlashBack) {
  TempDir dir;
  std::filesystem::create_directories(dir.File("img"));
  // Five bytes, loaded at the very start of the flash.
  const std::vector<std::uint8_t> image{0x89, 0x10, 0x01, 0x02, 0x03};
  WriteFileBytes(dir.File("img/a.bin"), image);
  // Controller 3 with two ports and one camera on port 2; zero request and byte times mean the
  // simulated clock never moves.
  WriteFileText(dir.File("bench.ini"),
                "[Controller 3]\nPorts=2\n"
                "[Camera a]\nHub=HCD3\nPort=2\nChip=qt\nProductId=0x0B19\nFlash=GD25Q80CTIG\n"
                "Image=img/a.bin\nBlockLength=512\nFailRequest=3:1:8007001F\nRequestUs=0\nByteUs=0\n"
                "StringSector=0x1F000\n");
  std::unique_ptr<SimBackend> backend;
  std::string error;
  ASSERT_EQ(SimBackend::Load(dir.File("bench.ini"), nullptr, &backend, &error), S_OK) << error;
  // The section is "a" but the lookup by "A" finds it, so camera names are compared without regard
  // to case.
  sim::VirtualCamera* camera = backend->Bench().Camera("A");
  ASSERT_NE(camera, nullptr);
  EXPECT_EQ(camera->Chip().Mode(), sim::BootMode::kFirmware);  // it boots the code in the image
  EXPECT_EQ(camera->Config().string_sector, 0x1F000u);

  std::vector<VideoInput> inputs;
  ASSERT_EQ(backend->Inputs().Enumerate(&inputs), S_OK);
  ASSERT_EQ(inputs.size(), 1u);
  std::unique_ptr<KsControl> control;
  ASSERT_EQ(backend->Inputs().Open(inputs[0].device_path, &control, nullptr), S_OK);
  const XuClient xu{control.get(), kExtensionUnitGuid1, 3};
  const std::uint64_t start = backend->Bench().Clock().TickMs();
  std::vector<std::uint8_t> data;
  // The FailRequest fault makes this first Get fail, and the identical second Get succeeds, so the
  // fault fires only once.
  EXPECT_EQ(xu.Get(3, 1, &data), HR_GEN_FAILURE);
  EXPECT_EQ(xu.Get(3, 1, &data), S_OK);
  std::uint32_t length = 0;
  // BlockLength=512 sets the length a Length query reports, and the query returns it together with
  // HR_MORE_DATA.
  EXPECT_EQ(xu.Length(15, &length), HR_MORE_DATA);
  EXPECT_EQ(length, 512u);
  EXPECT_EQ(backend->Bench().Clock().TickMs(), start);  // no bus time configured

  camera->Flash().MutableContents()[0x1000] = 0x5A;
  ASSERT_EQ(backend->Bench().SaveFlash("a", dir.File("out.bin")), S_OK);
  // The GD25Q80 part holds 1 MiB; bytes the image does not cover read as erased 0xFF, and the byte
  // written at 0x1000 must appear in the saved file.
  std::vector<std::uint8_t> expected(1024 * 1024, 0xFF);
  std::copy(image.begin(), image.end(), expected.begin());
  expected[0x1000] = 0x5A;
  EXPECT_EQ(ReadFileBytes(dir.File("out.bin")), expected);
  // A name no camera has is refused rather than writing an empty file.
  EXPECT_EQ(backend->Bench().SaveFlash("nobody", dir.File("x.bin")), E_INVALIDARG);
}

// Files that describe no bench, and files a bench names that are no readable image or
// descriptors (read like every other input: a folder, a FIFO or a device is refused with
// the reason, and never waited for).
TEST(BenchFileTest, RejectsFilesThatDoNotDescribeABench) {
  TempDir dir;
  std::filesystem::create_directories(dir.File("folder"));
  ASSERT_EQ(mkfifo(dir.File("fifo").c_str(), 0600), 0);
  // One byte more than 512 KiB, larger than the W25X40 flash the camera section names.
  WriteFileBytes(dir.File("big.bin"), std::vector<std::uint8_t>(512 * 1024 + 1, 0));
  const std::string controller = "[Controller 0]\n";
  // ProductId=0B05 without "0x" is accepted, as the first cases show by failing only for other
  // reasons.
  const std::string camera = "[Camera c]\nHub=HCD0\nPort=1\nChip=kk\nProductId=0B05\nFlash=W25X40CLSNIG\n";
  const std::string device = "[Device d]\nHub=HCD0\nPort=1\n";
  struct Case {
    std::string text;
    std::string message;
  };
  const Case cases[] = {
      {camera + controller, "no hub \"HCD0\" above it"},
      {controller + camera + "[Camera d]\nHub=HCD0\nPort=1\nChip=kk\nProductId=0B05\nFlash=W25X40CLSNIG\n",
       "port 1 of hub \"HCD0\" is taken"},
      {controller + "[Camera c]\nHub=HCD0\nPort=1\nChip=kk\nProductId=0B05\nFlash=NOPE\n", "unknown flash part \"NOPE\""},
      {controller + camera + "Prot=2\n", "unknown key \"Prot\""},
      {controller + "[Camera c]\nHub=HCD0\nPort=1\nChip=kk\nProductId=xyz\nFlash=W25X40CLSNIG\n", "ProductId=xyz"},
      {controller + camera + "FailRequest=15:0:80004005\n", "request numbers start at 1"},
      {controller + "[Camra c]\n", "unknown section kind \"camra\""},
      {controller + "[Hub h]\nHub=HCD0\nPort=11\n", "has no port 11"},
      {controller + camera + "[camera C]\nHub=HCD0\nPort=2\n", "appears twice"},
      {controller + camera + "Memory=otp\n", "need a chip whose code starts with r"},
      {controller + "[Camera c]\nHub=HCD0\nPort=1\nChip=rw\nProductId=0B05\nFlash=W25X40CLSNIG\nMemory=rom\n",
       "Memory=rom"},
      {controller + "[Camera c]\nHub=HCD0\nPort=1\nChip=rw\nProductId=0B05\nFlash=W25X40CLSNIG\nEeprom=3000\n",
       "Eeprom=3000"},
      {controller + camera + "StringSector=1F800\n", "StringSector= must be the address of a 4 KiB sector"},
      {controller + camera + "Image=folder\n", "cannot read " + dir.File("folder") + ": it is a directory"},
      {controller + camera + "Image=fifo\n", "it is a FIFO"},
      {controller + camera + "Image=/dev/zero\n", "cannot read /dev/zero: it is a device"},
      {controller + camera + "Image=big.bin\n", "big.bin is larger than the flash"},
      {controller + device + "Descriptors=fifo\n", "it is a FIFO"},
      {controller + device + "Descriptors=missing.bin\n", "No such file or directory"},
  };
  // Each case rewrites the same file and loads it into a fresh Bench, which must refuse it with
  // E_INVALIDARG and an error text containing the expected fragment.
  for (const Case& c : cases) {
    WriteFileText(dir.File("bench.ini"), c.text);
    sim::Bench bench;
    std::string error;
    EXPECT_EQ(bench.Load(dir.File("bench.ini"), &error), E_INVALIDARG) << c.text;
    EXPECT_NE(error.find(c.message), std::string::npos) << error;
  }
  sim::Bench bench;
  // A missing file gives its own result, distinct from a file that fails to parse.
  EXPECT_EQ(bench.Load("/nonexistent/bench.ini"), HR_FILE_NOT_FOUND);
  std::string error;
  // A FIFO named as the bench file itself is refused without being opened for reading, so the load
  // never blocks on it.
  EXPECT_EQ(bench.Load(dir.File("fifo"), &error), HR_NOT_A_REGULAR_FILE);
  EXPECT_EQ(error, "cannot read " + dir.File("fifo") + ": it is a FIFO (named pipe), not a regular file");
}

// Each key of a bench is looked up in a file parsed once: thousands of sections load in a
// fraction of a second (reading the file again for every key took minutes). The bound
// leaves room for a loaded machine.
TEST(BenchFileTest, ABenchOfThousandsOfSectionsLoadsWithoutReadingTheFilePerKey) {
  TempDir dir;
  std::string text = "[Bench]\nRequestUs=0\n";
  // 4000 input sections of four keys each, enough that reading the file once per key would take
  // far longer than the bound.
  for (int i = 0; i < 4000; ++i) {
    const std::string n = std::to_string(i);
    text += "[Input in" + n + "]\nDevicePath=\\\\?\\root#image#" + n +
            "#{6bdd1fc6-810f-11d0-bec7-08002be2092f}\\global\nFriendlyName=Input " + n + "\nClass=imaging\n\n";
  }
  WriteFileText(dir.File("bench.ini"), text);
  sim::Bench bench;
  std::string error;
  const auto start = std::chrono::steady_clock::now();
  ASSERT_EQ(bench.Load(dir.File("bench.ini"), &error), S_OK) << error;
  // Five seconds leaves room for a slow, loaded machine while still catching a load that rereads
  // the file for every key.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  // Every section must load, not just the first ones.
  EXPECT_EQ(bench.VideoSources().size(), 4000u);
}

}  // namespace
}  // namespace fw::test
