// The secure download of the V412 on the simulator's secure engine: the new code goes to
// the other slot and the chip boots it only once it verified the digest; refusals before
// any write; a non-secure device is left to the normal path; a fault sweep never ends in a
// false success nor in a chip that switched to unverified code.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "FamilyFixture.h"
#include "platform/ByteOrder.h"
#include "platform/Crypto.h"

namespace fw::test {
namespace {

constexpr std::uint32_t kSlot0 = 0x3000;
constexpr std::uint32_t kSlot1 = 0x40000;
constexpr std::uint32_t kCodeLength = 0xD000;
constexpr std::uint32_t kEntry = 12;  // first entry of the code table, 44 bytes each

Bytes Digest(const Bytes& b, std::size_t from, std::size_t n) {
  const Sha256Digest d = Sha256({b.data() + from, n});
  return Bytes(d.begin(), d.end());
}

void PutDigest(Bytes& b, std::size_t at, const Bytes& digest) { std::copy(digest.begin(), digest.end(), b.begin() + at); }

// A signed image with a code table (two slots at kSlot0 and kSlot1, copy 0 current and
// verified): the table, extension code up to 0x3000, the code with its header (version,
// code length, the area behind the code at its end), then that 4 KiB area.
Bytes TableImage(std::uint32_t version, std::uint8_t seed) {
  Bytes b = Pattern(0x3000 + kCodeLength + 0x1000, seed);
  std::fill(b.begin(), b.begin() + 0x1000, 0xFF);
  b[0] = 0x95;
  b[1] = 0x28;
  b[6] = 2;
  b[7] = 0;
  b[8] = 0xFF;
  b[9] = b[10] = b[11] = 0;
  for (std::uint32_t k = 0; k < 2; ++k) {
    PutBe32(&b[kEntry + 44 * k], version);
    PutBe32(&b[kEntry + 44 * k + 4], k == 0 ? kSlot0 : kSlot1);
    PutBe32(&b[kEntry + 44 * k + 8], 1);
  }
  PutBe32(&b[0x3000 + 0x128], kCodeLength);  // the area behind the code, relative
  PutBe32(&b[0x3000 + 0x12C], kCodeLength);
  PutBe32(&b[0x3000 + 0x130], version);
  PutBe32(&b[0x3000 + 0x134], 0);  // no privacy table
  PutDigest(b, kEntry + 12, Digest(b, 0x3000, kCodeLength));
  return b;
}

// A signed image with a code header at 0: the code, then its prefix attribute block with
// the digest the signer recorded, then the rest of the 12 KiB area behind the code.
Bytes HeaderSignedImage(std::uint32_t version, std::uint8_t seed) {
  Bytes b = Pattern(kCodeLength + 0x3000, seed);
  std::fill(b.begin(), b.begin() + 0x100, 0x00);
  b[0x100] = 0x95;
  b[0x101] = 0x27;
  PutBe32(&b[0x120], 0);  // no secure flag
  PutBe32(&b[0x124], kCodeLength + 6);
  PutBe32(&b[0x128], kCodeLength + 0x2000);  // its last sector, relative
  PutBe32(&b[0x12C], kCodeLength);
  PutBe32(&b[0x130], version);
  std::copy_n("PREFIX", 6, b.begin() + kCodeLength);
  PutDigest(b, kCodeLength + 18, Digest(b, 0, kCodeLength));
  return b;
}

std::vector<int> g_progress;
void RecordProgress(int value) { g_progress.push_back(value); }

class SecureDownloadTest : public FamilyFixture {
 protected:
  SecureDownloadTest() { g_progress.clear(); }

  // A secure V412 running the version-1 code of TableImage in slot 0.
  void OpenSecure(const std::string& extra = "") { OpenFamily("qt", "W25X40CLSNIG", TableImage(1, 1), extra); }

  HRESULT Download(Bytes& image, const DownloadOptionList* options = nullptr) {
    DownloadRequest request = RequestFor(image);
    request.options = options;
    request.state = &state_;
    request.percent = &percent_;
    request.callback = &RecordProgress;
    return Family([&](auto& family) { return family.Download_FW(request); });
  }

  // Restarts the camera and opens it again; the copy its chip then starts (-1: none, it
  // stays in its extension code or ROM).
  int StartedCopy() {
    sim_camera().ClearFaults();
    sim_camera().Unplug();
    sim_camera().Plug();
    const auto copy = sim_camera().Chip().Secure()->StartedCopy();
    const int started = sim_camera().Chip().Mode() == sim::BootMode::kFirmware && copy ? *copy : -1;
    Open('q');
    return started;
  }

  std::uint8_t state_ = 0;
  std::uint8_t percent_ = 0;
};

TEST_F(SecureDownloadTest, WritesTheOtherSlotWhichTheChipVerifiesAndBoots) {
  struct Case {
    const char* name;
    std::function<Bytes(std::uint32_t, std::uint8_t)> image;
    std::uint32_t code_start;  // where the image's code starts
  };
  const Case cases[] = {{"code table", TableImage, 0x3000}, {"code header", HeaderSignedImage, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    OpenSecure();
    const Bytes old_flash = FlashBytes(0, 0x80000);
    ASSERT_EQ(StartedCopy(), 0);

    Bytes image = c.image(2, 2);
    const Bytes sent = image;
    LogCapture log;
    ASSERT_EQ(Download(image), S_OK);
    EXPECT_EQ(log.Count("All done, leave secure mode download\r\n"), 1u);
    EXPECT_EQ(percent_, 100);
    EXPECT_EQ(g_progress.back(), 100);
    // The new code and the area behind it in slot 1; slot 0 untouched.
    EXPECT_EQ(FlashBytes(kSlot1, kCodeLength + 0x1000),
              Bytes(sent.begin() + c.code_start, sent.begin() + c.code_start + kCodeLength + 0x1000));
    EXPECT_EQ(FlashBytes(kSlot0, kCodeLength), Bytes(old_flash.begin() + kSlot0, old_flash.begin() + kSlot0 + kCodeLength));
    // The chip switched the table: slot 1 current with its digest and version, slot 0
    // the previous one.
    const Bytes table = FlashBytes(0, 100);
    EXPECT_EQ(table[7], 1);
    EXPECT_EQ(table[8], 0);
    EXPECT_EQ(Be32(&table[kEntry + 44]), 2u);
    EXPECT_EQ(Bytes(table.begin() + kEntry + 44 + 12, table.begin() + kEntry + 88),
              Digest(sent, c.code_start, kCodeLength));
    EXPECT_EQ(StartedCopy(), 1);

    // The next download goes back to slot 0 (current 1 of 2 slots).
    Bytes third = c.image(3, 3);
    ASSERT_EQ(Download(third), S_OK);
    EXPECT_EQ(FlashBytes(0, 100)[7], 0);
    EXPECT_EQ(FlashBytes(kSlot0, kCodeLength), Bytes(third.begin() + c.code_start, third.begin() + c.code_start + kCodeLength));
    EXPECT_EQ(StartedCopy(), 0);
  }
}

TEST_F(SecureDownloadTest, AnImageWhoseDigestDoesNotMatchIsNotTakenAndTheOldCodeStillBoots) {
  OpenSecure();
  Bytes image = HeaderSignedImage(2, 2);
  image[0x2000] ^= 0x01;  // the code changed after it was signed
  LogCapture log;
  EXPECT_EQ(Download(image), NTE_BAD_SIGNATURE);
  EXPECT_EQ(state_, kStateStopped);
  EXPECT_EQ(log.Count("===== Error dump ===== \r\n "), 2u);  // before and after the dump
  const Bytes table = FlashBytes(0, 100);
  EXPECT_EQ(table[7], 0xFF);  // no current slot: the chip looks at slot 0
  EXPECT_EQ(Bytes(table.begin() + kEntry + 44 + 12, table.begin() + kEntry + 88), Bytes(32, 0xFF));
  EXPECT_EQ(StartedCopy(), 0);
}

TEST_F(SecureDownloadTest, RefusalsLeaveTheFlashUntouched) {
  struct Case {
    const char* name;
    std::function<void(Bytes& device, Bytes& image)> change;
    HRESULT expected;
    const char* line;
  };
  const Case cases[] = {
      {"downgrade", [](Bytes& d, Bytes& i) { PutBe32(&d[kEntry], 5); PutBe32(&i[0x3130], 4); },
       CO_E_NOT_SUPPORTED, "Cannot downgrade FW\r\n"},
      {"slot not updatable", [](Bytes& d, Bytes&) { PutBe32(&d[kEntry + 44 + 8], 0); }, S_OK,
       "Current code 1 update disabled.\r\n"},
      {"code longer than the slot", [](Bytes&, Bytes& i) { i.resize(0x42000, 0x5A); PutBe32(&i[0x312C], 0x3E000); },
       E_INVALIDARG,
       "Code of 253952 bytes does not fit the slot of 249856 bytes at 0x40000\r\n"},
      {"privacy table leaves too little", [](Bytes&, Bytes& i) {
         i.resize(0x7D000, 0xAA);  // a table of 0x6C000 bytes from 0x11000
         PutBe32(&i[0x3134], 0x800000 | 0x11000); }, E_INVALIDARG, nullptr},
      {"no slots", [](Bytes& d, Bytes&) { d[6] = 0; }, E_UNEXPECTED, nullptr},
      {"slot over the table", [](Bytes& d, Bytes&) { PutBe32(&d[kEntry + 44 + 4], 0); }, E_UNEXPECTED, nullptr},
      {"image without a digest", [](Bytes&, Bytes& i) { i.resize(0x8000); }, E_INVALIDARG,
       "No digest for this image, cannot sign it.\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes device = TableImage(1, 1);
    Bytes image = TableImage(2, 2);
    c.change(device, image);
    OpenFamily("qt", "W25X40CLSNIG", device);
    const Bytes before = FlashBytes(0, 0x80000);
    StartTrail();
    LogCapture log;
    EXPECT_EQ(Download(image), c.expected);
    EXPECT_EQ(state_, kStateStopped);
    EXPECT_EQ(percent_, 100);
    if (c.line != nullptr) {
      EXPECT_EQ(log.Count(c.line), 1u);
    }
    EXPECT_EQ(FlashBytes(0, 0x80000), before);
    const auto trail = Trail();
    EXPECT_EQ(std::count_if(trail.begin(), trail.end(),
                            [](const std::string& t) { return t.rfind("s13", 0) == 0 || t.rfind("s15", 0) == 0; }),
              0);
  }
}

TEST_F(SecureDownloadTest, ANonSecureDeviceAnswers11AndTakesTheNormalPath) {
  OpenFamily("qt", "W25X40CLSNIG", CodeHeaderImage(0x4000, 1));
  Bytes image = CodeHeaderImage(0x3000, 2);
  DownloadRequest request = RequestFor(image);
  StartTrail();
  EXPECT_EQ(Family([&](auto& family) {
              if constexpr (requires { family.Download_FW_Secure(request); }) {
                return family.Download_FW_Secure(request);
              } else {
                return E_NOTIMPL;
              }
            }),
            11);
  // Nothing but reads: no erase, no block, no signature, no register write.
  for (const std::string& t : Trail()) {
    for (const char* write : {"s13", "s15", "s31", "s3 "}) EXPECT_NE(t.rfind(write, 0), 0u) << t;
  }
  LogCapture log;
  ASSERT_EQ(Download(image), S_OK);
  EXPECT_EQ(log.Count("Back to normal mode download \r\n"), 1u);
  EXPECT_EQ(FlashBytes(0, image.size()), image);
}

// The V565's code block at 0x7000: copy 1 at 0x8000 (selected), copy 2 at 0x24800; the
// old code in copy 1.
Bytes V565Flash(std::uint8_t select) {
  Bytes b(0x12000, 0xFF);
  b[0x7000] = 'C';
  b[0x7001] = 'Y';
  b[0x7041] = select;
  PutBe32(&b[0x7060], 1);
  PutBe32(&b[0x7064], 0x8000);
  PutBe32(&b[0x7068], 1);
  PutBe32(&b[0x70A0], 2);
  PutBe32(&b[0x70A4], 0x24800);
  PutBe32(&b[0x70A8], 1);
  const Bytes old_code = Pattern(0xA000, 9);
  std::copy(old_code.begin(), old_code.end(), b.begin() + 0x8000);
  return b;
}

TEST_F(SecureDownloadTest, V565WritesTheSelectedCopyWhichTheChipHashes) {
  OpenFamily("nn", "W25X40CLSNIG", V565Flash(1), "Secure=1");
  Bytes image = Pattern(0xA000, 2);  // protected code: "DZ" at 0x100
  image[0x100] = 'D';
  image[0x101] = 'Z';
  PutBe32(&image[0x12C], 0);
  const Bytes sent = image;
  ASSERT_EQ(Download(image), S_OK);
  EXPECT_EQ(FlashBytes(0x8000, sent.size()), sent);
  // The chip's digest of what it was given (the marker still erased) is in the block.
  Bytes hashed = sent;
  hashed[0x100] = hashed[0x101] = 0xFF;
  const Bytes block = FlashBytes(0x7000, 0x100);
  EXPECT_EQ(Bytes(block.begin() + 0x6C, block.begin() + 0x8C), Digest(hashed, 0, hashed.size()));
  EXPECT_EQ(block[0], 'C');
  EXPECT_EQ(block[0x41], 1);

  // A device of kind T takes no image of kind S: refused before any erase.
  OpenFamily("nn", "W25X40CLSNIG", V565Flash(0), "Secure=1");
  Bytes plain = Pattern(0xA000, 3);
  plain[0x100] = 'C';
  plain[0x101] = 'Y';
  StartTrail();
  LogCapture log;
  EXPECT_EQ(Download(plain), E_NOINTERFACE);
  EXPECT_EQ(log.Count("you cannot pass\r\n"), 1u);
  for (const std::string& t : Trail()) EXPECT_NE(t.rfind("s13", 0), 0u) << t;
}

TEST_F(SecureDownloadTest, V565KeepsTheShadingTableAndPutsTheImagesOwnCustomSectorBack) {
  // The device's custom sector at copy 1 + 0x2000, its shading table behind it.
  Bytes device = V565Flash(1);
  const Bytes device_custom = [] {
    Bytes c = Pattern(0x1000, 0x31);
    c[0] = 'V'; c[1] = 'O'; c[2] = 'R'; c[3] = 'N';
    return c;
  }();
  const Bytes shading = [] {
    Bytes g = Pattern(0x1000, 0x47);
    g[0] = 'G'; g[1] = 'L'; g[2] = 'E'; g[3] = 'V';
    return g;
  }();
  std::copy(device_custom.begin(), device_custom.end(), device.begin() + 0xA000);
  std::copy(shading.begin(), shading.end(), device.begin() + 0xB000);
  OpenFamily("nn", "W25X40CLSNIG", device, "Secure=1");

  Bytes image = Pattern(0xA000, 2);
  image[0x100] = 'D';
  image[0x101] = 'Z';
  PutBe32(&image[0x12C], 0);
  // The image's own custom sector at 0x2000; the custom data block carries another one.
  Bytes own_custom = Pattern(0x1000, 0x55);
  own_custom[0] = 'V'; own_custom[1] = 'O'; own_custom[2] = 'R'; own_custom[3] = 'N';
  std::copy(own_custom.begin(), own_custom.end(), image.begin() + 0x2000);
  Bytes block = {0x00, 0x00, 0x00, 0x20, 0x00};
  block.insert(block.end(), device_custom.begin(), device_custom.end());
  DownloadOptionList options;
  options.Add(DownloadOptionList::kCustomData, block);
  options.Add(DownloadOptionList::kKeepShading);
  LogCapture log;
  ASSERT_EQ(Download(image, &options), S_OK);
  EXPECT_EQ(log.Count("found marker\r\n"), 1u);
  EXPECT_EQ(log.Count("Keep shading table.\r\n"), 1u);
  // Where the image's 0x2000 landed (copy 1 at 0x8000), its own sector stands again; the
  // shading table behind it is the device's.
  EXPECT_EQ(FlashBytes(0xA000, 0x1000), own_custom);
  EXPECT_EQ(FlashBytes(0xB000, 0x1000), shading);
}

// A failure (the camera stops answering) or an unplug at every request of a secure
// download: a success only when the new slot holds the new code and the chip took it, and
// never a chip that starts code whose digest it did not verify.
TEST_F(SecureDownloadTest, FaultSweepNeverReportsAFalseSuccessNorSwitchesToUnverifiedCode) {
  const Bytes image = TableImage(2, 2);
  const Bytes new_code(image.begin() + 0x3000, image.begin() + 0x3000 + kCodeLength);
  OpenSecure();
  StartTrail();
  Bytes copy = image;
  ASSERT_EQ(Download(copy), S_OK);
  const int requests = static_cast<int>(sim_camera().Requests().size());
  ASSERT_GT(requests, 40);

  for (const bool vanish : {false, true}) {
    for (int at = 1; at <= requests; ++at) {
      SCOPED_TRACE(std::string(vanish ? "vanish at " : "fail from ") + std::to_string(at));
      OpenSecure();
      if (vanish) {
        sim_camera().VanishAtRequest(at);
      } else {
        sim_camera().FailFromRequest(at, HR_GEN_FAILURE);
      }
      copy = image;
      const HRESULT hr = Download(copy);
      const Bytes table = FlashBytes(0, 100);
      const bool switched = table[0] == 0x95 && table[7] == 1;
      if (switched) {
        ASSERT_EQ(FlashBytes(kSlot1, kCodeLength), new_code);
      }
      ASSERT_TRUE(hr != S_OK || switched);
      const int started = StartedCopy();
      ASSERT_TRUE(started != 1 || switched);
      ASSERT_TRUE(started == 1 || started == 0 || sim_camera().Chip().Mode() != sim::BootMode::kFirmware);
    }
  }
}

}  // namespace
}  // namespace fw::test
