// The image and device string services on the simulator: strings of plain and enciphered
// images, the serial-number record in an image and on a device, the device's string
// descriptors and what the camera then presents on the bus, the image summary and the
// shading table carried into an image; fault sweeps over the device writes.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "CameraBench.h"
#include "image/ImageProtection.h"
#include "image/ImageStrings.h"
#include "platform/Backend.h"
#include "platform/ByteOrder.h"

namespace fw::test {
namespace {

constexpr std::uint32_t kRecord = kV412Custom + 768;  // the serial-number record of the V412 device

Bytes Encipher(const Bytes& plain) {
  std::uint32_t length = static_cast<std::uint32_t>(plain.size());
  Bytes container;
  EXPECT_EQ(MyCoreExtBase::FWEncryption(plain.data(), &length, &container), S_OK);
  container.resize(length);
  return container;
}

Bytes Decipher(const Bytes& container) {
  Bytes out;
  std::uint32_t payload = 0;
  EXPECT_EQ(MyCoreExtBase::FWDecryption(container.data(), static_cast<std::uint32_t>(container.size()), &out, &payload),
            S_OK);
  return Bytes(out.begin() + 80, out.begin() + 80 + payload);
}

// A header-table image (kind g): table at 0x400, device descriptor place at 0x600 with
// string indexes 1, 2, 3 and vendor/product/release, entries in the string area 0x1000.
Bytes HeaderTableImage() {
  Bytes b(0x2000, 0);
  b[0] = 0x89;
  b[1] = 0x17;
  const auto be16 = [&](std::size_t at, std::uint16_t v) {
    b[at] = static_cast<std::uint8_t>(v >> 8);
    b[at + 1] = static_cast<std::uint8_t>(v);
  };
  be16(4, 0x400);
  be16(0x400 + 22, 0x600);
  b[0x600 + 16] = 1;
  b[0x600 + 17] = 2;
  b[0x600 + 18] = 3;
  be16(0x400 + 34, 0x1000);
  const char* texts[] = {"Maker", "Cam0123456", "SN01"};
  for (std::uint16_t i = 0; i < 3; ++i) {
    be16(0x400 + 2 * (17 + i), static_cast<std::uint16_t>(0x1000 + 0x40 * i));
    const Bytes entry = SerialRecordOf(texts[i]);
    std::copy(entry.begin(), entry.end(), b.begin() + 0x1000 + 0x40 * i);
  }
  return b;
}

// The V412 image a download writes: its code and its custom sector (strings of `serial`).
Bytes V412Image(const std::string& serial) {
  Bytes b = V412Device(serial);
  b.resize(kV412Custom + 0x1000);
  return b;
}

class StringServicesTest : public FacadeFixture {
 protected:
  void OpenV412(const Bytes& flash, const std::string& extra = "") {
    OpenFamily("qt", "W25X40CLSNIG", flash,
               "Manufacturer=Bench Maker\nProduct=Bench Cam\nSerial=BENCH-SN\nStringSector=1F000\n" + extra);
  }
  // The strings the camera presents on the bus.
  std::vector<std::string> BusStrings() {
    std::string m, p, s;
    EXPECT_EQ(cam().GetDescriptorString(&m, &p, &s), S_OK);
    return {m, p, s};
  }
  // Restarts the camera and opens it again on its hub port.
  void RestartAndReopen() {
    OSDeviceInfo info;
    ASSERT_EQ(cam().Get_information_OS(&info), S_OK);
    ASSERT_EQ(cam().Reset(), S_OK);
    ASSERT_EQ(cam().ReopenByHubPort(info, 2000, 10, 500), S_OK);
  }
};

// ---- strings of an image ---------------------------------------------------------------

TEST_F(StringServicesTest, ImageStringsAreRewrittenInPlainAndEncipheredImages) {
  struct Case {
    const char* name;
    Bytes image;
  };
  const Case cases[] = {{"custom sector", V412Image("IMG-SN-1")}, {"header table", HeaderTableImage()}};
  for (const Case& c : cases) {
    for (const bool enciphered : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (enciphered ? " enciphered" : " plain"));
      camera cam;  // image operations need no camera
      Bytes image = enciphered ? Encipher(c.image) : c.image;
      // Texts no longer than the stored ones: a header-table entry keeps its room.
      ASSERT_EQ(cam.SetFWManufacturerString(&image, "Mkr-9", 32, false), S_OK);
      ASSERT_EQ(cam.SetFWSerialNumberString(&image, "SN-0042-LONGER-THAN-CUT", 4, false), S_OK);
      ASSERT_EQ(cam.SetFWProductString(&image, "XY", 32, false), S_OK);
      std::string text;
      EXPECT_EQ(cam.GetFWManufacturerString(image, &text), S_OK);
      EXPECT_EQ(text, "Mkr-9");
      EXPECT_EQ(cam.GetFWSerialNumberString(image, &text), S_OK);
      EXPECT_EQ(text, "SN-0");
      EXPECT_EQ(cam.GetFWProductString(image, &text), S_OK);
      EXPECT_EQ(text.substr(0, 2), "XY");
      const Bytes plain = enciphered ? Decipher(image) : image;
      EXPECT_EQ(GetFWString(plain.data(), plain.size(), kStringSerialNumber, &text), S_OK);
      EXPECT_EQ(text, "SN-0");
      EXPECT_EQ(plain.size(), c.image.size());  // these entries had room: nothing grew
    }
  }
}

TEST_F(StringServicesTest, AnImageOperationThatFailsLeavesTheImageAsItWas) {
  camera cam;
  const Bytes unknown(0x2000, 0x00);
  Bytes image = unknown;
  EXPECT_EQ(cam.SetFWSerialNumberString(&image, "SN", 32, false), E_UNEXPECTED);
  EXPECT_EQ(image, unknown);
  // A container whose payload no longer matches its digest.
  Bytes container = Encipher(V412Image("IMG-SN-1"));
  Bytes opened(container.size());
  ASSERT_TRUE(ImageCipher().Decipher(container, opened));
  opened[200] ^= 0x01;
  ASSERT_TRUE(ImageCipher().Encipher(opened, container));
  image = container;
  EXPECT_EQ(cam.SetFWSerialNumberString(&image, "SN", 32, false), E_UNEXPECTED);
  EXPECT_EQ(cam.SetFWSNString(&image, "SN-RECORD", 32), E_UNEXPECTED);
  EXPECT_EQ(image, container);
  std::string text = "kept";
  EXPECT_EQ(cam.GetFWSerialNumberString(container, &text), E_UNEXPECTED);
  EXPECT_EQ(cam.GetFWSerialNumberString({}, &text), E_INVALIDARG);
  EXPECT_EQ(cam.SetFWSerialNumberString(nullptr, "SN", 32, false), E_INVALIDARG);
}

TEST_F(StringServicesTest, SerialNumberRecordOfAnImage) {
  const std::string long_text(200, 'A');
  struct Case {
    const char* name;
    Bytes image;
    std::string text;
    std::uint8_t max;
    HRESULT result;
    Bytes record;  // expected at the custom sector + 768; empty: the image stays as it was
  };
  const Bytes v412 = V412Image("IMG-SN-1");
  const Bytes shortened(v412.begin(), v412.begin() + kV412Custom + 0x100);
  const Case cases[] = {
      {"written", v412, "REC-0001", 32, S_OK, SerialRecordOf("REC-0001")},
      {"cut to the count", v412, "REC-000123", 5, S_OK, SerialRecordOf("REC-0")},
      {"count 0", v412, "REC-0001", 0, S_OK, {}},
      {"one character", v412, "REC-0001", 1, S_OK, {}},
      {"image ends before the record", shortened, "REC-0001", 32, S_OK, SerialRecordOf("REC-0001")},
      {"126 characters fit", v412, long_text, 126, S_OK, SerialRecordOf(long_text.substr(0, 126))},
      {"128 do not fit the length byte", v412, long_text, 200, 9, {}},
      {"no custom sector", HeaderTableImage(), "REC-0001", 32, E_NOTIMPL, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    camera cam;
    Bytes image = c.image;
    EXPECT_EQ(cam.SetFWSNString(&image, c.text, c.max), c.result);
    if (c.record.empty()) {
      EXPECT_EQ(image, c.image);
      continue;
    }
    // 126 characters make a descriptor of 254 bytes: its first byte is the count's high byte 0.
    Bytes expected = c.record;
    expected[0] = 0;
    ASSERT_GE(image.size(), kRecord + expected.size());
    EXPECT_EQ(Bytes(image.begin() + kRecord, image.begin() + kRecord + expected.size()), expected);
    const std::size_t kept = std::min<std::size_t>(c.image.size(), kRecord);
    EXPECT_EQ(Bytes(image.begin(), image.begin() + kept), Bytes(c.image.begin(), c.image.begin() + kept));
    if (c.image.size() < kRecord + expected.size()) {
      // Grown to hold the record, zero-filled up to it.
      EXPECT_EQ(image.size(), kRecord + expected.size());
      EXPECT_EQ(Bytes(image.begin() + kept, image.begin() + kRecord), Bytes(kRecord - kept, 0x00));
    }
  }
}

// ---- serial-number record of a device -----------------------------------------------------

TEST_F(StringServicesTest, SerialNumberRecordOfADeviceReadsAsItWasWritten) {
  struct Case {
    const char* name;
    Bytes record;
    HRESULT result;
    std::string text;
  };
  const Case cases[] = {
      {"never written", {}, 1, "untouched"},
      {"empty", {0x00, 0x02, 0x00, 0x03}, S_OK, "untouched"},
      {"written", SerialRecordOf("REC-SN-9"), S_OK, "REC-SN-9"},
      {"too long to be one", {0x00, 0x84, 0x84, 0x03}, 1, "untouched"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    OpenV412(V412Device("DEV-SN-1", c.record));
    std::string text = "untouched";
    EXPECT_EQ(cam().GetSNString(&text), c.result);
    EXPECT_EQ(text, c.text);
  }
}

TEST_F(StringServicesTest, SetSerialNumberRecordOnADeviceAndReadItBack) {
  for (const char* chip : {"qt", "nn"}) {
    SCOPED_TRACE(chip);
    Bytes flash = V412Device("DEV-SN-1");
    if (std::string(chip) == "nn") {
      // The V565 keeps its custom sector behind its code: at 0x2000.
      flash = HeaderImage(0x4000, 1);
      std::copy_n(V412Device("DEV-SN-1").begin() + kV412Custom, 0x1000, flash.begin() + 0x2000);
    }
    OpenFamily(chip, "W25X40CLSNIG", flash);
    const std::uint32_t sector = std::string(chip) == "nn" ? 0x2000 : kV412Custom;
    FacadeLog log;
    EXPECT_EQ(cam().SetSNString("REC-SN-12", 32), S_OK);
    ASSERT_NE(cam().hand(), nullptr);
    std::string text;
    EXPECT_EQ(cam().GetSNString(&text), S_OK);
    EXPECT_EQ(text, "REC-SN-12");
    EXPECT_EQ(FlashBytes(sector + 768, 22), SerialRecordOf("REC-SN-12"));
    // Only the record changed.
    EXPECT_EQ(FlashBytes(0, sector), Bytes(flash.begin(), flash.begin() + sector));
    EXPECT_EQ(FlashBytes(sector, 768), Bytes(flash.begin() + sector, flash.begin() + sector + 768));
    // The V565 went through its ROM and was opened again.
    EXPECT_EQ(log.Count("=====  IN camera::ResetToROMBeforeDL"), std::string(chip) == "nn" ? 1u : 0u);
  }
}

TEST_F(StringServicesTest, DevicesWithoutACustomSectorHaveNoSerialNumberRecord) {
  const Bytes flash = HeaderImage(0x4000, 1);
  OpenFamily("kk", "W25X40CLSNIG", flash);
  std::string text = "untouched";
  EXPECT_EQ(cam().GetSNString(&text), E_NOTIMPL);
  EXPECT_EQ(text, "untouched");
  EXPECT_EQ(cam().SetSNString("REC-SN-12", 32), E_NOTIMPL);
  EXPECT_EQ(FlashBytes(0, flash.size()), flash);
  StartTrail();
  EXPECT_EQ(cam().SetSNString(std::string(200, 'A'), 128), 9);
  EXPECT_TRUE(Trail().empty());
}

// ---- the device's string descriptors and the bus ----------------------------------------------

TEST_F(StringServicesTest, DeviceStringLengthOutsideOneToThirtyTwoIsRefusedBeforeAnyRequest) {
  OpenV412(V412Device("DEV-SN-1"));
  StartTrail();
  EXPECT_EQ(cam().SetManufacturerString(std::string(33, 'M'), 33, false), E_INVALIDARG);
  EXPECT_EQ(cam().SetSerialNumberString("SN", 0, false), E_INVALIDARG);
  EXPECT_TRUE(Trail().empty());
}

// Strings set on an image and on a device reach the bus: the camera presents them after
// its restart, read back through the hub walk.
TEST_F(StringServicesTest, StringsSetOnAnImageAndOnADeviceAreReadBackThroughTheHubWalk) {
  OpenV412(V412Device("DEV-SN-1"));
  EXPECT_EQ(BusStrings(), (std::vector<std::string>{"Maker", "Cam", "DEV-SN-1"}));

  // On an image, downloaded.
  Bytes image = V412Image("IMG-SN-1");
  ASSERT_EQ(cam().SetFWManufacturerString(&image, "Image Maker", 32, false), S_OK);
  ASSERT_EQ(cam().SetFWSerialNumberString(&image, "IMG-SN-2", 32, false), S_OK);
  DownloadRequest request = RequestFor(image, FlashType());
  ASSERT_EQ(Family([&](auto& family) { return family.Download_FW(request); }), S_OK);
  RestartAndReopen();
  EXPECT_EQ(BusStrings(), (std::vector<std::string>{"Image Maker", "Cam", "IMG-SN-2"}));

  // On the device.
  EXPECT_EQ(cam().SetSerialNumberString("DEV-SN-NEW", 32, false), S_OK);
  EXPECT_EQ(cam().SetManufacturerString("Device Maker", 32, false), S_OK);
  RestartAndReopen();
  EXPECT_EQ(BusStrings(), (std::vector<std::string>{"Device Maker", "Cam", "DEV-SN-NEW"}));
}

TEST_F(StringServicesTest, DescriptorStringsAreCutAtAWholeCharacterAndMayBeLeftOut) {
  // 31 ASCII characters and a two-byte one: 33 bytes, cut before the last character.
  OpenFamily("kk", "W25X40CLSNIG", HeaderImage(0x2000, 1),
             "Manufacturer=" + std::string(31, 'm') + "\xC3\xA9\nProduct=P\nSerial=S-1\n");
  std::string manufacturer;
  std::string serial;
  EXPECT_EQ(cam().GetDescriptorString(&manufacturer, nullptr, &serial), S_OK);
  EXPECT_EQ(manufacturer, std::string(31, 'm'));
  EXPECT_EQ(serial, "S-1");

  // Without a hub walk the camera is not found on its port.
  SetActiveBackend({&backend_->Inputs(), &backend_->Devices(), nullptr});
  EXPECT_EQ(cam().GetDescriptorString(&manufacturer, nullptr, nullptr), 1);
}

// A failure (the camera stops answering) or an unplug at every request of a device string
// rewrite: never a success unless the flash holds the new string, nothing but the custom
// sector changes, and the camera still starts its firmware.
TEST_F(StringServicesTest, FaultSweepOfTheDeviceStringWritesNeverAnswersAFalseSuccess) {
  struct Sweep {
    const char* name;
    const char* chip;
    Bytes flash;
    std::uint32_t sector;
    std::function<HRESULT(camera&)> write;
  };
  Bytes v565 = HeaderImage(0x4000, 1);
  std::copy_n(V412Device("DEV-SN-1").begin() + kV412Custom, 0x1000, v565.begin() + 0x2000);
  const Sweep sweeps[] = {
      {"serial number string", "qt", V412Device("DEV-SN-1"), kV412Custom,
       [](camera& c) { return c.SetSerialNumberString("SWEEP-SN", 32, false); }},
      {"serial number record", "qt", V412Device("DEV-SN-1"), kV412Custom,
       [](camera& c) { return c.SetSNString("SWEEP-REC", 32); }},
      {"serial number record through the ROM", "nn", v565, 0x2000,
       [](camera& c) { return c.SetSNString("SWEEP-REC", 32); }},
  };
  for (const Sweep& sweep : sweeps) {
    OpenFamily(sweep.chip, "W25X40CLSNIG", sweep.flash);
    const Snapshot fresh = Take();
    StartTrail();
    ASSERT_EQ(sweep.write(cam()), S_OK) << sweep.name;
    const int requests = static_cast<int>(sim_camera().Requests().size());
    const Bytes written = FlashBytes(sweep.sector, 4096);
    const Bytes old_sector(sweep.flash.begin() + sweep.sector, sweep.flash.begin() + sweep.sector + 4096);
    ASSERT_NE(written, old_sector);
    for (const bool vanish : {false, true}) {
      for (int at = 1; at <= requests; ++at) {
        SCOPED_TRACE(std::string(sweep.name) + (vanish ? " vanish at " : " fail from ") + std::to_string(at));
        Rearm(fresh, sweep.chip[0]);
        if (vanish) {
          sim_camera().VanishAtRequest(at, 3000);
        } else {
          sim_camera().FailFromRequest(at, HR_GEN_FAILURE);
        }
        const HRESULT hr = sweep.write(cam());
        const Bytes sector = FlashBytes(sweep.sector, 4096);
        if (hr == S_OK) {
          EXPECT_EQ(sector, written);
        }
        EXPECT_EQ(FlashBytes(0, sweep.sector), Bytes(sweep.flash.begin(), sweep.flash.begin() + sweep.sector));
        // The code is intact: the camera starts it again (after the one start in its ROM
        // that a way back to the ROM may have asked for).
        sim_camera().ClearFaults();
        for (int start = 0; start < 2 && sim_camera().Chip().Mode() != sim::BootMode::kFirmware; ++start) {
          sim_camera().Unplug();
          sim_camera().Plug();
        }
        EXPECT_EQ(sim_camera().Chip().Mode(), sim::BootMode::kFirmware);
      }
    }
  }
}

// ---- image summary and shading table ------------------------------------------------------------

TEST_F(StringServicesTest, ImageSummaryGivesTheIdentityAndTheStrings) {
  camera cam;
  struct Case {
    const char* name;
    Bytes image;
    HRESULT result;
    std::vector<std::string> strings;
  };
  const Case cases[] = {
      {"custom sector", V412Image("IMG-SN-1"), S_OK, {"Maker", "Cam", "IMG-SN-1"}},
      {"custom sector, enciphered", Encipher(V412Image("IMG-SN-1")), S_OK, {"Maker", "Cam", "IMG-SN-1"}},
      {"unknown kind", Bytes(0x2000, 0), E_NOINTERFACE, {"", "", ""}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    camera::ImageSummary summary;
    summary.manufacturer = "unchanged";
    EXPECT_EQ(cam.Get_information_BIN(&summary, c.image), c.result);
    if (c.result != S_OK) {
      EXPECT_EQ(summary.manufacturer, "unchanged");
      continue;
    }
    EXPECT_EQ(summary.vendor_id, 0x2F1D);
    EXPECT_EQ(summary.product_id, 0x0B99);
    EXPECT_EQ(summary.revision, 0x0100);
    EXPECT_EQ((std::vector<std::string>{summary.manufacturer, summary.product, summary.serial_number}), c.strings);
  }
  EXPECT_EQ(cam.Get_information_BIN(nullptr, V412Image("x")), E_INVALIDARG);
}

TEST_F(StringServicesTest, ShadingTableOfTheDeviceIsCarriedIntoPlainAndEncipheredImages) {
  Bytes flash = V412Device("DEV-SN-1");
  Bytes table = Pattern(4096, 9);
  std::copy_n("GLEV", 4, table.begin());
  std::copy(table.begin(), table.end(), flash.begin() + kV412Custom + 0x1000);
  OpenV412(flash);
  for (const bool enciphered : {false, true}) {
    SCOPED_TRACE(enciphered ? "enciphered" : "plain");
    const Bytes plain = V412Image("IMG-SN-1");
    Bytes image = enciphered ? Encipher(plain) : plain;
    EXPECT_EQ(cam().KeepDeviceShadingTable(&image, FlashType()), S_OK);
    const Bytes kept = enciphered ? Decipher(image) : image;
    ASSERT_EQ(kept.size(), kV412Custom + 0x2000u);  // grown to hold the table
    EXPECT_EQ(Bytes(kept.begin() + kV412Custom + 0x1000, kept.end()), table);
    EXPECT_EQ(Bytes(kept.begin(), kept.begin() + plain.size()), plain);
  }

  // The V565 takes a table only into an image of its protected form.
  Bytes device = HeaderImage(0x4000, 1);
  std::copy_n(V412Device("DEV-SN-1").begin() + kV412Custom, 0x1000, device.begin() + 0x2000);
  std::copy(table.begin(), table.end(), device.begin() + 0x3000);
  OpenFamily("nn", "W25X40CLSNIG", device);
  Bytes other = HeaderImage(0x3000, 2);
  Bytes image = other;
  EXPECT_EQ(cam().KeepDeviceShadingTable(&image, FlashType()), E_INVALIDARG);  // no form of its kind
  EXPECT_EQ(image, other);
  other[0x100] = 'D';  // the form of an image with a second code block
  other[0x101] = 'Z';
  image = other;
  EXPECT_EQ(cam().KeepDeviceShadingTable(&image, FlashType()), E_UNEXPECTED);
  EXPECT_EQ(image, other);
  image[0x100] = 'C';
  image[0x101] = 'Y';
  EXPECT_EQ(cam().KeepDeviceShadingTable(&image, FlashType()), S_OK);
  ASSERT_EQ(image.size(), 0x4000u);
  EXPECT_EQ(Bytes(image.begin() + 0x3000, image.end()), table);
}

}  // namespace
}  // namespace fw::test
