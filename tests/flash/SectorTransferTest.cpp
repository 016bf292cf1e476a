// Range writes and reads, the sector read, the module dump, the sector-range erase, the
// write-and-verify pass, the write-protection query and the image-header clear, against
// a simulated camera: protocol by the requests the virtual chip saw, data by the bytes in
// its flash.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <iterator>
#include <string>
#include <vector>

#include "../devlink/LogCapture.h"
#include "SimCameraFixture.h"
#include "flash/SectorTransfer.h"

namespace fw {
namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes Pattern(std::size_t n, std::uint8_t seed) {
  Bytes b(n);
  for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>(seed + i * 13 + (i >> 9));
  return b;
}

// The progress callback: what it received, and the percent byte at each call.
std::vector<int> g_calls;
std::vector<int> g_percent_seen;
const std::uint8_t* g_percent = nullptr;
void Record(int value) {
  g_calls.push_back(value);
  if (g_percent != nullptr) g_percent_seen.push_back(*g_percent);
}

class SectorTransferTest : public test::SimCameraFixture {
 protected:
  SectorTransferTest() {
    g_calls.clear();
    g_percent_seen.clear();
    g_percent = nullptr;
  }

  void OpenCamera(const std::string& chip, const std::string& extra = "", const std::string& part = "W25X40CLSNIG") {
    camera_.reset();
    LoadOneCamera(chip, part, extra);
    Open(chip[0] <= 'r' ? chip[0] : 'e');  // letters past r are opened as "any"
  }
  MyCoreExtBase& ext() { return *record().Route(); }
  sim::VirtualChip& chip() { return sim_camera().Chip(); }
  // What a family does before it uses the sector services: load the command set of the
  // flash type and, unless `access` is false, switch flash access on.
  void PrepareAsAFamily(bool access = true) {
    ASSERT_EQ(record().SetFlashInstruction(0), S_OK);
    if (access) {
      const std::uint8_t on = 1;
      ASSERT_EQ(record().pExt->SetProperty(XU_ISP_ENABLE, 1, &on), S_OK);
    }
  }

  Bytes FlashBytes(std::uint32_t address, std::size_t n) {
    const auto c = sim_camera().Flash().Contents().subspan(address, n);
    return Bytes(c.begin(), c.end());
  }
  void PutFlash(std::uint32_t address, const Bytes& bytes) {
    std::copy(bytes.begin(), bytes.end(), sim_camera().Flash().MutableContents().begin() + address);
  }
};

// ---- core::WriteRange -------------------------------------------------------------------

TEST_F(SectorTransferTest, WriteRangeErasesThenWritesBlocksWithProgress) {
  struct Case {
    const char* name;
    std::string bench;
    std::uint32_t start, end;
    std::vector<std::string> trail;  // from the flash-access switch on
    std::vector<int> calls;          // erase addresses, then block addresses
    std::vector<int> percents;       // at each block
  };
  const Case cases[] = {
      // A streaming controller takes the address once per range.
      {"streaming", "", 0x1000, 0x3000,
       {"s9 1", "l15", "l15", "s13 1000", "s13 2000", "s14 1000", "s15 [4096]", "s15 [4096]"},
       {0x1000, 0x2000, 0x1000, 0x2000},
       {5, 50}},
      // Short blocks each need their address; the end is not a block multiple.
      {"short blocks", "BlockLength=1024", 0x1000, 0x1A00,
       {"s9 1", "l15", "l15", "s13 1000", "s14 1000", "s15 [1024]", "s14 1400", "s15 [1024]", "s14 1800",
        "s15 [1024]"},
       {0x1000, 0x1000, 0x1400, 0x1800},
       {5, 41, 77}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    OpenCamera("kk", c.bench);
    PutFlash(c.start, Bytes(c.end - c.start, 0x00));  // old content, to be erased
    const Bytes data = Pattern(c.end, 3);              // exactly as long as the range
    std::uint8_t state = 0, percent = 0;
    g_calls.clear();
    g_percent_seen.clear();
    g_percent = &percent;
    StartTrail();
    ASSERT_EQ(record().WriteRange(data.data(), 0, c.start, c.end, &state, &percent, &Record), S_OK);
    EXPECT_EQ(Trail("s9"), c.trail);
    EXPECT_EQ(g_calls, c.calls);
    // Erase calls come first (percent still 0), then one per block.
    EXPECT_EQ(std::vector<int>(g_percent_seen.end() - static_cast<long>(c.percents.size()), g_percent_seen.end()),
              c.percents);
    EXPECT_EQ(state, kStateWriting);
    EXPECT_EQ(FlashBytes(c.start, c.end - c.start), Bytes(data.begin() + c.start, data.end()));
    // The rest of the last block went out as 0xFF over erased flash.
    const std::uint32_t sector_end = (c.end + 0xFFF) & ~0xFFFu;
    EXPECT_EQ(FlashBytes(c.end, sector_end - c.end), Bytes(sector_end - c.end, 0xFF));
  }
}

TEST_F(SectorTransferTest, WriteRangeHandsClassSixOnOlderChipsToTheSplitPath) {
  // On a camera as it comes (no flash-access switch on these chips, nothing set up by
  // hand) the split path writes a 32-byte-page part correctly.
  OpenCamera("ff", "", "MX25L5121E");
  const Bytes data = Pattern(0x2000, 9);
  std::uint8_t state = 0, percent = 0;
  StartTrail();
  ASSERT_EQ(record().WriteRange(data.data(), 70, 0x1000, 0x2000, &state, &percent, &Record), S_OK);
  const auto trail = Trail();
  EXPECT_EQ(std::count(trail.begin(), trail.end(), "s9 1"), 0);
  EXPECT_NE(std::find(trail.begin(), trail.end(), "s14 1020"), trail.end());
  EXPECT_EQ(state, 0);  // no progress outputs on this path
  EXPECT_EQ(percent, 0);
  EXPECT_TRUE(g_calls.empty());
  EXPECT_EQ(FlashBytes(0x1000, 0x1000), Bytes(data.begin() + 0x1000, data.end()));
}

TEST_F(SectorTransferTest, WriteRangeStopsAtTheFirstFailingRequest) {
  OpenCamera("kk");
  const Bytes data = Pattern(0x3000, 1);
  StartTrail();
  sim_camera().FailAlways(13, HR_GEN_FAILURE);
  EXPECT_EQ(record().WriteRange(data.data(), 0, 0x1000, 0x3000, nullptr, nullptr, &Record), HR_GEN_FAILURE);
  const auto trail = Trail("s9");
  EXPECT_EQ(std::count(trail.begin(), trail.end(), "s13 1000"), 2);  // the request and the channel's retry
  EXPECT_EQ(std::count(trail.begin(), trail.end(), "s13 2000"), 0);
  EXPECT_EQ(std::count(trail.begin(), trail.end(), "s15 [4096]"), 0);
}

// ---- core::ReadRange and Upload_Sector ---------------------------------------------------

TEST_F(SectorTransferTest, ReadRangeReadsByBlockOrByWindow) {
  struct Case {
    const char* name;
    std::string bench;
    bool length_fails;
    std::vector<std::string> trail_head;  // from the end of the command-set load
    std::vector<int> calls;
  };
  const Case cases[] = {
      {"streaming", "", false, {"s16 0", "l15", "l15", "s14 1000", "g15 [4096]", "g15 [4096]"}, {0x1000, 0x2000}},
      {"short blocks", "BlockLength=1024", false, {"s16 0", "l15", "l15", "l15", "s14 1000", "g15 [1024]", "s14 1400"},
       {0x1000, 0x1400, 0x1800, 0x1C00, 0x2000, 0x2400, 0x2800}},
      // No block transfers: 64-byte windows and no progress (each query is retried once).
      {"length query fails", "", true, {"s16 0", "l15", "l15", "l15", "l15", "s14 1000", "g22 [64]", "s14 1040"}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    OpenCamera("kk", c.bench);
    const Bytes content = Pattern(0x4000, 5);
    PutFlash(0, content);
    if (c.length_fails) sim_camera().FailAlways(15, HR_NOT_FOUND);
    Bytes out(0x2A00, 0xEE);  // exactly as long as the range
    g_calls.clear();
    StartTrail();
    ASSERT_EQ(record().ReadRange(out.data(), 0, 0x1000, 0x2A00, &Record), S_OK);
    EXPECT_EQ(Bytes(out.begin() + 0x1000, out.end()), Bytes(content.begin() + 0x1000, content.begin() + 0x2A00));
    EXPECT_EQ(Bytes(out.begin(), out.begin() + 0x1000), Bytes(0x1000, 0xEE));
    EXPECT_EQ(g_calls, c.calls);
    auto trail = Trail("s16");
    trail.resize(std::min(trail.size(), c.trail_head.size()));
    EXPECT_EQ(trail, c.trail_head);
  }
}

TEST_F(SectorTransferTest, ReadRangeUnlocksOlderChipsWithTheProjectByte) {
  EXPECT_EQ(ReadUnlockValue(kDefaultProjectName), 0x22);
  OpenCamera("ff");
  Bytes out(0x1000);
  ASSERT_EQ(record().ReadRange(out.data(), 0, 0, 0x1000, nullptr), S_OK);
  EXPECT_EQ(chip().PeekRegister(kReadUnlockRegister), 0x22);

  WriteSettings("[SETTING]\r\nPROJ=ABCD\r\n");
  ASSERT_EQ(record().ReadRange(out.data(), 0, 0, 0x1000, nullptr), S_OK);
  EXPECT_EQ(chip().PeekRegister(kReadUnlockRegister), 0x0A);  // 0x41 + 0x42 + 0x43 + 0x44

  OpenCamera("kk");
  ASSERT_EQ(record().ReadRange(out.data(), 0, 0, 0x1000, nullptr), S_OK);
  EXPECT_EQ(chip().PeekRegister(kReadUnlockRegister), 0);
}

TEST_F(SectorTransferTest, UploadSectorReadsOneSectorOrRefusesTheType) {
  OpenCamera("kk");
  const Bytes content = Pattern(0x4000, 11);
  PutFlash(0, content);
  Bytes out(4096);
  // Only the low 24 bits of the sector number count.
  ASSERT_EQ(ext().Upload_Sector(out.data(), 0x7F000002, 0), S_OK);
  EXPECT_EQ(out, Bytes(content.begin() + 0x2000, content.begin() + 0x3000));

  StartTrail();
  EXPECT_EQ(ext().Upload_Sector(out.data(), 1, 86), 87);
  EXPECT_TRUE(Trail().empty());

  sim_camera().FailAlways(7, HR_GEN_FAILURE);  // the command set cannot be loaded
  EXPECT_EQ(ext().Upload_Sector(out.data(), 1, 1), 87);
}

// ---- BasicUploadMCM ----------------------------------------------------------------------

TEST_F(SectorTransferTest, ModuleDumpReadsBlocksFromEachAddress) {
  OpenCamera("ll", "BlockLength=1024");
  const Bytes content = Pattern(0x4000, 17);
  PutFlash(0, content);
  Bytes out(0x900, 0xEE);  // exactly as long as the range, which ends inside a block
  StartTrail();
  ASSERT_EQ(ext().BasicUploadMCM(out.data(), 0x200, 0x900, &Record), S_OK);
  EXPECT_EQ(Trail(), (std::vector<std::string>{"l23", "l23", "s22 200", "g23 [1024]", "s22 600", "g23 [1024]"}));
  EXPECT_EQ(g_calls, (std::vector<int>{0x200, 0x600}));
  EXPECT_EQ(Bytes(out.begin() + 0x200, out.end()), Bytes(content.begin() + 0x200, content.begin() + 0x900));
  EXPECT_EQ(Bytes(out.begin(), out.begin() + 0x200), Bytes(0x200, 0xEE));

  // The second get fails, with the channel's retry: the loop ends with its result.
  g_calls.clear();
  sim_camera().FailRequest(23, 4, HR_GEN_FAILURE);
  sim_camera().FailRequest(23, 5, HR_GEN_FAILURE);
  Bytes whole(0x2000);
  EXPECT_EQ(ext().BasicUploadMCM(whole.data(), 0, 0x2000, &Record), HR_GEN_FAILURE);
  EXPECT_EQ(g_calls, (std::vector<int>{0, 0x400}));
}

// Both lengths of selectors 22 and 23 through the Linux uvcvideo driver (its double): the
// 64-byte window and the 3-byte command reply of a "kk" chip, the 4-byte dump address and
// the dump block of the module.
TEST_F(SectorTransferTest, ThroughTheUvcDriverTheWindowTheCommandReplyAndTheModuleDumpWork) {
  UseUvcDriver();
  OpenCamera("kk");
  const Bytes content = Pattern(0x2000, 5);
  PutFlash(0, content);
  Bytes window(64);
  ASSERT_EQ(record().ReadMemoryWindow(0x1000, window.data(), 64), S_OK);
  EXPECT_EQ(window, Bytes(content.begin() + 0x1000, content.begin() + 0x1040));
  std::uint8_t id[3] = {};
  ASSERT_EQ(record().Dispatch([&](auto& family) { return family.ReadSF_Method(id, 0x9F); }), S_OK);
  EXPECT_EQ(Bytes(id, id + 3), (Bytes{0xEF, 0x30, 0x13}));
  EXPECT_TRUE(Trail("g22").size() > 0);

  OpenCamera("ll", "BlockLength=1024");
  PutFlash(0, content);
  Bytes out(0x900, 0xEE);
  ASSERT_EQ(ext().BasicUploadMCM(out.data(), 0x200, 0x900, &Record), S_OK);
  EXPECT_EQ(Bytes(out.begin() + 0x200, out.end()), Bytes(content.begin() + 0x200, content.begin() + 0x900));
  const auto trail = Trail("s22");
  EXPECT_EQ(std::count(trail.begin(), trail.end(), "g23 [1024]"), 2);
}

// ---- SectorEraseRange and ClearImageHeader -----------------------------------------------

TEST_F(SectorTransferTest, SectorEraseRangeErasesDownwardsAfterClearingTheHeader) {
  OpenCamera("kk");
  PutFlash(0, Pattern(0x41000, 2));
  PrepareAsAFamily(false);
  StartTrail();
  ASSERT_EQ(ext().SectorEraseRange(0, 64, &Record), S_OK);
  const auto trail = Trail();
  ASSERT_GE(trail.size(), 4u);
  EXPECT_EQ(std::vector<std::string>(trail.begin(), trail.begin() + 4),
            (std::vector<std::string>{"g9 [1]", "s9 1", "s14 0", "s22 [64]"}));
  std::vector<std::string> erases, expected_erases;
  std::copy_if(trail.begin(), trail.end(), std::back_inserter(erases),
               [](const std::string& t) { return t.rfind("s13", 0) == 0; });
  std::vector<int> expected_calls;
  for (int k = 0; k < 64; ++k) {
    char text[16];
    std::snprintf(text, sizeof text, "s13 %X", (63 - k) * 4096);
    expected_erases.push_back(text);
    expected_calls.push_back((5 + k) / 13);
  }
  EXPECT_EQ(erases, expected_erases);
  EXPECT_EQ(g_calls, expected_calls);
  EXPECT_EQ(g_calls.back(), 5);
  EXPECT_EQ(FlashBytes(0, 0x40000), Bytes(0x40000, 0xFF));
  EXPECT_NE(FlashBytes(0x40000, 16), Bytes(16, 0xFF));

  // An empty range still clears the header; flash access is already on.
  PutFlash(0, Bytes(4, 0xAA));
  g_calls.clear();
  ASSERT_EQ(ext().SectorEraseRange(5, 5, &Record), S_OK);
  EXPECT_EQ(Trail(), (std::vector<std::string>{"g9 [1]", "s14 0", "s22 [64]"}));
  EXPECT_EQ(FlashBytes(0, 4), (Bytes{0x00, 0x00, 0xAA, 0xAA}));
  EXPECT_TRUE(g_calls.empty());

  // A failing erase ends the range (the callback still hears of that step).
  g_calls.clear();
  sim_camera().FailAlways(13, HR_GEN_FAILURE);
  EXPECT_EQ(ext().SectorEraseRange(0, 8, &Record), HR_GEN_FAILURE);
  EXPECT_EQ(g_calls, (std::vector<int>{(5 + 0) / (8 / 5 + 1)}));
}

TEST_F(SectorTransferTest, ClearImageHeaderByChip) {
  struct Case {
    const char* chip;
    HRESULT result;
    bool flash_access;  // switched on before the call
    Bytes at0, at100;   // first two bytes afterwards at 0 and 0x100
  };
  const Bytes kept{0xAA, 0xAA}, cleared{0x00, 0x00};
  const Case cases[] = {
      {"kk", S_OK, true, cleared, kept},
      {"ps", S_OK, false, cleared, kept},  // switches flash access on itself
      {"qt", S_OK, true, kept, cleared},
      {"qv", S_OK, true, kept, kept},
      {"sz", S_OK, true, kept, kept},
      {"nn", E_NOTIMPL, true, kept, kept},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.chip);
    OpenCamera(c.chip);
    PrepareAsAFamily(c.flash_access);
    PutFlash(0, kept);
    PutFlash(0x100, kept);
    EXPECT_EQ(ext().ClearImageHeader(), c.result);
    EXPECT_EQ(FlashBytes(0, 2), c.at0);
    EXPECT_EQ(FlashBytes(0x100, 2), c.at100);
  }
}

// ---- WriteAndCompare ---------------------------------------------------------------------

TEST_F(SectorTransferTest, WriteAndCompareWritesTheFirstBlockLast) {
  OpenCamera("kk");
  PrepareAsAFamily();
  const Bytes data = Pattern(0x3000, 21);
  test::LogCapture log;
  StartTrail();
  ASSERT_EQ(ext().WriteAndCompare(data.data(), 0x3000, 0x1000, 0x3000, true, true, &Record), S_OK);
  EXPECT_EQ(Trail(), (std::vector<std::string>{"l15", "l15", "s13 1000", "s13 2000", "s14 2000", "s15 [4096]",
                                               "s14 2000", "g15 [4096]", "s14 1000", "s15 [4096]", "s14 1000",
                                               "g15 [4096]"}));
  EXPECT_EQ(g_calls, (std::vector<int>{0x1000 * 90 / 0x3000 + 5}));
  EXPECT_EQ(FlashBytes(0x1000, 0x2000), Bytes(data.begin() + 0x1000, data.end()));
  EXPECT_EQ(log.Count("Compare 0x2000 ~ 0x3000\r\n"), 1u);
  EXPECT_EQ(log.Count("Compare 0x1000 ~ 0x2000\r\n"), 1u);
}

TEST_F(SectorTransferTest, WriteAndCompareRefusesBadArgumentsWithoutRequests) {
  OpenCamera("kk");
  const Bytes data(0x3000, 0x5A);
  struct Case {
    const std::uint8_t* data;
    std::uint32_t start, end;
    const char* text;
  };
  const Case cases[] = {
      {nullptr, 0, 0x1000, "Parameter is NULL\r\n"},
      {data.data(), 0x2000, 0x1000, "Invalid range\r\n"},
      {data.data(), 0, 0x4000, "Invalid range\r\n"},  // beyond the image
      {data.data(), 0x100, 0x1000, "Invalid start address.\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    test::LogCapture log;
    StartTrail();
    EXPECT_EQ(ext().WriteAndCompare(c.data, 0x3000, c.start, c.end, false, false, nullptr), E_INVALIDARG);
    EXPECT_EQ(log.Count(c.text), 1u);
    EXPECT_TRUE(Trail().empty());
  }
}

TEST_F(SectorTransferTest, WriteAndCompareReportsTheFirstDifferenceAndCleansUp) {
  const Bytes data = Pattern(0x3000, 33);
  const auto report = [&](std::uint32_t j, std::uint8_t mask) {
    char line[80];
    std::vector<std::string> lines;
    std::snprintf(line, sizeof line, "Compare diff addr @ %u (0x%X)\r\n", j, j);
    lines.push_back(line);
    std::snprintf(line, sizeof line, "\t [0x%X] should be 0x%02X but 0x%02X\r\n", j, data[j], data[j] ^ mask);
    lines.push_back(line);
    lines.push_back("\t -----------------\r\n");
    for (std::uint32_t m = 1; m <= 5; ++m) {
      std::snprintf(line, sizeof line, "\t [0x%X]: 0x%02X, 0x%02X\r\n", j + m, data[j + m], data[j + m]);
      lines.push_back(line);
    }
    lines.push_back("\t -----------------\r\n");
    return lines;
  };
  // Each report line goes out at the error level and at the trace level, in order.
  const auto reported = [](const test::LogCapture& log, const std::vector<std::string>& lines) {
    for (const char* tag : {"[ERR]", "[TRACE]"}) {
      std::vector<std::string> seen;
      for (const std::string& l : log.lines()) {
        if (l.rfind(tag, 0) == 0 && l.find("Compare diff") != std::string::npos) seen.clear();
        if (l.rfind(tag, 0) == 0) seen.push_back(l.substr(l.find(' ') + 1));
      }
      seen.resize(std::min(seen.size(), lines.size()));
      EXPECT_EQ(seen, lines) << tag;
    }
  };

  {
    SCOPED_TRACE("clear on fail");
    OpenCamera("kk");
    PrepareAsAFamily();
    sim_camera().FlipReadBack(0x1234, 0x01);
    test::LogCapture log;
    EXPECT_EQ(ext().WriteAndCompare(data.data(), 0x3000, 0x1000, 0x3000, false, true, nullptr), E_UNEXPECTED);
    reported(log, report(0x1234, 0x01));
    EXPECT_EQ(log.Count("Clear fail data.\r\n"), 1u);
    EXPECT_EQ(FlashBytes(0x1000, 0x1000), Bytes(0x1000, 0xFF));  // the first sector erased again
    EXPECT_EQ(FlashBytes(0x2000, 0x1000), Bytes(data.begin() + 0x2000, data.end()));
  }
  {
    SCOPED_TRACE("keep, first block last");
    OpenCamera("kk");
    PrepareAsAFamily();
    sim_camera().FlipReadBack(0x2234, 0x80);
    test::LogCapture log;
    StartTrail();
    EXPECT_EQ(ext().WriteAndCompare(data.data(), 0x3000, 0x1000, 0x3000, true, false, nullptr), E_UNEXPECTED);
    reported(log, report(0x2234, 0x80));
    EXPECT_EQ(log.Count("Fail but don't clear\r\n"), 1u);
    EXPECT_EQ(log.Count("Write last.\r\n"), 1u);
    const auto trail = Trail();
    ASSERT_GE(trail.size(), 2u);
    EXPECT_EQ(std::vector<std::string>(trail.end() - 2, trail.end()),
              (std::vector<std::string>{"s14 1000", "s15 [4096]"}));
    EXPECT_EQ(FlashBytes(0x1000, 0x2000), Bytes(data.begin() + 0x1000, data.end()));
  }
}

TEST_F(SectorTransferTest, WriteAndCompareFailsWithTheReadErrorWhenTheBytesStillMatch) {
  OpenCamera("kk");
  PrepareAsAFamily();
  Bytes data = Pattern(0x3000, 7);
  std::fill(data.begin() + 0x2000, data.end(), 0xFF);  // the unread block reads as 0xFF
  // Requests of selector 15: two length queries, two writes, then the reads; the second
  // read fails, and so does the channel's retry of it.
  sim_camera().FailRequest(15, 6, HR_GEN_FAILURE);
  sim_camera().FailRequest(15, 7, HR_GEN_FAILURE);
  test::LogCapture log;
  EXPECT_EQ(ext().WriteAndCompare(data.data(), 0x3000, 0x1000, 0x3000, false, false, nullptr), HR_GEN_FAILURE);
  EXPECT_EQ(log.Count("Read check fail.\r\n"), 1u);
  EXPECT_EQ(log.Count("Compare diff"), 0u);
}

// ---- CheckWriteProtected -----------------------------------------------------------------

TEST_F(SectorTransferTest, CheckWriteProtectedReadsTheMarkerAndThePin) {
  struct Case {
    const char* chip;
    const char* marker;
    std::uint8_t pins;  // register 0x2045
    HRESULT result;
  };
  const Case cases[] = {
      {"kk", "FWPO", 0x04, 0}, {"kk", "FWPO", 0x00, 1}, {"kk", "FWPX", 0x00, 0},
      {"nn", "FWPO", 0x08, 0}, {"nn", "FWPO", 0x04, 1}, {"oq", "FWPO", 0xFB, 1},
      {"ps", "FWPO", 0x00, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.chip) + " " + c.marker + " " + std::to_string(c.pins));
    OpenCamera(c.chip);
    for (int i = 0; i < 4; ++i) {
      chip().PokeRegister(static_cast<std::uint16_t>(0x0700 + i), static_cast<std::uint8_t>(c.marker[i]));
    }
    chip().PokeRegister(0x2045, c.pins);
    EXPECT_EQ(ext().CheckWriteProtected(), c.result);
  }
}

}  // namespace
}  // namespace fw
