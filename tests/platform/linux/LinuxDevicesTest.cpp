#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include "SysfsTree.h"
#include "platform/linux/LinuxDeviceTree.h"
#include "platform/linux/LinuxKs.h"
#include "platform/linux/LinuxUsbHubs.h"
#include "platform/linux/LinuxVideoInputs.h"

namespace fw {
namespace {

using test::UsbFixture;

const Guid kVendorGuid1 = *Guid::Parse("{63610682-5070-49AB-B8CC-B3855E8D221D}");
const Guid kVendorGuid2 = *Guid::Parse("{7D5A1D99-5B32-428B-8CAD-671B8A65F37A}");

// Bus tokens of buses 1 and 10 (see UsbSysfs.h): fixed, so that ids stay what they were.
const std::string kBus1 = "640CA17E";
const std::string kBus10 = "1695FEEA";

const std::string kStreamCamPath =
    "\\\\?\\usb#vid_046d&pid_0893&mi_00#6&640ca17e&4&0000#{e5323777-f976-4f5b-9b55-b94699c46e44}\\global";
const std::string kAnkerPath =
    "\\\\?\\usb#vid_291a&pid_3369&mi_00#6&640ca17e&2.1.3&0000#{e5323777-f976-4f5b-9b55-b94699c46e44}\\global";
const std::string kOurCamPath =
    "\\\\?\\usb#vid_046d&pid_0893&mi_00#6&1695feea&1&0000#{e5323777-f976-4f5b-9b55-b94699c46e44}\\global";
const std::string kVividPath = "\\\\?\\root#video4linux#video4#{e5323777-f976-4f5b-9b55-b94699c46e44}\\global";

// The discovery's match: the instance id, lower case, inside the path with '#' as '\'.
bool PathHoldsId(std::string path, const std::string& instance_id) {
  std::replace(path.begin(), path.end(), '#', '\\');
  return sysfs::ToLower(path).find(sysfs::ToLower(instance_id)) != std::string::npos;
}

// Bus 1 (USB 2, 6 ports): the StreamCam on port 4, two cascaded hubs of one model on
// port 2 and 2.1, the C200 on port 3 of the second hub. Bus 2 (USB 3): empty. Bus 10: a
// StreamCam carrying our extension unit. And a vivid test device.
class LinuxBench : public ::testing::Test {
 protected:
  void SetUp() override {
    tree.AddRootHub(1, 6);
    tree.AddRootHub(2, 4, 0x0300);
    tree.AddRootHub(10, 2);
    tree.AddDevice(1, "4", UsbFixture("logitech-streamcam"), {"", "Logitech StreamCam", "5079EB25"});
    tree.AddHub(1, "2", 4, 0x05E3, 0x0608);
    tree.AddHub(1, "2.1", 4, 0x05E3, 0x0608);
    tree.AddDevice(1, "2.1.3", UsbFixture("anker-powerconf-c200"), {"Anker", "PowerConf C200", ""});
    ours = test::WithExtensionUnit(UsbFixture("logitech-streamcam"), kVendorGuid1, 16, 3);
    tree.AddDevice(10, "1", ours, {"", "Logitech StreamCam", "5079EB26"});
    tree.AddVideoNode(0, "1-4:1.0", "Logitech StreamCam");
    tree.AddVideoNode(1, "1-4:1.0", "Logitech StreamCam");  // its metadata node
    tree.AddVideoNode(2, "1-2.1.3:1.0", "PowerConf C200");
    tree.AddVideoNode(3, "1-2.1.3:1.0", "PowerConf C200");
    tree.AddPlatformVideoNode(4, "vivid.0", "vivid-000-vid-cap");
    tree.AddVideoNode(10, "10-1:1.0", "Logitech StreamCam");
    tree.AddVideoNode(11, "10-1:1.0", "Logitech StreamCam");
  }

  std::string RootHub(int index) { return hubs.RootHubName(index).value_or(""); }
  std::string HubOnPort(const std::string& hub, int port) {
    std::string name;
    EXPECT_EQ(hubs.ConnectionName(hub, port, &name), S_OK);
    return name;
  }

  test::SysfsTree tree;
  std::vector<std::uint8_t> ours;
  LinuxVideoInputs inputs{tree.root()};
  LinuxDeviceTree devices{tree.root()};
  LinuxUsbHubs hubs{tree.root()};
};

// ---- Video inputs ---------------------------------------------------------------------

TEST_F(LinuxBench, InputsAreOnePerVideoFunctionInNodeOrderAndVividIsNoUsbPath) {
  std::vector<VideoInput> list;
  ASSERT_EQ(inputs.Enumerate(&list), S_OK);
  ASSERT_EQ(list.size(), 4u);
  EXPECT_EQ(list[0].device_path, kStreamCamPath);
  EXPECT_EQ(list[0].friendly_name, "Logitech StreamCam");
  EXPECT_EQ(list[1].device_path, kAnkerPath);
  EXPECT_EQ(list[1].friendly_name, "PowerConf C200");
  EXPECT_EQ(list[2].device_path, kVividPath);
  EXPECT_EQ(list[2].friendly_name, "vivid-000-vid-cap");
  EXPECT_EQ(list[3].device_path, kOurCamPath);  // video10 after video4
  // The USB test of discovery: characters 4 to 6.
  EXPECT_EQ(list[0].device_path.substr(4, 3), "usb");
  EXPECT_NE(list[2].device_path.substr(4, 3), "usb");
  EXPECT_FALSE(inputs.HasVendorCameraProperty(kStreamCamPath));

  // No video driver at all: no inputs, no failure.
  std::filesystem::remove_all(tree.sys() + "/class/video4linux");
  EXPECT_EQ(inputs.Enumerate(&list), S_OK);
  EXPECT_TRUE(list.empty());
}

TEST_F(LinuxBench, OpeningAnInputGivesItsTopologyAndAControlOnItsNode) {
  std::string upper = kOurCamPath;
  std::transform(upper.begin(), upper.end(), upper.begin(), [](unsigned char c) { return std::toupper(c); });
  std::unique_ptr<KsControl> control;
  std::unique_ptr<KsTopology> topology;
  ASSERT_EQ(inputs.Open(upper, &control, &topology), S_OK);
  Guid type;
  ASSERT_EQ(topology->get_NodeType(16, &type), S_OK);
  EXPECT_EQ(type, KSNODETYPE_DEV_SPECIFIC);

  // The node of the fixture is a plain file: a request that passes the unit checks reaches
  // it (and the ioctl fails there); one with the wrong GUID stops before it.
  std::uint32_t length = 0;
  const std::uint32_t get = KSPROPERTY_TYPE_GET | KSPROPERTY_TYPE_TOPOLOGY;
  EXPECT_EQ(control->KsProperty({kVendorGuid1, 2, get, 16, 0}, nullptr, 0, &length), MakeErrnoResult(ENOTTY));
  EXPECT_EQ(control->KsProperty({kVendorGuid2, 2, get, 16, 0}, nullptr, 0, &length), HR_SET_NOT_FOUND);

  EXPECT_EQ(inputs.Open(kVividPath, &control, &topology), E_NOINTERFACE);
  EXPECT_EQ(inputs.Open(kStreamCamPath + "x", &control, &topology), HR_NO_SUCH_DEVICE);
  // Only a function with a vendor unit has its node opened: one that is gone is a camera
  // gone; the StreamCam without our unit opens without its node.
  std::filesystem::remove(tree.dev() + "/video10");
  EXPECT_EQ(inputs.Open(kOurCamPath, &control, nullptr), HR_NO_SUCH_DEVICE);
  EXPECT_EQ(inputs.Open(kOurCamPath, nullptr, &topology), S_OK);
  std::filesystem::remove(tree.dev() + "/video0");
  ASSERT_EQ(inputs.Open(kStreamCamPath, &control, nullptr), S_OK);
  EXPECT_EQ(control->KsProperty({kVendorGuid1, 2, get, 6, 0}, nullptr, 0, &length), HR_SET_NOT_FOUND);
  EXPECT_EQ(inputs.Open(kStreamCamPath, nullptr, &topology), S_OK);
  tree.RemoveDevice("1-4");
  EXPECT_EQ(inputs.Open(kStreamCamPath, nullptr, &topology), HR_NO_SUCH_DEVICE);
}

// The preview streams an input through the system's capture stack at its capture node:
// the lowest-numbered node of its function, not the metadata node after it.
TEST_F(LinuxBench, CaptureNodeIsTheFunctionsFirstNode) {
  std::string node;
  ASSERT_EQ(inputs.CaptureNode(kOurCamPath, &node), S_OK);
  EXPECT_EQ(node, tree.dev() + "/video10");
  ASSERT_EQ(inputs.CaptureNode(kVividPath, &node), S_OK);
  EXPECT_EQ(node, tree.dev() + "/video4");
  EXPECT_EQ(inputs.CaptureNode(kStreamCamPath + "x", &node), HR_NO_SUCH_DEVICE);
}

// ---- Device tree ----------------------------------------------------------------------

TEST_F(LinuxBench, ImagingClassListsTheVideoFunctionsInTheWindowsForms) {
  std::vector<DeviceNode> nodes;
  ASSERT_EQ(devices.PresentDevices(kImagingDeviceClass, &nodes), S_OK);
  ASSERT_EQ(nodes.size(), 3u);  // in bus and port order
  EXPECT_EQ(nodes[0].instance_id, "USB\\VID_291A&PID_3369&MI_00\\6&" + kBus1 + "&2.1.3&0000");
  EXPECT_EQ(nodes[0].hardware_ids,
            (std::vector<std::string>{"USB\\VID_291A&PID_3369&REV_0105", "USB\\VID_291A&PID_3369"}));
  EXPECT_EQ(nodes[0].address, 3u);
  EXPECT_EQ(nodes[0].location, "Port_#0003.Hub_#0003");  // hubs: usb1, 1-2, 1-2.1, usb2, usb10
  EXPECT_EQ(nodes[0].friendly_name, "PowerConf C200");
  EXPECT_EQ(nodes[1].instance_id, "USB\\VID_046D&PID_0893&MI_00\\6&" + kBus1 + "&4&0000");
  EXPECT_EQ(nodes[1].hardware_ids,
            (std::vector<std::string>{"USB\\VID_046D&PID_0893&REV_0017", "USB\\VID_046D&PID_0893"}));
  EXPECT_EQ(nodes[1].address, 4u);
  EXPECT_EQ(nodes[1].location, "Port_#0004.Hub_#0001");
  EXPECT_EQ(nodes[2].instance_id, "USB\\VID_046D&PID_0893&MI_00\\6&" + kBus10 + "&1&0000");
  EXPECT_EQ(nodes[2].location, "Port_#0001.Hub_#0005");

  // Each id is found in its own device path and in no other: the same model on another
  // bus has other ids.
  const std::string paths[] = {kAnkerPath, kStreamCamPath, kOurCamPath};
  for (std::size_t i = 0; i < nodes.size(); ++i) {
    for (std::size_t j = 0; j < nodes.size(); ++j) {
      EXPECT_EQ(PathHoldsId(paths[j], nodes[i].instance_id), i == j) << i << " in " << j;
    }
  }

  ASSERT_EQ(devices.PresentDevices(kCameraDeviceClass, &nodes), S_OK);
  EXPECT_TRUE(nodes.empty());
}

TEST_F(LinuxBench, ParentChainLeadsFromTheInterfaceUpToTheRootHub) {
  std::vector<std::string> chain{"usb\\vid_291a&pid_3369&mi_00\\6&" + sysfs::ToLower(kBus1) + "&2.1.3&0000"};
  std::string parent;
  while (Succeeded(devices.Parent(chain.back(), &parent))) chain.push_back(parent);
  ASSERT_EQ(chain, (std::vector<std::string>{
                       chain[0],
                       "USB\\VID_291A&PID_3369\\5&" + kBus1 + "&2.1.3&0003",
                       "USB\\VID_05E3&PID_0608\\5&" + kBus1 + "&2.1&0001",
                       "USB\\VID_05E3&PID_0608\\5&" + kBus1 + "&2&0002",
                       "USB\\ROOT_HUB20\\4&" + kBus1 + "&0&0000",
                   }));
  EXPECT_EQ(devices.Parent(chain.back(), &parent), HR_NO_SUCH_DEVICE);

  // A hub's id (the grandparent of the cameras on it) is found in its own name and not in
  // the name of the hub of the same model below or above it.
  const std::string upper_hub = HubOnPort(RootHub(0), 2);
  const std::string lower_hub = HubOnPort(upper_hub, 1);
  EXPECT_TRUE(PathHoldsId(lower_hub, chain[2]));
  EXPECT_FALSE(PathHoldsId(upper_hub, chain[2]));
  EXPECT_TRUE(PathHoldsId(upper_hub, chain[3]));
  EXPECT_FALSE(PathHoldsId(lower_hub, chain[3]));
  // The StreamCam hangs on the root hub of bus 1.
  ASSERT_EQ(devices.Parent("USB\\VID_046D&PID_0893\\5&" + kBus1 + "&4&0004", &parent), S_OK);
  EXPECT_TRUE(PathHoldsId(RootHub(0), parent));

  // Ids that name nothing present.
  for (const std::string& id : std::vector<std::string>{"USB\\VID_046D&PID_0894\\5&" + kBus1 + "&4&0004",   // another product there
                               "USB\\VID_046D&PID_0893\\5&" + kBus1 + "&4&0003",   // another port field
                               "USB\\VID_046D&PID_0893\\5&" + kBus1 + "&5&0005",   // empty port
                               "USB\\VID_046D&PID_0893\\5&00000001&4&0004",        // no such bus
                               "USB\\VID_046D&PID_0893&MI_07\\6&" + kBus1 + "&4&0007",  // no such interface
                               "USB\\VID_046D&PID_0893\\5079EB25", ""}) {
    EXPECT_EQ(devices.Parent(id, &parent), HR_NO_SUCH_DEVICE) << id;
  }
}

// ---- Hubs -----------------------------------------------------------------------------

TEST_F(LinuxBench, HubWalkSeesControllersPortsAndCascadedHubs) {
  EXPECT_EQ(RootHub(0), "USB#ROOT_HUB20#4&" + kBus1 + "&0&0000#{f18a0e88-c30c-11d0-8815-00a0c906bed8}");
  EXPECT_EQ(RootHub(1), "USB#ROOT_HUB30#4&FDB3EFA4&0&0000#{f18a0e88-c30c-11d0-8815-00a0c906bed8}");
  EXPECT_EQ(RootHub(2), "USB#ROOT_HUB20#4&" + kBus10 + "&0&0000#{f18a0e88-c30c-11d0-8815-00a0c906bed8}");
  EXPECT_EQ(hubs.RootHubCount(), 3);
  EXPECT_FALSE(hubs.RootHubName(3));
  EXPECT_FALSE(hubs.RootHubName(-1));

  int ports = 0;
  ASSERT_EQ(hubs.NodeInformation(RootHub(0), &ports), S_OK);
  EXPECT_EQ(ports, 6);
  UsbConnection connection;
  ASSERT_EQ(hubs.ConnectionInformation(RootHub(0), 1, &connection), S_OK);
  EXPECT_FALSE(connection.connected);
  ASSERT_EQ(hubs.ConnectionInformation(RootHub(0), 2, &connection), S_OK);
  EXPECT_TRUE(connection.connected && connection.is_hub);
  ASSERT_EQ(hubs.ConnectionInformation(RootHub(0), 4, &connection), S_OK);
  EXPECT_TRUE(connection.connected);
  EXPECT_FALSE(connection.is_hub);
  const auto streamcam = UsbFixture("logitech-streamcam");
  EXPECT_TRUE(std::equal(connection.device_descriptor.begin(), connection.device_descriptor.end(), streamcam.begin()));
  EXPECT_EQ(hubs.ConnectionInformation(RootHub(0), 7, &connection), E_INVALIDARG);
  EXPECT_EQ(hubs.ConnectionInformation(RootHub(0), 0, &connection), E_INVALIDARG);

  // Down the cascade to the C200.
  const std::string upper_hub = HubOnPort(RootHub(0), 2);
  EXPECT_EQ(upper_hub, "USB#VID_05E3&PID_0608#5&" + kBus1 + "&2&0002#{f18a0e88-c30c-11d0-8815-00a0c906bed8}");
  const std::string lower_hub = HubOnPort(upper_hub, 1);
  ASSERT_EQ(hubs.NodeInformation(lower_hub, &ports), S_OK);
  EXPECT_EQ(ports, 4);
  ASSERT_EQ(hubs.ConnectionInformation(lower_hub, 3, &connection), S_OK);
  EXPECT_EQ(connection.device_descriptor[8], 0x1A);
  EXPECT_EQ(connection.device_descriptor[9], 0x29);

  std::string name;
  EXPECT_EQ(hubs.ConnectionName(RootHub(0), 4, &name), E_INVALIDARG);  // a camera is no hub
  EXPECT_EQ(hubs.ConnectionName(RootHub(0), 1, &name), HRESULT_FROM_WIN32(ERROR_DEVICE_NOT_CONNECTED));

  // A hub replaced by another at the same position: the old name names nothing.
  tree.RemoveDevice("1-2.1");
  tree.AddHub(1, "2.1", 7, 0x2109, 0x2817);
  EXPECT_EQ(hubs.NodeInformation(lower_hub, &ports), HR_NO_SUCH_DEVICE);
  EXPECT_EQ(hubs.NodeInformation("USB#VID_05E3&PID_0608#garbage#{f18a0e88-c30c-11d0-8815-00a0c906bed8}", &ports),
            HR_NO_SUCH_DEVICE);
  // A camera's name form is no hub name.
  EXPECT_EQ(hubs.NodeInformation("USB#VID_046D&PID_0893#5&" + kBus1 + "&4&0004#{f18a0e88-c30c-11d0-8815-00a0c906bed8}",
                                 &ports),
            HR_NO_SUCH_DEVICE);
}

std::vector<std::uint8_t> Utf16Descriptor(const std::u16string& text) {
  std::vector<std::uint8_t> d{static_cast<std::uint8_t>(2 + 2 * text.size()), 3};
  for (char16_t c : text) {
    d.push_back(static_cast<std::uint8_t>(c));
    d.push_back(static_cast<std::uint8_t>(c >> 8));
  }
  return d;
}

TEST_F(LinuxBench, DescriptorsAndStringsComeFromTheDevicesSysfsFiles) {
  const std::string root = RootHub(0);
  std::vector<std::uint8_t> d;
  const auto streamcam = UsbFixture("logitech-streamcam");
  ASSERT_EQ(hubs.DescriptorFromConnection(root, 4, 2, 0, 0, &d), S_OK);
  EXPECT_EQ(d, std::vector<std::uint8_t>(streamcam.begin() + 18, streamcam.end()));
  EXPECT_EQ(hubs.DescriptorFromConnection(root, 4, 2, 1, 0, &d), HR_GEN_FAILURE);  // one configuration only
  ASSERT_EQ(hubs.DescriptorFromConnection(root, 4, 1, 0, 0, &d), S_OK);
  EXPECT_EQ(d, std::vector<std::uint8_t>(streamcam.begin(), streamcam.begin() + 18));
  // The copy with our unit: its whole configuration.
  ASSERT_EQ(hubs.DescriptorFromConnection(RootHub(2), 1, 2, 0, 0, &d), S_OK);
  EXPECT_EQ(d, std::vector<std::uint8_t>(ours.begin() + 18, ours.end()));

  ASSERT_EQ(hubs.DescriptorFromConnection(root, 4, 3, 0, 0, &d), S_OK);
  EXPECT_EQ(d, (std::vector<std::uint8_t>{4, 3, 0x09, 0x04}));
  // iProduct 2 and iSerialNumber 3; the StreamCam has no manufacturer string (index 0).
  ASSERT_EQ(hubs.DescriptorFromConnection(root, 4, 3, 2, 0x0409, &d), S_OK);
  EXPECT_EQ(d, Utf16Descriptor(u"Logitech StreamCam"));
  ASSERT_EQ(hubs.DescriptorFromConnection(root, 4, 3, 3, 0x0409, &d), S_OK);
  EXPECT_EQ(d, Utf16Descriptor(u"5079EB25"));
  EXPECT_EQ(hubs.DescriptorFromConnection(root, 4, 3, 1, 0x0409, &d), HR_GEN_FAILURE);
  EXPECT_EQ(hubs.DescriptorFromConnection(root, 4, 3, 2, 0x0407, &d), HR_GEN_FAILURE);
  // The C200 names a serial number string (index 3) that the kernel did not keep.
  const std::string lower_hub = HubOnPort(HubOnPort(root, 2), 1);
  ASSERT_EQ(hubs.DescriptorFromConnection(lower_hub, 3, 3, 1, 0x0409, &d), S_OK);
  EXPECT_EQ(d, Utf16Descriptor(u"Anker"));
  EXPECT_EQ(hubs.DescriptorFromConnection(lower_hub, 3, 3, 3, 0x0409, &d), HR_GEN_FAILURE);

  EXPECT_EQ(hubs.DescriptorFromConnection(root, 4, 0x0F, 0, 0, &d), E_NOTIMPL);
  EXPECT_EQ(hubs.DescriptorFromConnection(root, 3, 1, 0, 0, &d), HRESULT_FROM_WIN32(ERROR_DEVICE_NOT_CONNECTED));
}

TEST(ConfigurationFromDescriptors, AConfigurationIsTheBytesKeptOfItWhateverItsTotalLengthSays) {
  // The kernel keeps of a configuration what it could parse and leaves wTotalLength as the
  // device sent it: here the first one promises 0x4000 bytes more than it has, and a
  // second configuration follows right after the bytes kept of the first.
  const auto ours = test::WithExtensionUnit(UsbFixture("logitech-streamcam"), kVendorGuid1, 16, 3);
  const std::vector<std::uint8_t> first(ours.begin() + 18, ours.end());
  const auto hub = test::HubDescriptors(0x05E3, 0x0608);
  const std::vector<std::uint8_t> second(hub.begin() + 18, hub.end());
  std::vector<std::uint8_t> blob = ours;
  blob[18 + 3] = static_cast<std::uint8_t>(blob[18 + 3] + 0x40);
  blob.insert(blob.end(), second.begin(), second.end());

  std::vector<std::uint8_t> d;
  ASSERT_EQ(ConfigurationFromDescriptors(blob, 0, &d), S_OK);
  ASSERT_EQ(d.size(), std::min<std::size_t>(first.size(), 2048));
  EXPECT_TRUE(std::equal(d.begin() + 4, d.end(), first.begin() + 4));
  ASSERT_EQ(ConfigurationFromDescriptors(blob, 1, &d), S_OK);
  EXPECT_EQ(d, second);
  EXPECT_EQ(ConfigurationFromDescriptors(blob, 2, &d), HR_GEN_FAILURE);

  // A descriptor cut short ends its configuration before it.
  const std::vector<std::uint8_t> cut(ours.begin(), ours.begin() + 18 + 9 + 8 + 3);
  ASSERT_EQ(ConfigurationFromDescriptors(cut, 0, &d), S_OK);
  EXPECT_EQ(d.size(), 9u + 8u);
}

}  // namespace
}  // namespace fw
