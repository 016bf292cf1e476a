// /all: the operation on every listed camera at once, one worker per camera. Cameras
// worked at once take the modelled time of the slowest of them, each is verified, and a
// fault on one camera fails that camera alone. This test also runs under ThreadSanitizer
// (the FW_TSAN build of .ci/run).
#include <gtest/gtest.h>

#include <algorithm>

#include "AppBench.h"
#include "app/AppResult.h"
#include "platform/Files.h"

namespace fw::test {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Five cameras of five chip families, each with its own image by the DEVICE table.
const std::vector<std::string> kChips = {"jj", "kk", "nn", "oq", "qt"};

class AllCamerasTest : public AppBenchTest {
 protected:
  void SetUp() override { WriteSettings("[SETTING]\nFindDeviceInSet=1\n" + DeviceTableFor(kChips)); }

  bool Holds(sim::VirtualCamera& camera, const std::string& chip) {
    const Bytes image = ReadFileBytes(Image(chip));
    const Bytes flash = camera.FlashSnapshot();
    return std::equal(image.begin(), image.end(), flash.begin());
  }

  // The modelled time of a run.
  std::uint64_t TimedRun(const std::vector<std::string>& args, app::AppResult expected) {
    const std::uint64_t start = clock().TickMs();
    EXPECT_EQ(Run(args), expected) << log_;
    return clock().TickMs() - start;
  }
};

TEST_F(AllCamerasTest, TakesTheTimeOfTheSlowestCameraAndVerifiesEach) {
  std::uint64_t slowest = 0;
  for (const std::string& chip : kChips) {
    backend_.reset();
    LoadExampleCameras({chip});
    slowest = std::max(slowest, TimedRun({"/s"}, app::kSuccess));
    EXPECT_TRUE(Holds(sim_camera(), chip)) << chip;
  }

  backend_.reset();
  LoadExampleCameras(kChips);
  const std::uint64_t all = TimedRun({"/s", "/all"}, app::kSuccess);
  EXPECT_LE(all * 10, slowest * 12) << "all " << all << " ms, slowest camera " << slowest << " ms";
  const std::vector<sim::VirtualCamera*> cameras = bench().Cameras();
  ASSERT_EQ(cameras.size(), kChips.size());
  for (std::size_t i = 0; i < kChips.size(); ++i) EXPECT_TRUE(Holds(*cameras[i], kChips[i])) << kChips[i];

  // A result line per camera in the log (location, identity, result) and in the result
  // file (location, result).
  const std::string result = ReadFileText(dir_.File("Result.txt"));
  for (const sim::VirtualCamera* camera : cameras) {
    char pid[16];
    std::snprintf(pid, sizeof pid, "Pid=0x%04X", camera->Config().identity.product_id);
    EXPECT_NE(log_.find(pid), std::string::npos) << pid;
  }
  EXPECT_EQ(std::count(result.begin(), result.end(), '\t'), 5) << result;
  EXPECT_EQ(result.find("FAIL"), std::string::npos) << result;
}

TEST_F(AllCamerasTest, AFaultOnOneCameraFailsThatCameraAlone) {
  std::string text = "[Bench]\nRequestUs=1000\nByteUs=1\nRestartDelayMs=1500\n[Controller 0]\nPorts=16\n";
  for (std::size_t i = 0; i < kChips.size(); ++i) {
    text += ExampleCamera(kChips[i], static_cast<int>(i) + 1, i == 2 ? "FailAlways=15:8007001F" : "");
  }
  LoadBench(text);
  EXPECT_EQ(Run({"/s", "/all"}), app::kDownloadFail) << log_;
  const std::vector<sim::VirtualCamera*> cameras = bench().Cameras();
  for (std::size_t i = 0; i < kChips.size(); ++i) EXPECT_EQ(Holds(*cameras[i], kChips[i]), i != 2) << kChips[i];
  const std::string result = ReadFileText(dir_.File("Result.txt"));
  EXPECT_EQ(std::count(result.begin(), result.end(), '\n'), 5) << result;
  EXPECT_NE(result.find("FAIL"), std::string::npos) << result;
  EXPECT_EQ(result.find("FAIL"), result.rfind("FAIL")) << result;
}

}  // namespace
}  // namespace fw::test
