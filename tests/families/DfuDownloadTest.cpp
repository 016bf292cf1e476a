// Downloads through the chip's extension-unit DFU engine: the V302's and the module's.
// Packets, padding and checksum, resends, the module's chip erase, its boot-loader start
// and completion marker, and a fault sweep over a whole download.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "FamilyFixture.h"
#include "families/Core_032F.h"

namespace fw::test {
namespace {

class DfuDownloadTest : public FamilyFixture {
 protected:
  DownloadRequest Request(Bytes& image, bool restart = true) {
    DownloadRequest request = RequestFor(image);
    request.state = &state_;
    request.percent = &percent_;
    request.restart = restart;
    return request;
  }
  HRESULT Download(Bytes& image, bool restart = true) {
    const DownloadRequest request = Request(image, restart);
    return Family([&](auto& family) { return family.Download_FW(request); });
  }
  HRESULT DownloadModule(Bytes& image, const ModuleLetters& letters, bool restart = true) {
    const DownloadRequest request = Request(image, restart);
    return record().core032F->Download_FW_Module(request, letters);
  }
  static long Count(const std::vector<std::string>& trail, const std::string& text) {
    return std::count(trail.begin(), trail.end(), text);
  }

  std::uint8_t state_ = 0;
  std::uint8_t percent_ = 0;
};

TEST_F(DfuDownloadTest, V302StreamsPacketsAndMatchesTheChipsChecksum) {
  // Whole packets, an odd and an even number of padding bytes.
  for (const std::size_t length : {std::size_t{0x3000}, std::size_t{0x3001}, std::size_t{0x3002}}) {
    SCOPED_TRACE(length);
    OpenFamily("jj", "W25X40CLSNIG", HeaderImage(0x4000, 1));
    Bytes image = HeaderImage(length, 2);
    StartTrail();
    ASSERT_EQ(Download(image), S_OK);
    const auto trail = Trail();
    EXPECT_EQ(Count(trail, "s10 [64]"), static_cast<long>((length + 63) / 64));
    EXPECT_EQ(Count(trail, "s12 1"), 1);
    EXPECT_EQ(FlashBytes(0, length), image);
    const std::size_t padding = (64 - length % 64) % 64;
    EXPECT_EQ(FlashBytes(length, padding), Bytes(padding, 0xFF));  // the padding went as 0xFF
    EXPECT_EQ(state_, kStateFinished);
    EXPECT_TRUE(BootsFromFlash());
  }
}

TEST_F(DfuDownloadTest, V302CountsARecoveredResendAsAFailure) {
  OpenFamily("jj", "W25X40CLSNIG", HeaderImage(0x4000, 1));
  Bytes image = HeaderImage(0x1000, 2);
  // Selector 10: the two length queries, then packets; the fifth packet fails once (and
  // so does the channel's own retry of it).
  sim_camera().FailRequest(10, 7, HR_GEN_FAILURE);
  sim_camera().FailRequest(10, 8, HR_GEN_FAILURE);
  StartTrail();
  LogCapture log;
  EXPECT_EQ(Download(image, false), 1);
  EXPECT_EQ(log.Count("put_Property XU_DFU_ACCESS_CONTROL has been recovered."), 1u);
  EXPECT_EQ(Count(Trail(), "s12 1"), 0);  // no finish after a resend
}

TEST_F(DfuDownloadTest, PacketsLargerThanTheBufferAreRefusedBeforeAnyPacket) {
  OpenFamily("jj", "W25X40CLSNIG", HeaderImage(0x4000, 1), "DfuPacket=128");
  Bytes image = HeaderImage(0x1000, 2);
  StartTrail();
  EXPECT_EQ(Download(image), E_INVALIDARG);
  EXPECT_EQ(Count(Trail(), "s10 [128]"), 0);

  OpenFamily("ll", "W25X40CLSNIG", HeaderImage(0x4000, 1), "DfuPacket=128");
  StartTrail();
  EXPECT_EQ(DownloadModule(image, {}), E_INVALIDARG);
  EXPECT_EQ(Count(Trail(), "s10 [128]"), 0);
  EXPECT_EQ(state_, kStateStopped);
}

TEST_F(DfuDownloadTest, ModuleErasesWritesAndMarksTheBootLoaderLast) {
  OpenFamily("ll", "W25X40CLSNIG", HeaderImage(0x8000, 1));
  Bytes image = HeaderImage(0x5000, 2);
  const ModuleLetters letters{'P', 'Q', 'a', true};
  StartTrail();
  ASSERT_EQ(DownloadModule(image, letters), S_OK);
  const auto trail = Trail();
  EXPECT_EQ(Count(trail, "s24 [27]"), 1);
  EXPECT_EQ(Bytes(image.begin() + 0x2000, image.begin() + 0x2003), (Bytes{'J', 'E', 'X'}));
  EXPECT_EQ(FlashBytes(0, image.size()), image);
  EXPECT_EQ(FlashBytes(0x5000, 0x3000), Bytes(0x3000, 0xFF));  // the old code is gone
  EXPECT_NE(state_, kStateStopped);
  EXPECT_TRUE(BootsFromFlash());
}

TEST_F(DfuDownloadTest, ModuleStartsBehindABootLoaderItKeeps) {
  struct Case {
    const char* name;
    char source, target;
    bool kept;  // the boot loader's 8 KiB stay as they were
  };
  for (const Case& c : {Case{"same loader", 'Q', 'Q', true}, Case{"old to new loader", 'Q', 'R', false}}) {
    SCOPED_TRACE(c.name);
    const Bytes old_flash = HeaderImage(0x8000, 1);
    OpenFamily("ll", "W25X40CLSNIG", old_flash);
    sim_camera().Chip().PokeRegister(0x004F, 0x20);  // a boot loader is present
    Bytes image = HeaderImage(0x5000, 2);
    ASSERT_EQ(DownloadModule(image, {c.source, c.target, '`', true}, false), S_OK);
    EXPECT_EQ(FlashBytes(0, 0x2000), c.kept ? Bytes(old_flash.begin(), old_flash.begin() + 0x2000)
                                            : Bytes(image.begin(), image.begin() + 0x2000));
    EXPECT_EQ(FlashBytes(0x2000, 0x3000), Bytes(image.begin() + 0x2000, image.end()));
  }
}

TEST_F(DfuDownloadTest, ModuleResendsTheFirstPacketSevenTimesAndLaterPacketsOnce) {
  OpenFamily("ll", "W25X40CLSNIG", HeaderImage(0x4000, 1));
  Bytes image = HeaderImage(0x1000, 2);
  // Selector 10: the length query, then sends of two requests each (the channel retries).
  for (int n = 2; n <= 15; ++n) sim_camera().FailRequest(10, n, HR_GEN_FAILURE);
  ASSERT_EQ(DownloadModule(image, {}, false), S_OK);
  EXPECT_EQ(FlashBytes(0, image.size()), image);
  EXPECT_EQ(state_, kStateStopped);  // done, after resends

  OpenFamily("ll", "W25X40CLSNIG", HeaderImage(0x4000, 1));
  for (int n = 4; n <= 7; ++n) sim_camera().FailRequest(10, n, HR_GEN_FAILURE);  // the second packet, twice
  EXPECT_EQ(DownloadModule(image, {}, false), HR_GEN_FAILURE);
  EXPECT_EQ(state_, kStateStopped);
}

TEST_F(DfuDownloadTest, ModuleReportsChecksumsThatNeverMatchAsAFailure) {
  OpenFamily("ll", "W25X40CLSNIG", HeaderImage(0x4000, 1));
  Bytes image = HeaderImage(0x1000, 2);
  sim_camera().FailAlways(11, HR_GEN_FAILURE);
  EXPECT_EQ(DownloadModule(image, {}, false), HR_GEN_FAILURE);

  // A packet damaged on the way in, in both attempts: the checksums never match, which is
  // a failed download (not only a state).
  OpenFamily("ll", "W25X40CLSNIG", HeaderImage(0x4000, 1));
  image = HeaderImage(0x1000, 2);
  sim_camera().CorruptRequest(10, 3, 0x01);   // first attempt: the second packet
  sim_camera().CorruptRequest(10, 70, 0x01);  // second attempt: a packet of it
  EXPECT_EQ(DownloadModule(image, {}, false), 1);
  EXPECT_EQ(state_, kStateStopped);
}

// The camera stops answering, or is unplugged, at each request of a V302 download: never
// a success unless the flash holds the image.
TEST_F(DfuDownloadTest, FaultSweepNeverLeavesAFalseSuccess) {
  const Bytes old_firmware = HeaderImage(0x2000, 1);
  const Bytes image = HeaderImage(0x1100, 2);
  OpenFamily("jj", "W25X40CLSNIG", old_firmware);
  StartTrail();
  Bytes copy = image;
  ASSERT_EQ(Download(copy), S_OK);
  const int requests = static_cast<int>(sim_camera().Requests().size());
  for (const bool vanish : {false, true}) {
    for (int at = 1; at <= requests; ++at) {
      SCOPED_TRACE(std::string(vanish ? "vanish at " : "fail from ") + std::to_string(at));
      OpenFamily("jj", "W25X40CLSNIG", old_firmware);
      if (vanish) {
        sim_camera().VanishAtRequest(at);
      } else {
        sim_camera().FailFromRequest(at, HR_GEN_FAILURE);
      }
      copy = image;
      if (Download(copy) == S_OK) {
        ASSERT_EQ(FlashBytes(0, image.size()), image);
      }
    }
  }
}

}  // namespace
}  // namespace fw::test
