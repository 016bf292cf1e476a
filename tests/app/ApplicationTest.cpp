// The application run from the command line on a simulated bench: the exit codes of the
// outcomes a production line scripts against, the device list and the choice of a
// camera, the strings written by a download, and the fault sweeps of its write paths.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>

#include "AppBench.h"
#include "app/AppResult.h"
#include "platform/Files.h"
#include "platform/Paths.h"
#include "sim/VirtualCamera.h"

namespace fw::test {
namespace {

using Bytes = std::vector<std::uint8_t>;

std::string ToHex(app::AppResult code) {
  char text[16];
  std::snprintf(text, sizeof text, "%X]", static_cast<unsigned>(code));
  return text;
}

bool Holds(sim::VirtualCamera& camera, const std::string& image_path) {
  const Bytes image = ReadFileBytes(image_path);
  const Bytes flash = camera.FlashSnapshot();
  return flash.size() >= image.size() && std::equal(image.begin(), image.end(), flash.begin());
}

class ApplicationTest : public AppBenchTest {};

TEST_F(ApplicationTest, CommandLineDownloadWritesVerifiesRestartsAndLeavesTheResultFiles) {
  LoadExampleCameras({"jj"});
  EXPECT_EQ(Run({"/s", Image("jj")}), app::kSuccess) << log_;
  EXPECT_TRUE(Holds(sim_camera(), Image("jj")));
  for (const char* line : {"1 Quorvanex camera found.", "Loaded file : ", "Start Download FW", "Reset device",
                           "Re-open : ", "Download Success"}) {
    EXPECT_NE(log_.find(line), std::string::npos) << line << "\n" << log_;
  }
  EXPECT_NE(ReadFileText(dir_.File("Log.txt")).find("Download Success"), std::string::npos);
  EXPECT_EQ(ReadFileText(dir_.File("Result.txt")).substr(0, 4), "PASS");
}

// The exit codes of the command line, one bench and one run each.
TEST_F(ApplicationTest, ExitCodes) {
  struct Case {
    const char* what;
    std::vector<std::string> chips;
    std::string camera_extra;  // lines added to the first camera's section
    std::string settings;      // setting.ini
    std::vector<std::string> args;
    app::AppResult expected;
  };
  const std::string jj = Image("jj");
  const std::vector<Case> cases = {
      {"success", {"jj"}, "", "", {"/s", jj}, app::kSuccess},
      {"no camera", {}, "", "", {"/s", jj}, app::kDeviceNotFound},
      {"/index out of range", {"jj"}, "", "", {"/s", jj, "/index", "3"}, app::kDeviceNotFound},
      {"missing image", {"jj"}, "", "", {"/s", dir_.File("none.bin")}, app::kFwLoadFail},
      {"image for another chip", {"jj"}, "", "", {"/s", Image("nn")}, app::kUserAbort},
      {"failing camera", {"jj"}, "FailAlways=15:8007001F", "", {"/s", jj}, app::kDownloadFail},
      {"power check refuses", {"jj"}, "", "[SETTING]\ncheckac=1\n", {"/s", jj}, app::kPowerNoMains},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    backend_.reset();
    if (c.chips.empty()) {
      LoadBench("[Controller 0]\n");
    } else {
      LoadExampleCameras(c.chips, c.camera_extra);
    }
    WriteSettings(c.settings);
    system_.status.ac_line_status = c.expected == app::kPowerNoMains ? 0 : 1;
    EXPECT_EQ(Run(c.args), c.expected) << log_;
    if (!c.chips.empty() && c.expected != app::kSuccess) {
      EXPECT_FALSE(Holds(sim_camera(), jj));
    }
    EXPECT_TRUE(FileExists(dir_.File("Result.txt")));
  }
}

// The device list: at most five cameras, one entry per composite camera, interface 2
// passed over with SkipMI02.
TEST_F(ApplicationTest, DeviceList) {
  struct Case {
    const char* what;
    std::vector<std::pair<std::string, std::string>> cameras;  // chip and extra lines
    const char* expected;                                       // in the log
  };
  const std::vector<Case> cases = {
      {"six cameras", {{"jj", ""}, {"kk", ""}, {"nn", ""}, {"oq", ""}, {"qt", ""}, {"ps", ""}},
       "5 Quorvanex camera found."},
      {"composite camera", {{"jj", "Interface=0"}, {"jj", "Interface=2"}}, "`===="},
      {"SkipMI02", {{"jj", "Interface=2"}, {"kk", ""}}, "\t*Skip MI02\r\n\tChoose next.\r\nChoose 1 : "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    backend_.reset();
    std::string bench = "[Controller 0]\nPorts=16\n";
    for (std::size_t i = 0; i < c.cameras.size(); ++i) {
      std::string section = ExampleCamera(c.cameras[i].first, static_cast<int>(i) + 1, c.cameras[i].second);
      section.replace(section.find("cam-"), 4, "cam" + std::to_string(i) + "-");
      bench += section;
    }
    LoadBench(bench);
    EXPECT_EQ(Run({}), app::kSuccess) << log_;  // no operation: the list and the choice
    EXPECT_NE(log_.find(c.expected), std::string::npos) << log_;
  }
}

// Dump, erase and the check mode from the command line.
TEST_F(ApplicationTest, DumpEraseAndCheck) {
  LoadExampleCameras({"nn"});
  EXPECT_EQ(Run({"/cmd_check", Image("nn")}), app::kSuccess) << log_;
  EXPECT_EQ(Run({"/d"}), app::kSuccess) << log_;
  EXPECT_EQ(ReadFileBytes(dir_.File("Dump.bin")), sim_camera().FlashSnapshot());
  ASSERT_EQ(Run({"/s", Image("nn")}), app::kSuccess) << log_;
  EXPECT_EQ(Run({"/cmd_check", Image("nn")}), app::kAlreadyUpToDate) << log_;
  EXPECT_EQ(Run({"/e"}), app::kSuccess) << log_;
  const Bytes flash = sim_camera().FlashSnapshot();
  EXPECT_TRUE(std::all_of(flash.begin(), flash.end(), [](std::uint8_t b) { return b == 0xFF; }));
}

// The program runs headless here: no display of the environment may take the run into
// the window.
const std::string kHeadless = "env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM ";

// The program itself: its exit status, --help, and a camera that only enumerates in DFU
// mode (its bench's USB bus), downloaded through the DFU channel.
TEST(FlashwrightProgram, ExitStatusHelpAndADfuCamera) {
  TempDir dir;
  const std::string program = ShellQuote(FW_FLASHWRIGHT) + " /nolock /folder " + ShellQuote(dir.path());
  const std::string fixtures = FW_FIXTURES_DIR;
  std::string bench = ReadFileText(fixtures + "/dfu/bench-dfu.ini");
  bench.replace(bench.find("Image=suffixed.bin"), 18, "Image=" + fixtures + "/dfu/suffixed.bin");
  WriteFileText(dir.File("bench.ini"), bench);
  const std::string sim = kHeadless + "FLASHWRIGHT_SIM=" + ShellQuote(dir.File("bench.ini")) + " ";

  const CommandResult help = RunCommand(ShellQuote(FW_FLASHWRIGHT) + " --help");
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.output.find("/all"), std::string::npos) << help.output;

  const CommandResult missing = RunCommand(sim + program + " /s " + ShellQuote(dir.File("none.bin")));
  EXPECT_EQ(missing.status, app::kFwLoadFail) << missing.output;
  const CommandResult index = RunCommand(sim + program + " /s " + ShellQuote(fixtures + "/dfu/suffixed.bin") +
                                         " /index 3");
  EXPECT_EQ(index.status, app::kDeviceNotFound) << index.output;

  const CommandResult dfu = RunCommand(sim + program + " /s " + ShellQuote(fixtures + "/dfu/suffixed.bin"));
  EXPECT_EQ(dfu.status, 0) << dfu.output;
  for (const char* line : {"1 Quorvanex DFU camera found.", "Start DFU FW", "0x0 : Success", "Result: 0 Success"}) {
    EXPECT_NE(dfu.output.find(line), std::string::npos) << line << "\n" << dfu.output;
  }
  EXPECT_EQ(ReadFileText(dir.File("Result.txt")), "PASS\n");
}

// The program's exit status tells apart the results whose low bytes are alike (21863 and
// 103); its last line and the result file carry the full code. /ver writes
// fw_version.txt into the working folder, and a query that fails leaves none there.
TEST_F(ApplicationTest, ProgramExitStatusAndTheVersionFile) {
  TempDir work;  // the working folder of the runs
  WriteFileText(dir_.File("config.ini"), "[RESULT]\nFormat={errcode}{nl}\n");
  const std::string head = "[Bench]\nRequestUs=1000\nByteUs=1\nRestartDelayMs=1500\n[Controller 0]\nPorts=16\n";
  WriteFileText(dir_.File("camera.ini"), head + ExampleCamera("jj", 1));
  WriteFileText(dir_.File("empty.ini"), head);
  const auto run = [&](const std::string& bench, const std::string& args) {
    return RunCommand("cd " + ShellQuote(work.path()) + " && " + kHeadless + "FLASHWRIGHT_SIM=" +
                      ShellQuote(dir_.File(bench)) + " " +
                      ShellQuote(FW_FLASHWRIGHT) + " /nolock /folder " + ShellQuote(dir_.path()) + " " + args);
  };
  const auto last_line = [](const std::string& output) {
    const std::size_t end = output.find_last_not_of('\n');
    return end == std::string::npos ? "" : output.substr(output.rfind('\n', end) + 1, end - output.rfind('\n', end));
  };

  const CommandResult other_chip = run("camera.ini", "/s " + ShellQuote(Image("nn")));
  EXPECT_EQ(other_chip.status, app::ExitStatus(app::kUserAbort)) << other_chip.output;
  EXPECT_NE(other_chip.status, app::ExitStatus(app::kFlashSizeUnknown));
  EXPECT_EQ(last_line(other_chip.output), "Result: 21863 User abort") << other_chip.output;
  EXPECT_EQ(ReadFileText(dir_.File("Result.txt")), "21863\n");

  const CommandResult version = run("camera.ini", "/ver");
  EXPECT_EQ(version.status, 0) << version.output;
  EXPECT_NE(version.output.find("0100\n"), std::string::npos) << version.output;
  EXPECT_EQ(ReadFileText(work.File("fw_version.txt")), "0100\n");
  EXPECT_FALSE(FileExists(dir_.File("fw_version.txt")));

  // Without a camera: 31, and the version of the earlier run is gone.
  const CommandResult none = run("empty.ini", "/ver");
  EXPECT_EQ(none.status, app::ExitStatus(app::kDeviceNotFound)) << none.output;
  EXPECT_EQ(last_line(none.output), "Result: 31 Device not found") << none.output;
  EXPECT_FALSE(FileExists(work.File("fw_version.txt")));

  // A file that cannot be written fails the query instead of answering success without it.
  ASSERT_TRUE(MakeFolder(work.File("fw_version.txt")));
  const CommandResult blocked = run("camera.ini", "/ver");
  EXPECT_EQ(blocked.status, app::ExitStatus(app::kUnknownError)) << blocked.output;
  EXPECT_FALSE(IsRegularFile(work.File("fw_version.txt")));
}

// With a display the command line's operation runs in the window, which closes at its end
// with the result (the terminal still gets the version and the "Result:" line); a display
// variable that names nothing reachable leaves the run headless instead of aborting it.
TEST_F(ApplicationTest, ProgramRunsTheCommandLineInTheWindowWhenADisplayAnswers) {
  TempDir work;
  const std::string head = "[Bench]\nRequestUs=1000\nByteUs=1\nRestartDelayMs=1500\n[Controller 0]\nPorts=16\n";
  WriteFileText(dir_.File("camera.ini"), head + ExampleCamera("jj", 1));
  const auto run = [&](const std::string& display, const std::string& args) {
    return RunCommand("cd " + ShellQuote(work.path()) + " && " + kHeadless + display + " FLASHWRIGHT_SIM=" +
                      ShellQuote(dir_.File("camera.ini")) + " " + ShellQuote(FW_FLASHWRIGHT) + " /nolock /folder " +
                      ShellQuote(dir_.path()) + " " + args + " 2>&1");
  };
  const std::string offscreen = "QT_QPA_PLATFORM=offscreen";
  const CommandResult download = run(offscreen, "/s " + ShellQuote(Image("jj")));
  EXPECT_EQ(download.status, 0) << download.output;
  EXPECT_NE(download.output.find("Result: 0 Success"), std::string::npos) << download.output;
  // The download's lines went to the window, not to the terminal.
  EXPECT_EQ(download.output.find("Start Download FW"), std::string::npos) << download.output;
  EXPECT_NE(ReadFileText(dir_.File("Log.txt")).find("Start Download FW"), std::string::npos);

  const CommandResult version = run(offscreen, "/ver");
  EXPECT_EQ(version.status, 0) << version.output;
  EXPECT_NE(version.output.find("0100\n"), std::string::npos) << version.output;

  const CommandResult stale = run("DISPLAY=:97", "/ver");
  EXPECT_EQ(stale.status, 0) << stale.output;
  EXPECT_NE(stale.output.find("Result: 0 Success"), std::string::npos) << stale.output;
}

// The stress test from the command line: rounds of downloads on virtual time, their lines
// in StressTest.txt, and a bench fault in a later round that stops it with the round's
// failure, the camera still rescued by a download.
TEST_F(ApplicationTest, StressTest) {
  LoadExampleCameras({"nn"});
  // Only offered with its setting, and only with rounds; nothing is written then.
  EXPECT_EQ(Run({"/stress", "2", "/s", Image("nn")}), app::kUnknownError) << log_;
  WriteSettings("[SETTING]\nStressTest=1\n[STRESSTEST]\nDelay=500\n");
  EXPECT_EQ(Run({"/stress", "/s", Image("nn")}), app::kUnknownError) << log_;
  EXPECT_FALSE(Holds(sim_camera(), Image("nn")));
  std::filesystem::remove(dir_.File("StressTest.txt"));

  const std::uint64_t start = clock().TickMs();
  ASSERT_EQ(Run({"/stress", "3", "/s", Image("nn")}), app::kSuccess) << log_;
  EXPECT_GE(clock().TickMs() - start, 3u * (500 + 1000));  // the pauses between rounds
  EXPECT_TRUE(Holds(sim_camera(), Image("nn")));
  const std::string file = ReadFileText(dir_.File("StressTest.txt"));
  const std::regex stamp("^\\[\\d{4}/\\d\\d/\\d\\d \\d\\d:\\d\\d:\\d\\d\\] Stress test start\r\n");
  EXPECT_TRUE(std::regex_search(file, stamp)) << file;
  for (const char* line : {"######## Stress Test 1 / 3 ########", "######## Stress Test 3 / 3 ########",
                           "Stress test finished ok"}) {
    EXPECT_NE(file.find(line), std::string::npos) << line << "\n" << file;
  }
  const std::size_t requests = sim_camera().Requests().size();

  // The same run with every request failing from the middle of the second round on.
  backend_.reset();
  LoadExampleCameras({"nn"});
  std::filesystem::remove(dir_.File("StressTest.txt"));
  const std::size_t round = requests / 3;
  sim_camera().FailFromRequest(static_cast<int>(round + round / 2), static_cast<HRESULT>(0x8007001F));
  const app::AppResult failed = Run({"/stress", "3", "/s", Image("nn")});
  EXPECT_NE(failed, app::kSuccess) << log_;
  const std::string failed_file = ReadFileText(dir_.File("StressTest.txt"));
  EXPECT_NE(failed_file.find("######## Stress Test 2 / 3 ########"), std::string::npos) << failed_file;
  EXPECT_EQ(failed_file.find("######## Stress Test 3 / 3 ########"), std::string::npos) << failed_file;
  EXPECT_NE(failed_file.find("Error occured in stress test, stop. [0x" + ToHex(failed)), std::string::npos)
      << failed_file;
  EXPECT_NE(failed_file.find("Stress test finished fail"), std::string::npos) << failed_file;
  EXPECT_NE(ReadFileText(dir_.File("Result.txt")).find("FAIL"), std::string::npos);

  sim_camera().ClearFaults();
  clock().Sleep(5000);
  WriteSettings("");
  EXPECT_EQ(Run({"/s", Image("nn")}), app::kSuccess) << log_;
  EXPECT_TRUE(Holds(sim_camera(), Image("nn")));
}

// The strings of a download: the serial number by a hexadecimal counter, the SN record by
// a decimal one; each counter moves on only once its string is in the camera.
class StringsTest : public AppBenchTest {
 protected:
  void SetUp() override {
    WriteSettings(std::string("[SETTING]\n") + settings_extra_ +
                  "[STRING]\niSBurn=1\niSAutoPlus=1\niSBurnRuleType=0\n"
                  "SNBurn=1\nSNAutoPlus=1\nSNBurnRuleType=1\nSNGlitch=1\n");
    WriteFileText(dir_.File("iSerialNumber.txt"), "QV****\r\nQV00AF\r\n");
    WriteFileText(dir_.File("SerialNumber.txt"), "SN****\r\nSN0099\r\n");
  }
  std::string Serial() { return ReadFileText(dir_.File("iSerialNumber.txt")); }
  std::string Sn() { return ReadFileText(dir_.File("SerialNumber.txt")); }
  // The serial number in the camera's flash, and its SN record.
  void ReadCamera(std::string* serial, std::string* sn) {
    const Bytes flash = sim_camera().FlashSnapshot();
    Open();
    ASSERT_EQ(cam().GetFWSerialNumberString(flash, serial), S_OK);
    if (sn != nullptr) {
      ASSERT_EQ(cam().GetSNString(sn), S_OK);
    }
    camera_.reset();
  }
  std::string settings_extra_;
};

TEST_F(StringsTest, DownloadWritesTheStringsWholeAndMovesTheCountersOnAfterwards) {
  LoadExampleCameras({"nn"}, "FailAlways=15:8007001F");
  EXPECT_EQ(Run({"/s", Image("nn")}), app::kDownloadFail) << log_;
  EXPECT_EQ(Serial(), "QV****\r\nQV00AF\r\n");
  EXPECT_EQ(Sn(), "SN****\r\nSN0099\r\n");

  backend_.reset();
  LoadExampleCameras({"nn"});
  EXPECT_EQ(Run({"/s", Image("nn")}), app::kSuccess) << log_;
  std::string serial, sn;
  ReadCamera(&serial, &sn);
  EXPECT_EQ(serial, "QV00AF");
  EXPECT_EQ(sn, "SN0099");  // whole, whatever SNGlitch says
  EXPECT_EQ(Serial(), "QV****\r\nQV00B0\r\n");
  EXPECT_EQ(Sn(), "SN****\r\nSN0100\r\n");
}

// The fault of a sweep: a failure from request n on (false), or an unplug at request n.
class SerialOnlyTest : public StringsTest, public ::testing::WithParamInterface<bool> {
 protected:
  SerialOnlyTest() { settings_extra_ = "DownloadSNOnly=1\n"; }
};

// A failure or an unplug at every request of a serial-number-only write (the requests
// after the camera's selection): a success has the number in the camera's flash and the
// counter moved on; a counter that moved on has its number in the camera; and after a
// failure a download brings the camera back.
TEST_P(SerialOnlyTest, FaultSweep) {
  LoadExampleCameras({"nn"});
  ASSERT_EQ(Run({}), app::kSuccess) << log_;
  const int selection = static_cast<int>(sim_camera().Requests().size());
  backend_.reset();
  LoadExampleCameras({"nn"});
  ASSERT_EQ(Run({"/s", Image("nn")}), app::kSuccess) << log_;
  const int requests = static_cast<int>(sim_camera().Requests().size());
  ASSERT_GT(requests, selection + 10);
  const bool unplug = GetParam();
  {
    for (int n = selection + 1; n <= requests; ++n) {
      SCOPED_TRACE((unplug ? "unplug at request " : "failure at request ") + std::to_string(n));
      backend_.reset();
      SetUp();
      LoadExampleCameras({"nn"});
      if (unplug) {
        sim_camera().VanishAtRequest(n, 3000);
      } else {
        sim_camera().FailFromRequest(n, static_cast<HRESULT>(0x8007001F));
      }
      const app::AppResult result = Run({"/s", Image("nn")});
      sim_camera().ClearFaults();
      clock().Sleep(5000);
      std::string serial;
      const Bytes flash_after = sim_camera().FlashSnapshot();
      Open();
      const bool readable = cam().GetFWSerialNumberString(flash_after, &serial) == S_OK;
      camera_.reset();
      const bool written = readable && serial == "QV00AF";
      const bool advanced = Serial() == "QV****\r\nQV00B0\r\n";
      EXPECT_TRUE(advanced || Serial() == "QV****\r\nQV00AF\r\n") << Serial();
      // A number is spent only once it is in the camera; a success has it there.
      EXPECT_TRUE(!advanced || written) << log_;
      EXPECT_TRUE(result != app::kSuccess || (advanced && written)) << log_;
      if (result == app::kSuccess) continue;
      WriteSettings("");
      ASSERT_EQ(Run({"/s", Image("nn")}), app::kSuccess) << log_;
      const Bytes image = ReadFileBytes(Image("nn"));
      const Bytes flash = sim_camera().FlashSnapshot();
      EXPECT_TRUE(std::equal(image.begin(), image.end(), flash.begin()));
    }
  }
}

INSTANTIATE_TEST_SUITE_P(FailureAndUnplug, SerialOnlyTest, ::testing::Bool());

}  // namespace
}  // namespace fw::test
