// The SPI flash command layer against a simulated camera: command-set loading (built-in
// and custom-flash sets), the single-request primitives of the flash selectors, the legacy
// SPI registers and the split-sector path of the 32-byte-page parts. Protocol details are
// checked on the requests the virtual chip saw, data paths on the virtual flash.
#include <filesystem>
#include <string>
#include <vector>

#include "../devlink/LogCapture.h"
#include "SimCameraFixture.h"
#include "flash/FlashCommandSet.h"
#include "flash/MyCoreExtBase.h"
#include "platform/Crypto.h"

namespace fw {
namespace {

using Bytes = std::vector<std::uint8_t>;
using sim::XuRequest;
using sim::XuRequestKind;

constexpr FlashCommandSet kDefault = {0x03, 0x0B, 0x05, 0x06, 0x04, 0x20, 0xD8, 0xC7, 0x02, 0xFF, 0xFF, 0x01, 0x00};
constexpr FlashCommandSet kSst = {0x03, 0xFF, 0x05, 0x06, 0x04, 0x20, 0x52, 0x60, 0x02, 0xAF, 0x50, 0x01, 0x01};
constexpr FlashCommandSet kClass2 = {0x03, 0x0B, 0x05, 0x06, 0x04, 0xD7, 0xD8, 0xC7, 0x02, 0xFF, 0xFF, 0x01, 0x00};
constexpr FlashCommandSet kClass5 = {0x03, 0x0B, 0x05, 0x06, 0x04, 0x20, 0xD8, 0xFF, 0x02, 0xFF, 0xFF, 0x01, 0x00};
constexpr FlashCommandSet kClass6 = {0x03, 0x0B, 0x05, 0x06, 0x04, 0x20, 0xD8, 0xC7, 0x02, 0xFF, 0xFF, 0x01, 0x02};

Bytes Pattern(std::size_t n, std::uint8_t seed) {
  Bytes b(n);
  for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>(seed + i * 13 + (i >> 7));
  return b;
}

Bytes Le32(std::uint32_t v) {
  return {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v >> 16),
          static_cast<std::uint8_t>(v >> 24)};
}

// One request as the recorder shows it.
struct Req {
  XuRequestKind kind;
  std::uint32_t selector;
  Bytes data;  // sets only
  bool operator==(const Req&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Req& r) {
  os << (r.kind == XuRequestKind::kSet ? "set " : r.kind == XuRequestKind::kGet ? "get " : "len ") << r.selector;
  for (auto b : r.data) os << ' ' << std::hex << static_cast<int>(b) << std::dec;
  return os;
}

Req Set(std::uint32_t selector, Bytes data) { return {XuRequestKind::kSet, selector, std::move(data)}; }
Req Get(std::uint32_t selector) { return {XuRequestKind::kGet, selector, {}}; }
Req Len(std::uint32_t selector) { return {XuRequestKind::kLength, selector, {}}; }

// The requests a command-set load sends: slots 1-12, the mode byte, the length query.
std::vector<Req> LoadRequests(const FlashCommandSet& set) {
  std::vector<Req> out;
  for (std::uint8_t slot = 1; slot <= 12; ++slot) {
    out.push_back(Set(7, {slot}));
    out.push_back(Set(8, {set[slot - 1]}));
  }
  out.push_back(Set(16, {set[12]}));
  out.push_back(Len(15));
  return out;
}

class FlashCommandTest : public test::SimCameraFixture {
 protected:
  void OpenCamera(const std::string& code, const std::string& part, const std::string& extra = "") {
    camera_.reset();  // before its bench goes
    LoadOneCamera(code, part, extra);
    Open(code[0]);
  }
  // The family object that serves the camera.
  MyCoreExtBase& family() { return *record().Route(); }
  void EnableFlashAccess() {
    const std::uint8_t one = 1;
    ASSERT_EQ(record().pExt->SetProperty(XU_ISP_ENABLE, 1, &one), S_OK);
  }
  // Requests since the last Clear, without the data of gets.
  std::vector<Req> Seen() {
    std::vector<Req> out;
    for (const XuRequest& r : sim_camera().Requests()) {
      out.push_back({r.kind, r.selector, r.kind == XuRequestKind::kSet ? r.data : Bytes{}});
    }
    return out;
  }
  void Clear() { sim_camera().ClearRequests(); }
  Bytes FlashBytes(std::uint32_t address, std::size_t n) {
    const auto c = sim_camera().Flash().Contents().subspan(address, n);
    return Bytes(c.begin(), c.end());
  }
  void PutFlash(std::uint32_t address, const Bytes& bytes) {
    std::copy(bytes.begin(), bytes.end(), sim_camera().Flash().MutableContents().begin() + address);
  }
  // The chip's command set as loaded (slots 1-12 and the mode byte).
  FlashCommandSet Loaded() {
    FlashCommandSet set{};
    const auto slots = sim_camera().Chip().CommandSet();
    std::copy(slots.begin(), slots.end(), set.begin());
    set[12] = sim_camera().Chip().ProgramMode();
    return set;
  }
  // Writes an enciphered extension file into the program folder's "extension" folder.
  void WriteExtension(const std::string& name, const std::string& ini) {
    std::filesystem::create_directories(dir_.File("extension"));
    Bytes plain(ini.begin(), ini.end());
    plain.resize((plain.size() + 15) / 16 * 16, 0);
    const auto sealed = Aes192CbcEncrypt(plain, ConfiguredExtensionKey());
    ASSERT_TRUE(sealed.has_value());
    test::WriteFileBytes(dir_.File("extension/" + name), *sealed);
  }
};

TEST(FlashCommandSetTest, ClassOfEachFlashTypeByItsLowByte) {
  const std::vector<std::pair<std::uint32_t, int>> cases = {
      {0, 0},  {1, 0},  {69, 0}, {70, 6}, {73, 6},   {74, 1},    {75, 2},     {77, 2},     {78, 5},
      {79, 3}, {83, 3}, {84, 4}, {85, 10}, {86, 0}, {255, 0}, {0x146, 6}, {0x155, 10}, {0x100, 0}};
  for (const auto& [type, expected] : cases) EXPECT_EQ(GetCommandSetClass(type), expected) << type;
  // Classes 3 and 4 carry the default bytes; unknown classes fall back to the default set.
  EXPECT_EQ(BuiltInCommandSet(3), kDefault);
  EXPECT_EQ(BuiltInCommandSet(4), kDefault);
  EXPECT_EQ(BuiltInCommandSet(10), kDefault);
}

TEST_F(FlashCommandTest, SetFlashInstructionLoadsTheSetOfTheTypesClass) {
  OpenCamera("kk", "W25X40CLSNIG");
  const std::vector<std::pair<std::uint32_t, FlashCommandSet>> cases = {
      {74, kSst}, {75, kClass2}, {78, kClass5}, {70, kClass6}, {84, kDefault}, {85, kDefault}, {1, kDefault}};
  for (const auto& [type, set] : cases) {
    Clear();
    EXPECT_EQ(record().SetFlashInstruction(type), S_OK) << type;
    EXPECT_EQ(Seen(), LoadRequests(set)) << type;
    EXPECT_EQ(Loaded(), set) << type;
  }
}

TEST_F(FlashCommandTest, ALoadThatFailsAtASlotStopsThereWithTheFailure) {
  OpenCamera("kk", "W25X40CLSNIG");
  ASSERT_EQ(record().SetFlashInstruction(74), S_OK);
  // Slot 5's opcode fails, and so does the channel's retry of it.
  for (MyCoreExtBase* target : {static_cast<MyCoreExtBase*>(&record()), &family()}) {
    Clear();
    sim_camera().FailRequest(8, 5, HR_GEN_FAILURE);
    sim_camera().FailRequest(8, 6, HR_GEN_FAILURE);
    const HRESULT hr = target == &record() ? record().SetFlashInstruction(1) : family().UpdateFlashCommand(1);
    EXPECT_EQ(hr, HR_GEN_FAILURE);
    const auto seen = Seen();
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.back(), Set(8, {kDefault[4]}));  // the retried slot 5 was the last request
    // Slots 1 to 4 hold the new set, the rest the old one; no mode byte was sent.
    const FlashCommandSet loaded = Loaded();
    EXPECT_EQ(loaded[1], kDefault[1]);
    EXPECT_EQ(loaded[6], kSst[6]);
    EXPECT_EQ(loaded[12], 1);
    sim_camera().ClearFaults();
  }
}

TEST_F(FlashCommandTest, UpdateFlashCommandLoadsBuiltInSetsAndReportsTheLengthQuery) {
  OpenCamera("kk", "W25X40CLSNIG");
  Clear();
  EXPECT_EQ(family().UpdateFlashCommand(74), S_OK);
  EXPECT_EQ(Seen(), LoadRequests(kSst));

  sim_camera().FailAlways(15, HR_GEN_FAILURE);
  EXPECT_EQ(family().UpdateFlashCommand(1), HR_GEN_FAILURE);
  EXPECT_EQ(Loaded(), kDefault);  // the slots and mode byte went before the query
}

TEST_F(FlashCommandTest, CustomFlashTakesItsOpcodesFromTheMatchingExtensionFile) {
  WriteExtension("other.dat",
                 "[EXTENSION_TYPE]\nNAME=Other\nCUSTOM_FLASH=1\n[FLASH_ID]\nMANU_ID=11\nINSTRUCTION=22\n"
                 "DEVICE_ID=33\n[FLASH_COMMAND]\nREAD=0\nFAST_READ=0\nRDSR=0\nWREN=0\n");
  WriteExtension("custom.dat",
                 "[EXTENSION_TYPE]\nNAME=ABC\nCUSTOM_FLASH=1\n[FLASH_ID]\nMANU_ID=A5\nINSTRUCTION=40\n"
                 "DEVICE_ID=13\n[FLASH_COMMAND]\nREAD=13\nFAST_READ=0B\nRDSR=05\nWREN=06\nWRDI=04\n"
                 "SECTOR_ERASE=21\nBLOCK_ERASE=DC\nCHIP_ERASE=60\nPAGE_PROGRAM=12\nAAI_PROGRAM=FF\nEWSR=FF\n"
                 "WRSR=01\nPP32=0\n[OTHERS]\nFLASH_SIZE=80000\n");
  OpenCamera("kk", "W25X40CLSNIG");
  family().sf_id = {0xA5, 0x40, 0x13};

  Clear();
  ASSERT_EQ(family().UpdateFlashCommand(85), S_OK);
  // READ stays 03 whatever the file says; the rest and the mode byte come from the file.
  const FlashCommandSet custom = {0x03, 0x0B, 0x05, 0x06, 0x04, 0x21, 0xDC, 0x60, 0x12, 0xFF, 0xFF, 0x01, 0x00};
  EXPECT_EQ(Seen(), LoadRequests(custom));
  EXPECT_EQ(Loaded(), custom);

  // The custom set is a copy: a later load of an ordinary type sends the default bytes.
  Clear();
  ASSERT_EQ(family().UpdateFlashCommand(1), S_OK);
  EXPECT_EQ(Seen(), LoadRequests(kDefault));
  ASSERT_EQ(record().SetFlashInstruction(1), S_OK);
  EXPECT_EQ(Loaded(), kDefault);
}

TEST_F(FlashCommandTest, CustomFlashWithoutAMatchLoadsTheDefaultAndAMarkerRecordIsRefused) {
  WriteExtension("marker.dat", "[EXTENSION_TYPE]\nNAME=Nothing\nCUSTOM_FLASH=0\n");
  OpenCamera("kk", "W25X40CLSNIG");
  ASSERT_EQ(record().SetFlashInstruction(74), S_OK);

  test::LogCapture log;
  family().sf_id = {0xA5, 0x40, 0x13};
  Clear();
  EXPECT_EQ(family().UpdateFlashCommand(85), S_OK);
  EXPECT_EQ(log.Count("Unknown flash type and extension not found, use default command."), 1u);
  EXPECT_EQ(Seen(), LoadRequests(kDefault));

  // A flash answering the marker matches the marker record: 87, nothing sent.
  ASSERT_EQ(record().SetFlashInstruction(74), S_OK);
  family().sf_id = {0x30, 0x64, 0x78};
  Clear();
  EXPECT_EQ(family().UpdateFlashCommand(85), static_cast<HRESULT>(ERROR_INVALID_PARAMETER));
  EXPECT_TRUE(Seen().empty());
  EXPECT_EQ(Loaded(), kSst);
}

TEST_F(FlashCommandTest, EraseWriteAndReadThroughTheFlashSelectors) {
  OpenCamera("kk", "W25X40CLSNIG");
  ASSERT_EQ(record().SetFlashInstruction(45), S_OK);
  EnableFlashAccess();
  PutFlash(0x3000, Bytes(4096, 0x00));
  PutFlash(0x4000, Bytes(16, 0x00));

  Clear();
  ASSERT_EQ(record().EraseSector(3), S_OK);
  ASSERT_EQ(record().EraseSector(0x12345), S_OK);  // beyond the part: only the bytes matter
  EXPECT_EQ(Seen(), (std::vector<Req>{Set(13, {0x00, 0x30, 0x00, 0x00}), Set(13, {0x00, 0x50, 0x34, 0x12})}));
  EXPECT_EQ(FlashBytes(0x3000, 4096), Bytes(4096, 0xFF));
  EXPECT_EQ(FlashBytes(0x4000, 16), Bytes(16, 0x00));  // the neighbour stays

  const Bytes block = Pattern(4096, 7);
  Clear();
  ASSERT_EQ(record().WriteFlashBlock(0x3000, 4096, block.data()), S_OK);
  EXPECT_EQ(Seen(), (std::vector<Req>{Set(14, Le32(0x3000)), Set(15, block)}));
  EXPECT_EQ(FlashBytes(0x3000, 4096), block);

  Bytes back(4096, 0);
  Clear();
  ASSERT_EQ(record().ReadFlashBlock(0x3000, 4096, back.data()), S_OK);
  EXPECT_EQ(Seen(), (std::vector<Req>{Set(14, Le32(0x3000)), Get(15)}));
  EXPECT_EQ(back, block);

  // The window reads 64 bytes and hands over the first n; the rest of out stays.
  Bytes window(16, 0xEE);
  Clear();
  ASSERT_EQ(record().ReadFlashWindow(0x3010, 10, window.data()), S_OK);
  EXPECT_EQ(Seen(), (std::vector<Req>{Set(14, Le32(0x3010)), Get(22)}));
  EXPECT_EQ(Bytes(window.begin(), window.begin() + 10), Bytes(block.begin() + 0x10, block.begin() + 0x1A));
  EXPECT_EQ(window[10], 0xEE);
  EXPECT_EQ(record().ReadFlashWindow(0x3010, 65, window.data()), E_INVALIDARG);

  // A failing address request ends the access with its failure.
  sim_camera().FailAlways(14, HR_GEN_FAILURE);
  EXPECT_EQ(record().ReadFlashBlock(0x3000, 4096, back.data()), HR_GEN_FAILURE);
  EXPECT_EQ(record().WriteFlashBlock(0x3000, 4096, block.data()), HR_GEN_FAILURE);
}

TEST_F(FlashCommandTest, WriteFlashBytesUsesTheWindowOnNewerChips) {
  struct Case {
    std::string code;
    std::uint32_t data_at;  // where the data starts in the 64-byte block
  };
  for (const Case& c : {Case{"jj", 1}, Case{"kk", 0}, Case{"qt", 0}}) {
    SCOPED_TRACE(c.code);
    OpenCamera(c.code, "W25X40CLSNIG");
    ASSERT_EQ(record().SetFlashInstruction(45), S_OK);
    EnableFlashAccess();
    PutFlash(0x100, Bytes(4, 0x5A));
    Clear();
    const Bytes data = {0x00, 0x12};
    ASSERT_EQ(record().WriteFlashBytes(0x100, 2, data.data()), S_OK);
    Bytes block(64, 0xFF);
    if (c.code == "jj") block[0] = 2;
    block[c.data_at] = 0x00;
    block[c.data_at + 1] = 0x12;
    // The address goes out as the first four bytes of a 64-byte buffer, set with four.
    EXPECT_EQ(Seen(), (std::vector<Req>{Set(14, Le32(0x100)), Set(22, block)}));
    EXPECT_EQ(FlashBytes(0x100, 4), (Bytes{0x00, 0x12, 0x5A, 0x5A}));
    EXPECT_EQ(record().WriteFlashBytes(0, 64 - c.data_at + 1, Bytes(65).data()), E_INVALIDARG);
  }
}

TEST_F(FlashCommandTest, WriteFlashBytesOnOlderChipsClocksAPageProgramThroughTheLegacyPort) {
  for (const std::string code : {"ff", "hh"}) {
    SCOPED_TRACE(code);
    OpenCamera(code, "MX25L512");
    EXPECT_EQ(record().flash_select, code == "ff" ? 2 : 0);
    PutFlash(0x1000, Bytes(4, 0xAA));
    const Bytes data = {0x12, 0x34, 0x56};
    Clear();
    ASSERT_EQ(record().WriteFlashBytes(0x1001, 3, data.data()), S_OK);
    EXPECT_EQ(FlashBytes(0x1000, 4), (Bytes{0xAA, 0x12 & 0xAA, 0x34 & 0xAA, 0x56 & 0xAA}));
    // Only register requests; the port is switched off at the end, the flash deselected.
    for (const Req& r : Seen()) EXPECT_TRUE(r.selector == 2 || r.selector == 3) << r;
    EXPECT_EQ(sim_camera().Chip().PeekRegister(0x2020), 0);
    EXPECT_EQ(sim_camera().Chip().PeekRegister(0x2025), 2 - record().flash_select);
    EXPECT_EQ(sim_camera().Flash().Status1() & 0x03, 0);  // idle, write enable latch clear

    // More than one request's 32 bytes, or an address the 16 address bits cannot reach,
    // is refused before anything is sent.
    Clear();
    EXPECT_EQ(record().WriteFlashBytes(0, 33, Bytes(33).data()), E_INVALIDARG);
    EXPECT_EQ(record().WriteFlashBytes(0x10000, 2, data.data()), E_INVALIDARG);
    EXPECT_TRUE(Seen().empty());
  }
}

TEST_F(FlashCommandTest, LegacyStatusWriteSkipsAnEqualStatusAndWaitsForTheFlash) {
  struct Case {
    std::string part;
    int mode;  // 1: enable-write-status (SST), else write enable
  };
  for (const Case& c : {Case{"MX25L512", 0}, Case{"SST25VF512", 1}}) {
    SCOPED_TRACE(c.part);
    OpenCamera("ff", c.part);
    // The SST part powers up with its blocks protected, the other keeps what it had (0).
    const std::uint8_t power_up = sim_camera().Flash().Part().power_up_status1.value_or(0);
    std::uint8_t status = 0xFF;
    ASSERT_EQ(record().sfReadStatus(&status), S_OK);
    EXPECT_EQ(status, power_up);

    // Equal already: the status is read, nothing is written.
    Clear();
    ASSERT_EQ(record().sfWriteStatus(power_up, c.mode), S_OK);
    for (const Req& r : Seen()) {
      if (r.selector == 3 && r.kind == XuRequestKind::kSet) {
        EXPECT_TRUE(r.data != Bytes{0x01} && r.data != Bytes{0x06} && r.data != Bytes{0x50}) << r;
      }
    }

    // A status write keeps the part busy: the call returns once it is done.
    const std::uint8_t other = power_up ^ 0x0C;
    const std::uint64_t before = clock().TickMs();
    ASSERT_EQ(record().sfWriteStatus(other, c.mode), S_OK);
    EXPECT_EQ(sim_camera().Flash().Status1(), other);
    EXPECT_GE((clock().TickMs() - before) * 1000, sim_camera().Flash().Part().status_write_us);
  }
}

TEST_F(FlashCommandTest, LegacyStatusPollGivesUpOnAFlashThatStaysBusy) {
  OpenCamera("ff", "MX25L6406E");  // chip erase: 50 s
  ASSERT_EQ(record().sfWriteEnable(), S_OK);
  for (auto [reg, value] : std::vector<std::pair<std::uint16_t, std::uint8_t>>{
           {0x2020, 0x80}, {0x2025, 2}, {0x2022, 0xC7}, {0x2025, 0}}) {
    ASSERT_EQ(record().WriteASICRegister(reg, value), S_OK);
  }
  ASSERT_TRUE(sim_camera().Flash().Busy());
  clock().ResetSlept();
  const std::uint64_t before = clock().TickMs();
  std::uint8_t status = 0;
  const HRESULT hr = record().sfReadStatus(&status);
  EXPECT_EQ(hr, HR_NOT_READY);
  EXPECT_EQ(status & 1, 1);
  const std::uint64_t waited = clock().TickMs() - before;
  EXPECT_GE(waited, 3000u);
  EXPECT_LT(waited, 4000u);
  EXPECT_GT(clock().SleptMs(), 0u);  // it paused between polls

  // A failing register access ends the poll at once with its failure.
  sim_camera().FailAlways(3, HR_GEN_FAILURE);
  EXPECT_EQ(record().sfReadStatus(&status), HR_GEN_FAILURE);
}

TEST_F(FlashCommandTest, SplitSectorWriteSendsBothHalvesAndFillsA32BytePagePart) {
  OpenCamera("ff", "MX25L5121E");
  ASSERT_EQ(record().SetFlashInstruction(70), S_OK);
  PutFlash(0x1000, Bytes(4096, 0x00));
  const Bytes sector = Pattern(4096, 0x31);

  Clear();
  ASSERT_EQ(record().WriteMX32Sector(sector.data(), 0x1000), S_OK);
  const auto seen = Seen();
  ASSERT_EQ(seen.size(), 6u);
  EXPECT_EQ(seen[0], Set(13, Le32(0x1000)));
  EXPECT_EQ(seen[1], Len(15));
  EXPECT_EQ(seen[2], Set(14, Le32(0x1000)));
  EXPECT_EQ(seen[4], Set(14, Le32(0x1020)));
  const Bytes& a = seen[3].data;
  const Bytes& b = seen[5].data;
  ASSERT_EQ(a.size(), 4096u);
  ASSERT_EQ(b.size(), 4096u);
  for (std::size_t g = 0; g < 64; ++g) {
    const auto at = sector.begin() + 64 * g;
    ASSERT_EQ(Bytes(a.begin() + 64 * g, a.begin() + 64 * g + 32), Bytes(32, 0xFF)) << g;
    ASSERT_EQ(Bytes(a.begin() + 64 * g + 32, a.begin() + 64 * g + 64), Bytes(at, at + 32)) << g;
    ASSERT_EQ(Bytes(b.begin() + 64 * g, b.begin() + 64 * g + 32), Bytes(32, 0xFF)) << g;
    ASSERT_EQ(Bytes(b.begin() + 64 * g + 32, b.begin() + 64 * g + 64), Bytes(at + 32, at + 64)) << g;
  }
  EXPECT_EQ(FlashBytes(0x1000, 4096), sector);

  // The first failing request ends the write.
  Clear();
  sim_camera().FailAlways(14, HR_GEN_FAILURE);
  EXPECT_EQ(record().WriteMX32Sector(sector.data(), 0x2000), HR_GEN_FAILURE);
  const auto failed = Seen();
  ASSERT_FALSE(failed.empty());
  EXPECT_EQ(failed.back().selector, 14u);
  EXPECT_EQ(record().WriteMX32Sector(nullptr, 0x2000), E_INVALIDARG);
}

TEST_F(FlashCommandTest, BasicDownloadMX32WritesTheRangeSectorBySectorWithProgress) {
  OpenCamera("ff", "MX25L1021E");
  ASSERT_EQ(record().SetFlashInstruction(71), S_OK);
  // The range ends inside a sector: that sector gets 0xFF past the end (the buffer ends
  // there too, so nothing beyond it may be read).
  const std::uint32_t start = 0x1000, end = 0x3800;
  Bytes image = Pattern(end, 0x44);
  std::uint8_t state = 0, percent = 0;
  ASSERT_EQ(record().BasicDownloadMX32(image.data(), start, end, &state, &percent), S_OK);
  EXPECT_EQ(FlashBytes(start, end - start), Bytes(image.begin() + start, image.end()));
  EXPECT_EQ(FlashBytes(end, 0x4000 - end), Bytes(0x4000 - end, 0xFF));
  EXPECT_EQ(FlashBytes(0, start), Bytes(start, 0xFF));
  EXPECT_EQ(state, 23);
  EXPECT_EQ(percent, 0x2000 * 90 / (end - start) + 5);

  // The second sector fails: the result comes back and nothing after it is written.
  Bytes erased(0x4000, 0xFF);
  std::copy(erased.begin(), erased.end(), sim_camera().Flash().MutableContents().begin());
  sim_camera().FailRequest(13, 2, HR_GEN_FAILURE);
  sim_camera().FailRequest(13, 3, HR_GEN_FAILURE);
  EXPECT_EQ(record().BasicDownloadMX32(image.data(), start, end, nullptr, nullptr), HR_GEN_FAILURE);
  EXPECT_EQ(FlashBytes(0x1000, 0x1000), Bytes(image.begin() + 0x1000, image.begin() + 0x2000));
  EXPECT_EQ(FlashBytes(0x2000, 0x2000), Bytes(0x2000, 0xFF));
}

TEST(FlashCommandNoChannelTest, EveryPrimitiveAnswersPointerWithoutAChannel) {
  MyCoreExtBase detached;
  std::uint8_t buffer[64] = {};
  std::uint8_t status = 0;
  std::array<std::uint8_t, 3> id{};
  EXPECT_EQ(detached.SetFlashInstruction(1), E_POINTER);
  EXPECT_EQ(detached.UpdateFlashCommand(1), E_POINTER);
  EXPECT_EQ(detached.EraseSector(0), E_POINTER);
  EXPECT_EQ(detached.WriteFlashBlock(0, 64, buffer), E_POINTER);
  EXPECT_EQ(detached.ReadFlashBlock(0, 64, buffer), E_POINTER);
  EXPECT_EQ(detached.ReadFlashWindow(0, 4, buffer), E_POINTER);
  EXPECT_EQ(detached.WriteFlashBytes(0, 2, buffer), E_POINTER);
  EXPECT_EQ(detached.sfReadStatus(&status), E_POINTER);
  EXPECT_EQ(detached.sfWriteStatus(0, 0), E_POINTER);
  EXPECT_EQ(detached.sfPageProgram(0, buffer, 2), E_POINTER);
  EXPECT_EQ(detached.WriteMX32Sector(buffer, 0), E_POINTER);
  // The identification placeholder answers the custom-flash marker.
  EXPECT_EQ(detached.ReadSF_ID(&id), E_NOTIMPL);
  EXPECT_EQ(id, (std::array<std::uint8_t, 3>{0x30, 0x64, 0x78}));
}

}  // namespace
}  // namespace fw
