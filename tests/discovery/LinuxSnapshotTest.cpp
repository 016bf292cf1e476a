// The Linux backend on a copy of a machine's USB world: fwtool usb-snapshot of a made-up
// production line, the snapshot read back as the line itself, fwtool cameras on it, and a
// camera whose video node the user may not open.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "SysfsTree.h"
#include "platform/linux/LinuxVideoInputs.h"
#include "platform/linux/UsbSnapshot.h"
#include "platform/linux/UsbSysfs.h"

namespace fw {
namespace {

namespace fs = std::filesystem;

class LinuxSnapshotTest : public ::testing::Test {
 protected:
  void SetUp() override {
    tool_ = test::FwtoolCommand();
    ASSERT_FALSE(tool_.empty()) << "FWTOOL names no fwtool binary (run through ctest)";
    test::AddProductionLine(tree_);
  }
  std::string TreeDir() const { return fs::path(tree_.sys()).parent_path().string(); }
  test::CommandResult Fwtool(const std::string& sysfs, const std::string& args, const std::string& as = "") {
    return test::RunCommand(as + " env -u FLASHWRIGHT_SIM FLASHWRIGHT_SYSFS=" + test::ShellQuote(sysfs) + " " +
                            tool_ + " " + args + " 2>&1");
  }
  std::string HubId(const std::string& name) const {
    return sysfs::InstanceId(*sysfs::UsbSysfs(tree_.root()).Device(name));
  }

  std::string tool_;
  test::SysfsTree tree_;
  test::TempDir out_;
};

TEST_F(LinuxSnapshotTest, ASnapshotReadsAsTheMachineAndListsItsCamerasWithHubPortAndLocation) {
  const std::string snapshot = out_.File("line");
  test::CommandResult result = Fwtool(TreeDir(), "usb-snapshot " + test::ShellQuote(snapshot));
  ASSERT_EQ(result.status, 0) << result.output;
  EXPECT_NE(result.output.find("7 USB devices"), std::string::npos) << result.output;
  EXPECT_NE(result.output.find("4 video nodes"), std::string::npos) << result.output;

  // The backend reads the same devices, interfaces and inputs from the copy; it moves with
  // its folder, since its links are relative.
  const std::string moved = out_.File("moved");
  fs::rename(snapshot, moved);
  const sysfs::UsbSysfs line(tree_.root());
  const sysfs::UsbSysfs copy(SnapshotRoot(moved));
  std::vector<sysfs::UsbDevice> line_devices, copy_devices;
  ASSERT_EQ(line.Devices(&line_devices), S_OK);
  ASSERT_EQ(copy.Devices(&copy_devices), S_OK);
  ASSERT_EQ(copy_devices.size(), line_devices.size());
  for (std::size_t i = 0; i < line_devices.size(); ++i) {
    const sysfs::UsbDevice& a = line_devices[i];
    const sysfs::UsbDevice& b = copy_devices[i];
    EXPECT_EQ(std::tie(a.name, a.busnum, a.devpath, a.port, a.vendor_id, a.product_id, a.max_child, a.descriptors),
              std::tie(b.name, b.busnum, b.devpath, b.port, b.vendor_id, b.product_id, b.max_child, b.descriptors))
        << a.name;
    EXPECT_EQ(line.Location(a), copy.Location(b)) << a.name;
  }
  std::vector<sysfs::UsbInterface> line_interfaces, copy_interfaces;
  ASSERT_EQ(line.Interfaces(&line_interfaces), S_OK);
  ASSERT_EQ(copy.Interfaces(&copy_interfaces), S_OK);
  EXPECT_EQ(copy_interfaces.size(), line_interfaces.size());
  std::vector<VideoInput> line_inputs, copy_inputs;
  ASSERT_EQ(LinuxVideoInputs(tree_.root()).Enumerate(&line_inputs), S_OK);
  ASSERT_EQ(LinuxVideoInputs(SnapshotRoot(moved)).Enumerate(&copy_inputs), S_OK);
  ASSERT_EQ(copy_inputs.size(), line_inputs.size());
  for (std::size_t i = 0; i < line_inputs.size(); ++i) {
    EXPECT_EQ(copy_inputs[i].device_path, line_inputs[i].device_path);
    EXPECT_EQ(copy_inputs[i].friendly_name, line_inputs[i].friendly_name);
  }

  // Our camera is listed with its hub, port and location; it cannot be reached, as an
  // unplugged camera cannot. The foreign camera is not ours to list.
  result = Fwtool(moved, "cameras");
  EXPECT_EQ(result.status, 1) << result.output;
  for (const std::string& part : {std::string("2f1d:0b19"), HubId("1-2"), std::string("Port_#0003.Hub_#0002"),
                                  std::string("Line camera"), std::string("0x800701B1"),
                                  std::string("1 camera not reached"), std::string("no camera found")}) {
    EXPECT_NE(result.output.find(part), std::string::npos) << part << "\n" << result.output;
  }
  EXPECT_EQ(result.output.find("291a:3369"), std::string::npos) << result.output;

  // A snapshot is never written over another folder's contents.
  result = Fwtool(TreeDir(), "usb-snapshot " + test::ShellQuote(moved));
  EXPECT_EQ(result.status, 1) << result.output;
  EXPECT_NE(result.output.find("not an empty folder"), std::string::npos) << result.output;
}

TEST_F(LinuxSnapshotTest, ACameraWhoseVideoNodeTheUserMayNotOpenIsNamedWithTheRulesToInstall) {
  // The line's nodes as a user without the rules sees them. Root is made such a user by
  // running the tool without the capabilities that override file permissions.
  for (const char* node : {"video0", "video1"}) fs::permissions(tree_.dev() + "/" + node, fs::perms::none);
  const std::string as = geteuid() == 0 ? "setpriv --bounding-set -dac_override,-dac_read_search" : "";

  const test::CommandResult result = Fwtool(TreeDir(), "cameras", as);
  EXPECT_EQ(result.status, 77) << result.output;
  for (const std::string& part : {"no read-write access to " + tree_.dev() + "/video0", std::string("2f1d:0b19"),
                                  std::string("0x80070005"), std::string("udev/70-flashwright.rules")}) {
    EXPECT_NE(result.output.find(part), std::string::npos) << part << "\n" << result.output;
  }
}

}  // namespace
}  // namespace fw
