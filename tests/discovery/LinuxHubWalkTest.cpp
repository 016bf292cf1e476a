// The hub walk on the Linux backend, over made-up sysfs trees of real descriptors: every
// root hub of the machine is walked, and a camera is recognised by the descriptor bytes
// the kernel kept of it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "SysfsTree.h"
#include "discovery/HubWalk.h"
#include "platform/Backend.h"
#include "platform/UsbVideo.h"
#include "platform/linux/LinuxUsbHubs.h"

namespace fw {
namespace {

class LinuxHubWalkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Six xHCI controllers: twelve buses, a USB 2 and a USB 3 root hub each.
    for (int bus = 1; bus <= 12; ++bus) tree_.AddRootHub(bus, 4, bus % 2 == 0 ? 0x0300 : 0x0200);
    tree_.AddHub(11, "2", 4, 0x05E3, 0x0608);
    SetActiveBackend({nullptr, nullptr, &hubs_});
  }
  void TearDown() override { SetActiveBackend({}); }

  std::string HubId(const std::string& name) {
    return sysfs::InstanceId(*sysfs::UsbSysfs(tree_.root()).Device(name));
  }

  test::SysfsTree tree_;
  LinuxUsbHubs hubs_{tree_.root()};
};

TEST_F(LinuxHubWalkTest, OurCameraBehindAHubOnTheEleventhBusIsFoundThroughTheBytesKept) {
  // Our unit in a real camera's descriptors, whose wTotalLength promises 300 bytes that
  // the kernel did not keep.
  auto ours = test::WithExtensionUnit(test::UsbFixture("logitech-streamcam"), kExtensionUnitGuid2, 16, 3);
  const unsigned total = ours[18 + 2] | ours[18 + 3] << 8;
  ours[18 + 2] = static_cast<std::uint8_t>(total + 300);
  ours[18 + 3] = static_cast<std::uint8_t>((total + 300) >> 8);
  tree_.AddDevice(11, "2.3", ours, {"", "Our camera", "SN11"});
  // A foreign camera on the same port of a hub on another bus.
  tree_.AddHub(12, "1", 4, 0x05E3, 0x0608);
  tree_.AddDevice(12, "1.3", test::UsbFixture("anker-powerconf-c200"), {"Anker", "PowerConf C200", ""});

  HubPortAnswer answer;
  EXPECT_EQ(FindDeviceOnHubPort({3, 0, 0, HubId("11-2")}, &answer), 1);
  EXPECT_TRUE(answer.found);
  EXPECT_EQ(answer.vendor_id, 0x046D);
  EXPECT_EQ(answer.product_id, 0x0893);
  EXPECT_EQ(answer.product, "Our camera");
  EXPECT_EQ(answer.serial_number, "SN11");
  // Any hub: the first of our cameras on a port 3 anywhere.
  EXPECT_EQ(FindDeviceOnHubPort({3, 0x046D, 0x0893, ""}, &answer), 1);

  // The foreign camera is not reported, even with its own ids.
  EXPECT_EQ(FindDeviceOnHubPort({3, 0x291A, 0x3369, HubId("12-1")}, &answer), 0);
  EXPECT_FALSE(answer.found);
}

}  // namespace
}  // namespace fw
