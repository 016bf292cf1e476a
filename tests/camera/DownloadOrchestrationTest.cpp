// camera::Download_FW on the simulated bench: a matching image goes in for every chip code
// that has a download path, with the re-enumerations and re-opens by hub and port and
// their pauses on the virtual clock; bad input is refused before the
// camera sees a single request; a camera that vanishes at any step ends in a failure with
// a message and can be brought back by the rescue flow or a new download.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "../families/FamilyFixture.h"
#include "camera/camera.h"
#include "devlink/OverrideHook.h"
#include "flash/MyCoreExtBase.h"
#include "image/ImageLayout.h"
#include "image/ImageSignature.h"
#include "platform/ByteOrder.h"
#include "platform/Crypto.h"
#include "platform/Backend.h"
#include "platform/Files.h"
#include "image/ImageProtection.h"

namespace fw::test {
namespace {

// Pattern, HeaderImage, ModeImage, CodeHeaderImage, kW25X40: the family tests' fixture.

Bytes HeaderFor(std::size_t n, std::uint8_t seed) { return HeaderImage(n, seed); }

// The enciphered container of an image (with the image key in force).
Bytes Container(const Bytes& image) {
  std::uint32_t length = static_cast<std::uint32_t>(image.size());
  Bytes out;
  EXPECT_EQ(MyCoreExtBase::FWEncryption(image.data(), &length, &out), S_OK);
  out.resize(ImageCipher::CipherLength(length));
  return out;
}

// A V412 image with a code table of kind t (variant '>'): two copies, copy 0 current at
// 0x3000 with its code header and the digest of its code in the table.
Bytes TableImage(std::uint32_t code_length, std::uint8_t seed, std::uint32_t extension_version = 1) {
  Bytes b = Pattern(0x3000 + code_length, seed);
  std::fill(b.begin(), b.begin() + 0x1000, 0xFF);
  b[0] = 0x95;
  b[1] = 0x28;
  PutBe32(&b[2], extension_version);
  b[6] = 2;
  b[7] = 0;
  b[8] = 0xFF;
  b[9] = 0;
  b[0x0A] = 0x3E;
  b[0x0B] = 0;
  for (std::uint32_t k = 0; k < 2; ++k) {
    PutBe32(&b[12 + 48 * k], 1);
    PutBe32(&b[12 + 48 * k + 4], k == 0 ? 0x3000 : 0x40000);
    PutBe32(&b[12 + 48 * k + 8], 1);
  }
  b[0x3100] = 0x95;
  b[0x3101] = 0x27;
  PutBe32(&b[0x3000 + 0x12C], code_length);
  const Sha256Digest digest = Sha256({b.data() + 0x3000, code_length});
  std::copy(digest.begin(), digest.end(), b.begin() + 12 + 12);
  return b;
}

// ---- the pause recorder ---------------------------------------------------------------

// Stands in for the process clock: every pause of the product is recorded and then taken
// on the bench's virtual clock.
class PauseRecorder final : public Clock {
 public:
  explicit PauseRecorder(VirtualClock& clock) : clock_(clock) { SetCurrentClock(this); }
  ~PauseRecorder() override { SetCurrentClock(&clock_); }
  void Sleep(std::uint32_t ms) override {
    pauses.push_back(ms);
    clock_.Sleep(ms);
  }
  bool WaitUntil(std::uint64_t due, WaitInterrupt& interrupt) override { return clock_.WaitUntil(due, interrupt); }
  std::uint64_t TickMs() override { return clock_.TickMs(); }
  LocalTime Now() override { return clock_.Now(); }

  std::vector<std::uint32_t> pauses;

 private:
  VirtualClock& clock_;
};

// Whether `expected` occurs in `pauses` in this order (other pauses may come between).
bool InOrder(const std::vector<std::uint32_t>& pauses, const std::vector<std::uint32_t>& expected) {
  auto it = pauses.begin();
  for (const std::uint32_t want : expected) {
    it = std::find(it, pauses.end(), want);
    if (it == pauses.end()) return false;
    ++it;
  }
  return true;
}

std::string Text(const std::vector<std::uint32_t>& pauses) {
  std::string s;
  for (const std::uint32_t p : pauses) s += std::to_string(p) + " ";
  return s;
}

std::vector<int> g_progress;
void RecordProgress(int value) { g_progress.push_back(value); }

class DownloadOrchestrationTest : public FamilyFixture {
 protected:
  DownloadOrchestrationTest() {
    g_progress.clear();
    camera::SetLogCallback(&LogCapture::Collect);
    camera::SetLogLevel(0xFFFFFFFFu);
  }

  // One camera behind an external hub, its flash starting with `flash` (empty: erased).
  void Bench(const std::string& chip, const Bytes& flash, const std::string& extra = "",
             const std::string& product = "0C05") {
    camera_.reset();
    std::string lines = "[Controller 0]\n[Hub desk]\nHub=HCD0\nPort=3\n[Camera dut]\nHub=desk\nPort=2\nChip=" + chip +
                        "\nProductId=" + product + "\nFlash=W25X40CLSNIG\n";
    if (!flash.empty()) lines += "Image=image.bin\n";
    lines += extra + "\n";
    // The files are written (and synced) only when they change: sweeps load one bench
    // many times.
    if (flash != bench_flash_) {
      if (!flash.empty()) WriteFileBytes(dir_.File("image.bin"), flash);
      bench_flash_ = flash;
    }
    if (lines != bench_text_) {
      WriteFileText(dir_.File("bench.ini"), lines);
      bench_text_ = lines;
    }
    SetActiveBackend({});
    backend_.reset();
    std::string error;
    ASSERT_EQ(SimBackend::Load(dir_.File("bench.ini"), &clock_.clock(), &backend_, &error), S_OK) << error;
    SetActiveBackend({&backend_->Inputs(), &backend_->Devices(), &backend_->Hubs()});
  }
  void OpenBench(const std::string& chip, const Bytes& flash, const std::string& extra = "",
                 const std::string& product = "0C05") {
    Bench(chip, flash, extra, product);
    Open(chip[0] <= 'r' ? chip[0] : 'e');
    SpyOnReopens();
  }

  // Counts the re-opens by hub and port (an override entry that lets the opening run).
  void SpyOnReopens() {
    reopens_ = 0;
    auto library = std::make_unique<OverrideLibrary>();
    library->entries["QuorvanCam_Init_Hub_Port"] = [this](std::span<const OverrideArg>) {
      ++reopens_;
      return kNotOverridden;
    };
    InstallOverride(std::move(library));
  }

  HRESULT Download(const Bytes& image, std::uint8_t type = kW25X40, bool restart = false,
                   const DownloadOptionList* options = nullptr) {
    state_ = 0;
    percent_ = 0;
    recorder_->pauses.clear();
    log_.Clear();
    return cam().Download_FW(image.data(), static_cast<std::uint32_t>(image.size()), type, 0, 0, &state_, &percent_,
                             restart ? 1 : 0, 0, &RecordProgress, options);
  }

  Bytes WholeFlash() { return FlashBytes(0, sim_camera().Flash().Contents().size()); }

  const std::vector<std::uint32_t>& Pauses() const { return recorder_->pauses; }

  // The index among the selector-15 requests of the first block write of an undisturbed
  // download on a fresh bench.
  int FirstBlockWrite(const std::string& chip, const Bytes& device, const Bytes& image, const std::string& bench,
                      const std::string& product, std::uint8_t type, bool restart) {
    OpenBench(chip, device, bench, product);
    StartTrail();
    EXPECT_EQ(Download(image, type, restart), S_OK);
    int n = 0;
    for (const std::string& r : Trail()) {
      if (r.find("15") != 1) continue;
      ++n;
      if (r.rfind("s15 [", 0) == 0) return n;
    }
    ADD_FAILURE() << "no block write";
    return 1;
  }
  // That block write fails, and so does the channel's immediate retry of it (`forever`:
  // every selector-15 request from there on).
  void FailBlockWrite(int block, bool forever) {
    for (int i = block; i < block + (forever ? 1000 : 2); ++i) sim_camera().FailRequest(15, i, HR_GEN_FAILURE);
  }
  // Opens a fresh bench where the first block write of the download fails.
  void OpenWithFailingBlockWrite(const std::string& chip, const Bytes& device, const Bytes& image,
                                 const std::string& bench, std::uint8_t type, bool restart, bool forever = false) {
    const int block = FirstBlockWrite(chip, device, image, bench, "0B00", type, restart);
    OpenBench(chip, device, bench, "0B00");
    FailBlockWrite(block, forever);
  }

  std::string bench_text_;
  Bytes bench_flash_;
  LogCapture log_;
  std::unique_ptr<PauseRecorder> recorder_ = std::make_unique<PauseRecorder>(clock());
  int reopens_ = 0;
  std::uint8_t state_ = 0;
  std::uint8_t percent_ = 0;
};

// ---- a matching image on every chip that has a download path --------------------------

TEST_F(DownloadOrchestrationTest, EveryChipWithADownloadPathTakesAMatchingImage) {
  struct Case {
    const char* chip;
    std::function<Bytes(std::size_t, std::uint8_t)> image;
    int reopens;  // re-opens by hub and port the chip's preparation makes
    // The preparation's pauses, in their order (the family operations' own polls may come
    // between them).
    std::vector<std::uint32_t> pauses;
  };
  const Case cases[] = {
      {"ff", HeaderFor, 0, {}},
      {"gg", HeaderFor, 0, {}},
      {"hh", HeaderFor, 0, {}},
      {"ii", HeaderFor, 0, {}},
      {"jj", HeaderFor, 0, {}},
      // The family's way to the ROM (200 ms of flash access), the detach, 2 s, one open.
      {"kk", HeaderFor, 1, {200, 2000}},
      {"ll", HeaderFor, 0, {}},
      {"mm", HeaderFor, 0, {}},
      // The boot marker, the re-enumeration: 2 s, one open.
      {"nn", HeaderFor, 1, {2000}},
      {"oq", HeaderFor, 0, {}},
      {"or", HeaderFor, 0, {}},
      {"ps", HeaderFor, 0, {}},
      // The normal-mode marker, 300 ms; a second before the unlock.
      {"qt", CodeHeaderImage, 0, {300, 1000}},
      {"qu", CodeHeaderImage, 0, {300, 1000}},
      {"rw", ModeImage, 0, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.chip);
    OpenBench(c.chip, c.image(0x6000, 1));
    const Bytes image = c.image(0x4321, 2);
    ASSERT_EQ(Download(image), S_OK);
    EXPECT_EQ(FlashBytes(0, image.size()), image);
    EXPECT_EQ(reopens_, c.reopens);
    const auto& seen = Pauses();
    EXPECT_TRUE(InOrder(seen, c.pauses)) << Text(seen);
    if (c.reopens == 0) {
      EXPECT_EQ(std::count(seen.begin(), seen.end(), 2000u), 0) << Text(seen);
    }
    EXPECT_EQ(state_, kStateFinished);
    EXPECT_EQ(percent_, 100);
    ASSERT_FALSE(g_progress.empty());
    EXPECT_EQ(g_progress.back(), 100);
    EXPECT_EQ(log_.Count("Device is protected"), 0u);
    ASSERT_NE(cam().hand(), nullptr);  // the facade stays usable
  }
}

// A cancel flag raised during the write stops the download at the next block: 0x3E3, no
// retry, the first block (the boot header) not written; the next download writes all.
std::atomic<bool> g_cancel{false};
void CancelWhileWriting(int value) {
  RecordProgress(value);
  if (value > 5 && value < 90) g_cancel = true;
}

TEST_F(DownloadOrchestrationTest, ACancelFlagStopsTheWriteBetweenBlocks) {
  for (const char* chip : {"ff", "jj", "mm", "ps"}) {
    SCOPED_TRACE(chip);
    const Bytes old_image = HeaderFor(0x6000, 1);
    OpenBench(chip, old_image);
    const Bytes image = HeaderFor(0x6000, 2);
    g_cancel = false;
    cam().SetCancelFlag(&g_cancel);
    log_.Clear();
    const HRESULT hr = cam().Download_FW(image.data(), static_cast<std::uint32_t>(image.size()), kW25X40, 0, 0,
                                         &state_, &percent_, 0, 0, &CancelWhileWriting, nullptr);
    EXPECT_EQ(hr, kOperationAborted);
    EXPECT_TRUE(g_cancel);
    EXPECT_NE(FlashBytes(0, image.size()), image);
    EXPECT_EQ(log_.Count("Download FAIL, retry"), 0u) << chip;
    g_cancel = false;
    ASSERT_EQ(Download(image), S_OK);
    EXPECT_EQ(FlashBytes(0, image.size()), image);
    cam().SetCancelFlag(nullptr);
  }
}

TEST_F(DownloadOrchestrationTest, TheDfuClassChipsAnswerNotImplementedWithoutBeingTouched) {
  for (const char* chip : {"qv", "sz", "s{"}) {
    SCOPED_TRACE(chip);
    const Bytes old_flash = CodeHeaderImage(0x6000, 1);
    OpenBench(chip, old_flash);
    StartTrail();
    EXPECT_EQ(Download(CodeHeaderImage(0x4000, 2)), E_NOTIMPL);
    EXPECT_EQ(log_.Count("Error: No implement"), 1u);
    EXPECT_EQ(FlashBytes(0, old_flash.size()), old_flash);
    // Only reads (the write-protection check) and the option-free path: no marker writes.
    for (const std::string& r : Trail()) EXPECT_NE(r, "s3 5A") << r;
  }
}

// ---- re-enumeration and re-open by hub and port, on the virtual clock -------------------

TEST_F(DownloadOrchestrationTest, V305ResetsToItsRomAndIsReopenedAfterTwoSeconds) {
  // Product class 0, not yet in its ROM: the family's reset to the ROM (flash access on,
  // 200 ms, sector 0 erased, timer restart), detach, 2000 ms, one open that finds it back.
  OpenBench("kk", HeaderImage(0x6000, 1), "RomProductId=0B00");
  const Bytes image = HeaderImage(0x4000, 2);
  ASSERT_EQ(Download(image), S_OK);
  EXPECT_EQ(reopens_, 1);
  EXPECT_TRUE(InOrder(Pauses(), {200, 2000})) << Text(Pauses());
  EXPECT_EQ(std::count(Pauses().begin(), Pauses().end(), 500u), 0) << Text(Pauses());
  EXPECT_EQ(FlashBytes(0, image.size()), image);
  // It came back in its ROM, with the ROM identity: the LPML1 step ran.
  EXPECT_EQ(log_.Count("Disable LPML1"), 1u);
}

TEST_F(DownloadOrchestrationTest, AReopenTriesAgainEveryHalfSecond) {
  // The camera stays off the bus for 3.2 s after its restart: opens at 2.0, 2.5, 3.0 s fail.
  OpenBench("kk", HeaderImage(0x6000, 1), "RestartDelayMs=3200");
  const Bytes image = HeaderImage(0x4000, 2);
  ASSERT_EQ(Download(image), S_OK);
  EXPECT_EQ(reopens_, 4);
  EXPECT_TRUE(InOrder(Pauses(), {2000, 500, 500, 500})) << Text(Pauses());
  EXPECT_EQ(FlashBytes(0, image.size()), image);
}

// ---- bad input: refused before the camera sees a single request ------------------------

TEST_F(DownloadOrchestrationTest, BadImagesAreRefusedBeforeTheCameraIsTouched) {
  const Bytes plain = HeaderImage(0x4000, 2);
  Bytes tampered = Container(plain);
  {
    // One byte of the payload changed inside the container (enciphered again).
    Bytes clear(tampered.size());
    ASSERT_TRUE(ImageCipher().Decipher(tampered, clear));
    clear[kContainerHeaderLength + 0x500] ^= 0x01;
    ASSERT_TRUE(ImageCipher().Encipher(clear, tampered));
  }
  Bytes cut = Container(plain);
  cut.resize(cut.size() - 32);
  Aes192Key other_key{};
  other_key.fill(0x5C);
  std::uint32_t length = static_cast<std::uint32_t>(plain.size());
  Bytes other;
  ASSERT_EQ(EncipherImage(plain.data(), &length, &other, other_key), S_OK);
  Bytes table_cut = TableImage(0xD000, 3);
  table_cut.resize(0x8000);

  struct Case {
    const char* name;
    const char* chip;
    Bytes image;
    HRESULT result;
    const char* message;
  };
  const Case cases[] = {
      {"empty", "kk", {}, E_INVALIDARG, "The image is empty"},
      {"wrong digest", "kk", tampered, E_UNEXPECTED, "Invalid FW hash"},
      {"container cut short", "kk", cut, E_UNEXPECTED, "Invalid FW header"},
      {"another key", "kk", other, E_UNEXPECTED, "holds no firmware code start"},
      {"not a firmware file", "kk", Pattern(0x4000, 9), E_UNEXPECTED, "holds no firmware code start"},
      // Erased flash past its end would make it look like a V302 image.
      {"three bytes on a V302", "jj", Bytes{0x01, 0x02, 0x03}, E_UNEXPECTED, "holds no firmware code start"},
      {"V412 image on a V305", "kk", CodeHeaderImage(0x4000, 2), E_UNEXPECTED, "not for this chip"},
      {"V565 image on a V305", "kk", [] { Bytes b = HeaderImage(0x8000, 2); b[0x100] = 'C'; b[0x101] = 'Y'; return b; }(),
       E_UNEXPECTED, "not for this chip"},
      {"V305 image on a V308", "ii", [] { Bytes b = HeaderImage(0x4000, 2); b[1] = 0x1B; return b; }(), E_UNEXPECTED,
       "not for this chip"},
      {"older family's image on a V412", "qt", HeaderImage(0x4000, 2), E_UNEXPECTED, "Unknown FW type"},
      {"code table cut short", "qt", table_cut, E_UNEXPECTED, "cut short"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes old_flash = std::string(c.chip) == "qt" ? CodeHeaderImage(0x6000, 1) : HeaderImage(0x6000, 1);
    OpenBench(c.chip, old_flash);
    StartTrail();
    const std::uint8_t none = 0;
    const HRESULT hr = c.image.empty()
                           ? cam().Download_FW(&none, 0, kW25X40, 0, 0, &state_, &percent_, 0, 0, nullptr, nullptr)
                           : Download(c.image);
    EXPECT_EQ(hr, c.result);
    EXPECT_EQ(log_.Count(c.message), 1u);
    EXPECT_EQ(state_, kStateStopped);
    EXPECT_EQ(percent_, 100);
    EXPECT_TRUE(Trail().empty());
    EXPECT_EQ(FlashBytes(0, old_flash.size()), old_flash);
  }
  OpenBench("kk", HeaderImage(0x6000, 1));
  EXPECT_EQ(cam().Download_FW(nullptr, 0x1000, kW25X40, 0, 0, nullptr, nullptr, 0, 0, nullptr, nullptr), E_INVALIDARG);
  // A camera object that was never opened, and one whose camera did not come back.
  const Bytes image = HeaderImage(0x2000, 2);
  camera unopened;
  EXPECT_EQ(unopened.Download_FW(image.data(), 0x2000, kW25X40, 0, 0, nullptr, nullptr, 0, 0, nullptr, nullptr), E_FAIL);
  cam().DropHand();
  EXPECT_EQ(Download(image), E_POINTER);
  EXPECT_EQ(log_.Count("hand is NULL"), 1u);
}

TEST_F(DownloadOrchestrationTest, AnEncipheredImageIsWrittenWithoutItsContainerHeader) {
  const Bytes old_flash = HeaderImage(0x6000, 1);
  OpenBench("kk", old_flash, "", "0B00");
  const Bytes plain = HeaderImage(0x3010, 2);  // not whole cipher blocks
  const Bytes container = Container(plain);
  ASSERT_EQ(Download(container), S_OK);
  EXPECT_EQ(FlashBytes(0, plain.size()), plain);
  // Only the image's sectors were written: the old firmware behind them is still there.
  EXPECT_EQ(FlashBytes(0x4000, 0x2000), Bytes(old_flash.begin() + 0x4000, old_flash.end()));
}

TEST_F(DownloadOrchestrationTest, AProtectedDeviceIsRefusedUnlessOptionOneSkipsTheCheck) {
  // The V305 declares a firmware write protection ("FWPO") whose pin is active.
  const Bytes old_flash = HeaderImage(0x6000, 1);
  OpenBench("kk", old_flash, "", "0B00");
  auto declare = [this] {
    for (int i = 0; i < 4; ++i) sim_camera().Chip().PokeRegister(static_cast<std::uint16_t>(0x0700 + i), "FWPO"[i]);
    sim_camera().Chip().PokeRegister(0x2045, 0x00);
  };
  declare();
  const Bytes image = HeaderImage(0x4000, 2);
  EXPECT_EQ(Download(image), E_FAIL);
  EXPECT_EQ(log_.Count("Device is protected"), 1u);
  EXPECT_EQ(state_, kStateStopped);
  EXPECT_EQ(FlashBytes(0, old_flash.size()), old_flash);

  // Option 1: the download-mode value (4 on the V305) in 0x2041 and 0x2043, no check.
  DownloadOptionList options;
  options.Add(DownloadOptionList::kDownloadMode);
  StartTrail();
  ASSERT_EQ(Download(image, kW25X40, false, &options), S_OK);
  EXPECT_EQ(sim_camera().Chip().PeekRegister(0x2041), 4);
  EXPECT_EQ(sim_camera().Chip().PeekRegister(0x2043), 4);
  EXPECT_EQ(FlashBytes(0, image.size()), image);

  // A list without the magic is not ours: only the built-in list counts, so the check runs.
  OpenBench("kk", old_flash, "", "0B00");
  declare();
  options.magic = 0;
  EXPECT_EQ(Download(image, kW25X40, false, &options), E_FAIL);

  // On a chip without a download-mode value (the V308) option 1 writes nothing.
  OpenBench("ii", old_flash);
  options.magic = DownloadOptionList::kMagic;
  StartTrail();
  ASSERT_EQ(Download(image, kW25X40, false, &options), S_OK);
  for (const std::string& r : Trail()) {
    EXPECT_NE(r, "s2 2041");
    EXPECT_NE(r, "s2 700");  // no write-protection check either
  }
}

TEST_F(DownloadOrchestrationTest, TheBuiltInCustomDataItemServesOneDownload) {
  OpenBench("kk", HeaderImage(0x6000, 1), "", "0B00");
  Bytes block(4101, 0);
  cam().BuiltInOptions().Add(DownloadOptionList::kCustomData, block);
  DownloadOptionList caller;
  caller.Add(DownloadOptionList::kKeepHash);
  const DownloadOptionList merged = MergeDownloadOptions(&caller, cam().BuiltInOptions());
  ASSERT_EQ(merged.Items().size(), 2u);
  EXPECT_TRUE(merged.Has(DownloadOptionList::kCustomData));
  EXPECT_EQ(MergeDownloadOptions(nullptr, cam().BuiltInOptions()).Items().size(), 1u);

  // Released at the end of the call, success or not.
  EXPECT_NE(Download(Pattern(0x1000, 1), kW25X40, false, &caller), S_OK);
  EXPECT_FALSE(cam().BuiltInOptions().Has(DownloadOptionList::kCustomData));
  cam().BuiltInOptions().Add(DownloadOptionList::kCustomData, block);
  ASSERT_EQ(Download(HeaderImage(0x2000, 2), kW25X40, false, &caller), S_OK);
  EXPECT_FALSE(cam().BuiltInOptions().Has(DownloadOptionList::kCustomData));
}

// ---- V565 ------------------------------------------------------------------------------

// A V565 image of protected code: its code block at 0x7000 ("CY", code 1 current, at
// 0x8000), "CY" at 0x100, "DZ" at the code offset + 0x100 and "PRO" at 0x6000 with the
// protected-code version at 0x6003.
Bytes ProtectedImage(std::uint8_t version) {
  Bytes b = HeaderImage(0xA000, 4);
  b[0x100] = 'C';
  b[0x101] = 'Y';
  b[0x7000] = 'C';
  b[0x7001] = 'Y';
  b[0x7041] = 1;
  PutBe32(&b[0x7064], 0x8000);
  b[0x8100] = 'D';
  b[0x8101] = 'Z';
  std::copy_n("PRO", 3, b.begin() + 0x6000);
  b[0x6003] = version;
  return b;
}

TEST_F(DownloadOrchestrationTest, V565MarksItsBootModeAndReEnumeratesUnlessToldNotTo) {
  const Bytes image = HeaderImage(0x4000, 2);
  OpenBench("nn", HeaderImage(0x6000, 1));
  StartTrail();
  ASSERT_EQ(Download(image), S_OK);
  EXPECT_EQ(reopens_, 1);
  EXPECT_EQ(log_.Count("C5\r\n"), 1u);  // re-enumeration kind 0
  EXPECT_EQ(log_.Count("RE-ENUM\r\n"), 1u);
  EXPECT_TRUE(InOrder(Pauses(), {2000})) << Text(Pauses());
  EXPECT_EQ(FlashBytes(0, image.size()), image);

  // NoReEnum: the marker is written, the camera is not re-opened.
  WriteSettings("[DEBUG]\nNoReEnum=1\n");
  OpenBench("nn", HeaderImage(0x6000, 1));
  StartTrail();
  ASSERT_EQ(Download(image), S_OK);
  EXPECT_EQ(reopens_, 0);
  const auto trail = Trail();
  EXPECT_NE(std::find(trail.begin(), trail.end(), "s3 5A"), trail.end());
  EXPECT_EQ(std::count(Pauses().begin(), Pauses().end(), 2000u), 0);

  // The skip flag (0x20DC = 1): no re-open, a second instead.
  WriteSettings("");
  OpenBench("nn", HeaderImage(0x6000, 1));
  sim_camera().Chip().PokeRegister(0x20DC, 1);
  ASSERT_EQ(Download(image), S_OK);
  EXPECT_EQ(reopens_, 0);
  EXPECT_EQ(log_.Count("SKIP RE-ENUM"), 1u);

  // Option 8: the chip's download mode (0x20DA = 0x78) and a re-enumeration first.
  OpenBench("nn", HeaderImage(0x6000, 1));
  DownloadOptionList options;
  options.Add(DownloadOptionList::kRemote);
  ASSERT_EQ(Download(image, kW25X40, false, &options), S_OK);
  EXPECT_EQ(reopens_, 2);
  EXPECT_TRUE(InOrder(Pauses(), {1000, 2000, 2000})) << Text(Pauses());
  EXPECT_EQ(FlashBytes(0, image.size()), image);
}

TEST_F(DownloadOrchestrationTest, V565RefusalsComeBeforeAnyFlashWrite) {
  struct Case {
    const char* name;
    std::string bench;        // extra bench lines
    Bytes device;             // the device's flash
    Bytes image;
    const DownloadOptionList* options;
    HRESULT result;
    const char* message;
  };
  Bytes dz_image = HeaderImage(0x8000, 2);
  dz_image[0x100] = 'D';
  dz_image[0x101] = 'Z';
  Bytes marked_device = HeaderImage(0x9000, 1);
  std::copy_n("PRO", 3, marked_device.begin() + 0x6000);
  Bytes protected_image = ProtectedImage(0x01);
  const Case cases[] = {
      {"protected image on an unprotected device", "", HeaderImage(0x6000, 1), dz_image, nullptr, E_NOINTERFACE,
       "Cannot download binary to current device"},
      {"device without PRO", "Secure=1", HeaderImage(0x9000, 1), protected_image, nullptr, E_NOINTERFACE,
       "Cannot recognize device type"},
      {"older protected code", "Secure=1", marked_device, protected_image, nullptr, E_UNEXPECTED,
       "Protected code version not match"},
      {"code of the secure-boot form", "Secure=1", marked_device,
       [] { Bytes b = HeaderImage(0x8000, 2); b[0x100] = 'C'; b[0x101] = 'Y'; return b; }(), nullptr, E_UNEXPECTED,
       "Cannot download this FW to secureBIO device."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    OpenBench("nn", c.device, c.bench);
    const Bytes before = WholeFlash();
    EXPECT_EQ(Download(c.image, kW25X40, false, c.options), c.result);
    EXPECT_EQ(log_.Count(c.message), 1u);
    EXPECT_EQ(state_, kStateStopped);
    EXPECT_EQ(WholeFlash(), before);
  }
}

TEST_F(DownloadOrchestrationTest, V565RunningProtectedCodeTakesItsCodeIntoTheSelectedCopy) {
  // The device runs protected code from copy 1 at 0x8000; the image is code alone ("DZ"
  // at 0x100, none of the full image's markers): the chip is told to run its Ext code
  // (0x20DA = 0x78), re-enumerated, and the family writes the copy.
  Bytes device(0x12000, 0xFF);
  device[0x7000] = 'C';
  device[0x7001] = 'Y';
  device[0x7041] = 1;
  PutBe32(&device[0x7060], 1);
  PutBe32(&device[0x7064], 0x8000);
  PutBe32(&device[0x7068], 1);
  PutBe32(&device[0x70A0], 2);
  PutBe32(&device[0x70A4], 0x24800);
  PutBe32(&device[0x70A8], 1);
  const Bytes old_code = Pattern(0xA000, 9);
  std::copy(old_code.begin(), old_code.end(), device.begin() + 0x8000);
  OpenBench("nn", device, "Secure=1");
  Bytes image = Pattern(0xA000, 2);
  image[0x100] = 'D';
  image[0x101] = 'Z';
  PutBe32(&image[0x12C], 0);
  StartTrail();
  ASSERT_EQ(Download(image), S_OK);
  EXPECT_EQ(reopens_, 1);
  const auto trail = Trail();
  EXPECT_NE(std::find(trail.begin(), trail.end(), "s3 78"), trail.end());
  EXPECT_EQ(FlashBytes(0x8000, image.size()), image);
}

TEST_F(DownloadOrchestrationTest, AReworkedV565ImageHandsItsCustomSectorToTheDownloadOnce) {
  // The rework leaves the image's custom sector ("VORN") in the built-in list; the next
  // download hands it to the family's secure path and releases it.
  Bytes device(0x12000, 0xFF);
  device[0x7000] = 'C';
  device[0x7001] = 'Y';
  device[0x7041] = 1;
  PutBe32(&device[0x7064], 0x8000);
  OpenBench("nn", device, "Secure=1");
  Bytes image = Pattern(0xA000, 2);
  image[0x100] = 'D';
  image[0x101] = 'Z';
  PutBe32(&image[0x12C], 0);
  std::copy_n("VORN", 4, image.begin() + 0x5000);
  std::uint8_t type = 0;
  ASSERT_EQ(cam().Get_FlashType(&type), S_OK);
  ASSERT_EQ(cam().ReworkFW(&image, type, 0), static_cast<HRESULT>(image.size()));
  ASSERT_TRUE(cam().BuiltInOptions().Has(DownloadOptionList::kCustomData));
  ASSERT_EQ(Download(image), S_OK);
  EXPECT_EQ(log_.Count("found marker"), 1u);
  EXPECT_FALSE(cam().BuiltInOptions().Has(DownloadOptionList::kCustomData));
  EXPECT_EQ(FlashBytes(0x8000, image.size()), image);
}

// ---- V412 ------------------------------------------------------------------------------

// An extension image of the V412: the code table at 0 (two 44-byte entries, none current)
// and the extension code behind it, whose own header sits at 0x100; up to 0x3000 bytes
// (extension only) or with the code copy at 0x3000 behind it (extension and code).
Bytes ExtensionImage(std::uint32_t extension_version, std::uint8_t seed, std::uint32_t code_length = 0) {
  Bytes b = Pattern(0x3000 + code_length, seed);
  b[0] = 0x95;
  b[1] = 0x28;
  PutBe32(&b[2], extension_version);
  b[6] = 2;
  b[7] = code_length == 0 ? 0xFF : 0;
  b[8] = 0xFF;
  b[9] = b[0x0A] = b[0x0B] = 0;
  for (std::uint32_t k = 0; k < 2; ++k) {
    PutBe32(&b[12 + 44 * k], 1);
    PutBe32(&b[12 + 44 * k + 4], k == 0 ? 0x3000 : 0x40000);
    PutBe32(&b[12 + 44 * k + 8], 1);
  }
  b[0x100] = 0x95;
  b[0x101] = 0x27;
  PutBe32(&b[0x120], 0);
  if (code_length != 0) {
    b[0x3100] = 0x95;
    b[0x3101] = 0x27;
    PutBe32(&b[0x3000 + 0x12C], code_length);
    const Sha256Digest digest = Sha256({b.data() + 0x3000, code_length});
    std::copy(digest.begin(), digest.end(), b.begin() + 12 + 12);
  }
  return b;
}

TEST_F(DownloadOrchestrationTest, V412SecureAndNormalImagesOnlyGoWhereTheyBelong) {
  struct Case {
    const char* name;
    Bytes device;
    Bytes image;
    const char* message;
  };
  const Case cases[] = {
      {"normal image, secure device", TableImage(0xD000, 1), CodeHeaderImage(0x4000, 2),
       "Cannot write nonsecure FW to secure project."},
      {"secure image, normal device", CodeHeaderImage(0x6000, 1), TableImage(0xD000, 2),
       "Cannot write secure FW to non-secure project."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    OpenBench("qt", c.device);
    const Bytes before = WholeFlash();
    StartTrail();
    EXPECT_EQ(Download(c.image), E_NOINTERFACE);
    EXPECT_EQ(log_.Count(c.message), 1u);
    EXPECT_EQ(log_.Count("you cannot pass"), 1u);
    EXPECT_EQ(state_, kStateStopped);
    EXPECT_EQ(WholeFlash(), before);
    for (const std::string& r : Trail()) EXPECT_NE(r.rfind("s13 ", 0), 0u) << r;  // no erase
  }
}

TEST_F(DownloadOrchestrationTest, V412ExtensionOnlyImageUpdatesTheExtensionOfAnExtensionModeDevice) {
  // The device runs extension code only: its table names no code copy with a header.
  const Bytes device = ExtensionImage(1, 1);
  const Bytes image = ExtensionImage(2, 2);
  OpenBench("qt", device);
  ASSERT_EQ(Download(image), S_OK);
  EXPECT_EQ(log_.Count("preSig not found, device code Ext only"), 1u);
  EXPECT_EQ(log_.Count("** EXT ONLY."), 1u);
  EXPECT_EQ(log_.Count("Keep prefix and update ext"), 1u);
  EXPECT_EQ(log_.Count("INVOKE FUNCTION"), 0u);  // no family download
  // The device's table stays (count, current copy, entries), with the image's extension
  // version, and the image's extension code behind the table.
  Bytes expected = device;
  std::copy_n(image.begin() + 2, 4, expected.begin() + 2);
  std::copy(image.begin() + 100, image.begin() + 0x3000, expected.begin() + 100);
  EXPECT_EQ(FlashBytes(0, 0x3000), expected);

  // The same extension version again: nothing is written.
  OpenBench("qt", device);
  StartTrail();
  ASSERT_EQ(Download(ExtensionImage(1, 3)), S_OK);
  EXPECT_EQ(log_.Count("Skip update Ext"), 1u);
  EXPECT_EQ(FlashBytes(0, 0x3000), device);
}

TEST_F(DownloadOrchestrationTest, V412SecureExtensionImageOnANormalDevice) {
  // Extension and code with the digest of the code in the table: the extension area goes
  // first (no current copy, digests cleared), the chip is told to run it, then the family
  // download writes the image.
  const Bytes image = ExtensionImage(2, 2, 0xD000);
  OpenBench("qt", CodeHeaderImage(0x6000, 1));
  ASSERT_EQ(Download(image), S_OK);
  EXPECT_EQ(log_.Count("Target type is secure"), 1u);
  EXPECT_EQ(log_.Count("*** IF ***"), 0u);
  EXPECT_EQ(log_.Count("Set 0x78 to Ext"), 1u);
  EXPECT_EQ(log_.Count("INVOKE FUNCTION"), 1u);
  EXPECT_EQ(FlashBytes(0x3000, 0xD000), Bytes(image.begin() + 0x3000, image.end()));

  // A digest that does not match its code: with FWValidation nothing is written.
  Bytes forged = image;
  forged[0x5000] ^= 0x01;
  WriteSettings("[SETTING]\nFWValidation=1\n");
  OpenBench("qt", CodeHeaderImage(0x6000, 1));
  const Bytes before = WholeFlash();
  EXPECT_EQ(Download(forged), NTE_BAD_SIGNATURE);
  EXPECT_EQ(log_.Count("*** IF ***"), 1u);
  EXPECT_EQ(state_, kStateStopped);
  EXPECT_EQ(WholeFlash(), before);

  // The factory-mode marker skips the product and signature checks.
  WriteFileText(FactoryModeMarkerPath(), "");
  OpenBench("qt", CodeHeaderImage(0x6000, 1));
  StartTrail();
  ASSERT_EQ(Download(forged), S_OK);
  EXPECT_EQ(log_.Count("*** IF ***"), 0u);
  for (const std::string& r : Trail()) EXPECT_NE(r, "s2 20A4");

  // The marker's place is a setting: once it names another file, only that one counts.
  const std::string default_marker = FactoryModeMarkerPath();
  WriteSettings("[SETTING]\nFWValidation=1\nFactoryModeFile=line-7.marker\n");
  ASSERT_NE(FactoryModeMarkerPath(), default_marker);
  OpenBench("qt", CodeHeaderImage(0x6000, 1));
  EXPECT_EQ(Download(forged), NTE_BAD_SIGNATURE);
  WriteFileText(FactoryModeMarkerPath(), "");
  OpenBench("qt", CodeHeaderImage(0x6000, 1));
  EXPECT_EQ(Download(forged), S_OK);
}

TEST_F(DownloadOrchestrationTest, V412ReEnumeratesAfterItsMarkerWithSleepMsEnum) {
  WriteSettings("[DEBUG]\nSleepMSEnum=1200\n");
  OpenBench("qt", CodeHeaderImage(0x6000, 1));
  const Bytes image = CodeHeaderImage(0x4000, 2);
  ASSERT_EQ(Download(image), S_OK);
  EXPECT_EQ(reopens_, 1);
  EXPECT_TRUE(InOrder(Pauses(), {300, 500, 1200, 1000})) << Text(Pauses());
  EXPECT_EQ(FlashBytes(0, image.size()), image);
}

TEST_F(DownloadOrchestrationTest, V412Option256ErasesTheDevicesShadingTable) {
  // The device's custom sector at 0x5000 (named at 0x128 of its code header), its shading
  // table in the sector behind it.
  Bytes device = CodeHeaderImage(0x7000, 1);
  PutBe32(&device[0x128], 0x5000);
  std::copy_n("VORN", 4, device.begin() + 0x5000);
  std::copy_n("GLEV", 4, device.begin() + 0x6000);
  OpenBench("qt", device);
  DownloadOptionList options;
  options.Add(DownloadOptionList::kCleanShading);
  const Bytes image = CodeHeaderImage(0x4000, 2);
  ASSERT_EQ(Download(image, kW25X40, false, &options), S_OK);
  EXPECT_EQ(log_.Count("Erasing shading tbl @ 0x6"), 1u);
  EXPECT_EQ(FlashBytes(0x6000, 0x1000), Bytes(0x1000, 0xFF));
  EXPECT_EQ(FlashBytes(0, image.size()), image);
}

// ---- V309 module ----------------------------------------------------------------------

// Puts the module's USB device descriptor (vendor 0x2F1D, the V309 product id) at 0x100
// and boot loader version words at 0x1FFC.
void PutModuleLoader(Bytes& b, std::uint16_t release, std::uint16_t w1, std::uint16_t w2) {
  const std::uint8_t descriptor[14] = {0x12, 0x01, 0x00, 0x02, 0xEF, 0x02, 0x01, 0x40,
                                       0x1D, 0x2F, kV309ProductId & 0xFF, kV309ProductId >> 8,
                                       static_cast<std::uint8_t>(release), static_cast<std::uint8_t>(release >> 8)};
  std::copy(std::begin(descriptor), std::end(descriptor), b.begin() + 0x100);
  b[0x1FFC] = static_cast<std::uint8_t>(w1 >> 8);
  b[0x1FFD] = static_cast<std::uint8_t>(w1);
  b[0x1FFE] = static_cast<std::uint8_t>(w2 >> 8);
  b[0x1FFF] = static_cast<std::uint8_t>(w2);
}

// A module image: the boot loader area (8 KiB, "JEX" behind it) and the code.
Bytes ModuleImage(std::uint16_t w1, std::uint16_t w2, std::uint8_t seed) {
  Bytes b = HeaderImage(0x8000, seed);
  PutModuleLoader(b, 0xBEF5, w1, w2);
  std::copy_n("JEX", 3, b.begin() + 0x2000);
  return b;
}

TEST_F(DownloadOrchestrationTest, V309ModuleTakesANewerBootLoaderFirstThenTheWholeImage) {
  // The module runs an older boot loader (0x2010/0x0800, release 0xBEF2).
  Bytes device = HeaderImage(0x6000, 1);
  PutModuleLoader(device, 0xBEF2, 0x2010, 0x0800);
  OpenBench("ll", device, "Revision=BEF5", "0AA9");
  const Bytes image = ModuleImage(0x2020, 0x0820, 2);
  ASSERT_EQ(Download(image), S_OK);
  EXPECT_EQ(log_.Count("t = 0x52 , s = 0x51"), 1u);  // R, Q
  EXPECT_EQ(log_.Count("old BLD to new BLD"), 1u);
  EXPECT_EQ(log_.Count("upgrade..."), 1u);
  EXPECT_EQ(log_.Count("upgrade EXT."), 1u);
  EXPECT_EQ(log_.Count("INVOKE FUNCTION"), 0u);
  EXPECT_EQ(reopens_, 2);
  EXPECT_TRUE(InOrder(Pauses(), {2000, 1000, 2000, 100})) << Text(Pauses());
  EXPECT_EQ(FlashBytes(0, image.size()), image);
}

TEST_F(DownloadOrchestrationTest, V309ModuleInItsRomGetsTheBuiltInBootLoaderForAnOldOne) {
  const Bytes& loader = V309BuiltInBootLoader();
  ASSERT_EQ(loader.size(), 0x2000u);
  EXPECT_GE(Be16(&loader[0x1FFC]), 0x2017);
  EXPECT_GE(Be16(&loader[0x1FFE]), 0x0816);

  // A blank module starts in its boot ROM, which enumerates as 2F1D/0B01/0100.
  OpenBench("ll", {}, "RomProductId=0B01\nRomRevision=0100", "0AA9");
  const Bytes image = ModuleImage(0x2001, 0x0800, 3);  // an old boot loader
  ASSERT_EQ(Download(image), S_OK);
  EXPECT_EQ(log_.Count("Source is ROM"), 1u);
  EXPECT_EQ(log_.Count("upgrade..."), 0u);
  Bytes expected = image;
  std::copy(loader.begin(), loader.end(), expected.begin());
  EXPECT_EQ(FlashBytes(0, expected.size()), expected);
}

// ---- V561 retries and the rescue flow -----------------------------------------------------

TEST_F(DownloadOrchestrationTest, V561RetriesFourTimesReopeningWhenItRestarts) {
  const Bytes image = HeaderImage(0x4000, 2);
  // One failing block write: the first retry goes through.
  OpenWithFailingBlockWrite("mm", HeaderImage(0x6000, 1), image, "", kW25X40, false);
  ASSERT_EQ(Download(image), S_OK);
  EXPECT_EQ(log_.Count(" !!! Download FAIL, retry !!! "), 1u);
  EXPECT_EQ(reopens_, 0);
  EXPECT_EQ(FlashBytes(0, image.size()), image);

  // Every block write fails: four retries, each after a re-open with the restart flag,
  // then the failure; the rescue flow is not for the V561 (its counter is spent).
  OpenBench("mm", HeaderImage(0x6000, 1));
  sim_camera().FailAlways(15, HR_GEN_FAILURE);
  EXPECT_EQ(Download(image, 0x29, true), HR_GEN_FAILURE);
  EXPECT_EQ(log_.Count(" !!! Download FAIL, retry !!! "), 4u);
  EXPECT_EQ(log_.Count("INVOKE FUNCTION"), 5u);
  EXPECT_EQ(log_.Count("Perform rescue flow."), 0u);
  EXPECT_EQ(reopens_, 4);
  EXPECT_EQ(std::count(Pauses().begin(), Pauses().end(), 2000u), 4) << Text(Pauses());
}

TEST_F(DownloadOrchestrationTest, RescueFlowRecoversTheFlashOnceAndDownloadsAgain) {
  struct Case {
    const char* chip;
    Bytes device;
    Bytes image;
    std::string bench;
  };
  // The flash identifies as the part of flash type 0x29 (the V565 reads the type again).
  const Case cases[] = {
      {"kk", HeaderImage(0x6000, 1), HeaderImage(0x4000, 2), "FlashJedec=A12813"},
      {"qt", CodeHeaderImage(0x6000, 1), CodeHeaderImage(0x4000, 2), "FlashJedec=A12813"},
      {"nn", HeaderImage(0x6000, 1), HeaderImage(0x4000, 2), "FlashJedec=A12813\nRomProductId=0B12"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.chip);
    // A block write that fails once: the rescue flow, then the download once more.
    OpenWithFailingBlockWrite(c.chip, c.device, c.image, c.bench, 0x29, true);
    ASSERT_EQ(Download(c.image, 0x29, true), S_OK);
    EXPECT_EQ(log_.Count("Perform rescue flow."), 1u);
    EXPECT_EQ(log_.Count("** 3100."), 1u);
    EXPECT_EQ(log_.Count("INVOKE FUNCTION"), 2u);
    EXPECT_EQ(FlashBytes(0, c.image.size()), c.image);
    ASSERT_NE(cam().hand(), nullptr);

    // Failing for good: the rescue runs once, the second failure is the result.
    OpenWithFailingBlockWrite(c.chip, c.device, c.image, c.bench, 0x29, true, true);
    EXPECT_NE(Download(c.image, 0x29, true), S_OK);
    EXPECT_EQ(log_.Count("Perform rescue flow."), 1u);
    EXPECT_EQ(log_.Count("INVOKE FUNCTION"), 2u);
  }
  // Other flash types have no rescue flow.
  OpenWithFailingBlockWrite("kk", HeaderImage(0x6000, 1), HeaderImage(0x4000, 2), "", kW25X40, true);
  EXPECT_EQ(Download(HeaderImage(0x4000, 2), kW25X40, true), HR_GEN_FAILURE);
  EXPECT_EQ(log_.Count("Perform rescue flow."), 0u);
}

TEST_F(DownloadOrchestrationTest, ACameraThatVanishesAndComesBackIsRescued) {
  // The V565 leaves the bus in the middle of its download and comes back a second later,
  // in its ROM (its first sector was erased): the rescue flow re-opens it and downloads
  // again.
  OpenBench("nn", HeaderImage(0x6000, 1), "FlashJedec=A12813\nRomProductId=0B12");
  const Bytes image = HeaderImage(0x4000, 2);
  StartTrail();
  ASSERT_EQ(Download(image), S_OK);
  const int requests = static_cast<int>(sim_camera().Requests().size());

  OpenBench("nn", HeaderImage(0x6000, 1), "FlashJedec=A12813\nRomProductId=0B12");
  sim_camera().VanishAtRequest(requests - 40, 1000);
  ASSERT_EQ(Download(image, 0x29, true), S_OK);
  EXPECT_EQ(log_.Count("Perform rescue flow."), 1u);
  EXPECT_EQ(FlashBytes(0, image.size()), image);

  // Gone for good: the rescue finds no camera, the hand is gone, and says why.
  OpenBench("nn", HeaderImage(0x6000, 1), "FlashJedec=A12813\nRomProductId=0B12");
  sim_camera().VanishAtRequest(requests - 40);
  EXPECT_NE(Download(image, 0x29, true), S_OK);
  EXPECT_EQ(log_.Count(" !!! Rescue FAIL, Device lost !!! "), 1u);
  EXPECT_EQ(log_.Count("The camera did not come back"), 1u);
  EXPECT_EQ(cam().hand(), nullptr);
}

// ---- the image signature check ---------------------------------------------------------

TEST_F(DownloadOrchestrationTest, ImageSignatureCheckComparesTheRecordedDigestWithTheCode) {
  // A code header with its prefix attribute block: "PREFIX" at A - 6, the digest of the
  // first 0x5000 bytes (the code length at 0x12C) at A + 12.
  Bytes header = CodeHeaderImage(0x6000, 5);
  PutBe32(&header[0x124], 0x5006);
  PutBe32(&header[0x12C], 0x5000);
  std::copy_n("PREFIX", 6, header.begin() + 0x5000);
  const Sha256Digest digest = Sha256({header.data(), 0x5000});
  std::copy(digest.begin(), digest.end(), header.begin() + 0x5006 + 12);

  struct Case {
    const char* name;
    Bytes image;
    HRESULT result;
  };
  Bytes header_forged = header;
  header_forged[0x4FFF] ^= 0x80;
  Bytes table_forged = TableImage(0x2000, 6);
  table_forged[0x3800] ^= 0x01;
  Bytes table_outside = TableImage(0x2000, 6);
  PutBe32(&table_outside[0x3000 + 0x12C], 0x3000);  // the code would run past the image
  const Case cases[] = {
      {"code header signed", header, S_OK},
      {"code header forged", header_forged, NTE_BAD_SIGNATURE},
      {"code header unsigned", CodeHeaderImage(0x6000, 5), E_NOTIMPL},
      {"code table signed", TableImage(0x2000, 6), S_OK},
      {"code table forged", table_forged, NTE_BAD_SIGNATURE},
      {"code table past the end", table_outside, E_NOTIMPL},
      {"extension only", ExtensionImage(1, 7), E_NOTIMPL},
      {"older family", HeaderImage(0x2000, 8), E_NOTIMPL},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(CheckImageSignature(c.image.data(), c.image.size()), c.result);
  }
  EXPECT_EQ(CheckImageSignature(nullptr, 0), E_INVALIDARG);
}

// ---- fault sweep ------------------------------------------------------------------------

// The camera stops answering, or leaves the bus for good, at the requests of a download
// with its preparation (re-enumerations and re-opens included): never a success unless the
// flash holds the image; a failure always says why; and once the camera is back on the bus
// a new download puts the image in.
// How a swept download is asked: flash type and restart flag, and what the bench does
// besides the swept fault (`arrange`, called on every fresh bench).
struct SweepCall {
  std::uint8_t type = kW25X40;
  bool restart = false;
  std::function<void()> arrange;
  // How long a camera that vanishes stays away (by default until it is plugged in again).
  std::uint64_t back_after_ms = sim::VirtualCamera::kForever;
};

class DownloadFaultSweep : public DownloadOrchestrationTest {
 protected:
  // `holds` tells whether the flash holds what a download of the image leaves (by default:
  // the image from address 0).
  using Holds = std::function<bool(const Bytes& flash, const Bytes& image)>;
  static bool HoldsImage(const Bytes& flash, const Bytes& image) {
    return std::equal(image.begin(), image.end(), flash.begin());
  }

  // Whether the undisturbed download succeeds by the path that logs `text` once.
  bool Takes(const char* text, const std::string& chip, const Bytes& old_flash, const Bytes& image,
             const std::string& bench, const std::string& product, const SweepCall& call) {
    OpenBench(chip, old_flash, bench, product);
    if (call.arrange) call.arrange();
    return Download(image, call.type, call.restart) == S_OK && log_.Count(text) == 1u;
  }

  int rescued_ = 0;  // swept downloads that the rescue flow brought to success

  void Sweep(const std::string& chip, const Bytes& old_flash, const Bytes& image, const std::string& bench,
             const std::string& product, const Holds& holds = HoldsImage, const SweepCall& call = {}) {
    const auto open = [&] {
      OpenBench(chip, old_flash, bench, product);
      if (call.arrange) call.arrange();
    };
    open();
    StartTrail();
    ASSERT_EQ(Download(image, call.type, call.restart), S_OK);
    // Every request that starts a run of requests of another kind (register accesses,
    // command-set loads, block transfers, the requests of another selector): each step of
    // the preparation, each re-open, each phase of the family download; the first six
    // register accesses of a run (a preparation's steps are short runs of them); inside a
    // run every 8th request, every 32nd DFU packet (the per-request faults of the long
    // loops, register polls and block transfers, are the families' own sweeps' business).
    const std::vector<std::string> trail = Trail();
    ASSERT_GT(trail.size(), 50u);
    const auto shape = [&](std::size_t i) {
      const std::string head = trail[i].substr(0, trail[i].find(' '));
      const int selector = std::stoi(head.substr(1));
      if (selector == 2 || selector == 3 || selector == 26 || selector == 27) return std::string("register");
      if (selector == 7 || selector == 8 || selector == 16) return std::string("command set");
      if (selector == 14 || selector == 15) return std::string("block");
      return head;
    };
    std::vector<int> points;
    for (std::size_t i = 0, run = 0; i < trail.size(); ++i, ++run) {
      if (i == 0 || shape(i) != shape(i - 1)) run = 0;
      const bool step = shape(i) == "register" && run < 6;
      const std::size_t stride = shape(i) == "s10" ? 32 : 8;
      if (step || run % stride == 0) points.push_back(static_cast<int>(i + 1));
    }

    for (const int at : points) {
      for (const bool vanish : {false, true}) {
        SCOPED_TRACE(chip + (vanish ? " vanishes at " : " fails from ") + std::to_string(at) + " (" +
                     trail[static_cast<std::size_t>(at - 1)] + ")");
        open();
        if (vanish) {
          sim_camera().VanishAtRequest(at, call.back_after_ms);
        } else {
          sim_camera().FailFromRequest(at, HR_GEN_FAILURE);
        }
        const HRESULT hr = Download(image, call.type, call.restart);
        if (hr == S_OK) {
          ASSERT_TRUE(holds(WholeFlash(), image));
          if (log_.Count("Perform rescue flow.") > 0) ++rescued_;
          continue;
        }
        ASSERT_GT(log_.Count("[ERR]"), 0u);
        // Back on the bus (a power cycle): a new download takes the image.
        sim_camera().ClearFaults();
        sim_camera().Unplug();
        sim_camera().Plug();
        camera_ = std::make_unique<camera>();
        ASSERT_EQ(camera_->QuorvanCam_Init_IC(chip[0], 0), S_OK);
        ASSERT_EQ(Download(image, call.type, call.restart), S_OK);
        ASSERT_TRUE(holds(WholeFlash(), image));
      }
    }
  }
};

TEST_F(DownloadFaultSweep, V305ResetToRomAndReopen) {
  Sweep("kk", HeaderImage(0x3000, 1), HeaderImage(0x2000, 2), "RomProductId=0B00", "0C05");
}

TEST_F(DownloadFaultSweep, V565MarkerAndReEnumeration) {
  Sweep("nn", HeaderImage(0x3000, 1), HeaderImage(0x2000, 2), "RomProductId=0B12", "0C05");
}

TEST_F(DownloadFaultSweep, V565WriteProtectedProductClearsItsCodeHeaderAndRestarts) {
  Sweep("nn", HeaderImage(0x3000, 1), HeaderImage(0x2000, 2), "VendorId=03F0\nRevision=0011", "096D");
}

TEST_F(DownloadFaultSweep, V412ExtensionUpdate) {
  // A device running extension code only takes a newer extension: the prefix and the
  // extension merged into its table; or, when a fault left its first sector blank, the
  // image itself through the family download.
  const Bytes device = ExtensionImage(1, 1);
  const Bytes image = ExtensionImage(2, 2);
  Bytes merged = device;
  std::copy_n(image.begin() + 2, 4, merged.begin() + 2);
  std::copy(image.begin() + 100, image.begin() + 0x3000, merged.begin() + 100);
  Sweep("qt", device, image, "", "0C05", [merged](const Bytes& flash, const Bytes& written) {
    return std::equal(merged.begin(), merged.end(), flash.begin()) || HoldsImage(flash, written);
  });
}

TEST_F(DownloadFaultSweep, V412SecureExtensionOnANormalDevice) {
  // The extension area first, then the family download: the code behind it is the image's.
  // (The family's secure path takes images of more than 64 KiB only.)
  Sweep("qt", CodeHeaderImage(0x3000, 1), ExtensionImage(2, 2, 0xD000), "", "0C05",
        [](const Bytes& flash, const Bytes& image) {
          return std::equal(image.begin() + 0x3000, image.end(), flash.begin() + 0x3000);
        });
}

TEST_F(DownloadFaultSweep, V412NormalDevice) {
  Sweep("qt", CodeHeaderImage(0x3000, 1), CodeHeaderImage(0x2000, 2), "", "0C05");
}

TEST_F(DownloadFaultSweep, V561RetryAfterARestart) {
  // The first block write fails: the V561 is re-opened and the download runs again.
  const Bytes device = HeaderImage(0x3000, 1);
  const Bytes image = HeaderImage(0x2000, 2);
  const int block = FirstBlockWrite("mm", device, image, "", "0C05", kW25X40, true);
  const SweepCall call{.type = kW25X40, .restart = true, .arrange = [&] { FailBlockWrite(block, false); }};
  ASSERT_TRUE(Takes(" !!! Download FAIL, retry !!! ", "mm", device, image, "", "0C05", call));
  Sweep("mm", device, image, "", "0C05", HoldsImage, call);
}

// The rescue flow (flash type 0x29: the bench's flash identifies as that part) after a
// failed block write: the re-open, the chip's way back to its ROM, the serial flash's
// recovery commands, the second download.
class RescueFlowSweep : public DownloadFaultSweep, public ::testing::WithParamInterface<const char*> {};

TEST_P(RescueFlowSweep, AfterAFailedBlockWrite) {
  const std::string chip = GetParam();
  const bool v412 = chip[0] == 'q';
  const Bytes device = v412 ? CodeHeaderImage(0x3000, 1) : HeaderImage(0x3000, 1);
  const Bytes image = v412 ? CodeHeaderImage(0x2000, 2) : HeaderImage(0x2000, 2);
  const std::string bench = chip == "nn" ? "FlashJedec=A12813\nRomProductId=0B12" : "FlashJedec=A12813";
  const int block = FirstBlockWrite(chip, device, image, bench, "0B00", 0x29, true);
  const SweepCall call{.type = 0x29, .restart = true, .arrange = [&] { FailBlockWrite(block, false); }};
  ASSERT_TRUE(Takes("Perform rescue flow.", chip, device, image, bench, "0B00", call));
  Sweep(chip, device, image, bench, "0B00", HoldsImage, call);
}

INSTANTIATE_TEST_SUITE_P(Chips, RescueFlowSweep, ::testing::Values("kk", "nn", "qt"));

TEST_F(DownloadFaultSweep, V565ThatLeavesTheBusForASecondIsRescuedInTheSameCall) {
  // Flash type 0x29 with the restart flag: a V565 that drops off the bus in its download and
  // comes back (in its ROM, where its first sector was erased) is re-opened by the rescue
  // flow, which downloads again.
  Sweep("nn", HeaderImage(0x3000, 1), HeaderImage(0x2000, 2), "FlashJedec=A12813\nRomProductId=0B12", "0C05",
        HoldsImage, {.type = 0x29, .restart = true, .arrange = nullptr, .back_after_ms = 1000});
  EXPECT_GT(rescued_, 0);
}

TEST_F(DownloadFaultSweep, V309ModuleBootLoaderUpgrade) {
  Bytes device = HeaderImage(0x3000, 1);
  PutModuleLoader(device, 0xBEF2, 0x2010, 0x0800);
  Sweep("ll", device, ModuleImage(0x2020, 0x0820, 2), "Revision=BEF5", "0AA9");
}

}  // namespace
}  // namespace fw::test
