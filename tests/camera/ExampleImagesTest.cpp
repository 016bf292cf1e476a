// The example images go where the bench says: every newer example image, sent through
// camera::Download_FW to its camera of examples/bench-images.ini, is accepted by the
// application's check and by the facade's, is written, and the camera starts it. The flash
// then holds the image byte for byte, the V309 module's (ll) too: its example image is
// 8 KiB and carries no "JEX" boot-loader marker at 0x2000, so the module download neither
// puts in the built-in boot loader nor writes the marker behind a loader it wrote from
// the module's ROM (those cases are the download orchestration's tests).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "SimCameraFixture.h"
#include "app/ImageChecks.h"
#include "image/ImageLayout.h"
#include "image/ImageProtection.h"
#include "platform/Files.h"

namespace fw::test {
namespace {

const std::string kExamples = FW_EXAMPLES_DIR;

using Bytes = std::vector<std::uint8_t>;

class ExampleImagesTest : public SimCameraFixture {};

TEST_F(ExampleImagesTest, EveryImageGoesThroughTheFacadeToItsCamera) {
  LoadBenchFile(kExamples + "/bench-images.ini");
  const std::vector<sim::VirtualCamera*> cameras = bench().Cameras();
  ASSERT_EQ(cameras.size(), 15u);
  for (sim::VirtualCamera* sim : cameras) {
    const std::string chip(sim->Config().chip_code.begin(), sim->Config().chip_code.end());
    SCOPED_TRACE(chip);
    Bytes image;
    ASSERT_EQ(ReadWholeFile(kExamples + "/images/" + chip + ".bin", kImageFile, &image), S_OK);
    EXPECT_TRUE(app::ImageFitsChip(image, app::ApplicationImageKind(image), chip[0]));
    camera_ = std::make_unique<camera>();
    ASSERT_EQ(cam().QuorvanCam_Init_ID(sim->Config().identity.vendor_id, sim->Config().identity.product_id), S_OK);
    std::uint8_t type = 0;
    ASSERT_EQ(record().Dispatch([&](auto& family) { return family.Get_FlashType(&type); }), S_OK);
    std::uint8_t state = 0;
    std::uint8_t percent = 0;
    ASSERT_EQ(cam().Download_FW(image.data(), static_cast<std::uint32_t>(image.size()), type, 0, 0, &state, &percent,
                                1, 0, nullptr, nullptr),
              S_OK);
    camera_.reset();

    const Bytes flash = sim->FlashSnapshot();
    EXPECT_EQ(Bytes(flash.begin(), flash.begin() + static_cast<std::ptrdiff_t>(image.size())), image);
    EXPECT_NE(sim->Chip().Mode(), sim::BootMode::kRom);
  }
}

}  // namespace
}  // namespace fw::test
