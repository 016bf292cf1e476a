// The example bench (examples/bench-images.ini): every camera starts with the older image
// of its chip, boots it, and takes the newer one through its family's download; the flash
// then holds the newer image, the family reads its version and the camera boots it.
//
// The same newer image, sent through camera::Download_FW (the facade), is accepted by the
// application's check and by the facade's (each image is of a kind its chip takes), is
// written and started. The flash then holds it byte for byte, the V309 module's (ll) too:
// its example image is 8 KiB and carries no "JEX" boot-loader marker at 0x2000, so the
// module download neither puts in the built-in boot loader nor writes the marker behind a
// loader it wrote from the module's ROM (those cases are the download orchestration's).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "SimCameraFixture.h"
#include "app/ImageChecks.h"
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
  // The cameras of the example bench, loaded.
  std::vector<sim::VirtualCamera*> Cameras() {
    LoadBenchFile(kExamples + "/bench-images.ini");
    std::vector<sim::VirtualCamera*> cameras = bench().Cameras();
    EXPECT_EQ(cameras.size(), 15u);
    return cameras;
  }
  static std::string ChipOf(const sim::VirtualCamera& sim) {
    return {sim.Config().chip_code.begin(), sim.Config().chip_code.end()};
  }
  // The newer example image of a chip.
  static Bytes NewerImage(const std::string& chip) {
    Bytes image;
    EXPECT_EQ(ReadWholeFile(kExamples + "/images/" + chip + ".bin", kImageFile, &image), S_OK);
    return image;
  }
};

TEST_F(ExampleBenchTest, EveryCameraBootsItsOlderImageAndTakesTheNewerOne) {
  for (sim::VirtualCamera* sim : Cameras()) {
    const std::string chip = ChipOf(*sim);
    SCOPED_TRACE(chip);
    ASSERT_NE(sim->Chip().Mode(), sim::BootMode::kRom);
    const Bytes image = NewerImage(chip);
    ASSERT_FALSE(image.empty());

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

TEST_F(ExampleBenchTest, EveryImageGoesThroughTheFacadeToItsCamera) {
  for (sim::VirtualCamera* sim : Cameras()) {
    const std::string chip = ChipOf(*sim);
    SCOPED_TRACE(chip);
    const Bytes image = NewerImage(chip);
    ASSERT_FALSE(image.empty());
    EXPECT_TRUE(app::ImageFitsChip(image, app::ApplicationImageKind(image), chip[0]));

    Open(*sim);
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
