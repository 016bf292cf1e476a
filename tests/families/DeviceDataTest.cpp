// The device-resident data on the simulator: the string setters of both layouts and of the
// mode chip, the string indexes (with the custom sector a DFU-class chip builds when its
// own is empty), the custom data, the shading table kept in a new image, and the rework
// that carries the device's strings into a new image. The flash content each test starts
// from is what a camera of that family keeps (custom sector "VORN", shading sector "GLEV",
// header tables, the shading markers at 0xFFD0/0xFFE0/0xFFF0).
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "FamilyFixture.h"
#include "image/ImageLayout.h"
#include "image/ImageStrings.h"
#include "platform/UsbStrings.h"

namespace fw::test {
namespace {

constexpr std::uint32_t kCustom = 0x1F000;  // the custom sector of the V412 and V415 cameras
constexpr std::uint32_t kCustom056 = 0x2000;  // behind code offset 0 on the V565
constexpr std::uint16_t kTable = 0x0200;      // the header table of the header-layout cameras
constexpr std::uint32_t kStringBase = 0x8000;
constexpr std::uint32_t kStringArea = 0x5000;

void PutBe16(Bytes& b, std::size_t at, std::uint32_t v) {
  b[at] = static_cast<std::uint8_t>(v >> 8);
  b[at + 1] = static_cast<std::uint8_t>(v);
}
std::uint32_t Be32At(const Bytes& b, std::size_t at) {
  return (std::uint32_t{b[at]} << 24) | (std::uint32_t{b[at + 1]} << 16) | (std::uint32_t{b[at + 2]} << 8) | b[at + 3];
}
void Put(Bytes& b, std::size_t at, const Bytes& bytes) { std::copy(bytes.begin(), bytes.end(), b.begin() + at); }

// A USB string descriptor, and the header layout's entry of one (00 N before it).
Bytes Descriptor(const std::string& text) { return BuildStringDescriptor(text); }
Bytes Entry(const std::string& text) {
  Bytes e = Descriptor(text);
  e.insert(e.begin(), {0x00, e[0]});
  return e;
}

CustomSectorDevice Identity(const std::string& manufacturer, const std::string& product, const std::string& serial) {
  CustomSectorDevice d;
  d.descriptor = {0x12, 0x01, 0x00, 0x02, 0xEF, 0x02, 0x01, 0x40, 0x1D, 0x2F, 0x99, 0x0B, 0x00, 0x01, 1, 2, 3, 1};
  d.manufacturer = manufacturer;
  d.product = product;
  d.serial_number = serial;
  return d;
}

Bytes CustomSectorAt(std::uint32_t address, const std::string& serial = "DEV-SN-1") {
  Bytes sector(4096);
  BuildCustomSector(sector.data(), address, Identity("Maker", "Cam", serial));
  return sector;
}

// The flash of a custom-sector camera with its custom sector (and, when given, a shading
// sector behind it) where its family's code names it.
Bytes CustomDevice(const std::string& chip, const Bytes& custom, const Bytes& shading = {}) {
  const std::uint32_t at = chip == "nn" ? kCustom056 : kCustom;
  Bytes b = chip == "nn" ? HeaderImage(at + 0x2000, 1) : CodeHeaderImage(at + 0x2000, 1);
  if (chip == "qt") {
    b[11] = 0x01;  // absolute addresses
    b[0x129] = static_cast<std::uint8_t>(at >> 16);
    PutBe16(b, 0x12A, at);
  } else if (chip != "nn") {
    b[0x139] = static_cast<std::uint8_t>(at >> 16);
    PutBe16(b, 0x13A, at);
  }
  Put(b, at, custom);
  std::fill(b.begin() + at + 0x1000, b.end(), 0xFF);
  if (!shading.empty()) Put(b, at + 0x1000, shading);
  return b;
}

std::uint32_t CustomOf(const std::string& chip) { return chip == "nn" ? kCustom056 : kCustom; }

// The flash of a header-layout camera: header table at 0x200 naming the device descriptor
// (iManufacturer 1, iSerialNumber 3), the string area 0x5000 (the second string's place
// 0x5800) and the string base 0x8000, with entries in the string area.
Bytes HeaderDevice(std::uint8_t second = 0x12, std::size_t n = 0xC000) {
  Bytes b = HeaderImage(n, 1, kTable);
  b[1] = second;
  PutBe16(b, kTable + 22, 0x0300);  // device descriptor place D (j, k, o)
  PutBe16(b, kTable + 26, 0x0300);  // (m)
  b[0x0300 + 16] = 1;
  b[0x0300 + 18] = 3;
  PutBe16(b, kTable + 34, kStringArea);
  PutBe16(b, kTable + 38, kStringArea + 0x800);
  for (const std::size_t field : {116, 122, 156}) PutBe16(b, kTable + field, kStringBase);
  std::fill(b.begin() + kStringArea, b.begin() + kStringArea + 0x2000, 0xFF);
  Put(b, kStringArea, Entry("DEV-MAKER"));
  Put(b, kStringArea + 0x1000, Entry("DEV-SERIAL-7"));
  return b;
}

class DeviceDataTest : public FamilyFixture {
 protected:
  HRESULT SetSerial(const std::string& text, std::uint32_t max = 32, bool extra = false) {
    return Family([&](auto& f) { return f.SetDeviceSerialNumberString(text, max, extra); });
  }
  HRESULT SetManufacturer(const std::string& text, std::uint32_t max = 32, bool extra = false) {
    return Family([&](auto& f) { return f.SetDeviceManufacturerString(text, max, extra); });
  }
  // The string of index `index` of the flash's custom sector, as its table entry names it.
  std::string DeviceString(std::uint32_t custom, std::uint32_t index) {
    const Bytes entry = FlashBytes(custom + 0x40 + 6 * (index - 1), 6);
    const Bytes d = FlashBytes(Be32At(entry, 2) & 0xFFFFF, 64);
    if (entry[1] != d[0]) return "<length mismatch>";
    return ParseStringDescriptor(d).value_or("<none>");
  }
  void OpenWithIdentity(const std::string& chip, const Bytes& flash) {
    OpenFamily(chip, "W25X40CLSNIG", flash, "Manufacturer=Maker\nProduct=Cam\nSerial=USB-SN-9");
  }
};

TEST_F(DeviceDataTest, AMaximumLengthOutside1To32Returns87WithoutTouchingTheDevice) {
  for (const char* chip : {"nn", "qt", "qv", "sz", "kk", "oq", "ii", "rw"}) {
    for (const std::uint32_t max : {0u, 33u}) {
      SCOPED_TRACE(std::string(chip) + " " + std::to_string(max));
      OpenFamily(chip, "W25X40CLSNIG", std::string(chip) == "rw" ? ModeImage(0x2000, 1) : HeaderDevice());
      StartTrail();
      EXPECT_EQ(SetSerial("SN", max), 87);
      EXPECT_EQ(SetManufacturer("MK", max), 87);
      EXPECT_TRUE(Trail().empty());
    }
  }
  // The module chip has no string setters at all.
  OpenFamily("ll", "W25X40CLSNIG", HeaderDevice());
  StartTrail();
  EXPECT_EQ(SetSerial("SN"), E_NOTIMPL);
  EXPECT_TRUE(Trail().empty());
}

TEST_F(DeviceDataTest, CustomSectorStringsAreRewrittenInPlaceAndReadBack) {
  for (const char* chip : {"nn", "qt", "qv", "sz"}) {
    SCOPED_TRACE(chip);
    const std::uint32_t custom = CustomOf(chip);
    const Bytes before = CustomDevice(chip, CustomSectorAt(custom));
    OpenFamily(chip, "W25X40CLSNIG", before);
    StartTrail();
    ASSERT_EQ(SetSerial("NEW-SERIAL-0042"), S_OK);
    const auto trail = Trail();
    EXPECT_EQ(DeviceString(custom, 3), "NEW-SERIAL-0042");
    // Only the entry's length and the descriptor changed.
    Bytes expected = before;
    const Bytes d = Descriptor("NEW-SERIAL-0042");
    Put(expected, custom + 0xC0 + 64 * 2, d);
    expected[custom + 0x40 + 6 * 2 + 1] = d[0];
    if (std::string(chip) == "nn") expected[custom + 0x40 + 6 * 2] = 0;
    EXPECT_EQ(FlashBytes(0, expected.size()), expected);
    // The V412 and V415 chips open the secure write (0x6001 = 1) before the erase.
    const auto erase = std::find_if(trail.begin(), trail.end(), [](const std::string& t) { return t.rfind("s13", 0) == 0; });
    ASSERT_NE(erase, trail.end());
    const std::vector<std::string> secure_write = {"s2 6001", "s3 1"};
    EXPECT_EQ(std::search(trail.begin(), erase, secure_write.begin(), secure_write.end()) != erase,
              std::string(chip) != "nn");
    // The V415 re-enumerates at the end; the others stay on the bus.
    EXPECT_EQ(trail.back() == "s3 A5", std::string(chip) == "sz");
    ASSERT_TRUE(BootsFromFlash());
    if (std::string(chip) == "sz") Open();  // back on the bus with a new path

    // The manufacturer, tagged (U+0007 before the text), in the same sector.
    ASSERT_EQ(SetManufacturer("Maker Two", 32, true), S_OK);
    EXPECT_EQ(FlashBytes(custom + 0xC0, 22), (Bytes{22, 3, 7, 0, 'M', 0, 'a', 0, 'k', 0, 'e', 0, 'r', 0, ' ', 0, 'T', 0,
                                                   'w', 0, 'o', 0}));
    EXPECT_EQ(DeviceString(custom, 3), "NEW-SERIAL-0042");
  }
}

TEST_F(DeviceDataTest, CustomSectorDescriptorPlacesAndRefusals) {
  struct Case {
    const char* name;
    std::function<void(Bytes&)> change;  // on the custom sector
    std::string text;
    HRESULT result;
    std::uint32_t written_at;  // offset in the sector (0: nothing written)
  };
  const Case cases[] = {
      // An entry address below the custom sector: the serial number's fixed slot.
      {"below", [](Bytes& s) { s[0x4C + 2] = 0x80; s[0x4C + 3] = 0x01; s[0x4C + 4] = 0x00; s[0x4C + 5] = 0x40; },
       "SN-LOW", S_OK, 0x80 + 64 * 3},
      // An address inside the sector's own table and device descriptor: the slot as well.
      {"header area", [](Bytes& s) { s[0x4C + 4] = 0xF0; s[0x4C + 5] = 0x80; }, "SN-HDR", S_OK, 0x140},
      // An address that points elsewhere in the sector is used as it is.
      {"elsewhere", [](Bytes& s) { s[0x4C + 4] = 0xF8; s[0x4C + 5] = 0x00; }, "SN-MID", S_OK, 0x800},
      {"beyond the sector", [](Bytes& s) { s[0x4C + 3] = 0x02; s[0x4C + 4] = 0x00; s[0x4C + 5] = 0x00; }, "SN", 9, 0},
      {"no index", [](Bytes& s) { s[0x90] = 0; }, "SN", E_NOTIMPL, 0},
      // 32 characters make a 66-byte descriptor, more than its 64-byte slot holds.
      {"too long", [](Bytes&) {}, std::string(32, 'X'), 9, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes sector = CustomSectorAt(kCustom);
    c.change(sector);
    const Bytes before = CustomDevice("qt", sector);
    OpenFamily("qt", "W25X40CLSNIG", before);
    StartTrail();
    EXPECT_EQ(SetSerial(c.text), c.result);
    if (c.written_at == 0) {
      const auto trail = Trail();
      EXPECT_EQ(std::count_if(trail.begin(), trail.end(), [](const std::string& t) { return t.rfind("s13", 0) == 0; }), 0);
      EXPECT_EQ(FlashBytes(0, before.size()), before);
      continue;
    }
    const Bytes d = Descriptor(c.text);
    EXPECT_EQ(FlashBytes(kCustom + c.written_at, d.size()), d);
    // The entry keeps its address and gets the new length.
    EXPECT_EQ(FlashBytes(kCustom + 0x4C, 6), (Bytes{sector[0x4C], d[0], sector[0x4E], sector[0x4F], sector[0x50],
                                                     sector[0x51]}));
  }
}

TEST_F(DeviceDataTest, HeaderLayoutStringsGoToTheirFamilysPlace) {
  struct Case {
    const char* chip;
    std::uint32_t serial_at;
    std::uint32_t maker_at;
  };
  const Case cases[] = {
      {"kk", kStringBase + 3 * 0x1000, kStringBase + 0x1000},  // string base + 4096 x index
      {"jj", kStringBase + 3 * 0x1000, kStringBase + 0x1000},
      {"mm", kStringBase + 3 * 0x1000, kStringBase + 0x1000},
      {"oq", kStringArea + 0x800, kStringArea},                // the table's string entries
      {"ii", 0x7830 + 2 * 80, 0x7830},                         // fixed entries, 80 bytes apart
      {"hh", 0xB7E0 + 2 * 96, 0xB7E0},                         // fixed entries, 96 bytes apart
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.chip);
    const Bytes before = HeaderDevice();
    OpenFamily(c.chip, "W25X40CLSNIG", before);
    ASSERT_EQ(SetSerial("SN7"), S_OK);
    ASSERT_EQ(SetManufacturer("MAKER", 4), S_OK);
    Bytes expected = before;
    Put(expected, c.serial_at, Bytes{0x00, 0x08, 0x08, 0x03, 'S', 0, 'N', 0, '7', 0});
    Put(expected, c.maker_at, Bytes{0x00, 0x0A, 0x0A, 0x03, 'M', 0, 'A', 0, 'K', 0, 'E', 0});
    EXPECT_EQ(FlashBytes(0, expected.size()), expected);
    EXPECT_TRUE(BootsFromFlash());
  }
  // The V411 device names no string index: manufacturer and serial number would share one
  // place, so nothing is written.
  const Bytes before = HeaderDevice();
  OpenFamily("ps", "W25X40CLSNIG", before);
  EXPECT_EQ(SetSerial("SN7"), E_NOTIMPL);
  EXPECT_EQ(FlashBytes(0, before.size()), before);
}

TEST_F(DeviceDataTest, ARewriteWhoseReadBackDiffersAnswers1) {
  struct Case {
    const char* chip;
    Bytes flash;
    std::uint32_t flipped;  // a flash byte of the rewritten sector that reads back changed
    bool custom_data;       // the custom data writer, else the serial-number setter
  };
  const Case cases[] = {
      {"qt", CustomDevice("qt", CustomSectorAt(kCustom)), kCustom + 0x900, false},
      {"kk", HeaderDevice(), kStringBase + 3 * 0x1000 + 0x500, false},
      {"nn", CustomDevice("nn", CustomSectorAt(kCustom056)), kCustom056 + 0x900, true},
  };
  const Bytes data = CustomSectorAt(kCustom056, "OTHER");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.chip);
    OpenFamily(c.chip, "W25X40CLSNIG", c.flash);
    sim_camera().FlipReadBack(c.flipped, 0x01);
    LogCapture log;
    EXPECT_EQ(c.custom_data ? Family([&](auto& f) { return f.SetDeviceCustomData(kW25X40, data.data(), false); })
                            : SetSerial("SN-FLIP"),
              1);
    EXPECT_EQ(log.Count("Compare Fail.\n"), 1u);
  }
}

// A failure (the camera stops answering) or an unplug at every request of a string
// rewrite, one per layout: never a success unless the sector holds the new string.
TEST_F(DeviceDataTest, FaultSweepOfAStringSetterNeverAnswersAFalseSuccess) {
  struct Sweep {
    const char* chip;
    Bytes flash;
    std::uint32_t sector;
  };
  const Sweep sweeps[] = {{"qt", CustomDevice("qt", CustomSectorAt(kCustom)), kCustom},
                          {"kk", HeaderDevice(), kStringBase + 3 * 0x1000}};
  for (const Sweep& sweep : sweeps) {
    OpenFamily(sweep.chip, "W25X40CLSNIG", sweep.flash);
    StartTrail();
    ASSERT_EQ(SetSerial("SWEEP-SN-1"), S_OK) << sweep.chip;
    const Bytes written = FlashBytes(sweep.sector, 4096);
    const int requests = static_cast<int>(sim_camera().Requests().size());
    ASSERT_GT(requests, 20);
    const Bytes old_sector(sweep.flash.begin() + sweep.sector, sweep.flash.begin() + sweep.sector + 4096);
    ASSERT_NE(written, old_sector);

    int kept_old = 0;
    for (const bool vanish : {false, true}) {
      for (int at = 1; at <= requests; ++at) {
        SCOPED_TRACE(std::string(sweep.chip) + (vanish ? " vanish at " : " fail from ") + std::to_string(at));
        OpenFamily(sweep.chip, "W25X40CLSNIG", sweep.flash);
        if (vanish) {
          sim_camera().VanishAtRequest(at);
        } else {
          sim_camera().FailFromRequest(at, HR_GEN_FAILURE);
        }
        const HRESULT hr = SetSerial("SWEEP-SN-1");
        const Bytes sector = FlashBytes(sweep.sector, 4096);
        if (hr == S_OK) {
          ASSERT_EQ(sector, written);
        } else if (sector == old_sector) {
          ++kept_old;
        }
        // Nothing beyond the string's sector changes.
        ASSERT_EQ(FlashBytes(0, sweep.sector), Bytes(sweep.flash.begin(), sweep.flash.begin() + sweep.sector));
      }
    }
    EXPECT_GT(kept_old, 0);
  }
}

TEST_F(DeviceDataTest, ModeChipWritesItsStringWhereItsModeKeepsIt) {
  struct Case {
    const char* name;
    std::uint8_t mode;
    bool used;  // the serial number's place already holds a string
    HRESULT result;
  };
  for (const Case& c : {Case{"flash", 1, false, S_OK}, Case{"place used", 1, true, 1},
                        Case{"one-time-programmable without firmware", 2, false, 1}}) {
    SCOPED_TRACE(c.name);
    Bytes before = ModeImage(0x2000, 1);
    std::fill(before.begin() + 0x100, before.begin() + 0x140, 0xFF);
    std::fill(before.begin() + 0x300, before.begin() + 0x340, c.used ? 0x00 : 0xFF);
    OpenFamily("rw", "W25X40CLSNIG", before);
    sim_camera().Chip().PokeRegister(0x0013, c.mode);
    StartTrail();
    EXPECT_EQ(SetSerial("SN-63"), c.result);
    Bytes expected = before;
    if (c.result == S_OK) Put(expected, 0x300, Descriptor("SN-63"));
    EXPECT_EQ(FlashBytes(0, expected.size()), expected);
    // The mode goes back without the claim bit, and the chip restarts, on every path.
    EXPECT_EQ(sim_camera().Chip().PeekRegister(0x0013), c.mode);
    EXPECT_EQ(Trail().back(), "s3 1");  // 0x2034 = 1, the timer restart
    EXPECT_EQ(BootsFromFlash(), true);
  }
}

TEST_F(DeviceDataTest, StringIndexOfTheV412FallsBackToThe32BitReadWhenTheWindowFails) {
  OpenFamily("qt", "W25X40CLSNIG", CustomDevice("qt", CustomSectorAt(kCustom)));
  // The window reads: the custom sector field, byte 11, the marker, then the index, which
  // fails twice (the channel's own retry included).
  sim_camera().FailRequest(22, 4, HR_GEN_FAILURE);
  sim_camera().FailRequest(22, 5, HR_GEN_FAILURE);
  StartTrail();
  std::uint8_t index = 0;
  EXPECT_EQ(Family([&](auto& f) { return f.GetiSerialNumberIndex(&index, 0); }), S_OK);
  EXPECT_EQ(index, 3);
  const auto trail = Trail();
  EXPECT_NE(std::find(trail.begin(), trail.end(), "s26 81F090"), trail.end());
}

TEST_F(DeviceDataTest, DfuClassChipBuildsItsEmptyCustomSectorFromItsUsbIdentity) {
  struct Case {
    const char* name;
    std::uint8_t fill;       // the custom sector's content
    bool write_protected;
    HRESULT result;
  };
  const Case cases[] = {{"empty", 0xFF, false, S_OK},
                        {"empty, zeros", 0x00, false, S_OK},
                        {"write-protected", 0xFF, true, E_FAIL},
                        {"dirty", 0x5A, false, E_NOTIMPL}};
  for (const char* chip : {"qv", "sz"}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(chip) + " " + c.name);
      const Bytes before = CustomDevice(chip, Bytes(4096, c.fill));
      OpenWithIdentity(chip, before);
      if (c.write_protected) {
        for (std::uint16_t i = 0; i < 4; ++i) sim_camera().Chip().PokeRegister(0x0700 + i, "FWPO"[i]);
        sim_camera().Chip().PokeRegister(0x2045, 0x00);  // the pin bit low: protection active
      }
      std::uint32_t address = 0xEEEE;
      EXPECT_EQ(Family([&](auto& f) { return f.GetDeviceCustomSector(&address); }), E_NOTIMPL);
      EXPECT_EQ(address, c.fill == 0x5A ? 0u : kCustom);
      std::uint8_t index = 0;
      EXPECT_EQ(Family([&](auto& f) { return f.GetiSerialNumberIndex(&index, 0); }), c.result);
      if (c.result != S_OK) {
        // A string setter fails the same way; the V415 re-enumerates whatever the result.
        StartTrail();
        EXPECT_EQ(SetSerial("SN"), c.result);
        EXPECT_EQ(Trail().back() == "s3 A5", std::string(chip) == "sz");
        EXPECT_EQ(FlashBytes(0, before.size()), before);
        continue;
      }
      EXPECT_EQ(index, 3);
      // The sector the device now holds is built from what it reports on the bus.
      EXPECT_EQ(FlashBytes(kCustom, 4), (Bytes{'V', 'O', 'R', 'N'}));
      EXPECT_EQ(FlashBytes(kCustom + 0x88, 4), (Bytes{0x1D, 0x2F, 0x99, 0x0B}));  // its vendor and product id
      EXPECT_EQ(DeviceString(kCustom, 1), "Maker");
      EXPECT_EQ(DeviceString(kCustom, 2), "Cam");
      EXPECT_EQ(DeviceString(kCustom, 3), "USB-SN-9");
      EXPECT_EQ(Family([&](auto& f) { return f.GetDeviceCustomSector(&address); }), S_OK);
      // Its strings can be rewritten then.
      ASSERT_EQ(SetSerial("SN-AFTER"), S_OK);
      EXPECT_EQ(DeviceString(kCustom, 3), "SN-AFTER");
    }
  }
}

TEST_F(DeviceDataTest, CustomDataIsReadAndRewrittenWhole) {
  for (const char* chip : {"nn", "qt"}) {
    SCOPED_TRACE(chip);
    const std::uint32_t custom = CustomOf(chip);
    const Bytes sector = CustomSectorAt(custom);
    OpenFamily(chip, "W25X40CLSNIG", CustomDevice(chip, sector));
    Bytes out(4096, 0);
    std::uint32_t address = 0;
    ASSERT_EQ(Family([&](auto& f) { return f.GetDeviceCustomData(kW25X40, out.data(), out.size(), &address, false); }),
              S_OK);
    EXPECT_EQ(out, sector);
    EXPECT_EQ(address, custom);
    // At its address: the buffer must hold it there.
    EXPECT_EQ(Family([&](auto& f) { return f.GetDeviceCustomData(kW25X40, out.data(), out.size(), &address, true); }),
              E_INVALIDARG);
    Bytes placed(custom + 4096, 0);
    ASSERT_EQ(Family([&](auto& f) {
                return f.GetDeviceCustomData(kW25X40, placed.data(), placed.size(), &address, true);
              }),
              S_OK);
    EXPECT_EQ(Bytes(placed.begin() + custom, placed.end()), sector);

    const Bytes other = CustomSectorAt(custom, "REPLACED-99");
    StartTrail();
    ASSERT_EQ(Family([&](auto& f) { return f.SetDeviceCustomData(kW25X40, other.data(), true); }), S_OK);
    EXPECT_EQ(FlashBytes(custom, 4096), other);
    EXPECT_TRUE(BootsFromFlash());
  }
  // No custom sector: nothing is written; header-layout families have none at all.
  const Bytes plain = CustomDevice("qt", Bytes(4096, 0x00));
  OpenFamily("qt", "W25X40CLSNIG", plain);
  const Bytes data = CustomSectorAt(kCustom);
  EXPECT_EQ(Family([&](auto& f) { return f.SetDeviceCustomData(kW25X40, data.data(), false); }), E_NOTIMPL);
  EXPECT_EQ(FlashBytes(0, plain.size()), plain);
  OpenFamily("kk", "W25X40CLSNIG", HeaderDevice());
  EXPECT_EQ(Family([&](auto& f) { return f.SetDeviceCustomData(kW25X40, data.data(), false); }), E_NOTIMPL);
}

TEST_F(DeviceDataTest, CustomSectorShadingTableIsKeptInTheImage) {
  Bytes table = Pattern(4096, 7);
  std::copy_n("GLEV", 4, table.begin());
  for (const char* chip : {"nn", "qt", "qv", "sz"}) {
    SCOPED_TRACE(chip);
    const std::uint32_t custom = CustomOf(chip);
    OpenFamily(chip, "W25X40CLSNIG", CustomDevice(chip, CustomSectorAt(custom), table));
    // An image that ends before the shading sector grows to hold it.
    Bytes image = Pattern(custom + 0x800, 9);
    const Bytes original = image;
    ASSERT_EQ(Family([&](auto& f) { return f.KeepDeviceShadingTable(&image, kW25X40); }), S_OK);
    ASSERT_EQ(image.size(), custom + 0x2000);
    EXPECT_TRUE(std::equal(original.begin(), original.end(), image.begin()));
    EXPECT_TRUE(std::all_of(image.begin() + original.size(), image.begin() + custom + 0x1000,
                            [](std::uint8_t b) { return b == 0xFF; }));
    EXPECT_EQ(Bytes(image.begin() + custom + 0x1000, image.end()), table);
  }
  // Without the marker the image stays as it is.
  OpenFamily("nn", "W25X40CLSNIG", CustomDevice("nn", CustomSectorAt(kCustom056), Pattern(4096, 3)));
  Bytes image = Pattern(0x1800, 9);
  const Bytes original = image;
  EXPECT_EQ(Family([&](auto& f) { return f.KeepDeviceShadingTable(&image, kW25X40); }), S_OK);
  EXPECT_EQ(image, original);
  std::uint32_t address = 0;
  Bytes out(4096);
  EXPECT_EQ(record().core056->GetDeviceShadingTable(out.data(), kW25X40, &address), E_NOTIMPL);
}

TEST_F(DeviceDataTest, AV565DownloadKeepingTheShadingTableWritesItBack) {
  Bytes table = Pattern(4096, 7);
  std::copy_n("GLEV", 4, table.begin());
  OpenFamily("nn", "W25X40CLSNIG", CustomDevice("nn", CustomSectorAt(kCustom056), table));
  std::uint32_t address = 0;
  Bytes out(4096);
  ASSERT_EQ(record().core056->GetDeviceShadingTable(out.data(), kW25X40, &address), S_OK);
  EXPECT_EQ(out, table);
  EXPECT_EQ(address, kCustom056 + 0x1000);

  Bytes image = HeaderImage(0x2800, 5);
  DownloadOptionList options;
  options.Add(DownloadOptionList::kKeepShading);
  DownloadRequest request = RequestFor(image);
  request.options = &options;
  ASSERT_EQ(Family([&](auto& f) { return f.Download_FW(request); }), S_OK);
  EXPECT_EQ(FlashBytes(0, image.size()), image);
  EXPECT_EQ(FlashBytes(kCustom056 + 0x1000, 4096), table);
}

TEST_F(DeviceDataTest, HeaderLayoutShadingTableIsKeptInTheImage) {
  // The device's blocks at 0xA000 + 0x300 x k and the markers; the image's at 0x8000 + ...
  const auto device = [](std::uint8_t second, bool four_bit) {
    Bytes b = HeaderDevice(second, 0x10000);
    for (int k = 0; k < 4; ++k) {
      PutBe16(b, kTable + 94 + 2 * k, 0xA000 + 0x300 * k);
      std::fill_n(b.begin() + 0xA000 + 0x300 * k, 768, static_cast<std::uint8_t>(0xC0 + k));
    }
    PutBe16(b, kTable, 0x0400);  // the pointer at 4, followed twice
    b[0x0401] = four_bit ? 0x02 : 0x00;
    b[0xFFD0] = 0x40;
    b[0xFFE0] = 0x64;
    b[0xFFF0] = 0x78;
    return b;
  };
  Bytes small = HeaderImage(40000, 4, kTable);
  for (int k = 0; k < 4; ++k) PutBe16(small, kTable + 94 + 2 * k, 0x8000 + 0x300 * k);

  struct Case {
    const char* chip;
    std::uint8_t second;
    bool four_bit;
    int tables;
  };
  for (const Case& c : {Case{"kk", 0x18, true, 4}, Case{"kk", 0x18, false, 3}, Case{"kk", 0x17, true, 3},
                        Case{"rw", 0x18, true, 4}, Case{"oq", 0x18, true, 3}, Case{"mm", 0x18, true, 3}}) {
    SCOPED_TRACE(std::string(c.chip) + " " + std::to_string(c.tables));
    const Bytes flash = device(c.second, c.four_bit);
    OpenFamily(c.chip, "W25X40CLSNIG", flash);
    Bytes image = small;
    ASSERT_EQ(Family([&](auto& f) { return f.KeepDeviceShadingTable(&image, kW25X40); }), S_OK);
    ASSERT_EQ(image.size(), 0x10000u);
    Bytes expected = flash;  // the device's bytes beyond the image
    std::copy(small.begin(), small.end(), expected.begin());
    for (int k = 0; k < c.tables; ++k) {
      std::fill_n(expected.begin() + 0x8000 + 0x300 * k, 768, static_cast<std::uint8_t>(0xC0 + k));
    }
    expected[0xFFD0] = 0x30;
    expected[0xFFE0] = 0x64;
    expected[0xFFF0] = 0x78;
    EXPECT_EQ(image, expected);
  }
  // No valid marker: the image and its length stay as they are.
  Bytes unmarked = device(0x18, true);
  unmarked[0xFFE0] = 0x65;
  OpenFamily("kk", "W25X40CLSNIG", unmarked);
  Bytes image = small;
  EXPECT_EQ(Family([&](auto& f) { return f.KeepDeviceShadingTable(&image, kW25X40); }), S_OK);
  EXPECT_EQ(image, small);
  // The V308 keeps no shading table.
  OpenFamily("ii", "W25X40CLSNIG", device(0x18, true));
  EXPECT_EQ(Family([&](auto& f) { return f.KeepDeviceShadingTable(&image, kW25X40); }), E_NOTIMPL);
}

TEST_F(DeviceDataTest, ReworkOfAV412CopiesTheDevicesDescriptorIntoTheImage) {
  Bytes device_sector = CustomSectorAt(kCustom, "DEVICE-SN-77");
  // The device keeps its serial number away from its slot.
  device_sector[0x4C + 4] = 0xF6;
  device_sector[0x4C + 5] = 0x00;
  const Bytes d = Descriptor("DEVICE-SN-77");
  Put(device_sector, 0x600, d);
  device_sector[0x4D] = d[0];
  OpenFamily("qt", "W25X40CLSNIG", CustomDevice("qt", device_sector));
  const Bytes image = CustomDevice("qt", CustomSectorAt(kCustom, "IMAGE-SN"));
  const auto rework = [&](Bytes& im, std::uint32_t which) {
    return Family([&](auto& f) { return f.ReworkFW(&im, kW25X40, which); });
  };

  Bytes reworked = image;
  ASSERT_EQ(rework(reworked, 1), static_cast<HRESULT>(image.size()));
  std::string serial;
  ASSERT_EQ(GetFWString(reworked.data(), reworked.size(), kStringSerialNumber, &serial), S_OK);
  EXPECT_EQ(serial, "DEVICE-SN-77");
  EXPECT_EQ(Be32At(reworked, kCustom + 0x4C + 2), (kCustom + 0x600) | 0x800000);
  std::string maker;
  ASSERT_EQ(GetFWString(reworked.data(), reworked.size(), kStringManufacturer, &maker), S_OK);
  EXPECT_EQ(maker, "Maker");

  // Which-string 2: no such string, the image stays as it is.
  LogCapture log;
  reworked = image;
  EXPECT_EQ(rework(reworked, 2), static_cast<HRESULT>(image.size()));
  EXPECT_EQ(reworked, image);
  EXPECT_EQ(log.Count("Unknown SNAddr\r\n"), 1u);
  // An image without a custom sector where the device has it is not written into.
  Bytes foreign = HeaderImage(image.size(), 3);
  const Bytes foreign_before = foreign;
  EXPECT_EQ(rework(foreign, 1), static_cast<HRESULT>(image.size()));
  EXPECT_EQ(foreign, foreign_before);
}

TEST_F(DeviceDataTest, ReworkOfAV565CarriesBothStringsIntoTheImagesSlots) {
  OpenFamily("nn", "W25X40CLSNIG", CustomDevice("nn", CustomSectorAt(kCustom056, "V565-DEVICE")));
  Bytes image = CustomDevice("nn", CustomSectorAt(kCustom056, "V565-IMAGE"));
  // The image's table names other places; the rework points it at the slots it fills.
  image[kCustom056 + 0x4E + 2] = 0x30;
  const std::size_t length = image.size();
  ASSERT_EQ(Family([&](auto& f) { return f.ReworkFW(&image, kW25X40, 0); }), static_cast<HRESULT>(length));
  ASSERT_EQ(image.size(), length);
  const Bytes entry(image.begin() + kCustom056 + 0x4C, image.begin() + kCustom056 + 0x52);
  EXPECT_EQ(static_cast<std::uint32_t>(entry[4] << 8 | entry[5]), kCustom056 + 0x140);
  const Bytes d = Descriptor("V565-DEVICE");
  EXPECT_EQ(Bytes(image.begin() + kCustom056 + 0x140, image.begin() + kCustom056 + 0x140 + d.size()), d);
  const Bytes m = Descriptor("Maker");
  EXPECT_EQ(Bytes(image.begin() + kCustom056 + 0xC0, image.begin() + kCustom056 + 0xC0 + m.size()), m);
}

TEST_F(DeviceDataTest, ReworkOfAHeaderLayoutCameraKeepsItsSerialNumberThroughTheDownload) {
  TempDir temp;
  ScopedEnv tmpdir("TMPDIR", temp.path());

  // The new image: the same table layout, its own strings at 0x5000 and 0x5800.
  Bytes image = HeaderImage(0x6000, 2, kTable);
  image[1] = 0x17;
  PutBe16(image, kTable + 34, kStringArea);
  PutBe16(image, kTable + 38, kStringArea + 0x800);
  Put(image, kStringArea, Entry("IMG-MAKER"));
  Put(image, kStringArea + 0x800, Entry("IMG-SN"));
  const auto rework = [&](Bytes& im, std::uint32_t which) {
    return Family([&](auto& f) { return f.ReworkFW(&im, kW25X40, which); });
  };

  OpenFamily("kk", "W25X40CLSNIG", HeaderDevice(0x17));
  Bytes reworked = image;
  ASSERT_EQ(rework(reworked, 0), 0x6000);
  ASSERT_EQ(rework(reworked, 1), 0x6000);
  Bytes expected = image;
  Put(expected, kStringArea, Entry("DEV-MAKER"));
  Put(expected, kStringArea + 0x800, Entry("DEV-SERIAL-7"));
  EXPECT_EQ(reworked, expected);

  // The download of the reworked image: the camera keeps its serial number.
  DownloadRequest request;
  request.image = reworked.data();
  request.length = static_cast<std::uint32_t>(reworked.size());
  request.flash_type = kW25X40;
  ASSERT_EQ(Family([&](auto& f) { return f.Download_FW(request); }), S_OK);
  EXPECT_EQ(FlashBytes(kStringArea + 0x800, Entry("DEV-SERIAL-7").size()), Entry("DEV-SERIAL-7"));

  // The backups: one file per string in a folder only this user may enter.
  std::vector<std::filesystem::path> folders;
  for (const auto& e : std::filesystem::directory_iterator(temp.path())) folders.push_back(e.path());
  ASSERT_EQ(folders.size(), 1u);
  struct stat info {};
  ASSERT_EQ(stat(folders[0].c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);
  EXPECT_EQ(ReadFileBytes((folders[0] / "V305_ZRSN.bin").string()), Entry("DEV-MAKER"));
  EXPECT_EQ(ReadFileBytes((folders[0] / "V305_ZRSN-2.bin").string()), Entry("DEV-SERIAL-7"));

  // The same camera, its serial number gone from the flash: its backup serves.
  PutFlash(kStringArea + 0x1000, Bytes(4096, 0xFF));
  reworked = image;
  ASSERT_EQ(rework(reworked, 1), 0x6000);
  EXPECT_EQ(Bytes(reworked.begin() + kStringArea + 0x800, reworked.begin() + kStringArea + 0x800 + 28),
            Entry("DEV-SERIAL-7"));

  // Another record (a camera opened afresh) has no backup: the image keeps its own string.
  const Bytes blank_serial = [&] {
    Bytes b = HeaderDevice(0x17);
    std::fill_n(b.begin() + kStringArea + 0x1000, 4096, 0xFF);
    return b;
  }();
  OpenFamily("kk", "W25X40CLSNIG", blank_serial);
  EXPECT_FALSE(std::filesystem::exists(folders[0]));
  LogCapture log;
  reworked = image;
  EXPECT_EQ(rework(reworked, 1), 0x6000);
  EXPECT_EQ(reworked, image);
  EXPECT_EQ(log.Count("No usable descriptor of string 1"), 1u);
}

TEST_F(DeviceDataTest, FamiliesWithoutAReworkReturnTheLengthAndTouchNothing) {
  for (const char* chip : {"qv", "sz", "ll"}) {
    SCOPED_TRACE(chip);
    OpenFamily(chip, "W25X40CLSNIG", CustomDevice("qv", CustomSectorAt(kCustom)));
    Bytes image = Pattern(0x3000, 1);
    const Bytes original = image;
    StartTrail();
    EXPECT_EQ(Family([&](auto& f) { return f.ReworkFW(&image, kW25X40, 1); }), 0x3000);
    EXPECT_EQ(image, original);
    EXPECT_TRUE(Trail().empty());
  }
}

}  // namespace
}  // namespace fw::test
