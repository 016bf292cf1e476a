// camera::Download_FW on the simulated bench: a matching image goes in for every chip code
// that has a download path, with the re-enumerations and re-opens by hub and port and
// their pauses on the virtual clock; bad input is refused before the
// camera sees a single request; a camera that vanishes at any step ends in a failure with
// a message and can be brought back by the rescue flow or a new download.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "../devlink/LogCapture.h"
#include "SimCameraFixture.h"
#include "camera/camera.h"
#include "devlink/OverrideHook.h"
#include "flash/MyCoreExtBase.h"
#include "image/ImageLayout.h"
#include "image/ImageSignature.h"
#include "platform/ByteOrder.h"
#include "platform/Crypto.h"
#include "platform/Files.h"
#include "image/ImageProtection.h"

namespace fw::test {
namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr std::uint8_t kW25X40 = 45;  // the catalogue code of W25X40CLSNIG

// ---- images ---------------------------------------------------------------------------

Bytes Pattern(std::size_t n, std::uint8_t seed) {
  Bytes b(n);
  for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>(seed + i * 13 + (i >> 9));
  return b;
}

// The header form of the older families: 0x89 0x12, the header table pointer at 4 and the
// sub-version before it.
Bytes HeaderImage(std::size_t n, std::uint8_t seed) {
  Bytes b = Pattern(n, seed);
  b[0] = 0x89;
  b[1] = 0x12;
  b[4] = 0x02;
  b[5] = 0x00;
  b[0x100] = 0x00;  // nothing that reads as another layout's marker
  b[0x101] = 0x01;
  return b;
}

// The identification-word chip's form (8A 0E).
Bytes ModeImage(std::size_t n, std::uint8_t seed) {
  Bytes b = HeaderImage(n, seed);
  b[0] = 0x8A;
  b[1] = 0x0E;
  return b;
}

// A V412 image of form 0: the code header at 0 (95 27 at 0x100), no secure flag, a prefix
// attribute address so that no prefix record is added.
Bytes CodeHeaderImage(std::size_t n, std::uint8_t seed) {
  Bytes b = Pattern(n, seed);
  b[0] = b[1] = 0x00;
  b[0x100] = 0x95;
  b[0x101] = 0x27;
  PutBe32(&b[0x120], 0);
  PutBe32(&b[0x124], 0x7000);
  return b;
}

struct ChipCase {
  const char* chip;
  std::function<Bytes(std::size_t, std::uint8_t)> image;
};

Bytes HeaderFor(std::size_t n, std::uint8_t seed) { return HeaderImage(n, seed); }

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

class DownloadOrchestrationTest : public SimCameraFixture {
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
    if (!flash.empty()) {
      WriteFileBytes(dir_.File("image.bin"), flash);
      lines += "Image=image.bin\n";
    }
    LoadBench(lines + extra + "\n");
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

  Bytes FlashBytes(std::uint32_t address, std::size_t n) {
    const auto c = sim_camera().Flash().Contents().subspan(address, n);
    return Bytes(c.begin(), c.end());
  }
  Bytes WholeFlash() { return FlashBytes(0, sim_camera().Flash().Contents().size()); }

  // Lets a camera that restarted come back, and tells whether its chip runs code from flash.
  bool BootsFromFlash() {
    clock().Advance(sim_camera().Timing().restart_delay_ms);
    sim_camera().Present();
    return sim_camera().Chip().Mode() != sim::BootMode::kRom;
  }

  const std::vector<std::uint32_t>& Pauses() const { return recorder_->pauses; }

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
  };
  const Case cases[] = {
      {"ff", HeaderFor, 0},       {"gg", HeaderFor, 0}, {"hh", HeaderFor, 0},       {"ii", HeaderFor, 0},
      {"jj", HeaderFor, 0},       {"kk", HeaderFor, 1}, {"ll", HeaderFor, 0},       {"mm", HeaderFor, 0},
      {"nn", HeaderFor, 1},       {"oq", HeaderFor, 0}, {"or", HeaderFor, 0},       {"ps", HeaderFor, 0},
      {"qt", CodeHeaderImage, 0}, {"qu", CodeHeaderImage, 0}, {"rw", ModeImage, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.chip);
    OpenBench(c.chip, c.image(0x6000, 1));
    const Bytes image = c.image(0x4321, 2);
    ASSERT_EQ(Download(image), S_OK);
    EXPECT_EQ(FlashBytes(0, image.size()), image);
    EXPECT_EQ(reopens_, c.reopens);
    EXPECT_EQ(state_, kStateFinished);
    EXPECT_EQ(percent_, 100);
    ASSERT_FALSE(g_progress.empty());
    EXPECT_EQ(g_progress.back(), 100);
    EXPECT_EQ(log_.Count("Device is protected"), 0u);
    ASSERT_NE(cam().hand(), nullptr);  // the facade stays usable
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

}  // namespace
}  // namespace fw::test
