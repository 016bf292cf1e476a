// The named command entry on the simulator: the name taken from the command text, the
// typed argument slots, each command's reads and writes, the commands that only the
// extension-unit DFU chips take, and a fault sweep over the custom-area erase.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "CameraBench.h"
#include "dfu/camera/FacadeCameraLibrary.h"

namespace fw::test {
namespace {

using Arg = camera::CommandArg;

constexpr std::uint32_t kShading = kV412Custom + 0x1000;  // the shading sector behind the custom sector
constexpr std::uint32_t kCustomArea = kV412Custom + 0x2000;  // the three sectors of area 2

// The flash of a V412 DFU camera: its code names the custom sector at 0x1F000 (through the
// field at 0x139), with a shading sector and a custom area behind it when asked.
Bytes DfuDevice(bool shading, bool area) {
  Bytes b = V412Device("DEV-SN-1");
  b.resize(kCustomArea + 0x3000, 0xFF);
  b[0x139] = static_cast<std::uint8_t>(kV412Custom >> 16);
  b[0x13A] = static_cast<std::uint8_t>(kV412Custom >> 8);
  b[0x13B] = static_cast<std::uint8_t>(kV412Custom);
  b[0x94] = 0x12;  // the code version
  b[0x95] = 0x34;
  std::fill(b.begin() + kShading, b.end(), 0x5A);
  if (shading) std::copy_n("GLEV", 4, b.begin() + kShading);
  if (area) std::copy_n("FPN", 3, b.begin() + kCustomArea);
  return b;
}

class NamedCommandsTest : public FacadeFixture {};

TEST_F(NamedCommandsTest, TheNameIsTheFirstPieceOfTheTextInItsOwnLetterCase) {
  OpenFamily("qv", "W25X40CLSNIG", DfuDevice(false, false));
  struct Case {
    std::string text;
    HRESULT result;
  };
  const Case cases[] = {
      {"GetCustomSector", S_OK},
      {"GetCustomSector:and more", S_OK},
      {"::GetCustomSector::", S_OK},
      {"getcustomsector", E_NOINTERFACE},
      {"", E_NOINTERFACE},
      {":::", E_NOINTERFACE},
      {std::string(259, ':') + "GetCustomSector", E_NOINTERFACE},  // beyond the text's 259 characters
      {"you_can_define_a_string_as_your_function_name", E_NOINTERFACE},
      {"NoSuchCommand", E_NOINTERFACE},
  };
  for (const Case& c : cases) {
    std::uint32_t address = 0;
    EXPECT_EQ(cam().O__O(c.text, {Arg(&address)}), c.result) << c.text;
    if (c.result == S_OK) {
      EXPECT_EQ(address, kV412Custom) << c.text;
    }
  }
}

TEST_F(NamedCommandsTest, SlotsOfAnotherKindOrMissingAreRefusedBeforeTheDevice) {
  OpenFamily("kk", "W25X40CLSNIG", HeaderImage(0x2000, 1));
  LogCapture log;
  StartTrail();
  std::uint16_t small = 0;
  std::uint8_t buffer[32] = {};
  EXPECT_EQ(cam().O__O("register++", {}), E_INVALIDARG);
  EXPECT_EQ(cam().O__O("GetDeviceCodeOffset", {Arg(&small)}), E_INVALIDARG);
  EXPECT_EQ(cam().O__O("GetDeviceCodeOffset", {Arg(static_cast<std::uint32_t*>(nullptr))}), E_INVALIDARG);
  EXPECT_EQ(cam().O__O("read_64_bytes", {Arg(0x100), Arg(std::span<std::uint8_t>(buffer))}), E_INVALIDARG);
  EXPECT_TRUE(Trail().empty());
  EXPECT_EQ(log.Count("[ERR] [0x80070057]"), 4u);
  EXPECT_EQ(log.Count("[TRACE] [0x80070057]"), 4u);
  EXPECT_EQ(log.Count("camera::O__O"), 0u);  // no hook, no entry or exit lines

  cam().QuorvanCam_UnInit();
  EXPECT_EQ(cam().O__O("register++", {Arg(0x2050)}), E_POINTER);
}

TEST_F(NamedCommandsTest, RegisterIncrementWrapsAtAByte) {
  OpenFamily("kk", "W25X40CLSNIG", HeaderImage(0x2000, 1));
  auto& chip = sim_camera().Chip();
  for (const auto& [before, after] : {std::pair<std::uint8_t, std::uint8_t>{0xFF, 0x00}, {0x10, 0x11}}) {
    chip.PokeRegister(0x0450, before);
    EXPECT_EQ(cam().O__O("register++", {Arg(0x10450)}), S_OK);  // the low 16 bits of the slot
    EXPECT_EQ(chip.PeekRegister(0x0450), after);
  }
}

TEST_F(NamedCommandsTest, ReadsOfCodeOffsetVersionAnd64Bytes) {
  const Bytes flash = V565SecondCopyDevice();
  OpenFamily("nn", "W25X40CLSNIG", flash, "Secure=1");
  std::uint32_t offset = 0;
  EXPECT_EQ(cam().O__O("GetDeviceCodeOffset", {Arg(&offset)}), S_OK);
  EXPECT_EQ(offset, 0x10000u);
  std::uint16_t version = 0;
  EXPECT_EQ(cam().O__O("dfu_get_code_version_for_zentu", {Arg(&version)}), E_NOINTERFACE);  // no DFU chip
  Bytes bytes(64);
  EXPECT_EQ(cam().O__O("read_64_bytes", {Arg(0x11234), Arg(std::span<std::uint8_t>(bytes))}), S_OK);
  EXPECT_EQ(bytes, Bytes(flash.begin() + 0x1234, flash.begin() + 0x1234 + 64));

  OpenFamily("kk", "W25X40CLSNIG", HeaderImage(0x2000, 1));
  EXPECT_EQ(cam().O__O("GetDeviceCodeOffset", {Arg(&offset)}), E_NOTIMPL);

  for (const char* chip : {"qv", "sz"}) {
    OpenFamily(chip, "W25X40CLSNIG", DfuDevice(false, false));
    EXPECT_EQ(cam().O__O("dfu_get_code_version_for_zentu", {Arg(&version)}), S_OK) << chip;
    EXPECT_EQ(version, 0x1234) << chip;
  }
}

// The DFU engine reads the camera's first 64 bytes through the named command before an
// update, to learn whether the camera takes any image.
TEST_F(NamedCommandsTest, DfuCameraLibraryReadsItsRecordThroughTheNamedCommand) {
  const Bytes flash = V565SecondCopyDevice();
  OpenFamily("nn", "W25X40CLSNIG", flash, "Secure=1");
  dfu::FacadeCameraLibrary library;
  std::array<std::uint8_t, 64> record{};
  EXPECT_EQ(library.Read64Bytes(0, &record), E_POINTER);  // not open
  ASSERT_EQ(library.Open(0x2F1D, 0x0B99), S_OK);
  ASSERT_EQ(library.Read64Bytes(0x1234, &record), S_OK);
  EXPECT_EQ(Bytes(record.begin(), record.end()), Bytes(flash.begin() + 0x1234, flash.begin() + 0x1234 + 64));
  library.Close();
}

TEST_F(NamedCommandsTest, ShadingTableCountFollowsThePointersToTheFinalByte) {
  for (const auto& [byte, count] : {std::pair<std::uint8_t, std::uint32_t>{0x04, 4}, {0x0C, 4}, {0x00, 3}, {0x08, 3}}) {
    Bytes flash = HeaderImage(0x2000, 1);  // 0x0200 at address 4
    flash[0x200] = 0x03;                   // 0x0300 at 0x200
    flash[0x201] = 0x00;
    flash[0x300] = 0xAA;
    flash[0x301] = byte;
    OpenFamily("kk", "W25X40CLSNIG", flash);
    std::uint32_t tables = 0;
    EXPECT_EQ(cam().O__O("ReadRealShadingTableCount", {Arg(&tables)}), S_OK);
    EXPECT_EQ(tables, count) << int{byte};
  }
}

TEST_F(NamedCommandsTest, ClearingACustomAreaErasesOnlyWhatItsMarkerVouchesFor) {
  struct Case {
    const char* name;
    std::uint32_t area;
    bool shading;
    bool custom_area;
    HRESULT result;
    std::uint32_t from;  // the erased range
    std::uint32_t to;
  };
  const Case cases[] = {
      {"custom sector", 0, false, false, S_OK, kV412Custom, kV412Custom + 0x1000},
      {"shading sector", 1, true, false, S_OK, kShading, kShading + 0x1000},
      {"shading sector without its marker", 1, false, false, 30069, 0, 0},
      {"custom area", 2, false, true, S_OK, kCustomArea, kCustomArea + 0x3000},
      {"custom area without its marker", 2, true, false, 30069, 0, 0},
      {"no such area", 5, true, true, S_OK, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes flash = DfuDevice(c.shading, c.custom_area);
    OpenFamily("qv", "W25X40CLSNIG", flash, "FlashStatus=1C");
    LogCapture log;
    StartTrail();
    EXPECT_EQ(cam().O__O("ClearCustomSector", {Arg(c.area)}), c.result);
    const Bytes now = FlashBytes(0, flash.size());
    for (std::uint32_t a = 0; a < flash.size(); a += 0x1000) {
      const Bytes sector(now.begin() + a, now.begin() + a + 0x1000);
      if (a >= c.from && a < c.to) {
        EXPECT_TRUE(Blank(sector)) << std::hex << a;
      } else {
        EXPECT_EQ(sector, Bytes(flash.begin() + a, flash.begin() + a + 0x1000)) << std::hex << a;
      }
    }
    // In every case the secure-write register was set and the flash unlocked first.
    const std::vector<std::string> writes = RegisterWrites(Trail());
    EXPECT_NE(std::find(writes.begin(), writes.end(), "6001=1"), writes.end());
    EXPECT_EQ(sim_camera().Flash().Status1() & 0x1C, 0);
    EXPECT_EQ(log.Count("start sector erase"), 1u);
  }

  OpenFamily("qt", "W25X40CLSNIG", DfuDevice(true, true));
  StartTrail();
  EXPECT_EQ(cam().O__O("ClearCustomSector", {Arg(1)}), E_NOINTERFACE);
  EXPECT_TRUE(Trail().empty());
}

// A failure or an unplug at every request of the custom-area erase: never a success unless
// the three sectors are blank, nothing else erased, and the camera still starts its code.
TEST_F(NamedCommandsTest, FaultSweepOfTheCustomAreaEraseNeverAnswersAFalseSuccess) {
  const Bytes flash = DfuDevice(true, true);
  OpenFamily("qv", "W25X40CLSNIG", flash);
  const Snapshot fresh = Take();
  StartTrail();
  ASSERT_EQ(cam().O__O("ClearCustomSector", {Arg(2)}), S_OK);
  const int requests = static_cast<int>(sim_camera().Requests().size());
  for (const bool vanish : {false, true}) {
    for (int at = 1; at <= requests; ++at) {
      SCOPED_TRACE(std::string(vanish ? "vanish at " : "fail from ") + std::to_string(at));
      Rearm(fresh, 'e');
      if (vanish) {
        sim_camera().VanishAtRequest(at);
      } else {
        sim_camera().FailFromRequest(at, HR_GEN_FAILURE);
      }
      const HRESULT hr = cam().O__O("ClearCustomSector", {Arg(2)});
      if (hr == S_OK) {
        EXPECT_TRUE(Blank(FlashBytes(kCustomArea, 0x3000)));
      }
      EXPECT_EQ(FlashBytes(0, kCustomArea), Bytes(flash.begin(), flash.begin() + kCustomArea));
      sim_camera().ClearFaults();
      sim_camera().Unplug();
      sim_camera().Plug();
      EXPECT_EQ(sim_camera().Chip().Mode(), sim::BootMode::kFirmware);
    }
  }
}

}  // namespace
}  // namespace fw::test
