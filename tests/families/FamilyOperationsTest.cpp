// The common family operations on the simulator: the operation matrix, the flash
// identification in each access style, the sub-version forms, the restarts and the way
// back to the ROM, the dumps, the unlock and the write-protection query, the single-sector
// write.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <string>
#include <vector>

#include "FamilyFixture.h"

namespace fw::test {
namespace {

class FamilyOperationsTest : public FamilyFixture {
 protected:
  // Which raw way to the flash the requests since the last trail used.
  static bool UsedRegisters(const std::vector<std::string>& trail, std::uint16_t first, std::uint16_t last) {
    for (const std::string& t : trail) {
      if (t.rfind("s2 ", 0) != 0) continue;
      const auto address = static_cast<std::uint16_t>(std::stoul(t.substr(3), nullptr, 16));
      if (address >= first && address <= last) return true;
    }
    return false;
  }
};

TEST_F(FamilyOperationsTest, MatrixCellsThatSkipRefuseOrDoNothingTouchNoFlash) {
  struct Case {
    const char* chip;
    const char* op;
    HRESULT result;
  };
  const Case cases[] = {
      {"kk", "Flash_Unlock", S_OK},       {"oq", "Flash_Unlock", S_OK},     {"mm", "Flash_Unlock", S_OK},
      {"oq", "ResetToROMBeforeDL", S_OK}, {"ps", "ResetToROMBeforeDL", S_OK}, {"ii", "ResetToROMBeforeDL", S_OK},
      {"ll", "ResetToROMBeforeDL", S_OK}, {"qv", "ResetToROMBeforeDL", E_NOTIMPL},
      {"sz", "ResetToROMBeforeDL", E_NOTIMPL}, {"ll", "GetSubVersion", E_NOTIMPL},
      {"kk", "Write_Sector", E_NOTIMPL},  {"kk", "GetDeviceCodeOffset", E_NOTIMPL},
  };
  const Bytes sector(4096, 0x5A);
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.chip) + " " + c.op);
    OpenFamily(c.chip, "W25X40CLSNIG", HeaderImage(0x2000, 1));
    StartTrail();
    const std::string op = c.op;
    const HRESULT hr = Family([&](auto& family) -> HRESULT {
      std::uint8_t version[2] = {};
      std::uint32_t offset = 0;
      if (op == "Flash_Unlock") return family.Flash_Unlock(kW25X40);
      if (op == "ResetToROMBeforeDL") return family.ResetToROMBeforeDL();
      if (op == "GetSubVersion") return family.GetSubVersion(version);
      if (op == "Write_Sector") return family.Write_Sector(sector.data(), 1);
      if (op == "GetDeviceCodeOffset") return family.GetDeviceCodeOffset(&offset);
      return E_FAIL;
    });
    EXPECT_EQ(hr, c.result);
    EXPECT_TRUE(Trail().empty());
    EXPECT_EQ(FlashBytes(0, 0x2000), HeaderImage(0x2000, 1));
  }
}

TEST_F(FamilyOperationsTest, FlashTypeIsFoundInTheFamilysAccessStyle) {
  struct Case {
    const char* chip;
    std::uint16_t first, last;  // the registers of its style (none: the command slot)
  };
  for (const Case& c : {Case{"kk", 0, 0}, Case{"rw", 0, 0}, Case{"qt", 0x2C24, 0x2C2C}, Case{"nn", 0x2C24, 0x2C2C},
                        Case{"sz", 0x2C24, 0x2C2C}, Case{"ii", 0x2020, 0x2025}, Case{"ll", 0x2020, 0x2025}}) {
    SCOPED_TRACE(c.chip);
    OpenFamily(c.chip, "W25X40CLSNIG");
    StartTrail();
    std::uint8_t type = 0;
    EXPECT_EQ(Family([&](auto& family) { return family.Get_FlashType(&type); }), S_OK);
    EXPECT_EQ(type, kW25X40);
    const auto trail = Trail();
    const bool slot = std::find(trail.begin(), trail.end(), "g23 [3]") != trail.end();
    EXPECT_EQ(slot, c.first == 0);
    if (c.first != 0) {
      EXPECT_TRUE(UsedRegisters(trail, c.first, c.last));
    }
  }
}

TEST_F(FamilyOperationsTest, FlashTypeFallsBackFrom9FTo90ToAB) {
  // A part that answers only AB (a catalogue part identified by AB alone).
  OpenFamily("kk", "PM25LV512");
  StartTrail();
  std::uint8_t type = 0;
  const HRESULT hr = Family([&](auto& family) { return family.Get_FlashType(&type); });
  std::vector<std::string> opcodes;
  for (const std::string& t : Trail()) {
    if (t.rfind("s8 ", 0) == 0) opcodes.push_back(t);
  }
  EXPECT_EQ(opcodes, (std::vector<std::string>{"s8 9F", "s8 90", "s8 AB"}));
  EXPECT_NE(type, 0);
  EXPECT_EQ(hr, S_OK);

  // Nothing answers: type 0 and result 1.
  OpenFamily("qt", "QX25A512");
  type = 0xEE;
  EXPECT_EQ(Family([&](auto& family) { return family.Get_FlashType(&type); }), 1);
  EXPECT_EQ(type, 0);
}

TEST_F(FamilyOperationsTest, SubVersionByForm) {
  struct Case {
    const char* chip;
    Bytes image;
    HRESULT result;
    Bytes version;
  };
  Bytes v033 = HeaderImage(0x2000, 3, 0x0200);
  v033[0x01FC] = 0xAB;  // four bytes before the table on the V561
  v033[0x01FD] = 0xCD;
  Bytes wrong = HeaderImage(0x2000, 3);
  wrong[1] = 0x30;  // high nibble 3: no header
  Bytes mode = ModeImage(0x2000, 3);
  mode[0x50] = 0x05;
  mode[0x51] = 0x06;
  Bytes code = CodeHeaderImage(0x2000, 3);
  code[0x92] = 0x07;
  code[0x93] = 0x08;
  const Case cases[] = {
      {"kk", HeaderImage(0x2000, 3, 0x0300, 0x4321), S_OK, {0x43, 0x21}},
      {"oq", HeaderImage(0x2000, 3, 0x0300, 0x4321), S_OK, {0x43, 0x21}},
      {"mm", v033, S_OK, {0xAB, 0xCD}},
      {"kk", wrong, 1, {0xEE, 0xEE}},
      {"kk", {}, 1, {0xEE, 0xEE}},
      {"rw", mode, S_OK, {0x05, 0x06}},
      {"qt", code, S_OK, {0x07, 0x08}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.chip);
    OpenFamily(c.chip, "W25X40CLSNIG", c.image);
    Bytes version = {0xEE, 0xEE};
    EXPECT_EQ(Family([&](auto& family) { return family.GetSubVersion(version.data()); }), c.result);
    EXPECT_EQ(version, c.version);
  }
}

TEST_F(FamilyOperationsTest, RestartsTakeTheCameraOffTheBusAndBackToItsCode) {
  for (const char* chip : {"kk", "oq", "mm", "rw", "nn", "qt", "qv", "sz", "ll"}) {
    SCOPED_TRACE(chip);
    OpenFamily(chip, "W25X40CLSNIG", std::string(chip) == "rw" ? ModeImage(0x2000, 1) : HeaderImage(0x2000, 1));
    const std::uint32_t generation = sim_camera().Generation();
    Family([](auto& family) { return family.SoftReset(); });
    EXPECT_FALSE(sim_camera().Present());
    EXPECT_TRUE(BootsFromFlash());
    EXPECT_EQ(sim_camera().Generation(), generation + 1);
  }
  // The V412 family leaves the DFU-class chips alone.
  OpenFamily("qv", "W25X40CLSNIG", HeaderImage(0x2000, 1));
  StartTrail();
  Core_062 standalone;
  record().ShareWith(standalone);
  EXPECT_EQ(standalone.SoftReset(), S_OK);
  EXPECT_EQ(standalone.ResetToROMBeforeDL(), S_OK);
  EXPECT_TRUE(Trail().empty());
  standalone.ClearBorrowed();
}

TEST_F(FamilyOperationsTest, TheWayBackToTheRom) {
  // V305: sector 0 erased, then the timer restart: the chip comes back in its ROM.
  OpenFamily("kk", "W25X40CLSNIG", HeaderImage(0x2000, 1));
  ASSERT_EQ(Family([](auto& family) { return family.ResetToROMBeforeDL(); }), S_OK);
  EXPECT_FALSE(BootsFromFlash());
  EXPECT_EQ(FlashBytes(0, 4096), Bytes(4096, 0xFF));
  const Bytes old = HeaderImage(0x2000, 1);
  EXPECT_EQ(FlashBytes(0x1000, 0x1000), Bytes(old.begin() + 0x1000, old.end()));

  // V565: the ROM marker, or the extension code on a chip that runs a secure image.
  for (const bool secure : {false, true}) {
    OpenFamily("nn", "W25X40CLSNIG", HeaderImage(0x2000, 1));
    if (secure) sim_camera().Chip().PokeRegister(0x20D9, 0x80);
    ASSERT_EQ(Family([](auto& family) { return family.ResetToROMBeforeDL(); }), S_OK);
    EXPECT_EQ(sim_camera().Chip().PeekRegister(secure ? 0x20DA : 0x20D8), secure ? 0x78 : 0x5A);
  }

  // V412: a normal device goes to the ROM (0x5A), after 0x6001 on the notebook variant.
  OpenFamily("qt", "W25X40CLSNIG", CodeHeaderImage(0x2000, 1));
  ASSERT_EQ(Family([](auto& family) { return family.ResetToROMBeforeDL(); }), S_OK);
  EXPECT_EQ(sim_camera().Chip().PeekRegister(0x20D8), 0x5A);
  EXPECT_EQ(sim_camera().Chip().PeekRegister(0x6001), 1);
}

TEST_F(FamilyOperationsTest, DumpsReadTheFlashInEachFamilysWay) {
  const Bytes content = Pattern(0x20000, 9);
  // Common block read; at least 64 KiB whatever the length asked.
  for (const char* chip : {"kk", "ps"}) {
    SCOPED_TRACE(chip);
    OpenFamily(chip, "W25X40CLSNIG", content);
    Bytes out(0x10000, 0);
    ASSERT_EQ(Family([&](auto& family) { return family.Upload_FW(out.data(), kW25X40, 100, nullptr); }), S_OK);
    EXPECT_EQ(out, Bytes(content.begin(), content.begin() + 0x10000));
  }
  // The V672 reads the banks above 64 KiB through the bank register and resets it.
  OpenFamily("oq", "W25X40CLSNIG", content);
  Bytes out(0x20000, 0);
  StartTrail();
  ASSERT_EQ(Family([&](auto& family) { return family.Upload_FW(out.data(), kW25X40, 0x20000, nullptr); }), S_OK);
  EXPECT_EQ(out, content);
  EXPECT_EQ(sim_camera().Chip().PeekRegister(0x2C09), 0);
  Bytes sector(4096);
  ASSERT_EQ(Family([&](auto& family) { return family.Upload_Sector(sector.data(), 0x13, kW25X40); }), S_OK);
  EXPECT_EQ(sector, Bytes(content.begin() + 0x13000, content.begin() + 0x14000));
  EXPECT_EQ(sim_camera().Chip().PeekRegister(0x2C09), 0);

  // The module dump through selectors 22 and 23.
  OpenFamily("ll", "W25X40CLSNIG", content, "BlockLength=1024");
  Bytes module(0x10000, 0);
  StartTrail();
  ASSERT_EQ(Family([&](auto& family) { return family.Upload_FW(module.data(), kW25X40, 0x10000, nullptr); }), S_OK);
  EXPECT_EQ(module, Bytes(content.begin(), content.begin() + 0x10000));
  const auto trail = Trail();
  EXPECT_NE(std::find(trail.begin(), trail.end(), "g23 [1024]"), trail.end());
}

TEST_F(FamilyOperationsTest, SecureLayoutDumpTakesTheCurrentCodeBehindTheFirstSector) {
  // A code table at 0 naming the copy at 0x3000, whose header says 0x2000 bytes.
  Bytes flash(0x8000, 0xFF);
  flash[0] = 0x95;
  flash[1] = 0x28;
  flash[6] = 1;     // one copy
  flash[7] = 0xFF;  // copy 0
  flash[0x0A] = 0x41;  // the table of a secure-layout image
  flash[0x10] = 0x00;  // its offset 0x3000
  flash[0x11] = 0x00;
  flash[0x12] = 0x30;
  flash[0x13] = 0x00;
  for (std::size_t i = 0x3000; i < 0x5000; ++i) flash[i] = static_cast<std::uint8_t>(i * 3);
  flash[0x3130] = 0x00;
  flash[0x3131] = 0x00;
  flash[0x3132] = 0x20;
  flash[0x3133] = 0x00;
  OpenFamily("qv", "W25X40CLSNIG", flash);
  Bytes out(0x10000, 0xEE);
  ASSERT_EQ(Family([&](auto& family) { return family.Upload_FW(out.data(), kW25X40, 0, nullptr); }), S_OK);
  EXPECT_EQ(Bytes(out.begin(), out.begin() + 0x1000), Bytes(flash.begin(), flash.begin() + 0x1000));
  EXPECT_EQ(Bytes(out.begin() + 0x1000, out.begin() + 0x3000), Bytes(flash.begin() + 0x3000, flash.begin() + 0x5000));
  EXPECT_EQ(out[0x3000], 0xEE);

  // A code size that is no whole number of sectors is refused, not reported as a dump.
  flash[0x3133] = 0x10;
  OpenFamily("sz", "W25X40CLSNIG", flash);
  EXPECT_NE(Family([&](auto& family) { return family.Upload_FW(out.data(), kW25X40, 0, nullptr); }), S_OK);
}

TEST_F(FamilyOperationsTest, UnlockClearsTheProtectionSoThatWritesLand) {
  struct Case {
    const char* chip;
    const char* part;
    std::uint32_t type;
    std::string status;  // bench status lines
  };
  const Case cases[] = {
      {"qt", "W25X40CLSNIG", kW25X40, "FlashStatus=1C"},
      {"nn", "GD25Q40C", 35, "FlashStatus=1C"},      // two status bytes
      {"sz", "W25Q80BW", 30, "FlashStatus=1C\nFlashStatus2=02"},
      {"ii", "W25X40CLSNIG", kW25X40, "FlashStatus=1C"},
      {"ii", "SST25VF512", 74, ""},                  // protected at power-up; EWSR
      {"ll", "MX25L4006E", 25, "FlashStatus=1C"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.chip) + " " + c.part);
    OpenFamily(c.chip, c.part, {}, c.status);
    ASSERT_NE(sim_camera().Flash().Status1() & 0x1C, 0);
    ASSERT_EQ(Family([&](auto& family) { return family.Flash_Unlock(c.type); }), S_OK);
    EXPECT_EQ(sim_camera().Flash().Status1() & 0x7C, 0);
    EXPECT_EQ(sim_camera().Flash().Status1() & 0x03, 0);  // done, latch clear
  }
  // Two-byte types send the status write with two bytes: the second register keeps QE.
  OpenFamily("sz", "W25Q80BW", {}, "FlashStatus=1C\nFlashStatus2=02");
  ASSERT_EQ(Family([&](auto& family) { return family.Flash_Unlock(30); }), S_OK);
  EXPECT_EQ(sim_camera().Flash().Status2(), 0x00);
}

TEST_F(FamilyOperationsTest, WriteProtectionDeclaredByTheFirmware) {
  struct Case {
    const char* chip;
    const char* marker;
    std::uint8_t pins;
    const char* vendor;
    HRESULT result;
  };
  const Case cases[] = {
      {"kk", "FWPO", 0x04, "", 0}, {"kk", "FWPO", 0x00, "", 1},  {"kk", "FWPX", 0x00, "", 0},
      {"rw", "FWPO", 0x00, "", 1}, {"nn", "FWPO", 0x08, "", 0},  {"nn", "FWPO", 0xF7, "", 1},
      {"qt", "FWPO", 0x01, "", 0}, {"qt", "FWPO", 0xFE, "", 1},  {"qt", "FWPO", 0x00, "BRAX", 0},
      {"sz", "FWPO", 0x00, "", 1}, {"oq", "FWPO", 0x00, "", 1},  {"ps", "FWPO", 0x00, "", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.chip) + " " + c.marker + " " + std::to_string(c.pins) + " " + c.vendor);
    OpenFamily(c.chip, "W25X40CLSNIG");
    for (std::uint16_t i = 0; i < 4; ++i) {
      sim_camera().Chip().PokeRegister(static_cast<std::uint16_t>(0x0700 + i), static_cast<std::uint8_t>(c.marker[i]));
      if (*c.vendor != '\0') {
        sim_camera().Chip().PokeRegister(static_cast<std::uint16_t>(0x0708 + i), static_cast<std::uint8_t>(c.vendor[i]));
      }
    }
    sim_camera().Chip().PokeRegister(0x2045, c.pins);
    EXPECT_EQ(Family([](auto& family) { return family.CheckWriteProtected(); }), c.result);
    if (*c.vendor != '\0') {
      EXPECT_EQ(sim_camera().Chip().PeekRegister(0x2041), 1);
      EXPECT_EQ(sim_camera().Chip().PeekRegister(0x2043), 1);
    }
  }
  // The chip's ROM code (the V412's own ROM identity) declares nothing.
  LoadBench("[Controller 0]\n[Camera dut]\nHub=HCD0\nPort=1\nChip=qt\nProductId=0B19\nFlash=W25X40CLSNIG\n");
  Open('q');
  for (std::uint16_t i = 0; i < 4; ++i) sim_camera().Chip().PokeRegister(0x0700 + i, static_cast<std::uint8_t>("FWPO"[i]));
  EXPECT_EQ(Family([](auto& family) { return family.CheckWriteProtected(); }), 0);
}

TEST_F(FamilyOperationsTest, PortPageProgramWritesOnlyItsBytes) {
  for (const char* chip : {"qt", "nn"}) {
    SCOPED_TRACE(chip);
    OpenFamily(chip, "W25X40CLSNIG", HeaderImage(0x2000, 1));
    const Bytes before = FlashBytes(0x100, 0x20);
    const std::uint8_t zeros[2] = {0x00, 0x00};
    ASSERT_EQ(Family([&](auto& family) { return family.PortPageProgram(0x100, zeros, 2); }), S_OK);
    Bytes expected = before;
    expected[0] = 0x00;
    expected[1] = 0x00;
    EXPECT_EQ(FlashBytes(0x100, 0x20), expected);
  }
}

TEST_F(FamilyOperationsTest, WriteSectorRetriesABlockOnce) {
  OpenFamily("qv", "W25X40CLSNIG", CodeHeaderImage(0x4000, 1), "BlockLength=1024");
  const Bytes sector = Pattern(4096, 0x44);
  // Requests of selector 15: two length queries, then the blocks. The second block's write
  // fails once (its channel retry fails too), then works.
  sim_camera().FailRequest(15, 4, HR_GEN_FAILURE);
  sim_camera().FailRequest(15, 5, HR_GEN_FAILURE);
  LogCapture log;
  ASSERT_EQ(Family([&](auto& family) { return family.Write_Sector(sector.data(), 2); }), S_OK);
  EXPECT_EQ(FlashBytes(0x2000, 4096), sector);
  EXPECT_EQ(log.Count("Got Fail 0x8007001F, retry program 0x400\r\n"), 1u);
  EXPECT_EQ(sim_camera().Chip().PeekRegister(0x6001), 1);

  // Failing twice ends the write with the failure.
  sim_camera().FailAlways(15, HR_GEN_FAILURE);
  EXPECT_EQ(Family([&](auto& family) { return family.Write_Sector(sector.data(), 2); }), HR_GEN_FAILURE);
}

}  // namespace
}  // namespace fw::test
