// The standard download of every family that writes the flash directly, on the simulator:
// the flash ends equal to the image and the camera boots it; the request sequence; the
// verify catching a flipped byte; and fault sweeps in which the camera fails or vanishes
// at every request index, which must never end in a false success nor in a camera that
// boots half-written code.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "FamilyFixture.h"
#include "platform/Crypto.h"

namespace fw::test {
namespace {

std::vector<int> g_progress;
void RecordProgress(int value) { g_progress.push_back(value); }

class DownloadTest : public FamilyFixture {
 protected:
  DownloadTest() { g_progress.clear(); }

  HRESULT Download(Bytes& image, bool restart = true, std::uint32_t type = kW25X40) {
    DownloadRequest request = RequestFor(image, type);
    request.state = &state_;
    request.percent = &percent_;
    request.restart = restart;
    request.callback = &RecordProgress;
    return Family([&](auto& family) { return family.Download_FW(request); });
  }

  std::uint8_t state_ = 0;
  std::uint8_t percent_ = 0;
};

struct FamilyCase {
  const char* chip;
  std::function<Bytes(std::size_t, std::uint8_t)> image;
};

const FamilyCase kFlashFamilies[] = {
    {"kk", [](std::size_t n, std::uint8_t s) { return HeaderImage(n, s); }},  // Core_058
    {"hh", [](std::size_t n, std::uint8_t s) { return HeaderImage(n, s); }},  // Core_058 (default)
    {"ps", [](std::size_t n, std::uint8_t s) { return HeaderImage(n, s); }},  // Core_061
    {"oq", [](std::size_t n, std::uint8_t s) { return HeaderImage(n, s); }},  // Core_057
    {"mm", [](std::size_t n, std::uint8_t s) { return HeaderImage(n, s); }},  // Core_033
    {"ii", [](std::size_t n, std::uint8_t s) { return HeaderImage(n, s); }},  // Core_032
    {"ll", [](std::size_t n, std::uint8_t s) { return HeaderImage(n, s); }},  // Core_032F
    {"rw", ModeImage},                                                         // Core_063
    {"nn", [](std::size_t n, std::uint8_t s) { return HeaderImage(n, s); }},  // Core_056
    {"qt", CodeHeaderImage},                                                   // Core_062
};

TEST_F(DownloadTest, EveryFlashFamilyWritesTheImageAndTheCameraBootsIt) {
  for (const FamilyCase& c : kFlashFamilies) {
    SCOPED_TRACE(c.chip);
    OpenFamily(c.chip, "W25X40CLSNIG", c.image(0x6000, 1));  // old firmware
    Bytes image = c.image(0x4321, 2);                         // ends inside a sector
    g_progress.clear();
    ASSERT_EQ(Download(image), S_OK);
    EXPECT_EQ(FlashBytes(0, image.size()), image);
    EXPECT_EQ(state_, kStateFinished);
    EXPECT_EQ(percent_, 100);
    ASSERT_FALSE(g_progress.empty());
    EXPECT_EQ(g_progress.front(), 5);
    EXPECT_EQ(g_progress.back(), 100);
    EXPECT_TRUE(BootsFromFlash());
  }
}

TEST_F(DownloadTest, TheRequestsEraseDownwardsWriteFromTheSecondBlockAndTheFirstBlockLast) {
  OpenFamily("kk", "W25X40CLSNIG", HeaderImage(0x4000, 1));
  Bytes image = HeaderImage(0x3000, 2);
  StartTrail();
  ASSERT_EQ(Download(image, false), S_OK);
  EXPECT_EQ(Trail("s9"), (std::vector<std::string>{
                             "s9 1",                                            // flash access
                             "g9 [1]", "s14 0", "s22 [64]",                     // header cleared
                             "s13 2000", "s13 1000", "s13 0",                   // top down
                             "l15", "l15",                                      // block size
                             "s14 1000", "s15 [4096]", "s14 2000", "s15 [4096]",  // from B
                             "s14 1000", "g15 [4096]", "s14 2000", "g15 [4096]",  // read back
                             "s14 0", "s15 [4096]", "s14 0", "g15 [4096]",      // first block last
                         }));
  EXPECT_EQ(FlashBytes(0, image.size()), image);
  // Progress: 5 at the start, the erase phase, the block percents, 100.
  EXPECT_EQ(g_progress.front(), 5);
  EXPECT_NE(std::find(g_progress.begin(), g_progress.end(), 0x1000 * 90 / 0x3000 + 5), g_progress.end());
  EXPECT_EQ(g_progress.back(), 100);
}

TEST_F(DownloadTest, VerifyCatchesAFlippedByteAndReportsItsAddress) {
  struct Case {
    const char* name;
    std::uint32_t address;
    const char* line;
  };
  // In the body the report's following pairs may come from the next block read, and
  // stop at the end of the image.
  const Case cases[] = {{"body", 0x2345, "Compare fail.\r\n"},
                        {"body, end of a block", 0x1FFD, "Compare fail.\r\n"},
                        {"body, end of the image", 0x2FFE, "Compare fail.\r\n"},
                        {"first block", 0x0123, "Write 1K fail\r\n"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    OpenFamily("kk", "W25X40CLSNIG", HeaderImage(0x4000, 1));
    Bytes image = HeaderImage(0x3000, 2);
    sim_camera().FlipReadBack(c.address, 0x10);
    LogCapture log;
    EXPECT_EQ(Download(image), 1);
    char line[64];
    std::snprintf(line, sizeof line, "Compare diff addr @ %u (0x%X)\r\n", c.address, c.address);
    EXPECT_EQ(log.Count(line), 1u);
    std::snprintf(line, sizeof line, "\t [0x%X] should be 0x%X but 0x%X\r\n", c.address, image[c.address],
                  image[c.address] ^ 0x10);
    EXPECT_EQ(log.Count(line), 1u);
    for (std::uint32_t m = c.address + 1; m <= c.address + 5; ++m) {
      if (m >= image.size()) break;
      std::snprintf(line, sizeof line, "\t [0x%X]: 0x%X, 0x%X\r\n", m, image[m], image[m]);
      EXPECT_EQ(log.Count(line), 1u) << m;
    }
    std::snprintf(line, sizeof line, "\t [0x%X]: ", static_cast<unsigned>(image.size()));
    EXPECT_EQ(log.Count(line), 0u);
    EXPECT_EQ(log.Count(c.line), 1u);
    // Either way the camera does not start the new code: the first block is never
    // written after a body difference, and is erased again after its own.
    EXPECT_FALSE(BootsFromFlash());
  }
}

TEST_F(DownloadTest, WholeFlashWithoutAFlashTypeStopsBeforeAnyWrite) {
  OpenFamily("kk", "W25X40CLSNIG", HeaderImage(0x4000, 1));
  Bytes image = HeaderImage(0x3000, 2);
  DownloadRequest request = RequestFor(image, 0);
  request.whole_flash = true;
  request.state = &state_;
  request.percent = &percent_;
  StartTrail();
  EXPECT_EQ(Family([&](auto& family) { return family.Download_FW(request); }), 1);
  EXPECT_EQ(state_, kStateStopped);
  EXPECT_EQ(percent_, 100);
  const auto trail = Trail();
  EXPECT_EQ(std::count_if(trail.begin(), trail.end(), [](const std::string& t) { return t[0] == 's' &&
                                                                                      (t.rfind("s13", 0) == 0 ||
                                                                                       t.rfind("s15", 0) == 0); }),
            0);
  EXPECT_EQ(FlashBytes(0, 0x4000), HeaderImage(0x4000, 1));
}

TEST_F(DownloadTest, FamiliesWithoutAFlashDownloadWriteNothing) {
  for (const char* chip : {"qv", "sz"}) {
    SCOPED_TRACE(chip);
    OpenFamily(chip, "W25X40CLSNIG", CodeHeaderImage(0x4000, 1));
    Bytes image = CodeHeaderImage(0x3000, 2);
    StartTrail();
    EXPECT_EQ(Download(image), E_NOTIMPL);
    EXPECT_TRUE(Trail().empty());
  }
}

TEST_F(DownloadTest, AnImageOfOneBlockIsWrittenWholeAsTheFirstBlock) {
  OpenFamily("kk", "W25X40CLSNIG", HeaderImage(0x2000, 1));
  Bytes image = HeaderImage(0x0400, 2);
  StartTrail();
  ASSERT_EQ(Download(image, false), S_OK);
  const auto trail = Trail("s13 0");
  EXPECT_EQ(trail, (std::vector<std::string>{"s13 0", "l15", "l15", "s14 0", "s15 [4096]", "s14 0", "g15 [4096]"}));
  EXPECT_EQ(FlashBytes(0, image.size()), image);
  EXPECT_EQ(FlashBytes(image.size(), 0x0C00), Bytes(0x0C00, 0xFF));  // the rest of the block went as 0xFF
}

TEST_F(DownloadTest, V412PrefixRecordAndEmptyCheck) {
  // An image without a prefix attribute gets the record behind it: the header fields, the
  // text PREFIX and the digest block (50 bytes in all).
  OpenFamily("qt", "W25X40CLSNIG", CodeHeaderImage(0x4000, 1));
  Bytes image = CodeHeaderImage(0x2100, 2);
  image[0x124] = image[0x125] = image[0x126] = image[0x127] = 0x00;
  ASSERT_EQ(Download(image, false), S_OK);
  const Bytes flash = FlashBytes(0, 0x2100 + 50);
  EXPECT_EQ(Bytes(flash.begin() + 0x2100, flash.begin() + 0x2106), (Bytes{'P', 'R', 'E', 'F', 'I', 'X'}));
  EXPECT_EQ(Bytes(flash.begin() + 0x124, flash.begin() + 0x128), (Bytes{0x00, 0x80, 0x21, 0x06}));
  EXPECT_EQ(Bytes(flash.begin() + 0x2106, flash.begin() + 0x2112),
            (Bytes{0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 1}));
  // The digest covers the image with its new header fields.
  Bytes hashed(flash.begin(), flash.begin() + 0x2100);
  const Sha256Digest digest = Sha256(hashed);
  EXPECT_EQ(Bytes(flash.begin() + 0x2112, flash.begin() + 0x2132), Bytes(digest.begin(), digest.end()));

  // A flash that stays locked (status protected, WP# low) is not erased: the empty check
  // finds the old data and nothing is written.
  OpenFamily("qt", "W25X40CLSNIG", CodeHeaderImage(0x4000, 1), "FlashStatus=9C\nFlashWpPin=0");
  Bytes second = CodeHeaderImage(0x3000, 3);
  LogCapture log;
  EXPECT_EQ(Download(second, false), 1);
  EXPECT_EQ(log.Count("Empty check fail.\r\n"), 1u);
  EXPECT_EQ(FlashBytes(0, 0x4000), CodeHeaderImage(0x4000, 1));
}

TEST_F(DownloadTest, V565KeepsTheHashAreaOfTheDeviceWithTheImagesDigests) {
  Bytes old_firmware = HeaderImage(0x9000, 1);
  OpenFamily("nn", "W25X40CLSNIG", old_firmware);
  Bytes image = HeaderImage(0x9000, 2);
  DownloadOptionList options;
  options.Add(DownloadOptionList::kKeepHash);
  DownloadRequest request = RequestFor(image);
  request.options = &options;
  LogCapture log;
  ASSERT_EQ(Family([&](auto& family) { return family.Download_FW(request); }), S_OK);
  EXPECT_EQ(log.Count("Tricky ok\n"), 1u);  // one 4 KiB block
  // Sector 7 holds what the image put there (it was just written), with the four digest
  // fields of the image in place.
  EXPECT_EQ(FlashBytes(0x7000, 0x1000), Bytes(image.begin() + 0x7000, image.begin() + 0x8000));
  EXPECT_EQ(FlashBytes(0, image.size()), image);
}

TEST_F(DownloadTest, RestartStyleAtTheEnd) {
  // The V411 clears 0x2C0A before its timer restart; no restart is made for a device that
  // is gone.
  OpenFamily("ps", "W25X40CLSNIG", HeaderImage(0x2000, 1));
  sim_camera().Chip().PokeRegister(0x2C0A, 0x55);
  Bytes image = HeaderImage(0x2000, 2);
  ASSERT_EQ(Download(image), S_OK);
  EXPECT_EQ(sim_camera().Chip().PeekRegister(0x2C0A), 0);  // still the value before the restart
  EXPECT_TRUE(BootsFromFlash());

  OpenFamily("kk", "W25X40CLSNIG", HeaderImage(0x2000, 1));
  image = HeaderImage(0x2000, 3);
  sim_camera().VanishAtRequest(40);
  EXPECT_EQ(Download(image), HR_NO_SUCH_DEVICE);
  const auto trail = Trail();
  EXPECT_EQ(std::count(trail.begin(), trail.end(), "s2 2034"), 0);  // no timer restart sent
}

// A failure (the camera stops answering) or an unplug at every request index of a
// download: never a success unless the flash holds the image, and the flash always holds
// the image, the old firmware untouched, or code the chip does not start (so that it
// comes up in its ROM and can be downloaded again).
TEST_F(DownloadTest, FaultSweepNeverLeavesAFalseSuccessOrAHalfWrittenBootableFlash) {
  struct Sweep {
    const char* chip;
    std::function<Bytes(std::size_t, std::uint8_t)> image;
  };
  const Sweep sweeps[] = {
      {"kk", [](std::size_t n, std::uint8_t s) { return HeaderImage(n, s); }},
      {"qt", CodeHeaderImage},
      {"oq", [](std::size_t n, std::uint8_t s) { return HeaderImage(n, s); }},
  };
  for (const Sweep& sweep : sweeps) {
    const Bytes old_firmware = sweep.image(0x3000, 1);
    const Bytes image = sweep.image(0x3000, 2);
    // The number of requests of an undisturbed download.
    OpenFamily(sweep.chip, "W25X40CLSNIG", old_firmware);
    StartTrail();
    Bytes copy = image;
    ASSERT_EQ(Download(copy), S_OK) << sweep.chip;
    const int requests = static_cast<int>(sim_camera().Requests().size());
    ASSERT_GT(requests, 20);

    for (const bool vanish : {false, true}) {
      for (int at = 1; at <= requests; ++at) {
        SCOPED_TRACE(std::string(sweep.chip) + (vanish ? " vanish at " : " fail from ") + std::to_string(at));
        OpenFamily(sweep.chip, "W25X40CLSNIG", old_firmware);
        if (vanish) {
          sim_camera().VanishAtRequest(at);
        } else {
          sim_camera().FailFromRequest(at, HR_GEN_FAILURE);
        }
        copy = image;
        const HRESULT hr = Download(copy);
        const Bytes flash = FlashBytes(0, image.size());
        if (hr == S_OK) {
          ASSERT_EQ(flash, image);
          continue;
        }
        sim_camera().ClearFaults();
        sim_camera().Unplug();
        sim_camera().Plug();
        const bool boots = sim_camera().Chip().Mode() != sim::BootMode::kRom;
        ASSERT_TRUE(flash == image || flash == old_firmware || !boots);
      }
    }
  }
}

}  // namespace
}  // namespace fw::test
