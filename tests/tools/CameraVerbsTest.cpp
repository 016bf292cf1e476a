// fwtool's verbs on a camera (download, dump, erase, strings, version), run in the process that
// holds the simulated bench, so that one verb sees what another left in the flash: their
// main paths, the camera choice and the exit codes, the plain lines of a run without a
// terminal, and a failure or an unplug at every request of a write.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "SimCameraFixture.h"
#include "TestSupport.h"
#include "app/Console.h"
#include "discovery/Discovery.h"
#include "tools/CameraVerbs.h"

namespace fw::tool {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using Verb = int (*)(const Args&, std::ostream&, std::ostream&, app::Console&);
using Bytes = std::vector<std::uint8_t>;

const std::string kExamples = FW_EXAMPLES_DIR;

struct Outcome {
  int code = -1;
  std::string out, err, shown;  // standard output, standard error, the console
};

class CameraVerbsTest : public test::SimCameraFixture {
 protected:
  // Runs a verb on a console that is a terminal or not; `answer` is what the terminal types.
  Outcome Run(Verb verb, const Args& args, bool terminal = false, const std::string& answer = "") {
    std::FILE* shown = std::tmpfile();
    std::FILE* typed = std::tmpfile();
    std::fputs(answer.c_str(), typed);
    std::rewind(typed);
    Outcome outcome;
    {
      app::Console console(shown, typed, terminal);
      std::ostringstream out, err;
      outcome.code = verb(args, out, err, console);
      outcome.out = out.str();
      outcome.err = err.str();
    }
    outcome.shown = test::FileContents(shown);
    std::fclose(shown);
    std::fclose(typed);
    return outcome;
  }

  // One V412 camera that starts with the older example image and presents the strings of
  // its custom sector.
  void LoadQt(const std::string& extra = "") {
    test::WriteFileBytes(dir_.File("qt-old.bin"), test::ReadFileBytes(kExamples + "/images/qt-old.bin"));
    LoadOneCamera("qt", "W25X40CLSNIG", "Image=qt-old.bin\nStringSector=1000\n" + extra);
  }
  Bytes Flash() { return sim_camera().FlashSnapshot(); }
};

TEST_F(CameraVerbsTest, DumpWritesTheFlashOrARangeOfIt) {
  LoadQt();
  const std::string file = dir_.File("dump.bin");
  const Outcome whole = Run(RunDump, {file});
  ASSERT_EQ(whole.code, kExitOk) << whole.err;
  EXPECT_EQ(test::ReadFileBytes(file), Flash());
  // Without a terminal: a line per step and progress in steps of 10, no bar.
  EXPECT_THAT(whole.shown, HasSubstr("identifying the flash\nreading 0x000000 to 0x080000\nprogress 0%\n"));
  EXPECT_THAT(whole.shown, HasSubstr("progress 100%\n"));
  EXPECT_THAT(whole.shown, Not(HasSubstr("\r")));

  const Outcome range = Run(RunDump, {file, "--start", "0x1000", "--length=300"});
  ASSERT_EQ(range.code, kExitOk) << range.err;
  const Bytes flash = Flash();
  EXPECT_EQ(test::ReadFileBytes(file), Bytes(flash.begin() + 0x1000, flash.begin() + 0x1000 + 300));

  // A range past the flash is refused before anything is read; the file keeps what it held.
  const Outcome beyond = Run(RunDump, {file, "--start", "0x7F000", "--length", "0x1001"});
  EXPECT_EQ(beyond.code, kExitUsage);
  EXPECT_THAT(beyond.err, HasSubstr("beyond the flash"));
  EXPECT_EQ(test::ReadFileBytes(file).size(), 300u);
}

TEST_F(CameraVerbsTest, DownloadWritesTheImageOrRefusesItUntouched) {
  LoadQt();
  const std::string image_path = kExamples + "/images/qt.bin";
  const Bytes image = test::ReadFileBytes(image_path);
  const Outcome done = Run(RunDownload, {image_path});
  ASSERT_EQ(done.code, kExitOk) << done.err;
  EXPECT_THAT(done.shown, HasSubstr("downloading " + image_path + "\n"));
  EXPECT_THAT(done.shown, HasSubstr("progress 100%\n"));
  const std::string dump = dir_.File("dump.bin");
  ASSERT_EQ(Run(RunDump, {dump, "--length", std::to_string(image.size())}).code, kExitOk);
  EXPECT_EQ(test::ReadFileBytes(dump), image);
  EXPECT_THAT(Run(RunVersion, {}).out, HasSubstr("sub-version  0x0200\n"));

  // Images the camera must not take: refused before anything is written.
  const Bytes before = Flash();
  test::WriteFileBytes(dir_.File("empty.bin"), {});
  const struct {
    std::string path;
    int code;
    const char* names;
  } refused[] = {
      {kExamples + "/images/kk.bin", kExitBadImage, "was refused"},
      {dir_.File("missing.bin"), kExitFailure, "missing.bin"},
      {dir_.File("empty.bin"), kExitFailure, "empty.bin"},
  };
  for (const auto& r : refused) {
    const Outcome outcome = Run(RunDownload, {r.path});
    EXPECT_EQ(outcome.code, r.code) << r.path << "\n" << outcome.err;
    EXPECT_THAT(outcome.err, HasSubstr(r.names)) << r.path;
    EXPECT_EQ(Flash(), before) << r.path;
  }
}

TEST_F(CameraVerbsTest, EraseAsksAndLeavesBlankSectors) {
  LoadQt();
  const Bytes before = Flash();
  // Not on a terminal, --yes is needed; on one, "no" erases nothing.
  EXPECT_EQ(Run(RunErase, {"--sectors", "1-2"}).code, kExitUsage);
  const Outcome declined = Run(RunErase, {"--sectors", "1-2"}, true, "n\n");
  EXPECT_EQ(declined.code, kExitCancelled);
  EXPECT_THAT(declined.shown, HasSubstr("Erase sectors 1 to 2 of the flash of the camera?"));
  EXPECT_EQ(Flash(), before);

  const Outcome erased = Run(RunErase, {"--sectors", "1-2"}, true, "y\n");
  ASSERT_EQ(erased.code, kExitOk) << erased.err;
  EXPECT_THAT(erased.shown, HasSubstr("erasing sector 2 (2 of 2)"));  // the step beside the bar
  Bytes expected = before;
  std::fill(expected.begin() + 0x1000, expected.begin() + 0x3000, 0xFF);
  EXPECT_EQ(Flash(), expected);

  const Outcome whole = Run(RunErase, {"--yes"});
  ASSERT_EQ(whole.code, kExitOk) << whole.err;
  EXPECT_EQ(whole.out, "erased sectors 0 to 127 of the camera\n");
  EXPECT_EQ(Flash(), Bytes(before.size(), 0xFF));
}

TEST_F(CameraVerbsTest, StringsSetThenReadBack) {
  LoadQt();
  const Outcome set = Run(RunStrings, {"--serial", "SN-0042", "--manufacturer", "Maker", "--sn-record", "REC-7",
                                       "--restart"});
  ASSERT_EQ(set.code, kExitOk) << set.err;
  for (const Outcome& shown : {set, Run(RunStrings, {})}) {
    ASSERT_EQ(shown.code, kExitOk) << shown.err;
    EXPECT_THAT(shown.out, HasSubstr("manufacturer  Maker\n"));
    EXPECT_THAT(shown.out, HasSubstr("serial        SN-0042\nsn-record     REC-7\n"));
  }

  EXPECT_EQ(Run(RunStrings, {"--serial", std::string(33, 'S')}).code, kExitUsage);
}

TEST_F(CameraVerbsTest, VersionNamesFirmwareAndFlash) {
  LoadQt();
  const Outcome version = Run(RunVersion, {});
  ASSERT_EQ(version.code, kExitOk) << version.err;
  EXPECT_THAT(version.out, HasSubstr("chip         qt\nid           2f1d:0b99\nfirmware     0100\n"));
  EXPECT_THAT(version.out, HasSubstr("flash        W25X40CLSNIG\nflash-size   524288\n"));
}

// The camera choice and misuse, with the exit code and the cause each names.
TEST_F(CameraVerbsTest, ChoiceAndMisuseExitCodes) {
  const std::string two =
      "[Controller 0]\n"
      "[Camera a]\nHub=HCD0\nPort=1\nChip=kk\nProductId=0B01\nFlash=W25X40CLSNIG\n"
      "[Camera b]\nHub=HCD0\nPort=2\nChip=ii\nProductId=0B02\nFlash=W25X20CLSNIG\n";
  struct Case {
    const char* bench;  // "two", "none"
    Verb verb;
    Args args;
    int code;
    const char* names;
  };
  const Case cases[] = {
      {"none", RunVersion, {}, kExitNoCamera, "no camera found"},
      {"two", RunVersion, {}, kExitSeveralCameras, "2 cameras found; choose one"},
      {"two", RunVersion, {"--index", "1"}, kExitOk, ""},
      {"two", RunVersion, {"--index", "2"}, kExitNoCamera, "camera 2 is not among the cameras found"},
      {"two", RunVersion, {"--location", "Port_#0002.Hub_#0001"}, kExitOk, ""},
      {"two", RunVersion, {"--location", "Port_#0009.Hub_#0001"}, kExitNoCamera, "no such camera"},
      {"two", RunVersion, {"--hub", "{hub}", "--port", "2"}, kExitOk, ""},
      {"two", RunVersion, {"--hub", "{hub}", "--port", "3"}, kExitNoCamera, "no such camera"},
      {"two", RunVersion, {"--port", "1"}, kExitUsage, "--hub and --port go together"},
      {"two", RunVersion, {"--index", "0", "--location", "x"}, kExitUsage, "choose the camera one way"},
      {"two", RunDump, {}, kExitUsage, "takes one file"},
      {"two", RunErase, {"--index", "0", "--sectors", "3-1", "--yes"}, kExitUsage, "FIRST-LAST"},
      {"two", RunErase, {"--index", "1", "--sectors", "64", "--yes"}, kExitUsage, "has sectors 0 to 63"},
      {"two", RunStrings, {"--index", "1", "--bogus"}, kExitUsage, "unknown option '--bogus'"},
  };
  for (const Case& c : cases) {
    LoadBench(std::string(c.bench) == "two" ? two : "[Controller 0]\n");
    Args args = c.args;
    std::int32_t count = 0;
    m_cam_finder::Howmany_Quorvan_Camera(&count, kStatusIdentified);
    for (std::string& arg : args) {
      if (arg == "{hub}") arg = CameraList().at(0).info.hub_instance_id;
    }
    const Outcome outcome = Run(c.verb, args);
    EXPECT_EQ(outcome.code, c.code) << c.names << "\n" << outcome.err;
    EXPECT_THAT(outcome.err, HasSubstr(c.names));
  }
}

// A failure or an unplug at every request of an erase and of a string write, and at every
// seventh of a download: the verb
// never reports success unless the flash holds what it was asked for, answers a device or
// verification failure, and the camera can be worked again afterwards: the erase done
// again, the download done again, the camera whose record write was cut (its custom sector may be left blank, which
// a download mends) still opened, identified and read.
TEST_F(CameraVerbsTest, FaultAtEveryRequestOfAWrite) {
  struct Write {
    const char* name;
    Verb verb;
    Args args;
    bool (*done)(const Bytes& flash);
    Verb rescue;
    Args rescue_args;
    int stride;  // every request of the short writes; a sample of the download's
  };
  const Write writes[] = {
      {"erase", RunErase, {"--sectors", "2", "--yes"},
       [](const Bytes& f) { return std::all_of(f.begin() + 0x2000, f.begin() + 0x3000, [](auto b) { return b == 0xFF; }); },
       RunErase, {"--sectors", "2", "--yes"}, 1},
      {"sn-record", RunStrings, {"--sn-record", "REC-SWEEP"},
       [](const Bytes& f) { return f[0x1000 + 769] == 2 + 2 * 9 && f[0x1000 + 772] == 'R'; },
       RunVersion, {}, 1},
      {"download", RunDownload, {kExamples + "/images/qt.bin"},
       [](const Bytes& f) {
         const Bytes image = test::ReadFileBytes(kExamples + "/images/qt.bin");
         return std::equal(image.begin(), image.end(), f.begin());
       },
       RunDownload, {kExamples + "/images/qt.bin"}, 7},
  };
  for (const Write& write : writes) {
    LoadQt();
    sim_camera().ClearRequests();
    ASSERT_EQ(Run(write.verb, write.args).code, kExitOk) << write.name;
    const int requests = static_cast<int>(sim_camera().Requests().size());
    for (int n = 1; n <= requests; n += write.stride) {
      for (const bool unplug : {false, true}) {
        LoadQt("RestartDelayMs=100\n");
        if (unplug) {
          sim_camera().VanishAtRequest(n, 1000);
        } else {
          sim_camera().FailFromRequest(n, HR_GEN_FAILURE);
        }
        const Outcome outcome = Run(write.verb, write.args);
        const std::string what = std::string(write.name) + (unplug ? " unplugged" : " failing") + " at request " +
                                 std::to_string(n) + "\n" + outcome.err;
        if (outcome.code == kExitOk) {
          EXPECT_TRUE(write.done(Flash())) << what;
        } else {
          // A camera that fails while it is identified is not found at all.
          EXPECT_THAT(outcome.code, ::testing::AnyOf(kExitNoCamera, kExitDevice, kExitVerify)) << what;
          EXPECT_FALSE(outcome.err.empty()) << what;
        }
        sim_camera().ClearFaults();
        clock().Sleep(2000);
        const Outcome again = Run(write.rescue, write.rescue_args);
        ASSERT_EQ(again.code, kExitOk) << "no rescue: " << what << again.err;
      }
    }
  }
}

}  // namespace
}  // namespace fw::tool
