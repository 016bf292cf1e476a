// fwtool dfu on a simulated bench, and on a machine without USB.
#include <gtest/gtest.h>

#include <algorithm>

#include "TestSupport.h"
#include "platform/Paths.h"

namespace fw::test {
namespace {

const std::string kFixtures = FW_DFU_FIXTURES;

CommandResult Fwtool(const std::string& arguments, const std::string& bench = kFixtures + "/bench-dfu.ini") {
  return RunCommand("FLASHWRIGHT_SIM=" + ShellQuote(bench) + " " + FwtoolCommand() + " " + arguments + " 2>&1");
}

TEST(DfuTool, ListsDownloadsAndUploadsTheBenchCamera) {
  CommandResult list = Fwtool("dfu list");
  EXPECT_EQ(list.status, 0) << list.output;
  EXPECT_NE(list.output.find("2f1d:0b1d"), std::string::npos) << list.output;
  EXPECT_NE(list.output.find("runtime"), std::string::npos);
  EXPECT_NE(list.output.find("SN0042"), std::string::npos);

  CommandResult download = Fwtool("dfu download " + ShellQuote(kFixtures + "/suffixed.bin"));
  EXPECT_EQ(download.status, 0) << download.output;
  EXPECT_NE(download.output.find("download: Success"), std::string::npos);

  TempDir dir;
  CommandResult upload = Fwtool("dfu upload " + ShellQuote(dir.File("memory.bin")));
  ASSERT_EQ(upload.status, 0) << upload.output;
  const std::vector<std::uint8_t> memory = ReadFileBytes(dir.File("memory.bin"));
  const std::vector<std::uint8_t> image = ReadFileBytes(kFixtures + "/suffixed.bin");
  ASSERT_EQ(memory.size(), 524288u);
  EXPECT_TRUE(std::equal(image.begin(), image.end(), memory.begin()));

  CommandResult wrong = Fwtool("dfu download " + ShellQuote(dir.File("missing.bin")));
  EXPECT_EQ(wrong.status, 1);
  EXPECT_NE(wrong.output.find("3 Invalid Firmware"), std::string::npos) << wrong.output;
  EXPECT_EQ(Fwtool("dfu frobnicate").status, 2);

  CommandResult erase = Fwtool("dfu erase --mbit 2");
  EXPECT_EQ(erase.status, 0) << erase.output;
  // The bench camera's memory holds no code table: there is no custom sector to update.
  CommandResult strings = Fwtool("dfu strings --serial SN9");
  EXPECT_EQ(strings.status, 1);
  EXPECT_NE(strings.output.find("5 Invalid operation"), std::string::npos) << strings.output;
  CommandResult info = Fwtool("dfu info " + ShellQuote(kFixtures + "/suffixed.bin"));
  EXPECT_EQ(info.status, 0);
  EXPECT_NE(info.output.find("suffix: 2f1d:0b1d release 0100"), std::string::npos) << info.output;
}

// Without a USB bus (a container, CI) the list says so and fails.
TEST(DfuTool, ListWithoutUsbSaysSo) {
  if (IsFolder("/sys/bus/usb/devices")) GTEST_SKIP() << "this machine has USB";
  CommandResult list = RunCommand("env -u FLASHWRIGHT_SIM " + FwtoolCommand() + " dfu list 2>&1");
  EXPECT_EQ(list.status, 1);
  EXPECT_NE(list.output.find("no USB bus is reachable"), std::string::npos) << list.output;
}

}  // namespace
}  // namespace fw::test
