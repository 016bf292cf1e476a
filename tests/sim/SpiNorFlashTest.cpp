#include "sim/SpiNorFlash.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <optional>
#include <string>
#include <vector>

namespace fw::sim {
namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr std::uint8_t kWip = 0x01;
constexpr std::uint8_t kWel = 0x02;
constexpr std::uint8_t kAai = 0x40;

Bytes WithAddress(std::uint8_t opcode, std::uint32_t address, const Bytes& tail = {}) {
  Bytes out{opcode, static_cast<std::uint8_t>(address >> 16),
            static_cast<std::uint8_t>(address >> 8), static_cast<std::uint8_t>(address)};
  out.insert(out.end(), tail.begin(), tail.end());
  return out;
}

class SpiNorFlashTest : public ::testing::Test {
 protected:
  SpiNorFlash& Use(const std::string& name) {
    const FlashPart* part = FindFlashPart(name);
    EXPECT_NE(part, nullptr) << name;
    flash_.emplace(part != nullptr ? *part : FlashPart{.name = "none", .size = 4096}, clock_);
    return *flash_;
  }

  // One command: chip select low, every byte out, chip select high; what the part sent.
  Bytes Cmd(const Bytes& out) {
    Bytes in;
    flash_->Select();
    for (std::uint8_t b : out) in.push_back(flash_->Transfer(b));
    flash_->Deselect();
    return in;
  }
  std::uint8_t Status() { return Cmd({0x05, 0x00})[1]; }
  void WaitIdle() { clock_.Advance(flash_->BusyRemainingMs()); }
  void Program(std::uint32_t address, const Bytes& data) {
    Cmd({0x06});
    Cmd(WithAddress(0x02, address, data));
    WaitIdle();
  }
  Bytes Read(std::uint32_t address, std::size_t n) {
    Bytes in = Cmd(WithAddress(0x03, address, Bytes(n, 0x00)));
    return Bytes(in.begin() + 4, in.end());
  }
  Bytes Stored(std::uint32_t address, std::size_t n) const {
    auto contents = flash_->Contents();
    return Bytes(contents.begin() + address, contents.begin() + address + n);
  }
  void Fill(std::uint8_t value) {
    auto contents = flash_->MutableContents();
    std::fill(contents.begin(), contents.end(), value);
  }

  VirtualClock clock_;
  std::optional<SpiNorFlash> flash_;
};

TEST_F(SpiNorFlashTest, IdentificationCommandsAnswerAsThePartDoes) {
  struct Case {
    std::string part;
    Bytes command;   // opcode and address/dummy bytes; three more bytes are clocked
    Bytes expected;  // everything the part sends
  };
  const Case cases[] = {
      {"W25X40CLSNIG", {0x9F}, {0xFF, 0xEF, 0x30, 0x13}},
      {"W25X40CLSNIG", {0x90, 0, 0, 0}, {0xFF, 0xFF, 0xFF, 0xFF, 0xEF, 0x12, 0xEF}},
      {"W25X40CLSNIG", {0x90, 0, 0, 1}, {0xFF, 0xFF, 0xFF, 0xFF, 0x12, 0xEF, 0x12}},
      {"W25X40CLSNIG", {0xAB, 0, 0, 0}, {0xFF, 0xFF, 0xFF, 0xFF, 0x12, 0x12, 0x12}},
      {"T25S80XZ", {0x9F}, {0xFF, 0xC2, 0x20, 0x14}},
      {"GD25Q40C", {0x9F}, {0xFF, 0xC8, 0x40, 0x13}},
      {"P25Q40H/SH", {0x9F}, {0xFF, 0x85, 0x60, 0x13}},
      {"MX25L5121E", {0x9F}, {0xFF, 0xC2, 0x20, 0x10}},
      {"AT25F512B", {0x9F}, {0xFF, 0x1F, 0x65, 0x00}},
      {"MX25L512", {0x9F}, {0xFF, 0xFF, 0xFF, 0xFF}},
      {"MX25L512", {0x90, 0, 0, 0}, {0xFF, 0xFF, 0xFF, 0xFF, 0xC2, 0x05, 0xC2}},
      {"SST25VF512", {0x9F}, {0xFF, 0xFF, 0xFF, 0xFF}},
      {"SST25VF512", {0x90, 0, 0, 0}, {0xFF, 0xFF, 0xFF, 0xFF, 0xBF, 0x48, 0xBF}},
      {"PM25LD512", {0x9F}, {0xFF, 0x7F, 0x9D, 0x20}},
      {"PM25LD512", {0x90, 0, 0, 0}, {0xFF, 0xFF, 0xFF, 0xFF, 0x9D, 0x05, 0x7F}},
      {"AMICA25LS512", {0x90, 0, 0, 0}, {0xFF, 0xFF, 0xFF, 0xFF, 0x42, 0x05, 0xC2}},
      {"PM25LV512", {0x9F}, {0xFF, 0xFF, 0xFF, 0xFF}},
      {"PM25LV512", {0x90, 0, 0, 0}, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
      {"PM25LV512", {0xAB, 0, 0, 0}, {0xFF, 0xFF, 0xFF, 0xFF, 0x9D, 0x7B, 0x7F}},
      {"QX25A512", {0x9F}, {0xFF, 0xFF, 0xFF, 0xFF}},
      {"QX25A512", {0x90, 0, 0, 0}, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
      {"QX25A512", {0xAB, 0, 0, 0}, {0xFF, 0xFF, 0xFF, 0xFF, 0x3A, 0x3A, 0x3A}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.part + " opcode " + std::to_string(c.command[0]));
    Use(c.part);
    Bytes out = c.command;
    out.insert(out.end(), 3, 0x00);
    EXPECT_EQ(Cmd(out), c.expected);
  }
}

TEST(FlashPartsTest, EveryPartIsFoundByNameAndJedecIdsAreDistinct) {
  std::vector<std::array<std::uint8_t, 3>> ids;
  for (const FlashPart& part : KnownFlashParts()) {
    SCOPED_TRACE(part.name);
    EXPECT_EQ(FindFlashPart(part.name), &part);
    EXPECT_GT(part.size, 0u);
    EXPECT_EQ(part.size & (part.size - 1), 0u);  // a power of two: addresses wrap cleanly
    if (part.has_9f) {
      EXPECT_EQ(std::count(ids.begin(), ids.end(), part.id_9f), 0);
      ids.push_back(part.id_9f);
    }
  }
  EXPECT_EQ(FindFlashPart("W25X40CL"), nullptr);  // names are matched exactly
}

TEST_F(SpiNorFlashTest, ReadAndFastReadWrapAtTheEndOfTheArray) {
  Use("MX25L512");  // 64 KiB
  auto contents = flash_->MutableContents();
  contents[0xFFFE] = 0x01;
  contents[0xFFFF] = 0x02;
  contents[0x0000] = 0x03;
  contents[0x0001] = 0x04;
  EXPECT_EQ(Read(0xFFFE, 4), (Bytes{0x01, 0x02, 0x03, 0x04}));
  // Address bits above the array are ignored; 0B has one dummy byte after the address.
  EXPECT_EQ(Cmd(WithAddress(0x0B, 0x7FFFF, {0x00, 0x00, 0x00})),
            (Bytes{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x02, 0x03}));
}

TEST_F(SpiNorFlashTest, PageProgramOnlyClearsBitsAndWrapsWithinThePage) {
  Use("W25X40CLSNIG");
  Program(0x100, {0xF0});
  Program(0x100, {0x3C});
  EXPECT_EQ(Stored(0x100, 1), Bytes{0x30});

  Program(0x3FE, {0x01, 0x02, 0x03, 0x04});
  EXPECT_EQ(Stored(0x3FE, 2), (Bytes{0x01, 0x02}));
  EXPECT_EQ(Stored(0x300, 3), (Bytes{0x03, 0x04, 0xFF}));
  EXPECT_EQ(Stored(0x400, 1), Bytes{0xFF});

  // More than a page: the last 256 bytes sent are the ones programmed.
  Bytes data(256, 0x11);
  data.insert(data.end(), 4, 0x22);
  Program(0x500, data);
  EXPECT_EQ(Stored(0x500, 5), (Bytes{0x22, 0x22, 0x22, 0x22, 0x11}));
  EXPECT_EQ(Stored(0x5FF, 2), (Bytes{0x11, 0xFF}));
}

// Send and Receive move the data phases as copies; whatever a command does, two parts in
// the same state end alike and answer alike whether its bytes go one by one or at once.
TEST(SpiNorFlashBulkTest, ManyBytesAtOnceActAsOneByOne) {
  VirtualClock clock;
  for (const char* name : {"W25X40CLSNIG", "MX25L5121E", "MX25L512"}) {
    SCOPED_TRACE(name);
    SpiNorFlash single(*FindFlashPart(name), clock);
    SpiNorFlash bulk(*FindFlashPart(name), clock);
    const std::uint32_t top = static_cast<std::uint32_t>(single.Contents().size());
    for (std::size_t i = 0; i < single.Contents().size(); ++i) {
      single.MutableContents()[i] = bulk.MutableContents()[i] = static_cast<std::uint8_t>(i * 29 + (i >> 8));
    }
    Bytes data(600);
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(0x5A ^ (i * 7));
    struct Command {
      Bytes out;        // opcode, address, data
      std::size_t in;   // bytes clocked in after them
    };
    const Command commands[] = {
        {WithAddress(0x03, top - 5), 300},                    // read across the end of the array
        {WithAddress(0x0B, 0x1234, {0x00}), 70},              // fast read with its dummy byte
        {{0x06}, 0},
        {WithAddress(0x02, 0x2F3, data), 0},                  // more than a page, unaligned
        {WithAddress(0x03, 0x200, {}), 0x300},                // busy: ignored, reads floating
        {{0x05}, 3},
        {{0x9F}, 5},
    };
    for (const Command& c : commands) {
      Bytes one;
      single.Select();
      for (std::uint8_t b : c.out) one.push_back(single.Transfer(b));
      for (std::size_t k = 0; k < c.in; ++k) one.push_back(single.Transfer(0x00));
      single.Deselect();
      Bytes many(c.out.size() + c.in);
      bulk.Select();
      bulk.Send(c.out);
      bulk.Receive(std::span(many).subspan(c.out.size()));
      bulk.Deselect();
      EXPECT_EQ(Bytes(many.begin() + static_cast<std::ptrdiff_t>(c.out.size()), many.end()),
                Bytes(one.begin() + static_cast<std::ptrdiff_t>(c.out.size()), one.end()));
    }
    EXPECT_TRUE(std::equal(single.Contents().begin(), single.Contents().end(), bulk.Contents().begin()));
    EXPECT_EQ(single.Status1(), bulk.Status1());
  }
}

TEST_F(SpiNorFlashTest, ThirtyTwoBytePagePartKeepsTheLastThirtyTwoBytes) {
  // 64 bytes of which the first half is 0xFF program the second half at the page start:
  // the way the split sector write reaches these parts.
  Use("MX25L5121E");
  Bytes first(32, 0xFF), second(32, 0xFF);
  for (int i = 0; i < 32; ++i) {
    first.push_back(static_cast<std::uint8_t>(i));
    second.push_back(static_cast<std::uint8_t>(0x80 + i));
  }
  Program(0x1000, first);
  Program(0x1020, second);
  const Bytes stored = Stored(0x1000, 64);
  for (int i = 0; i < 32; ++i) {
    EXPECT_EQ(stored[i], i);
    EXPECT_EQ(stored[32 + i], 0x80 + i);
  }
  EXPECT_EQ(Stored(0x1040, 1), Bytes{0xFF});
}

TEST_F(SpiNorFlashTest, EraseCoversTheAlignedRangeOfEachOpcode) {
  struct Case {
    std::string part;
    Bytes command;
    std::uint32_t begin, end;  // erased range; empty when the part ignores the command
  };
  const Case cases[] = {
      {"W25X40CLSNIG", WithAddress(0x20, 0x1234), 0x1000, 0x2000},
      {"W25X40CLSNIG", WithAddress(0x52, 0x9ABC), 0x8000, 0x10000},
      {"W25X40CLSNIG", WithAddress(0xD8, 0x12345), 0x10000, 0x20000},
      {"W25X40CLSNIG", {0xC7}, 0, 0x80000},
      {"W25X40CLSNIG", {0x60}, 0, 0x80000},
      {"W25X40CLSNIG", WithAddress(0xD7, 0x1234), 0, 0},
      {"PM25LD512", WithAddress(0xD7, 0x2345), 0x2000, 0x3000},
      {"PM25LD512", WithAddress(0x20, 0x2345), 0, 0},
      {"PM25LD512", WithAddress(0x52, 0x2345), 0, 0},
      {"PM25LD512", WithAddress(0xD8, 0x2345), 0, 0x10000},
      {"AT25F512B", {0xC7}, 0, 0},
      {"AT25F512B", {0x60}, 0, 0},
      {"SST25VF512", WithAddress(0x52, 0x8001), 0x8000, 0x10000},
      {"SST25VF512", WithAddress(0xD8, 0x8001), 0, 0},
      {"SST25VF512", {0xC7}, 0, 0},
      {"SST25VF512", {0x60}, 0, 0x10000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.part + " opcode " + std::to_string(c.command[0]));
    Use(c.part);
    flash_->SetStatus(0x00);  // unprotected (the SST part powers up protected)
    Fill(0x00);
    Cmd({0x06});
    Cmd(c.command);
    const bool executed = c.end > c.begin;
    EXPECT_EQ(flash_->Busy(), executed);
    WaitIdle();
    auto contents = flash_->Contents();
    const auto erased = std::count(contents.begin(), contents.end(), 0xFF);
    EXPECT_EQ(erased, static_cast<long>(c.end - c.begin));
    EXPECT_EQ(std::count(contents.begin() + c.begin, contents.begin() + c.end, 0xFF), erased);
    // An ignored opcode leaves the write enable latch as it was.
    EXPECT_EQ(Status(), executed ? 0x00 : kWel);
  }
}

TEST_F(SpiNorFlashTest, WritesNeedTheWriteEnableLatchAndClearIt) {
  Use("W25X40CLSNIG");
  Fill(0x00);
  flash_->MutableContents()[0x2000] = 0xFF;
  // Without 06 nothing changes.
  Cmd(WithAddress(0x20, 0x0000));
  Cmd(WithAddress(0x02, 0x2000, {0x0F}));
  Cmd({0x01, 0x1C});
  EXPECT_FALSE(flash_->Busy());
  EXPECT_EQ(Status(), 0x00);
  EXPECT_EQ(Stored(0x0000, 1), Bytes{0x00});
  EXPECT_EQ(Stored(0x2000, 1), Bytes{0xFF});

  Cmd({0x06});
  EXPECT_EQ(Status(), kWel);
  Cmd({0x04});
  EXPECT_EQ(Status(), 0x00);

  // One program per 06.
  Program(0x2000, {0x0F});
  EXPECT_EQ(Status(), 0x00);
  Cmd(WithAddress(0x02, 0x2000, {0x00}));
  EXPECT_EQ(Stored(0x2000, 1), Bytes{0x0F});
}

TEST_F(SpiNorFlashTest, CommandsCutShortOrOverlongDoNothing) {
  Use("W25X40CLSNIG");
  Fill(0x00);
  Cmd({0x06, 0x00});  // extra byte after 06
  EXPECT_EQ(Status(), 0x00);
  Cmd({0x06});
  Cmd({0x20, 0x00, 0x10});                    // deselected before the last address byte
  Cmd(WithAddress(0x20, 0x1000, {0x00}));     // one byte too many
  Cmd(WithAddress(0x02, 0x1000));             // program without data
  Cmd({0xC7, 0x00});
  Cmd({0x01});                                // status write without the value
  EXPECT_FALSE(flash_->Busy());
  EXPECT_EQ(Status(), kWel);
  auto contents = flash_->Contents();
  EXPECT_EQ(std::count(contents.begin(), contents.end(), 0xFF), 0);
}

TEST_F(SpiNorFlashTest, BusyPartAnswersOnlyStatusUntilItsTimeHasPassed) {
  Use("W25X40CLSNIG");  // 4 KiB erase: 30 ms
  Fill(0x00);
  Cmd({0x06});
  Cmd(WithAddress(0x20, 0x0000));
  EXPECT_EQ(flash_->BusyRemainingMs(), 30u);
  EXPECT_EQ(Status(), kWip | kWel);
  // Everything else is ignored while busy.
  EXPECT_EQ(Cmd({0x9F, 0, 0, 0}), (Bytes{0xFF, 0xFF, 0xFF, 0xFF}));
  EXPECT_EQ(Read(0x2000, 2), (Bytes{0xFF, 0xFF}));
  Cmd({0x06});
  Cmd(WithAddress(0x20, 0x1000));
  clock_.Advance(29);
  EXPECT_TRUE(flash_->Busy());
  EXPECT_EQ(flash_->BusyRemainingMs(), 1u);

  // Status polled within one command follows the clock.
  flash_->Select();
  flash_->Transfer(0x05);
  EXPECT_EQ(flash_->Transfer(0x00), kWip | kWel);
  clock_.Advance(1);
  EXPECT_EQ(flash_->Transfer(0x00), 0x00);  // done; the 06 sent while busy was ignored
  flash_->Deselect();
  EXPECT_EQ(Stored(0x0FFF, 2), (Bytes{0xFF, 0x00}));
  EXPECT_EQ(Read(0x2000, 2), (Bytes{0x00, 0x00}));

  // A page program shorter than a millisecond still lasts until the next tick.
  Cmd({0x06});
  Cmd(WithAddress(0x02, 0x0000, {0x12}));
  EXPECT_EQ(flash_->BusyRemainingMs(), 1u);
  // The status write keeps the part busy as well.
  clock_.Advance(1);
  Cmd({0x06});
  Cmd({0x01, 0x00});
  EXPECT_EQ(flash_->BusyRemainingMs(), 10u);
}

TEST_F(SpiNorFlashTest, BlockProtectBitsRefuseEraseAndProgram) {
  struct Case {
    std::string part;
    std::uint8_t status;
    bool protects;
  };
  const Case cases[] = {
      {"W25X40CLSNIG", 0x04, true},   {"W25X40CLSNIG", 0x10, true},
      {"W25Q80BW", 0x20, false},      // TB alone selects no range
      {"W25X40CLSNIG", 0x80, false},  // status register protect
      {"GD25Q16C", 0x40, true},       // BP4
      {"SST25VF512", 0x08, true},     {"SST25VF512", 0x80, false},  // BPL
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.part + " status " + std::to_string(c.status));
    Use(c.part);
    Fill(0x00);
    flash_->SetStatus(c.status);
    Cmd({0x06});
    Cmd(WithAddress(0x20, 0x0000));
    WaitIdle();
    EXPECT_EQ(Stored(0, 1), Bytes{static_cast<std::uint8_t>(c.protects ? 0x00 : 0xFF)});
    EXPECT_EQ(Status(), c.status);  // the latch is cleared either way
    flash_->MutableContents()[0x2000] = 0xFF;
    Cmd({0x06});
    Cmd(WithAddress(0x02, 0x2000, {0x0F}));
    WaitIdle();
    EXPECT_EQ(Stored(0x2000, 1), Bytes{static_cast<std::uint8_t>(c.protects ? 0xFF : 0x0F)});
  }

  // Clearing the bits with a status write lifts the protection.
  Use("W25X40CLSNIG");
  Fill(0x00);
  flash_->SetStatus(0x1C);
  Cmd({0x06});
  Cmd({0x01, 0x00});
  WaitIdle();
  Cmd({0x06});
  Cmd(WithAddress(0x20, 0x0000));
  WaitIdle();
  EXPECT_EQ(Stored(0, 1), Bytes{0xFF});
}

TEST_F(SpiNorFlashTest, UnknownOpcodesAreIgnored) {
  Use("W25X40CLSNIG");  // one status register, no SST commands
  Fill(0x5A);
  Cmd({0x06});
  for (const Bytes& command :
       {Bytes{0xE7, 0x00, 0x00, 0x00, 0x00}, Bytes{0x35, 0x00}, Bytes{0x50},
        Bytes{0xAF, 0x00, 0x00, 0x00, 0x00}, Bytes{0xFF, 0xFF}}) {
    SCOPED_TRACE(std::to_string(command[0]));
    EXPECT_EQ(Cmd(command), Bytes(command.size(), 0xFF));
  }
  EXPECT_FALSE(flash_->Busy());
  EXPECT_EQ(Status(), kWel);
  auto contents = flash_->Contents();
  EXPECT_EQ(std::count(contents.begin(), contents.end(), 0x5A), 0x80000);
}

TEST_F(SpiNorFlashTest, TwoByteStatusRegister) {
  Use("GD25Q16C");
  flash_->SetStatus(0x00, 0x02);
  EXPECT_EQ(Cmd({0x35, 0x00}), (Bytes{0xFF, 0x02}));
  Cmd({0x06});
  Cmd({0x01, 0x08, 0x40});
  EXPECT_EQ(Cmd({0x35, 0x00}), (Bytes{0xFF, 0x40}));  // answered while busy
  WaitIdle();
  EXPECT_EQ(Status(), 0x08);
  // A one-byte write clears QE and CMP of the second register; the lock bit LB (bit 2)
  // is one-time programmable and stays.
  flash_->SetStatus(0x00, 0x42 | 0x04);
  Cmd({0x06});
  Cmd({0x01, 0x00});
  WaitIdle();
  EXPECT_EQ(flash_->Status2(), 0x04);

  // A one-register part takes no second byte.
  Use("W25X40CLSNIG");
  Cmd({0x06});
  Cmd({0x01, 0x04, 0x00});
  EXPECT_EQ(Status(), kWel);
}

TEST_F(SpiNorFlashTest, SstStatusWriteNeedsEnableWriteStatusRightBefore) {
  Use("SST25VF512");
  flash_->SetStatus(0x0C);
  Cmd({0x01, 0x00});
  EXPECT_EQ(Status(), 0x0C);
  Cmd({0x50});
  Cmd({0x05, 0x00});
  Cmd({0x01, 0x00});
  EXPECT_EQ(Status(), 0x0C);
  Cmd({0x50});
  Cmd({0x01, 0x04});
  EXPECT_EQ(Status(), 0x04);
  Cmd({0x06});
  Cmd({0x01, 0x00});
  EXPECT_EQ(Status(), 0x00);
}

// Status register protection and what a power cycle does, part by part.
TEST_F(SpiNorFlashTest, StatusRegisterProtectionAndPowerCycles) {
  struct Case {
    const char* name;
    std::string part;
    std::uint8_t status1, status2;
    bool wp_low;
    bool power_cycle_first;
    std::uint8_t expect1, expect2;  // after WREN + 01 00 00 (or 01 00 on one-byte parts)
  };
  const Case cases[] = {
      {"unprotected", "W25X40CLSNIG", 0x1C, 0, false, false, 0x00, 0},
      {"SRP with WP# high", "W25X40CLSNIG", 0x9C, 0, false, false, 0x00, 0},
      {"SRP with WP# low", "W25X40CLSNIG", 0x9C, 0, true, false, 0x9C, 0},
      {"BP bits survive a power cycle", "W25X40CLSNIG", 0x9C, 0, true, true, 0x9C, 0},
      {"lock-down until power off", "W25Q80BW", 0x1C, 0x01, false, false, 0x1C, 0x01},
      {"lock-down ends with the power", "W25Q80BW", 0x1C, 0x01, false, true, 0x00, 0x00},
      {"locked for good", "W25Q80BW", 0x9C, 0x01, false, true, 0x9C, 0x01},
      {"lock bits stay set", "W25Q80BW", 0x1C, 0x38, false, false, 0x00, 0x38},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SpiNorFlash& flash = Use(c.part);
    flash.SetStatus(c.status1, c.status2);
    flash.SetWriteProtectPin(c.wp_low);
    Cmd({0x06});
    if (c.power_cycle_first) {
      flash.PowerCycle();
      EXPECT_EQ(Status() & kWel, 0);  // the latch does not survive
      Cmd({0x06});
    }
    const bool two = flash.Part().status_bytes == 2;
    Cmd(two ? Bytes{0x01, 0x00, 0x00} : Bytes{0x01, 0x00});
    WaitIdle();
    EXPECT_EQ(Status(), c.expect1);
    EXPECT_EQ(flash.Status2(), c.expect2);
  }

  // A volatile status register comes back protected at every power-up.
  SpiNorFlash& sst = Use("SST25VF512");
  EXPECT_EQ(Status(), 0x0C);
  Cmd({0x50});
  Cmd({0x01, 0x00});
  EXPECT_EQ(Status(), 0x00);
  sst.PowerCycle();
  EXPECT_EQ(Status(), 0x0C);
}

TEST_F(SpiNorFlashTest, SstAutoAddressIncrementProgram) {
  // AF: one byte per command; the part powers up protected and is unlocked first.
  Use("SST25VF512");
  EXPECT_EQ(Status(), 0x0C);
  Cmd({0x50});
  Cmd({0x01, 0x00});
  EXPECT_EQ(Status(), 0x00);
  Cmd(WithAddress(0xAF, 0x1000, {0xAA}));  // no 06: refused
  EXPECT_EQ(Status(), 0x00);
  Cmd({0x06});
  Cmd(WithAddress(0xAF, 0x1000, {0xAA}));
  Cmd({0xAF, 0xDD});  // while the first byte is still programming: ignored
  WaitIdle();
  EXPECT_EQ(Status(), kAai | kWel);
  EXPECT_EQ(Read(0x1000, 1), Bytes{0xFF});  // reads are not accepted in the sequence
  Cmd({0xAF, 0xBB});
  WaitIdle();
  Cmd({0xAF, 0xCC});
  WaitIdle();
  Cmd({0x04});
  EXPECT_EQ(Status(), 0x00);
  EXPECT_EQ(Read(0x1000, 4), (Bytes{0xAA, 0xBB, 0xCC, 0xFF}));
  Cmd({0xAF, 0x00});  // the sequence has ended
  EXPECT_EQ(Stored(0x1003, 1), Bytes{0xFF});

  // 02 programs a single byte on these parts.
  Cmd({0x06});
  Cmd(WithAddress(0x02, 0x3000, {0x12, 0x34}));
  WaitIdle();
  EXPECT_EQ(Stored(0x3000, 2), (Bytes{0x12, 0xFF}));

  // AD: two bytes per command from an even address.
  Use("SST25VF016B");
  EXPECT_EQ(Status(), 0x1C);
  Cmd({0x06});
  Cmd({0x01, 0x00});
  Cmd({0x06});
  Cmd(WithAddress(0xAD, 0x2001, {0x11, 0x22}));
  WaitIdle();
  Cmd({0xAD, 0x33, 0x44});
  WaitIdle();
  Cmd({0xAD, 0x55});  // one byte short: ignored
  Cmd({0x04});
  EXPECT_EQ(Stored(0x2000, 5), (Bytes{0x11, 0x22, 0x33, 0x44, 0xFF}));
}

}  // namespace
}  // namespace fw::sim
