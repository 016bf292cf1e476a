// The OTP and EEPROM targets of the identification-word chip, on the simulator: OTP burns
// that append and never write a used row again, the table and space checks that refuse
// before anything is written, the verify margins and the retry at a higher address, the
// supplies, the EEPROM download with the chip's sums, string records in the OTP and the
// EEPROM, sub-version and dumps by mode, and fault sweeps over both downloads.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "FamilyFixture.h"
#include "families/Core_063.h"

namespace fw::test {
namespace {

constexpr std::uint32_t kTableWord = 0x0FEC;

std::vector<int> g_progress;
void RecordProgress(int value) { g_progress.push_back(value); }

// Firmware of this chip: the 8A header, the sub-version 05 06 at 0x50, and the string
// slots (rows 4, 8 and 12) blank.
Bytes Firmware(std::size_t n, std::uint8_t seed) {
  Bytes b = ModeImage(n, seed);
  if (n > 0x51) {
    b[0x50] = 0x05;
    b[0x51] = 0x06;
  }
  for (std::size_t row : {4u, 8u, 12u}) {
    for (std::size_t i = row * 64; i < row * 64 + 64 && i < n; ++i) b[i] = 0xFF;
  }
  return b;
}

class OtpEepromTest : public FamilyFixture {
 public:
  OtpEepromTest() { g_progress.clear(); }

  void OpenRw(const std::string& lines) { OpenFamily("rw", "W25X40CLSNIG", {}, lines); }
  Core_063& rw() { return *record().core063; }
  sim::OtpMemory& otp() { return sim_camera().Chip().Otp(); }
  sim::I2cEeprom& eeprom() { return sim_camera().Chip().Eeprom(); }

  HRESULT Download(const Bytes& image, bool restart = false) {
    Bytes copy = image;
    DownloadRequest request;
    request.image = copy.data();
    request.length = static_cast<std::uint32_t>(copy.size());
    request.state = &state_;
    request.percent = &percent_;
    request.restart = restart;
    request.callback = &RecordProgress;
    return rw().Download_FW(request);
  }

  Bytes Otp(std::uint32_t word, std::size_t n) {
    const Bytes all = otp().Contents();
    return Bytes(all.begin() + word * 4, all.begin() + word * 4 + n);
  }
  Bytes Entry(bool dw, int i) { return Otp(kTableWord + (dw ? 8 : 0) + i, 4); }

  // A firmware burnt earlier: its rows at `start` and entry `i` of both table halves.
  void PutFirmware(int i, std::uint16_t start, const Bytes& image) {
    otp().Program(start * 4u, image);
    const auto words = static_cast<std::uint16_t>((image.size() + 63) / 64 * 16);
    const auto end = static_cast<std::uint16_t>(start + words);
    otp().Program((kTableWord + i) * 4, Bytes{static_cast<std::uint8_t>(words >> 8), static_cast<std::uint8_t>(words), 0xFF, 0xFF});
    PutDw(i, start, end);
  }
  void PutDw(int i, std::uint16_t start, std::uint16_t end) {
    otp().Program((kTableWord + 8 + i) * 4, Bytes{static_cast<std::uint8_t>(start >> 8), static_cast<std::uint8_t>(start),
                                                  static_cast<std::uint8_t>(end >> 8), static_cast<std::uint8_t>(end)});
  }

  // The requests since the last call at register level: "w2D00=01" a register write,
  // "r2D04" a register read, the other requests as Describe writes them.
  std::vector<std::string> Ops() {
    std::vector<std::string> ops;
    unsigned reg = 0;
    for (const sim::XuRequest& r : sim_camera().Requests()) {
      char text[32];
      if (r.selector == 2 && r.kind == sim::XuRequestKind::kSet) {
        reg = r.data[0] | (r.data[1] << 8);
        continue;
      }
      if (r.selector == 3 && r.kind == sim::XuRequestKind::kSet) {
        std::snprintf(text, sizeof text, "w%04X=%02X", reg, r.data[0]);
      } else if (r.selector == 3) {
        std::snprintf(text, sizeof text, "r%04X", reg);
      } else {
        ops.push_back(Describe(r));
        continue;
      }
      ops.emplace_back(text);
    }
    sim_camera().ClearRequests();
    return ops;
  }
  static std::size_t CountOf(const std::vector<std::string>& ops, const std::string& op) {
    return static_cast<std::size_t>(std::count(ops.begin(), ops.end(), op));
  }
  // Whether any request programs OTP cells or writes the EEPROM.
  static bool Programs(const std::vector<std::string>& ops) {
    return std::any_of(ops.begin(), ops.end(),
                       [](const std::string& op) { return op.rfind("s17", 0) == 0 || op == "s22 [64]"; });
  }

  std::uint8_t state_ = 0;
  std::uint8_t percent_ = 0;
};

TEST_F(OtpEepromTest, AOneRowBurnProgramsItsTableEntriesAroundTheVerifiedRow) {
  OpenRw("Memory=otp");
  const Bytes image = Firmware(64, 1);
  StartTrail();
  ASSERT_EQ(rw().Download_FW_OTP(image.data(), 64, nullptr, nullptr, nullptr), S_OK);
  const std::vector<std::string> read_row = {"w0016=0F", "w0017=EC", "g22 [64]"};
  std::vector<std::string> expected = {
      "w0012=99", "r2C40", "w2C40=00",                  // OTP open and powered
      "r2D00", "w2D00=01", "r2D04", "r2D00", "w2D00=11", "r2D04",  // both supplies, each confirmed
      "w2D08=00",                                        // normal read margin
      "w0016=00", "w0017=00"};                           // the whole OTP, read once
  expected.insert(expected.end(), 16, "g15 [1024]");
  for (const char* op : {"r01AF", "r01B0", "r01AF", "r01B0",  // the programmer runs
                         "w0014=0F", "w0015=EC", "s17 FFFF1000"}) {  // DS 0: 16 words
    expected.push_back(op);
  }
  const auto verify = [&](const char* high, const char* low) {
    for (const char* margin : {"w2D08=00", "w2D08=01", "w2D08=04"}) {
      expected.insert(expected.end(), {margin, high, low, "g22 [64]"});
    }
  };
  verify("w0016=0F", "w0017=EC");
  expected.insert(expected.end(), {"w0016=00", "w0017=00", "s22 [64]"});
  verify("w0016=00", "w0017=00");
  expected.insert(expected.end(), {"w0014=0F", "w0015=F4", "s17 10000000"});  // DW 0: words 0 to 0x10
  verify("w0016=0F", "w0017=EC");
  expected.insert(expected.end(), {"r2D00", "w2D00=01", "r2D04", "r2D00", "w2D00=00", "r2D04",  // bit 4 off first
                                   "w2C40=02", "w0012=00"});
  EXPECT_EQ(Ops(), expected);
  EXPECT_EQ(Otp(0, 64), image);
  EXPECT_EQ(Entry(false, 0), (Bytes{0x00, 0x10, 0xFF, 0xFF}));
  EXPECT_EQ(Entry(true, 0), (Bytes{0x00, 0x00, 0x00, 0x10}));
}

TEST_F(OtpEepromTest, BurnsAppendBehindTheLastFirmwareAndTheChipRestartsInOtpMode) {
  OpenRw("Memory=otp");
  const Bytes old = Firmware(0x100, 1);
  PutFirmware(0, 0, old);
  // 0x480 bytes: 18 rows, of which the blank string slots 4, 8 and 12 are not written.
  const Bytes image = Firmware(0x480, 2);
  StartTrail();
  ASSERT_EQ(Download(image, true), S_OK);
  const auto ops = Ops();
  EXPECT_EQ(CountOf(ops, "s22 [64]"), 15u);
  // The mode goes back (without the claim bit), then the timer restart.
  const auto mode_back = std::find(ops.rbegin(), ops.rend(), "w0013=02");
  const auto restart = std::find(ops.rbegin(), ops.rend(), "w2034=01");
  ASSERT_NE(restart, ops.rend());
  EXPECT_GT(mode_back - ops.rbegin(), restart - ops.rbegin());
  EXPECT_EQ(Otp(0, 0x100), old);
  EXPECT_EQ(Otp(0x40, 0x480), image);
  EXPECT_EQ(Entry(false, 1), (Bytes{0x01, 0x20, 0xFF, 0xFF}));
  EXPECT_EQ(Entry(true, 1), (Bytes{0x00, 0x40, 0x01, 0x60}));
  EXPECT_EQ(otp().OverwriteCount(), 0u);
  EXPECT_EQ(state_, kStateFinished);
  EXPECT_EQ(percent_, 100);
  ASSERT_FALSE(g_progress.empty());
  EXPECT_EQ(g_progress.front(), 5);
  EXPECT_EQ(g_progress.back(), 100);
  EXPECT_EQ(std::count(g_progress.begin(), g_progress.end(), 100), 1);

  // The restart brings the chip back in OTP mode; the sub-version is the new firmware's.
  EXPECT_FALSE(sim_camera().Present());
  clock().Advance(sim_camera().Timing().restart_delay_ms);
  ASSERT_TRUE(sim_camera().Present());
  Open('r');
  EXPECT_EQ(sim_camera().Chip().PeekRegister(0x0013), 2);
  Bytes version = {0xEE, 0xEE};
  EXPECT_EQ(rw().GetSubVersion(version.data()), S_OK);
  EXPECT_EQ(version, (Bytes{0x05, 0x06}));
}

TEST_F(OtpEepromTest, BurnsThatCannotCompleteAreRefusedBeforeAnythingIsProgrammed) {
  struct Case {
    const char* name;
    std::function<void(OtpEepromTest&)> setup;
    std::size_t length;
    HRESULT result;
    const char* line;
  };
  const Case cases[] = {
      {"every DW entry used",
       [](OtpEepromTest& t) {
         for (int i = 0; i < 8; ++i) t.PutFirmware(i, static_cast<std::uint16_t>(16 * i), Firmware(64, 3));
       },
       100, 1, "DW is Full!"},
      {"every DS entry used, the last burn failed",
       [](OtpEepromTest& t) {
         for (int i = 0; i < 7; ++i) t.PutFirmware(i, static_cast<std::uint16_t>(16 * i), Firmware(64, 3));
         t.otp().Program((kTableWord + 7) * 4, Bytes{0x00, 0x10, 0xFF, 0xFF});
       },
       100, 1, "DS is Full!"},
      // 40 usable bytes are left: 33 bytes fit them, but the row they take (64 bytes)
      // would reach the table.
      {"a row past the usable space",
       [](OtpEepromTest& t) { t.PutFirmware(0, 0, Firmware(0x3F80, 3)); }, 33, 1,
       "OTP size is not enough to burn!"},
      {"an image longer than the OTP", [](OtpEepromTest&) {}, 16297, 1, "OTP size is not enough to burn!"},
      // Rows left by a failed burn that no table entry records.
      {"used rows behind the last firmware",
       [](OtpEepromTest& t) { t.otp().Program(0x400, Bytes(0x3B00, 0x00)); }, 0x500, 1,
       "OTP size is not enough to burn!"},
      {"a DW entry without its DS entry", [](OtpEepromTest& t) { t.PutDw(0, 0, 0x10); }, 100, 1,
       "OTP table is inconsistent"},
      {"an empty image", [](OtpEepromTest&) {}, 0, E_INVALIDARG, "OTP size is not enough to burn!"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    OpenRw("Memory=otp");
    c.setup(*this);
    const Bytes before = otp().Contents();
    const Bytes image = Firmware(std::max<std::size_t>(c.length, 2), 4);
    LogCapture log;
    StartTrail();
    EXPECT_EQ(rw().Download_FW_OTP(image.data(), static_cast<std::uint32_t>(c.length), nullptr, nullptr, nullptr),
              c.result);
    EXPECT_EQ(log.Count(c.line), 1u);
    EXPECT_FALSE(Programs(Ops()));
    EXPECT_EQ(otp().Contents(), before);
    EXPECT_EQ(sim_camera().Chip().PeekRegister(0x2D00), 0);  // supplies off again
  }
}

TEST_F(OtpEepromTest, ARowThatFailsAVerifyMarginIsLeftAndTheBurnStartsAgainBehindIt) {
  struct Case {
    const char* name;
    std::uint32_t weak_first;
    std::uint32_t weak_words;
    HRESULT result;
    std::optional<std::uint16_t> start;
  };
  // Weak cells read programmed at the normal margin and blank at the stricter ones.
  const Case cases[] = {
      {"row 1 weak", 0x10, 0x10, S_OK, 0x20},
      {"every row weak", 0, 0x0FEA, 1, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    OpenRw("Memory=otp");
    otp().MakeWeak(c.weak_first, c.weak_words);
    const Bytes image = Firmware(0xC0, 5);  // 3 rows
    LogCapture log;
    EXPECT_EQ(rw().Download_FW_OTP(image.data(), 0xC0, nullptr, nullptr, nullptr), c.result);
    EXPECT_GE(log.Count("Compare diff addr @ 1 "), 1u);  // found at margin 1
    EXPECT_EQ(otp().OverwriteCount(), 0u);
    EXPECT_EQ(Entry(false, 0), (Bytes{0x00, 0x30, 0xFF, 0xFF}));
    if (c.start) {
      EXPECT_EQ(log.Count("Retry to burn."), 1u);
      EXPECT_EQ(Otp(*c.start, 0xC0), image);
      const auto end = static_cast<std::uint8_t>(*c.start + 0x30);
      EXPECT_EQ(Entry(true, 0), (Bytes{0x00, static_cast<std::uint8_t>(*c.start), 0x00, end}));
    } else {
      EXPECT_EQ(log.Count("OTP size is not enough to burn!"), 1u);
      EXPECT_EQ(Entry(true, 0), Bytes(4, 0xFF));  // no firmware recorded
    }
  }
}

TEST_F(OtpEepromTest, TheSimulatedOtpBurnsOnlyWithItsSuppliesAndOnlyOnce) {
  OpenRw("Memory=otp");
  sim::VirtualChip& chip = sim_camera().Chip();
  const Bytes row(64, 0x5A);
  const auto write_row = [&](std::uint16_t word, const Bytes& data) {
    chip.WriteRegister(0x0016, static_cast<std::uint8_t>(word >> 8));
    chip.WriteRegister(0x0017, static_cast<std::uint8_t>(word));
    return chip.XuSet(22, data);
  };
  chip.WriteRegister(0x0012, 0x99);
  chip.WriteRegister(0x2C40, 0x00);
  EXPECT_EQ(write_row(0, row), S_OK);  // taken on the bus, but no supply: nothing burnt
  EXPECT_EQ(Otp(0, 64), Bytes(64, 0xFF));
  chip.WriteRegister(0x2D00, 0x11);
  clock().Advance(sim::OtpMemory::kSupplySettleMs);
  EXPECT_EQ(chip.ReadRegister(0x2D04), 0x11);
  EXPECT_EQ(write_row(0, row), S_OK);
  EXPECT_EQ(Otp(0, 64), row);
  EXPECT_EQ(write_row(0, Bytes(64, 0xFF)), S_OK);  // programmed bits stay programmed
  EXPECT_EQ(Otp(0, 64), row);
  EXPECT_EQ(write_row(0, Bytes(64, 0x0F)), S_OK);  // more bits can only go on
  EXPECT_EQ(Otp(0, 64), Bytes(64, 0x0A));
  EXPECT_EQ(otp().OverwriteCount(), 2u);
  EXPECT_EQ(write_row(0x0FF8, row), HR_GEN_FAILURE);  // a row past the last word
  EXPECT_EQ(write_row(0x4000, row), HR_GEN_FAILURE);  // a byte address taken for a word address

  // A supply that never comes up stops the tool's burn before any program.
  OpenRw("Memory=otp");
  otp().FailSupply(4);
  const Bytes image = Firmware(0x80, 6);
  LogCapture log;
  StartTrail();
  EXPECT_EQ(rw().Download_FW_OTP(image.data(), 0x80, nullptr, nullptr, nullptr), E_UNEXPECTED);
  EXPECT_EQ(log.Count("OTP supply 0x10 did not switch on"), 1u);
  EXPECT_FALSE(Programs(Ops()));
  EXPECT_EQ(otp().Contents(), Bytes(sim::OtpMemory::kBytes, 0xFF));
  EXPECT_EQ(sim_camera().Chip().PeekRegister(0x2D00), 0);
  EXPECT_EQ(sim_camera().Chip().PeekRegister(0x0012), 0);
}

TEST_F(OtpEepromTest, AClaimLeftByAnotherRunIsWaitedForAndTheModeWithoutItIsUsed) {
  OpenRw("Memory=otp");
  sim_camera().Chip().PokeRegister(0x0013, 0x12);  // OTP mode, claim bit still set
  LogCapture log;
  clock().ResetSlept();
  ASSERT_EQ(Download(Firmware(100, 7)), S_OK);
  EXPECT_EQ(log.Count("Delay for device."), 6u);
  EXPECT_GE(clock().SleptMs(), 18000u);
  EXPECT_EQ(Otp(0, 100), Firmware(100, 7));
  EXPECT_EQ(Otp(25, 28), Bytes(28, 0x00));  // the second row padded with zeros
  EXPECT_EQ(sim_camera().Chip().PeekRegister(0x0013), 0x02);
}

TEST_F(OtpEepromTest, TheEepromDownloadWritesTheSignatureLastAndOnlyAfterEverythingVerified) {
  struct Case {
    const char* name;
    const char* bench;
    bool hang;
    std::optional<std::uint32_t> worn;  // a cell that stores nothing
    std::size_t length;
    HRESULT result;
    std::size_t resets;  // writes of the master's reset 0x03BC
  };
  const Case cases[] = {
      {"an image ending inside a row", "Eeprom=4096", false, std::nullopt, 200, S_OK, 0},
      {"a bus that hangs until the master's reset", "Eeprom=4096", true, std::nullopt, 200, S_OK, 1},
      {"no EEPROM", "", false, std::nullopt, 200, 1, 1},
      {"a part too small: the addresses wrap", "Eeprom=128", false, std::nullopt, 256, 1, 0},
      // The chip's sum counts what it sent: only the read-back finds a cell that kept it not.
      {"a worn cell in the last row", "Eeprom=4096", false, 0x0F0, 0x100, 1, 0},
      {"an image past the 16-bit address space", "Eeprom=65536", false, std::nullopt, 0x10001, E_INVALIDARG, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    OpenRw(std::string("Memory=eeprom\n") + c.bench);
    if (c.hang) eeprom().HangBus();
    if (c.worn) eeprom().WearOut(*c.worn);
    const Bytes image = Firmware(c.length, 8);
    LogCapture log;
    StartTrail();
    EXPECT_EQ(Download(image), c.result);
    const auto ops = Ops();
    EXPECT_EQ(CountOf(ops, "w03BC=00"), c.resets);
    EXPECT_EQ(sim_camera().Chip().PeekRegister(0x0013), 3);
    if (c.result == E_INVALIDARG) {
      EXPECT_FALSE(Programs(ops));
      continue;
    }
    // 0 before the mode goes back.
    const auto last_zero = std::find(ops.rbegin(), ops.rend(), "w0013=00");
    ASSERT_NE(last_zero, ops.rend());
    EXPECT_EQ(last_zero - ops.rbegin(), 1);
    EXPECT_EQ(ops.back(), "w0013=03");
    if (c.result == S_OK) {
      Bytes expected = image;
      expected.resize(256, 0x77);  // the last row padded with the buffer's fill
      EXPECT_EQ(Bytes(eeprom().Contents().begin(), eeprom().Contents().begin() + 256), expected);
      EXPECT_EQ(log.Count("Burn success!"), 1u);
    } else if (eeprom().Present()) {
      EXPECT_NE(eeprom().Contents()[0], 0x8A);  // never bootable after a failure
      char diff[48];
      std::snprintf(diff, sizeof diff, "Compare diff addr @ %u ", c.worn.value_or(0));
      EXPECT_EQ(log.Count(diff), 1u);
    } else {
      EXPECT_EQ(log.Count("there is no EEPROM"), 1u);
    }
  }
}

TEST_F(OtpEepromTest, StringRecordsGoIntoFreeSlotsOfTheFirmwareOnly) {
  struct Case {
    const char* name;
    bool otp;
    std::function<void(OtpEepromTest&)> setup;
    std::uint32_t length;
    std::uint32_t slot;
    HRESULT result;
    std::optional<std::uint32_t> at;  // where the record lands (OTP or EEPROM byte address)
  };
  const Bytes firmware = Firmware(0x400, 9);
  const auto otp_firmware = [&](OtpEepromTest& t) { t.PutFirmware(0, 0x40, firmware); };
  const auto eeprom_firmware = [&](OtpEepromTest& t) {
    std::copy(firmware.begin(), firmware.end(), t.eeprom().MutableContents().begin());
  };
  const Case cases[] = {
      {"OTP serial number", true, otp_firmware, 34, 3, S_OK, 0x100 + 768},
      {"OTP manufacturer, 64 bytes", true, otp_firmware, 64, 1, S_OK, 0x100 + 256},
      {"OTP slot already used", true,
       [&](OtpEepromTest& t) {
         Bytes used = firmware;
         used[768] = 0x22;
         t.PutFirmware(0, 0x40, used);
       },
       34, 3, 1, std::nullopt},
      {"OTP record longer than a slot", true, otp_firmware, 66, 3, 87, std::nullopt},
      {"OTP slot 0 (the code header)", true, otp_firmware, 34, 0, 87, std::nullopt},
      {"OTP without firmware", true, [](OtpEepromTest&) {}, 34, 1, 1, std::nullopt},
      {"OTP firmware shorter than the slot", true,
       [](OtpEepromTest& t) { t.PutFirmware(0, 0, Firmware(0x100, 9)); }, 34, 3, 1, std::nullopt},
      {"EEPROM serial number", false, eeprom_firmware, 34, 3, S_OK, 768},
      {"EEPROM slot already used", false,
       [&](OtpEepromTest& t) {
         eeprom_firmware(t);
         t.eeprom().MutableContents()[256 + 10] = 0x00;
       },
       34, 1, 1, std::nullopt},
      {"EEPROM record longer than a slot", false, eeprom_firmware, 65, 1, 87, std::nullopt},
      {"no EEPROM", false, [](OtpEepromTest& t) { t.eeprom().Fit(0); }, 34, 1, 1, std::nullopt},
  };
  Bytes record(66);
  for (std::size_t i = 0; i < record.size(); ++i) record[i] = static_cast<std::uint8_t>(0x30 + i);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    OpenRw(c.otp ? "Memory=otp" : "Memory=eeprom\nEeprom=4096");
    c.setup(*this);
    const Bytes before_otp = otp().Contents();
    const Bytes before_eeprom(eeprom().Contents().begin(), eeprom().Contents().end());
    StartTrail();
    const HRESULT hr = c.otp ? rw().SNUpdate_OTP(record.data(), c.length, c.slot)
                             : rw().SNUpdate_EEP(record.data(), c.length, c.slot);
    EXPECT_EQ(hr, c.result);
    const auto ops = Ops();
    if (c.result == 87) {
      EXPECT_TRUE(ops.empty());  // refused before the device is touched
    }
    EXPECT_EQ(otp().OverwriteCount(), 0u);
    Bytes after = c.otp ? otp().Contents() : Bytes(eeprom().Contents().begin(), eeprom().Contents().end());
    const Bytes& before = c.otp ? before_otp : before_eeprom;
    if (!c.at) {
      EXPECT_EQ(after, before);
      continue;
    }
    Bytes slot(record.begin(), record.begin() + c.length);
    slot.resize(64, 0xFF);
    EXPECT_EQ(Bytes(after.begin() + *c.at, after.begin() + *c.at + 64), slot);
    std::copy(before.begin() + *c.at, before.begin() + *c.at + 64, after.begin() + *c.at);
    EXPECT_EQ(after, before);  // nothing else changed
  }
}

TEST_F(OtpEepromTest, SubVersionAndDumpFollowTheMode) {
  // OTP: the firmware the last DW entry records.
  OpenRw("Memory=otp");
  PutFirmware(0, 0, Firmware(0x100, 10));
  Bytes newer = Firmware(0x100, 11);
  newer[0x50] = 0x07;
  PutFirmware(1, 0x40, newer);
  Bytes version = {0xEE, 0xEE};
  EXPECT_EQ(rw().GetSubVersion(version.data()), S_OK);
  EXPECT_EQ(version, (Bytes{0x07, 0x06}));
  Bytes dump(0x10000, 0xEE);
  ASSERT_EQ(rw().Upload_FW(dump.data(), 0, 0x10000, &RecordProgress), S_OK);
  EXPECT_EQ(Bytes(dump.begin(), dump.begin() + 0x4000), otp().Contents());
  EXPECT_EQ(dump[0x4000], 0xEE);
  std::vector<int> steps;
  for (int i = 0; i < 16; ++i) steps.push_back(5 * i);
  EXPECT_EQ(g_progress, steps);
  EXPECT_EQ(sim_camera().Chip().PeekRegister(0x0012), 0);

  OpenRw("Memory=otp");
  version = {0xEE, 0xEE};
  EXPECT_EQ(rw().GetSubVersion(version.data()), 1);  // nothing burnt
  EXPECT_EQ(version, (Bytes{0xEE, 0xEE}));

  // EEPROM: the requested length, from address 0.
  OpenRw("Memory=eeprom\nEeprom=8192");
  const Bytes firmware = Firmware(0x2000, 12);
  std::copy(firmware.begin(), firmware.end(), eeprom().MutableContents().begin());
  EXPECT_EQ(rw().GetSubVersion(version.data()), S_OK);
  EXPECT_EQ(version, (Bytes{0x05, 0x06}));
  dump.assign(0x10000, 0xEE);
  ASSERT_EQ(rw().Upload_FW(dump.data(), 0, 3000, nullptr), S_OK);
  EXPECT_EQ(Bytes(dump.begin(), dump.begin() + 3000), Bytes(firmware.begin(), firmware.begin() + 3000));
  EXPECT_EQ(dump[3000], 0xEE);

  // No mode: nothing to dump.
  OpenRw("");
  sim_camera().Chip().PokeRegister(0x0013, 0);
  EXPECT_EQ(rw().Upload_FW(dump.data(), 0, 0x10000, nullptr), 1);
}

// A failure (the camera stops answering) or an unplug at every request of a burn: never a
// success unless the target holds the image, never a firmware recorded (OTP) or bootable
// (EEPROM) that is not the whole image, and the next burn on the same part succeeds
// without writing a used OTP row again.
TEST_F(OtpEepromTest, FaultSweepNeverLeavesAFalseSuccessNorARecordOfAHalfBurn) {
  const Bytes old = Firmware(0x80, 13);
  const Bytes image = Firmware(0xC0, 14);
  const Bytes next = Firmware(0x80, 15);
  for (const bool on_otp : {true, false}) {
    const std::string bench = on_otp ? "Memory=otp" : "Memory=eeprom\nEeprom=4096";
    const auto prepare = [&] {
      OpenRw(bench);
      if (on_otp) {
        PutFirmware(0, 0, old);
      } else {
        std::copy(old.begin(), old.end(), eeprom().MutableContents().begin());
      }
    };
    prepare();
    StartTrail();
    ASSERT_EQ(Download(image, true), S_OK);
    const int requests = static_cast<int>(sim_camera().Requests().size());
    ASSERT_GT(requests, 50);

    for (const bool vanish : {false, true}) {
      for (int at = 1; at <= requests; ++at) {
        SCOPED_TRACE(bench + (vanish ? " vanish at " : " fail from ") + std::to_string(at));
        prepare();
        if (vanish) {
          sim_camera().VanishAtRequest(at);
        } else {
          sim_camera().FailFromRequest(at, HR_GEN_FAILURE);
        }
        const HRESULT hr = Download(image, true);
        sim_camera().ClearFaults();
        if (on_otp) {
          // Whatever the outcome, a recorded firmware is a whole one.
          const Bytes dw = Entry(true, 1);
          if (hr == S_OK) {
            ASSERT_EQ(dw, (Bytes{0x00, 0x20, 0x00, 0x50}));
          }
          if (dw != Bytes(4, 0xFF)) {
            ASSERT_EQ(Otp(0x20, image.size()), image);
          }
          ASSERT_EQ(Otp(0, old.size()), old);
        } else {
          const Bytes head(eeprom().Contents().begin(), eeprom().Contents().begin() + image.size());
          if (hr == S_OK) {
            ASSERT_EQ(head, image);
          }
          // Bootable means the whole image, or the old firmware untouched.
          const Bytes old_head(eeprom().Contents().begin(), eeprom().Contents().begin() + old.size());
          if (head[0] == 0x8A) {
            ASSERT_TRUE(head == image || old_head == old);
          }
        }
        if (hr == S_OK) continue;

        // The camera back, the next burn on the same part.
        sim_camera().Unplug();
        sim_camera().Plug();
        Open('r');
        ASSERT_EQ(Download(next), S_OK);
        ASSERT_EQ(otp().OverwriteCount(), 0u);
      }
    }
  }
}

}  // namespace
}  // namespace fw::test
