// The example bench (examples/bench-images.ini): every camera starts with the older image
// of its chip, boots it, and takes the newer one through its family's download; the flash
// then holds the newer image, the family reads its version and the camera boots it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "SimCameraFixture.h"
#include "image/ImageProtection.h"
#include "platform/ByteOrder.h"
#include "platform/Files.h"

namespace fw::test {
namespace {

const std::string kExamples = FW_EXAMPLES_DIR;

using Bytes = std::vector<std::uint8_t>;

class ExampleBenchTest : public SimCameraFixture {
 protected:
  // Opens a camera of the bench by its USB identity, the chip code identified.
  void Open(sim::VirtualCamera& sim) {
    camera_ = std::make_unique<camera>();
    ASSERT_EQ(camera_->QuorvanCam_Init_ID(sim.Config().identity.vendor_id, sim.Config().identity.product_id), S_OK);
    ASSERT_EQ(std::string(record().pExt->chip.data(), 2),
              std::string(sim.Config().chip_code.begin(), sim.Config().chip_code.end()));
  }
};

TEST_F(ExampleBenchTest, EveryCameraBootsItsOlderImageAndTakesTheNewerOne) {
  LoadBenchFile(kExamples + "/bench-images.ini");
  const std::vector<sim::VirtualCamera*> cameras = bench().Cameras();
  ASSERT_EQ(cameras.size(), 15u);
  for (sim::VirtualCamera* sim : cameras) {
    const std::string chip(sim->Config().chip_code.begin(), sim->Config().chip_code.end());
    SCOPED_TRACE(chip);
    ASSERT_NE(sim->Chip().Mode(), sim::BootMode::kRom);
    Bytes image;
    ASSERT_EQ(ReadWholeFile(kExamples + "/images/" + chip + ".bin", kImageFile, &image), S_OK);

    Open(*sim);
    std::uint8_t version[2] = {};
    if (chip != "ll") {
      ASSERT_EQ(record().Dispatch([&](auto& family) { return family.GetSubVersion(version); }), S_OK);
      EXPECT_EQ(Be16(version), 0x0100);
    }
    std::uint8_t type = 0;
    ASSERT_EQ(record().Dispatch([&](auto& family) { return family.Get_FlashType(&type); }), S_OK);
    Bytes sent = image;
    DownloadRequest request;
    request.image = sent.data();
    request.length = static_cast<std::uint32_t>(sent.size());
    request.flash_type = type;
    ASSERT_EQ(record().Dispatch([&](auto& family) { return family.Download_FW(request); }), S_OK);
    const Bytes flash = sim->FlashSnapshot();
    EXPECT_EQ(Bytes(flash.begin(), flash.begin() + static_cast<std::ptrdiff_t>(image.size())), image);

    // Powered up again, the camera starts the new code and tells its version (where the
    // family reads one).
    camera_.reset();
    sim->Unplug();
    sim->Plug();
    EXPECT_NE(sim->Chip().Mode(), sim::BootMode::kRom);
    if (chip == "ll") continue;
    Open(*sim);
    ASSERT_EQ(record().Dispatch([&](auto& family) { return family.GetSubVersion(version); }), S_OK);
    EXPECT_EQ(Be16(version), 0x0200);
    camera_.reset();
  }
}

}  // namespace
}  // namespace fw::test
