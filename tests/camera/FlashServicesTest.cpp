// The dump, erase and sector services on the simulator: the routing skeleton of the facade operations, flash type,
// size and name, write protection, the restarts and the way back to the ROM with its
// re-opens by hub and port, the erase (left blank, read back), the dump (equal to what was
// flashed; the V565 dump from the ROM that restarts the camera), the sector read, the
// rework and the sub-version; fault sweeps over the erase and the V565 dump.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "CameraBench.h"
#include "devlink/OverrideHook.h"
#include "image/ImageLayout.h"
#include "image/ImageProtection.h"
#include "image/ImageStrings.h"
#include "platform/UsbStrings.h"

namespace fw::test {
namespace {

constexpr std::uint32_t kSmallFlash = 0x10000;  // MX25L5121E: 16 sectors

class FlashServicesTest : public FacadeFixture {
 protected:
  HRESULT Download(Bytes& image) {
    DownloadRequest request = RequestFor(image, FlashType());
    return Family([&](auto& family) { return family.Download_FW(request); });
  }
  // A bench with the maker's camera 0x2F1D/product on port 1.
  void OpenProduct(const std::string& chip, std::uint16_t product, const std::string& extra = "") {
    camera_.reset();
    char text[160];
    std::snprintf(text, sizeof text, "[Controller 0]\n[Camera dut]\nHub=HCD0\nPort=1\nChip=%s\nProductId=%04X\n",
                  chip.c_str(), product);
    LoadBench(std::string(text) + "Flash=W25X40CLSNIG\n" + extra);
    Open(chip[0] <= 'r' ? chip[0] : 'e');
  }
};

// ---- skeleton ----------------------------------------------------------------------------------

TEST_F(FlashServicesTest, EveryOperationWithoutARecordAnswersEPointerAfterTheHookAndTheEntryLine) {
  camera c;
  c.QuorvanCam_UnInit();  // destroying the record resets the trace log
  ASSERT_EQ(c.hand(), nullptr);
  LogCapture log;
  std::uint8_t byte = 0;
  std::uint8_t two[2] = {};
  std::uint32_t size = 0;
  std::string name;
  Bytes buffer(kSmallFlash);
  Bytes image(4096, 0xFF);
  struct Op {
    const char* name;
    std::function<HRESULT()> call;
  };
  const Op ops[] = {
      {"camera::Get_FlashType", [&] { return c.Get_FlashType(&byte); }},
      {"camera::Get_FlashSize", [&] { return c.Get_FlashSize(45, &size); }},
      {"camera::Get_FlashTypeName", [&] { return c.Get_FlashTypeName(45, &name); }},
      {"camera::CheckWriteProtected", [&] { return c.CheckWriteProtected(); }},
      {"camera::SetSF_WProtect_OFF", [&] { return c.SetSF_WProtect_OFF(45); }},
      {"camera::Reset", [&] { return c.Reset(); }},
      {"camera::ResetToROMBeforeDL", [&] { return c.ResetToROMBeforeDL(); }},
      {"camera::Erase_Sector", [&] { return c.Erase_Sector(1, 45); }},
      {"camera::Upload_FW", [&] { return c.Upload_FW(buffer, 45, kSmallFlash, nullptr); }},
      {"camera::Upload_Sector", [&] { return c.Upload_Sector(buffer.data(), 0, 45); }},
      {"camera::ReworkFW", [&] { return c.ReworkFW(&image, 45, 0); }},
      {"camera::GetSubVersion", [&] { return c.GetSubVersion(two); }},
  };
  for (const Op& op : ops) {
    log.Clear();
    EXPECT_EQ(op.call(), E_POINTER) << op.name;
    EXPECT_EQ(log.Count(std::string("[PATCH] run ") + op.name + " (0xD988)"), 1u) << op.name;
    EXPECT_EQ(log.Count(std::string("=====  IN ") + op.name + " "), 1u) << op.name;
    EXPECT_EQ(log.Count("hand is NULL\r\n"), 1u) << op.name;
    EXPECT_EQ(log.Count(std::string("===== OUT ") + op.name + ",  [0x80004003] "), 1u) << op.name;
  }
}

TEST_F(FlashServicesTest, NullOutputsAnswerInvalidArgWithoutARequest) {
  OpenFamily("kk", "W25X40CLSNIG", HeaderImage(0x2000, 1));
  StartTrail();
  LogCapture log;
  EXPECT_EQ(cam().Get_FlashSize(45, nullptr), E_INVALIDARG);
  EXPECT_EQ(cam().Get_FlashTypeName(45, nullptr), E_INVALIDARG);
  EXPECT_EQ(cam().GetSubVersion(nullptr), E_INVALIDARG);
  EXPECT_EQ(cam().Upload_FW({}, 45, 0x1000, nullptr), E_INVALIDARG);
  EXPECT_EQ(cam().ReworkFW(nullptr, 45, 0), E_INVALIDARG);
  EXPECT_EQ(cam().Upload_Sector(nullptr, 0, 45), E_INVALIDARG);
  EXPECT_EQ(log.Count("Parameter is NULL\r\n"), 6u);
  EXPECT_TRUE(Trail().empty());
}

TEST_F(FlashServicesTest, AnOverrideAnswersInsteadOfTheDeviceButResetIsNeverOverridden) {
  OpenFamily("kk", "W25X40CLSNIG", HeaderImage(0x2000, 1));
  auto library = std::make_unique<OverrideLibrary>();
  std::vector<OverrideArg> seen;
  library->entries["Upload_FW"] = [&](std::span<const OverrideArg> args) {
    seen.assign(args.begin(), args.end());
    return HRESULT{0x1234};
  };
  library->entries["Reset"] = [](std::span<const OverrideArg>) { return HRESULT{0x5678}; };
  InstallOverride(std::move(library));
  StartTrail();
  Bytes buffer(kSmallFlash);
  EXPECT_EQ(cam().Upload_FW(buffer, 45, 0x8000, nullptr), 0x1234);
  EXPECT_TRUE(Trail().empty());
  ASSERT_EQ(seen.size(), 4u);
  EXPECT_EQ(std::get<void*>(seen[0]), buffer.data());
  EXPECT_EQ(std::get<std::int64_t>(seen[1]), 45);
  EXPECT_EQ(std::get<std::int64_t>(seen[2]), 0x8000);
  EXPECT_EQ(cam().Reset(), S_OK);  // "camera::Reset" is no overridable name
  UnloadOverride();
}

// ---- flash type, size, name, protection ---------------------------------------------------------

TEST_F(FlashServicesTest, FlashTypeSizeAndNameOfTheCamerasFlash) {
  OpenFamily("kk", "W25X40CLSNIG", HeaderImage(0x2000, 1));
  LogCapture log;
  const std::uint8_t type = FlashType();
  EXPECT_EQ(type, kW25X40);
  std::uint32_t size = 0;
  EXPECT_EQ(cam().Get_FlashSize(type, &size), S_OK);
  EXPECT_EQ(size, 512u * 1024);
  std::string name;
  EXPECT_EQ(cam().Get_FlashTypeName(type, &name), S_OK);
  EXPECT_EQ(name, "W25X40CLSNIG");
  EXPECT_EQ(log.Count("Flash : W25X40CLSNIG\r\n"), 1u);
  EXPECT_EQ(cam().Get_FlashTypeName(200, &name), E_NOINTERFACE);
  EXPECT_EQ(name, "UNDEFINED");
}

TEST_F(FlashServicesTest, TheWritableCameraIsClearedWithoutReadingThePins) {
  OpenProduct("kk", 0x2CEC);
  auto& chip = sim_camera().Chip();
  for (int i = 0; i < 4; ++i) chip.PokeRegister(static_cast<std::uint16_t>(0x0700 + i), "FWPO"[i]);
  chip.PokeRegister(0x2045, 0x00);  // the pin says protected
  StartTrail();
  EXPECT_EQ(cam().CheckWriteProtected(), S_OK);
  EXPECT_EQ(RegisterWrites(Trail()), std::vector<std::string>{"700=0"});
  EXPECT_EQ(chip.PeekRegister(0x0700), 0);

  OpenProduct("kk", 0x0B99);
  for (int i = 0; i < 4; ++i) sim_camera().Chip().PokeRegister(static_cast<std::uint16_t>(0x0700 + i), "FWPO"[i]);
  sim_camera().Chip().PokeRegister(0x2045, 0x00);
  EXPECT_EQ(cam().CheckWriteProtected(), 1);
  sim_camera().Chip().PokeRegister(0x2045, 0x04);
  EXPECT_EQ(cam().CheckWriteProtected(), 0);
}

TEST_F(FlashServicesTest, UnlockClearsTheBlockProtection) {
  OpenFamily("qt", "W25X40CLSNIG", CodeHeaderImage(0x2000, 1), "FlashStatus=1C");
  ASSERT_NE(sim_camera().Flash().Status1() & 0x1C, 0);
  EXPECT_EQ(cam().SetSF_WProtect_OFF(FlashType()), S_OK);
  EXPECT_EQ(sim_camera().Flash().Status1() & 0x1C, 0);
}

// ---- restarts ----------------------------------------------------------------------------------

TEST_F(FlashServicesTest, ResetRunsTheTimerSequenceOrTheFamilysRestart) {
  OpenFamily("kk", "W25X40CLSNIG", HeaderImage(0x2000, 1));
  StartTrail();
  EXPECT_EQ(cam().Reset(), S_OK);
  EXPECT_EQ(RegisterWrites(Trail()),
            (std::vector<std::string>{"2034=0", "2030=FF", "2031=0", "2032=0", "2033=2", "2034=1"}));
  EXPECT_TRUE(BootsFromFlash());

  OpenFamily("qt", "W25X40CLSNIG", CodeHeaderImage(0x2000, 1));
  StartTrail();
  EXPECT_EQ(cam().Reset(), S_OK);
  EXPECT_EQ(RegisterWrites(Trail()), std::vector<std::string>{"20D8=A5"});
}

TEST_F(FlashServicesTest, WayToTheRomOfTheV561DoesNothing) {
  OpenFamily("mm", "W25X40CLSNIG", HeaderImage(0x2000, 1));
  StartTrail();
  EXPECT_EQ(cam().ResetToROMBeforeDL(), S_OK);
  EXPECT_TRUE(Trail().empty());
}

TEST_F(FlashServicesTest, WayToTheRomOfAV305OfClassTwoReopensByHubAndPort) {
  OpenFamily("kk", "W25X40CLSNIG", HeaderImage(0x2000, 1));
  sim_camera().Chip().PokeRegister(0x2051, 2);
  FacadeLog log;
  clock().ResetSlept();
  EXPECT_EQ(cam().ResetToROMBeforeDL(), S_OK);
  EXPECT_GE(clock().SleptMs(), 2000u);
  EXPECT_EQ(log.Count("Check for UVC driver"), 1u);
  ASSERT_NE(cam().hand(), nullptr);
  EXPECT_EQ(FlashType(), kW25X40);
  EXPECT_EQ(FlashBytes(0, 2), (Bytes{0x89, 0x12}));  // nothing erased
}

TEST_F(FlashServicesTest, WayToTheRomOfAV305ErasesSectorZeroRestartsAndReopens) {
  const Bytes image = HeaderImage(0x3000, 1);
  OpenFamily("kk", "W25X40CLSNIG", image);
  EXPECT_EQ(cam().ResetToROMBeforeDL(), S_OK);
  EXPECT_TRUE(Blank(FlashBytes(0, 4096)));
  EXPECT_EQ(FlashBytes(4096, 0x2000), Bytes(image.begin() + 4096, image.end()));
  EXPECT_EQ(sim_camera().Chip().Mode(), sim::BootMode::kRom);
  ASSERT_NE(cam().hand(), nullptr);  // the facade stays usable
  char letter = 0;
  EXPECT_EQ(cam().Get_ASICType(&letter), S_OK);
  EXPECT_EQ(letter, 'k');
}

TEST_F(FlashServicesTest, WayToTheRomOfAV565FollowsTheReEnumerationKind) {
  struct Case {
    const char* name;
    const char* settings;
    std::uint8_t kind;
    std::uint8_t skip;
    const char* kind_text;
    bool reopened;
  };
  const Case cases[] = {
      {"no re-enumeration", "[DEBUG]\nNoReEnum=1\n", 3, 0, nullptr, false},
      {"C3 skipped", "", 2, 1, "C3.\r\n", false},
      {"C2 re-enumerates despite the skip flag", "", 3, 1, "<=C2\r\n", true},
      {"C5 re-enumerates", "", 0, 0, "C5.\r\n", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    OpenFamily("nn", "W25X40CLSNIG", HeaderImage(0x3000, 1));
    WriteSettings(c.settings);
    sim_camera().Chip().PokeRegister(0x20DD, c.kind);
    sim_camera().Chip().PokeRegister(0x20DC, c.skip);
    FacadeLog log;
    clock().ResetSlept();
    EXPECT_EQ(cam().ResetToROMBeforeDL(), S_OK);
    EXPECT_EQ(sim_camera().Chip().PeekRegister(0x20D8), 0x5A);
    EXPECT_EQ(log.Count("Check for UVC driver"), c.reopened ? 1u : 0u);
    if (c.kind_text == nullptr) {
      EXPECT_EQ(log.Count("NO RE-ENUM.\r\n"), 1u);
      EXPECT_EQ(clock().SleptMs(), 1000u);
    } else {
      EXPECT_EQ(log.Count(c.kind_text), 1u);
      EXPECT_EQ(log.Count("SKIP RE-ENUM.\r\n"), c.reopened ? 0u : 1u);
      EXPECT_EQ(log.Count("RE-ENUM.\r\n") - log.Count("SKIP RE-ENUM.\r\n"), c.reopened ? 1u : 0u);
    }
    ASSERT_NE(cam().hand(), nullptr);
    EXPECT_EQ(FlashType(), kW25X40);
  }
}

TEST_F(FlashServicesTest, WayToTheRomOfAV412WritesTheSecureRegisterFirstAndReopens) {
  OpenFamily("qt", "W25X40CLSNIG", CodeHeaderImage(0x3000, 1));
  FacadeLog log;
  StartTrail();
  EXPECT_EQ(cam().ResetToROMBeforeDL(), S_OK);
  const std::vector<std::string> writes = RegisterWrites(Trail());
  ASSERT_GE(writes.size(), 2u);
  EXPECT_EQ(writes.front(), "6001=1");
  EXPECT_NE(std::find(writes.begin(), writes.end(), "20D8=5A"), writes.end());
  EXPECT_EQ(log.Count("Check for UVC driver"), 1u);
  ASSERT_NE(cam().hand(), nullptr);
}

TEST_F(FlashServicesTest, ACameraThatDoesNotComeBackLeavesTheFacadeWithoutARecord) {
  OpenFamily("kk", "W25X40CLSNIG", HeaderImage(0x2000, 1));
  sim_camera().Chip().PokeRegister(0x2051, 2);
  sim_camera().VanishAtRequest(3);  // the first request of the re-open
  EXPECT_NE(cam().ResetToROMBeforeDL(), S_OK);
  EXPECT_EQ(cam().hand(), nullptr);
  LogCapture log;
  std::uint8_t type = 0;
  EXPECT_EQ(cam().Get_FlashType(&type), E_POINTER);
  EXPECT_EQ(log.Count("hand is NULL\r\n"), 1u);
}

// ---- erase -------------------------------------------------------------------------------------

TEST_F(FlashServicesTest, EraseLeavesTheWholeFlashBlankOnEveryChip) {
  for (const char* chip : {"kk", "oq", "ps", "nn", "qt", "qu", "qv", "sz", "ii", "jj", "mm", "rw", "hh"}) {
    SCOPED_TRACE(chip);
    const Bytes content = Pattern(kSmallFlash, 7);
    OpenFamily(chip, "MX25L5121E", content);
    const std::uint8_t type = FlashType();
    for (std::uint32_t sector = 0; sector < kSmallFlash / 4096; ++sector) {
      ASSERT_EQ(cam().Erase_Sector(sector, type), S_OK) << sector;
    }
    EXPECT_TRUE(Blank(FlashBytes(0, kSmallFlash)));
  }
}

TEST_F(FlashServicesTest, EraseTouchesOnlyItsSector) {
  const Bytes image = HeaderImage(0x4000, 3);
  OpenFamily("kk", "W25X40CLSNIG", image);
  EXPECT_EQ(cam().Erase_Sector(2, FlashType()), S_OK);
  EXPECT_EQ(FlashBytes(0, 0x2000), Bytes(image.begin(), image.begin() + 0x2000));
  EXPECT_TRUE(Blank(FlashBytes(0x2000, 0x1000)));
  EXPECT_EQ(FlashBytes(0x3000, 0x1000), Bytes(image.begin() + 0x3000, image.end()));
}

TEST_F(FlashServicesTest, EraseOnAV672LoadsTheCommandSetAndSwitchesFlashAccessOn) {
  OpenFamily("oq", "W25X40CLSNIG", HeaderImage(0x4000, 3));
  const std::uint8_t type = FlashType();
  StartTrail();
  EXPECT_EQ(cam().Erase_Sector(1, type), S_OK);
  const std::vector<std::string> trail = Trail();
  const auto slot = std::find(trail.begin(), trail.end(), "s7 1");
  const auto access = std::find(trail.begin(), trail.end(), "s9 1");
  const auto erase = std::find(trail.begin(), trail.end(), "s13 1000");
  ASSERT_NE(slot, trail.end());
  ASSERT_NE(access, trail.end());
  ASSERT_NE(erase, trail.end());
  EXPECT_LT(slot, access);
  EXPECT_LT(access, erase);
}

TEST_F(FlashServicesTest, EraseOnAV565CountsFromTheDevicesCodeOffset) {
  const Bytes flash = V565SecondCopyDevice();
  OpenFamily("nn", "W25X40CLSNIG", flash, "Secure=1");
  EXPECT_EQ(cam().Erase_Sector(2, FlashType()), S_OK);
  EXPECT_TRUE(Blank(FlashBytes(0x12000, 0x1000)));
  EXPECT_EQ(FlashBytes(0x2000, 0x1000), Bytes(flash.begin() + 0x2000, flash.begin() + 0x3000));
}

TEST_F(FlashServicesTest, AnEraseThatDoesNotReadBackBlankIsAFailure) {
  OpenFamily("kk", "W25X40CLSNIG", HeaderImage(0x4000, 3));
  const std::uint8_t type = FlashType();
  sim_camera().FlipReadBack(0x1800, 0x01);
  LogCapture log;
  EXPECT_EQ(cam().Erase_Sector(1, type), E_UNEXPECTED);
  EXPECT_EQ(log.Count("Erase check fail, sector 1\r\n"), 1u);
}

// A failure (the camera stops answering) or an unplug at every request of a sector
// erase: never a success unless the sector is blank, and nothing beside the sector changes.
TEST_F(FlashServicesTest, FaultSweepOfAnEraseNeverAnswersAFalseSuccess) {
  for (const char* chip : {"kk", "qt", "nn"}) {
    const Bytes content = Pattern(kSmallFlash, 9);
    OpenFamily(chip, "MX25L5121E", content);
    const Snapshot fresh = Take();
    const std::uint8_t type = FlashType();
    StartTrail();
    ASSERT_EQ(cam().Erase_Sector(3, type), S_OK) << chip;
    const int requests = static_cast<int>(sim_camera().Requests().size());
    ASSERT_GT(requests, 5);
    for (const bool vanish : {false, true}) {
      for (int at = 1; at <= requests; ++at) {
        SCOPED_TRACE(std::string(chip) + (vanish ? " vanish at " : " fail from ") + std::to_string(at));
        Rearm(fresh, chip[0]);
        if (vanish) {
          sim_camera().VanishAtRequest(at);
        } else {
          sim_camera().FailFromRequest(at, HR_GEN_FAILURE);
        }
        const HRESULT hr = cam().Erase_Sector(3, type);
        if (hr == S_OK) {
          EXPECT_TRUE(Blank(FlashBytes(0x3000, 0x1000)));
        }
        EXPECT_EQ(FlashBytes(0, 0x3000), Bytes(content.begin(), content.begin() + 0x3000));
        EXPECT_EQ(FlashBytes(0x4000, kSmallFlash - 0x4000), Bytes(content.begin() + 0x4000, content.end()));
      }
    }
  }
}

// ---- dump --------------------------------------------------------------------------------------

TEST_F(FlashServicesTest, DumpOfAFlashedCameraEqualsTheImage) {
  struct Case {
    const char* chip;
    Bytes image;
  };
  const Case cases[] = {
      {"kk", HeaderImage(0x9000, 2)},  {"oq", HeaderImage(0x9000, 2)}, {"ps", HeaderImage(0x9000, 2)},
      {"qt", CodeHeaderImage(0x9000, 2)}, {"mm", HeaderImage(0x9000, 2)}, {"ii", HeaderImage(0x9000, 2)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.chip);
    OpenFamily(c.chip, "MX25L5121E", HeaderImage(0x3000, 1));
    Bytes image = c.image;
    ASSERT_EQ(Download(image), S_OK);
    ASSERT_TRUE(BootsFromFlash());
    Open(c.chip[0]);
    Bytes dump(kSmallFlash, 0);
    ASSERT_EQ(cam().Upload_FW(dump, FlashType(), kSmallFlash, nullptr), S_OK);
    EXPECT_EQ(Bytes(dump.begin(), dump.begin() + image.size()), image);
    EXPECT_EQ(dump, FlashBytes(0, kSmallFlash));
  }
}

TEST_F(FlashServicesTest, ADumpReadsAtLeast64KiBAndRefusesASmallerBuffer) {
  const Bytes content = Pattern(0x20000, 4);
  OpenFamily("kk", "W25X40CLSNIG", content);
  const std::uint8_t type = FlashType();
  Bytes small(4096);
  StartTrail();
  LogCapture log;
  EXPECT_EQ(cam().Upload_FW(small, type, 4096, nullptr), E_INVALIDARG);
  EXPECT_TRUE(Trail().empty());
  Bytes dump(0x10000 + 16, 0xAB);
  std::vector<int> addresses;
  static std::vector<int>* seen = nullptr;
  seen = &addresses;
  EXPECT_EQ(cam().Upload_FW(dump, type, 4096, [](int a) { seen->push_back(a); }), S_OK);
  EXPECT_EQ(Bytes(dump.begin(), dump.begin() + 0x10000), Bytes(content.begin(), content.begin() + 0x10000));
  EXPECT_EQ(Bytes(dump.begin() + 0x10000, dump.end()), Bytes(16, 0xAB));
  ASSERT_FALSE(addresses.empty());
  EXPECT_EQ(addresses.front(), 0);
  EXPECT_EQ(addresses.back(), 0xF000);
  seen = nullptr;
}

TEST_F(FlashServicesTest, DumpOfAV565RunningProtectedCodeReadsTheRequestedLengthInPlace) {
  Bytes flash = HeaderImage(0x20000, 6);
  flash[0x100] = 'C';
  flash[0x101] = 'Y';
  OpenFamily("nn", "W25X40CLSNIG", flash);
  FacadeLog log;
  Bytes dump(0x3000, 0);
  EXPECT_EQ(cam().Upload_FW(dump, FlashType(), 0x3000, nullptr), S_OK);
  EXPECT_EQ(dump, Bytes(flash.begin(), flash.begin() + 0x3000));
  EXPECT_EQ(log.Count("=====  IN camera::ResetToROMBeforeDL"), 0u);
  EXPECT_EQ(log.Count("[PATCH_INIT]"), 0u);
}

TEST_F(FlashServicesTest, DumpOfAV565FromItsRomRestartsAndReopensTheCamera) {
  const Bytes flash = HeaderImage(0x18000, 6);
  OpenFamily("nn", "W25X40CLSNIG", flash);
  sim_camera().Chip().PokeRegister(0x20DD, 3);
  FacadeLog log;
  clock().ResetSlept();
  Bytes dump(0x20000, 0);
  EXPECT_EQ(cam().Upload_FW(dump, FlashType(), 0x20000, nullptr), S_OK);
  EXPECT_EQ(dump, FlashBytes(0, 0x20000));
  EXPECT_EQ(log.Count("=====  IN camera::ResetToROMBeforeDL"), 1u);
  EXPECT_EQ(log.Count("Check for UVC driver"), 2u);
  EXPECT_GE(clock().SleptMs(), 2000u + 1000u);
  ASSERT_NE(cam().hand(), nullptr);
  EXPECT_EQ(FlashType(), kW25X40);
  EXPECT_EQ(FlashBytes(0, flash.size()), flash);  // a dump writes nothing
}

// A failure or an unplug at every request of the V565 dump that restarts the camera: a
// success only with the flash's bytes in the buffer, the flash never changed, and a facade
// that either holds a working record or none.
TEST_F(FlashServicesTest, FaultSweepOfTheV565DumpNeverAnswersAFalseSuccess) {
  const Bytes flash = HeaderImage(0x10000, 6);
  OpenFamily("nn", "MX25L5121E", flash);
  const Snapshot fresh = Take();
  sim_camera().Chip().PokeRegister(0x20DD, 3);
  const std::uint8_t type = FlashType();
  StartTrail();
  Bytes dump(kSmallFlash, 0);
  ASSERT_EQ(cam().Upload_FW(dump, type, kSmallFlash, nullptr), S_OK);
  const int requests = static_cast<int>(sim_camera().Requests().size());
  ASSERT_GT(requests, 20);
  int failures = 0;
  for (const bool vanish : {false, true}) {
    for (int at = 1; at <= requests; ++at) {
      SCOPED_TRACE(std::string(vanish ? "vanish at " : "fail from ") + std::to_string(at));
      Rearm(fresh, 'n');
      sim_camera().Chip().PokeRegister(0x20DD, 3);
      if (vanish) {
        sim_camera().VanishAtRequest(at, 3000);
      } else {
        sim_camera().FailFromRequest(at, HR_GEN_FAILURE);
      }
      std::fill(dump.begin(), dump.end(), 0);
      const HRESULT hr = cam().Upload_FW(dump, type, kSmallFlash, nullptr);
      if (hr == S_OK) {
        EXPECT_EQ(dump, flash);
      } else {
        ++failures;
      }
      EXPECT_EQ(FlashBytes(0, flash.size()), flash);
    }
  }
  EXPECT_GT(failures, 0);
}

TEST_F(FlashServicesTest, SectorReadOfAV672AboveItsFirstBank) {
  const Bytes content = Pattern(0x30000, 8);
  OpenFamily("oq", "W25X40CLSNIG", content);
  Bytes sector(4096);
  EXPECT_EQ(cam().Upload_Sector(sector.data(), 0x21, FlashType()), S_OK);
  EXPECT_EQ(sector, Bytes(content.begin() + 0x21000, content.begin() + 0x22000));
  EXPECT_EQ(sim_camera().Chip().PeekRegister(0x2C09), 0);
}

// ---- rework and sub-version ------------------------------------------------------------------------

TEST_F(FlashServicesTest, ReworkCarriesTheDevicesSerialNumberIntoAPlainImage) {
  OpenFamily("qt", "W25X40CLSNIG", V412Device("DEV-SN-1", SerialRecordOf("REC-SN-77")));
  Bytes image = V412Device("IMG-SN-2");
  image.resize(0x20000);
  const auto before = image.size();
  const HRESULT length = cam().ReworkFW(&image, FlashType(), 1);
  ASSERT_EQ(length, static_cast<HRESULT>(before));
  EXPECT_EQ(image.size(), before);
  std::string serial;
  EXPECT_EQ(GetFWString(image.data(), image.size(), kStringSerialNumber, &serial), S_OK);
  EXPECT_EQ(serial, "DEV-SN-1");
  EXPECT_EQ(Bytes(image.begin() + 0x1F000 + 768, image.begin() + 0x1F000 + 768 + 22), SerialRecordOf("REC-SN-77"));
  EXPECT_FALSE(cam().BuiltInOptions().Has(DownloadOptionList::kCustomData));
}

TEST_F(FlashServicesTest, ReworkOfAnEncipheredImageAnswersTheLengthOfTheNewContainer) {
  OpenFamily("qt", "W25X40CLSNIG", V412Device("DEV-SN-1"));
  Bytes plain = V412Device("IMG-SN-2");
  plain.resize(0x20000);
  std::uint32_t length = static_cast<std::uint32_t>(plain.size());
  Bytes container;
  ASSERT_EQ(MyCoreExtBase::FWEncryption(plain.data(), &length, &container), S_OK);
  container.resize(length);
  Bytes image = container;
  const HRESULT answer = cam().ReworkFW(&image, FlashType(), 1);
  ASSERT_EQ(answer, static_cast<HRESULT>(image.size()));
  Bytes deciphered;
  std::uint32_t payload = 0;
  ASSERT_EQ(MyCoreExtBase::FWDecryption(image.data(), static_cast<std::uint32_t>(image.size()), &deciphered, &payload),
            S_OK);
  ASSERT_EQ(payload, plain.size());
  std::string serial;
  EXPECT_EQ(GetFWString(deciphered.data() + 80, payload, kStringSerialNumber, &serial), S_OK);
  EXPECT_EQ(serial, "DEV-SN-1");
}

TEST_F(FlashServicesTest, AnImageThatDoesNotDecipherIsLeftAsItWas) {
  OpenFamily("qt", "W25X40CLSNIG", V412Device("DEV-SN-1"));
  Bytes plain = V412Device("IMG-SN-2");
  std::uint32_t length = static_cast<std::uint32_t>(plain.size());
  Bytes container;
  ASSERT_EQ(MyCoreExtBase::FWEncryption(plain.data(), &length, &container), S_OK);
  container.resize(length);
  // Its digest no longer fits: decipher, change a payload byte, encipher without a new digest.
  Bytes opened(container.size());
  ASSERT_TRUE(ImageCipher().Decipher(container, opened));
  opened[100] ^= 0xFF;
  ASSERT_TRUE(ImageCipher().Encipher(opened, container));
  Bytes image = container;
  EXPECT_EQ(cam().ReworkFW(&image, FlashType(), 1), static_cast<HRESULT>(container.size()));
  EXPECT_EQ(image, container);
}

TEST_F(FlashServicesTest, ReworkOnAV565KeepsTheImagesCustomSectorForTheDownload) {
  Bytes device = HeaderImage(0x4000, 1);
  OpenFamily("nn", "W25X40CLSNIG", device);
  Bytes image = HeaderImage(0x8000, 2);
  std::copy_n("VORN", 4, image.begin() + 0x5000);
  const Bytes sector(image.begin() + 0x5000, image.begin() + 0x6000);
  EXPECT_EQ(cam().ReworkFW(&image, FlashType(), 0), 0x8000);
  const DownloadOptionList::Item* item = cam().BuiltInOptions().Find(DownloadOptionList::kCustomData);
  ASSERT_NE(item, nullptr);
  ASSERT_EQ(item->data.size(), 4101u);
  EXPECT_EQ(Bytes(item->data.begin(), item->data.begin() + 5), (Bytes{0x00, 0x00, 0x00, 0x50, 0x00}));
  EXPECT_EQ(Bytes(item->data.begin() + 5, item->data.end()), sector);
  // A second rework keeps the first item; a step with upper bits set adds none.
  EXPECT_EQ(cam().ReworkFW(&image, FlashType(), 0), 0x8000);
  EXPECT_EQ(cam().BuiltInOptions().Items().size(), 1u);
}

TEST_F(FlashServicesTest, SubVersionOfTheDevicesCode) {
  OpenFamily("kk", "W25X40CLSNIG", HeaderImage(0x2000, 1, 0x0200, 0x1234));
  LogCapture log;
  std::uint8_t version[2] = {};
  EXPECT_EQ(cam().GetSubVersion(version), S_OK);
  EXPECT_EQ(version[0], 0x12);
  EXPECT_EQ(version[1], 0x34);
  EXPECT_EQ(log.Count("SubVer : 0x1234\r\n"), 1u);

  OpenFamily("ll", "W25X40CLSNIG", HeaderImage(0x2000, 1));
  EXPECT_EQ(cam().GetSubVersion(version), E_NOTIMPL);
}

}  // namespace
}  // namespace fw::test
