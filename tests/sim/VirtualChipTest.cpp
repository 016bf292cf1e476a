// The virtual controller, driven the way a host drives the real one: register accesses
// through selectors 2/3, flash work through the command set and the flash selectors, the
// legacy SPI registers and the SPI port, byte by byte as the documented sequences do.
#include "sim/VirtualChip.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

namespace fw::sim {
namespace {

using Bytes = std::vector<std::uint8_t>;

FlashPart Winbond() {  // a W25Q80-like part
  FlashPart p;
  p.name = "test-winbond";
  p.size = 1 << 20;
  p.id_9f = {0xEF, 0x40, 0x14};
  p.id_90 = {0xEF, 0x13};
  p.id_ab = 0x13;
  return p;
}

constexpr std::array<std::uint8_t, 13> kDefaultSet = {0x03, 0x0B, 0x05, 0x06, 0x04, 0x20, 0xD8,
                                                      0xC7, 0x02, 0xFF, 0xFF, 0x01, 0x00};
constexpr std::array<std::uint8_t, 13> kSstSet = {0x03, 0xFF, 0x05, 0x06, 0x04, 0x20, 0x52,
                                                  0x60, 0x02, 0xAF, 0x50, 0x01, 0x01};
constexpr std::array<std::uint8_t, 13> kClass2Set = {0x03, 0x0B, 0x05, 0x06, 0x04, 0xD7, 0xD8,
                                                     0xC7, 0x02, 0xFF, 0xFF, 0x01, 0x00};

Bytes Le32(std::uint32_t v) {
  return {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v >> 16),
          static_cast<std::uint8_t>(v >> 24)};
}

Bytes Pattern(std::size_t n, std::uint8_t seed) {
  Bytes b(n);
  for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>(seed + i * 7 + (i >> 8));
  return b;
}

// A camera with one chip, and the host side of the documented request sequences.
class Bench {
 public:
  explicit Bench(const char* code, FlashPart part = Winbond())
      : flash(part, clock), chip({code[0], code[1]}, flash, clock) {}

  VirtualClock clock;
  SpiNorFlash flash;
  VirtualChip chip;

  void Set(std::uint32_t selector, const Bytes& data) { ASSERT_EQ(chip.XuSet(selector, data), S_OK) << selector; }
  Bytes Get(std::uint32_t selector, std::size_t n) {
    Bytes data(n);
    EXPECT_EQ(chip.XuGet(selector, data), S_OK) << selector;
    return data;
  }

  void W(std::uint16_t address, std::uint8_t value) {
    Set(2, {static_cast<std::uint8_t>(address), static_cast<std::uint8_t>(address >> 8)});
    Set(3, {value});
  }
  std::uint8_t R(std::uint16_t address) {
    Set(2, {static_cast<std::uint8_t>(address), static_cast<std::uint8_t>(address >> 8)});
    return Get(3, 1)[0];
  }

  void LoadCommandSet(const std::array<std::uint8_t, 13>& set) {
    for (std::uint8_t slot = 1; slot <= 12; ++slot) {
      Set(7, {slot});
      Set(8, {set[slot - 1]});
    }
    Set(16, {set[12]});
  }
  void FlashAccess(bool on) { Set(9, {static_cast<std::uint8_t>(on ? 1 : 0)}); }
  void EraseSector(std::uint32_t address) { Set(13, Le32(address)); }
  void WriteBlock(std::uint32_t address, const Bytes& data) {
    Set(14, Le32(address));
    Set(15, data);
  }
  Bytes ReadBlock(std::uint32_t address, std::size_t n) {
    Set(14, Le32(address));
    return Get(15, n);
  }
  Bytes Flash(std::uint32_t address, std::size_t n) const {
    const auto c = flash.Contents().subspan(address, n);
    return Bytes(c.begin(), c.end());
  }

  // Single-command slot.
  Bytes SlotCommand(std::uint8_t opcode) {
    Set(7, {13});
    Set(7, {13});
    Set(8, {opcode});
    return Get(23, 3);
  }

  // Legacy SPI registers.
  void PortWait() {
    for (int i = 0; i < 10 && R(0x2021) != 0; ++i) {
    }
  }
  void LegacySelect() { W(0x2025, chip.FlashSelectValue()); }
  void LegacyDeselect() { W(0x2025, static_cast<std::uint8_t>(2 - chip.FlashSelectValue())); }
  void LegacySend(std::uint8_t b) {
    W(0x2022, b);
    PortWait();
  }
  std::uint8_t LegacyReceive() {
    R(0x2023);
    PortWait();
    return R(0x2024);
  }
  Bytes LegacyReadId() {
    W(0x2020, 0x80);
    W(0x2022, 0x04);
    PortWait();
    LegacySelect();
    W(0x2022, 0x9F);
    Bytes id;
    for (int i = 0; i < 3; ++i) id.push_back(LegacyReceive());
    LegacyDeselect();
    return id;
  }
  void LegacyWriteEnable() {
    W(0x2020, 0x80);
    LegacySelect();
    LegacySend(0x06);
    LegacyDeselect();
  }
  std::uint8_t LegacyReadStatus() {
    W(0x2020, 0x80);
    std::uint8_t status = 0;
    for (int polls = 0; polls < 10000; ++polls) {
      LegacySelect();
      LegacySend(0x05);
      status = LegacyReceive();
      LegacyDeselect();
      if ((status & 1) == 0) break;
      clock.Sleep(1);
    }
    return status;
  }
  void LegacyCommand(const Bytes& bytes) {  // write enable, the command, wait until done
    LegacyWriteEnable();
    LegacySelect();
    for (std::uint8_t b : bytes) LegacySend(b);
    LegacyDeselect();
    LegacyReadStatus();
  }
  Bytes LegacyRead(std::uint32_t address, std::size_t n) {
    W(0x2020, 0x80);
    LegacySelect();
    for (std::uint8_t b : {std::uint8_t{0x03}, static_cast<std::uint8_t>(address >> 16),
                           static_cast<std::uint8_t>(address >> 8), static_cast<std::uint8_t>(address)})
      LegacySend(b);
    Bytes out;
    for (std::size_t i = 0; i < n; ++i) out.push_back(LegacyReceive());
    LegacyDeselect();
    return out;
  }

  // SPI port (newer chips).
  HRESULT SpiBusyWait() {
    clock.Sleep(50);
    for (int i = 0; i < 3000; ++i) {
      if ((R(0x2C25) & 0x80) == 0) return S_OK;
      clock.Sleep(1);
    }
    return E_UNEXPECTED;
  }
  void PortSend(const Bytes& bytes, std::uint16_t reply_count) {
    W(0x2C25, 0x10);
    for (std::uint8_t b : bytes) W(0x2C24, b);
    W(0x2C26, static_cast<std::uint8_t>(reply_count));
    W(0x2C27, static_cast<std::uint8_t>(reply_count >> 8));
    W(0x2C2A, 0);
    W(0x2C25, 1);
  }
  // The status-write sequence of the unlock: the opcode, the status bytes and the read-status
  // opcode queued as one transfer with one reply byte and the port settings 0x2C2A..0x2C2C.
  void PortWriteStatusWithReadBack(const Bytes& status) {
    W(0x2C25, 0x10);
    W(0x2C24, 0x01);
    for (std::uint8_t b : status) W(0x2C24, b);
    W(0x2C24, 0x05);
    W(0x2C26, 1);
    W(0x2C27, 0);
    W(0x2C2B, 1);
    W(0x2C2C, 0);
    W(0x2C2A, 1);
    W(0x2C25, 1);
  }
  Bytes PortReadId() {
    PortSend({0x9F}, 3);
    EXPECT_EQ(SpiBusyWait(), S_OK);
    return {R(0x2C24), R(0x2C24), R(0x2C24)};
  }
  std::uint8_t PortReadStatus() {
    PortSend({0x05}, 1);
    EXPECT_EQ(SpiBusyWait(), S_OK);
    return R(0x2C24);
  }
};

// The identification as a host runs it (no USB identity: vendor and product 0).
std::string Identify(Bench& b) {
  const std::uint8_t type = b.R(0x20FF);
  b.R(0x209E);
  const std::uint8_t marker = b.R(0x20A4);
  if (marker == 0x3E) {
    char second = (b.R(0x20A1) & 0x80) ? 'u' : 't';
    b.R(0x209F);
    const std::uint8_t sub = b.R(0x20A5);
    if (sub > 15) second = 'v';
    return std::string{'q', second};
  }
  if (marker == 0x41) return std::string{'s', (b.R(0x20A1) & 0x80) ? '{' : 'z'};
  const std::uint8_t cls = b.R(0x2051);
  if (cls == 5) return "ps";
  if (cls == 6) return "qt";
  const std::uint8_t car1 = b.R(0x041B), car2 = b.R(0x04D2);
  if ((car1 == 13 && car2 == 8) || type == 0x1F) return "oq";
  if (b.chip.XuLength(17) == 4u) {
    const Bytes word = b.Get(17, 4);
    return (word == Bytes{0x15, 0x06, 0x20, 0x40} || word == Bytes{0x31, 0x12, 0x20, 0x20}) ? "rw" : "oq";
  }
  const int hi = type >> 4;
  if (hi == 0x6) return "ff";
  if (hi == 0x8) return "hh";
  if (hi == 0x9) return "gg";
  if (hi == 0xA) return b.R(0x20D0) == 0x10 ? "ll" : "ii";
  if (hi == 0xB) return "jj";
  if (hi == 0xC) return cls == 4 ? "oq" : cls == 2 ? "or" : "kk";
  if (hi == 0xD) return "mm";
  if (hi == 0xE) return "kk";
  if (type == 0x00 || type == 0x0E || type == 0x0F) return "nn";
  return (type & 1) ? "ps" : "nn";
}

TEST(VirtualChipTest, IdentificationGivesEveryPresetItsCode) {
  ASSERT_EQ(VirtualChip::ChipCodes().size(), 18u);
  for (const auto& code : VirtualChip::ChipCodes()) {
    const std::string name{code[0], code[1]};
    Bench b(name.c_str());
    EXPECT_EQ(Identify(b), name);
    EXPECT_EQ(b.chip.XuLength(17).has_value(), name == "rw") << name;
    EXPECT_EQ(b.chip.FlashSelectValue(), (name == "ff" || name == "gg") ? 2 : 0) << name;
    // The presets come back after a restart, whatever the host wrote.
    b.W(0x20A4, 0x3E);
    b.chip.Restart();
    EXPECT_EQ(Identify(b), name) << "after restart";
  }
}

TEST(VirtualChipTest, ControlLengthsDirectionsAndRegisters) {
  Bench b("kk");
  EXPECT_EQ(b.chip.XuLength(15), 4096u);
  b.chip.SetBlockLength(1024);
  EXPECT_EQ(b.chip.XuLength(15), 1024u);
  EXPECT_EQ(b.chip.XuLength(23), 3u);
  EXPECT_EQ(b.chip.XuLength(22), 64u);
  EXPECT_FALSE(b.chip.XuLength(17));
  EXPECT_FALSE(b.chip.XuLength(99));

  Bytes four(4), two(2), block(4096);
  EXPECT_EQ(b.chip.XuGet(17, four), HR_GEN_FAILURE);       // no such selector
  EXPECT_EQ(b.chip.XuGet(2, two), HR_GEN_FAILURE);         // set-only
  EXPECT_EQ(b.chip.XuSet(23, Bytes(3)), HR_GEN_FAILURE);   // get-only
  EXPECT_EQ(b.chip.XuSet(3, Bytes(2)), E_INVALIDARG);      // wrong length
  EXPECT_EQ(b.chip.XuGet(15, block), E_INVALIDARG);        // block length is 1024 now

  b.W(0x1234, 0xAB);
  EXPECT_EQ(b.R(0x1234), 0xAB);
  b.Set(4, {0x10, 0x30});
  b.Set(5, {0x34, 0x12});
  EXPECT_EQ(b.chip.ReadSensor(0x3010), 0x1234);
  EXPECT_EQ(b.Get(5, 2), (Bytes{0x34, 0x12}));
}

TEST(VirtualChipTest, SingleCommandSlotAnswersTheIdentificationCommands) {
  Bench b("kk");
  EXPECT_EQ(b.SlotCommand(0x9F), (Bytes{0xEF, 0x40, 0x14}));
  EXPECT_EQ(b.SlotCommand(0x90), (Bytes{0xEF, 0x13, 0xEF}));
  EXPECT_EQ(b.SlotCommand(0xAB), (Bytes{0x13, 0x13, 0x13}));
}

TEST(VirtualChipTest, FlashSelectorsEraseProgramAndReadThroughTheCommandSet) {
  Bench b("kk");
  b.flash.MutableContents()[0x3000] = 0x00;
  b.LoadCommandSet(kDefaultSet);
  b.FlashAccess(true);
  EXPECT_EQ(b.Get(9, 1)[0], 1);

  const std::uint64_t before = b.clock.TickMs();
  b.EraseSector(0x3000);
  // The request lasted as long as the erase, as device time (not a host pause).
  EXPECT_GE(b.clock.TickMs() - before, b.flash.Part().sector_erase_us / 1000);
  EXPECT_EQ(b.clock.SleptMs(), 0u);
  EXPECT_FALSE(b.flash.Busy());
  EXPECT_EQ(b.Flash(0x3000, 1)[0], 0xFF);

  const Bytes data = Pattern(4096, 3);
  b.WriteBlock(0x3000, data);
  EXPECT_EQ(b.Flash(0x3000, 4096), data);
  EXPECT_EQ(b.ReadBlock(0x3000, 4096), data);
  // 64-byte window read at the address, and the 32-bit view of the flash window, last
  // byte first.
  b.Set(14, Le32(0x3010));
  EXPECT_EQ(b.Get(22, 64), Bytes(data.begin() + 0x10, data.begin() + 0x50));
  b.Set(26, Le32(0x803010));
  EXPECT_EQ(b.Get(27, 4), (Bytes{data[0x13], data[0x12], data[0x11], data[0x10]}));
  b.Set(26, Le32(0x3010));
  EXPECT_EQ(b.Get(27, 4), Bytes(4, 0));
}

TEST(VirtualChipTest, StreamingBlocksAdvanceAndShortBlocksNeedTheirAddress) {
  Bench streaming("kk");
  streaming.LoadCommandSet(kDefaultSet);
  streaming.FlashAccess(true);
  const Bytes a = Pattern(4096, 1), c = Pattern(4096, 2);
  streaming.Set(14, Le32(0x10000));
  streaming.Set(15, a);
  streaming.Set(15, c);
  EXPECT_EQ(streaming.Flash(0x10000, 4096), a);
  EXPECT_EQ(streaming.Flash(0x11000, 4096), c);
  streaming.Set(14, Le32(0x10000));
  EXPECT_EQ(streaming.Get(15, 4096), a);
  EXPECT_EQ(streaming.Get(15, 4096), c);

  Bench short_blocks("mm");
  short_blocks.LoadCommandSet(kDefaultSet);
  short_blocks.chip.SetBlockLength(1024);
  const Bytes x = Pattern(1024, 5), y = Pattern(1024, 9);
  short_blocks.Set(14, Le32(0x2000));
  short_blocks.Set(15, x);
  short_blocks.Set(15, y);  // no address: lands on the same place again
  Bytes both(1024);
  for (std::size_t i = 0; i < both.size(); ++i) both[i] = x[i] & y[i];
  EXPECT_EQ(short_blocks.Flash(0x2000, 1024), both);
  EXPECT_EQ(short_blocks.Flash(0x2400, 1024), Bytes(1024, 0xFF));
  short_blocks.WriteBlock(0x2400, y);  // with its address it lands where it belongs
  EXPECT_EQ(short_blocks.ReadBlock(0x2400, 1024), y);
}

TEST(VirtualChipTest, EraseAndProgramNeedFlashAccessExceptWhereAlwaysOn) {
  struct Case {
    const char* code;
    bool always_on;
  };
  for (const Case& c : {Case{"kk", false}, Case{"ps", false}, Case{"rw", false}, Case{"jj", false},
                        Case{"ii", true}, Case{"ll", true}, Case{"ff", true}, Case{"hh", true}, Case{"mm", true},
                        Case{"qt", true}, Case{"nn", true}, Case{"sz", true}}) {
    Bench b(c.code);
    b.LoadCommandSet(kDefaultSet);
    b.flash.MutableContents()[0] = 0x00;
    EXPECT_EQ(b.Get(9, 1)[0], c.always_on ? 1 : 0) << c.code;
    b.EraseSector(0);
    b.WriteBlock(0x1000, Bytes(4096, 0x00));
    EXPECT_EQ(b.Flash(0, 1)[0], c.always_on ? 0xFF : 0x00) << c.code;
    EXPECT_EQ(b.Flash(0x1000, 1)[0], c.always_on ? 0x00 : 0xFF) << c.code;
    // Reads work either way.
    EXPECT_EQ(b.ReadBlock(0x1000, 4096)[0], c.always_on ? 0x00 : 0xFF) << c.code;
  }
}

// Each wrong sequence fails on the simulator as it would on a camera, next to the right
// one, which works as written.
TEST(VirtualChipTest, WrongSequencesFailAndTheDocumentedOnesWork) {
  const FlashPart winbond = Winbond();
  const FlashPart sst512 = *FindFlashPart("SST25VF512");
  const FlashPart small_pages = *FindFlashPart("MX25L5121E");
  const Bytes id = {0xEF, 0x40, 0x14};
  const Bytes block = Pattern(4096, 0x37);
  std::array<std::uint8_t, 13> dead_status = kDefaultSet;
  dead_status[2] = 0x00;  // RDSR missing, as from an extension file without the key
  std::array<std::uint8_t, 13> odd_fast_read = kDefaultSet;
  odd_fast_read[1] = 0x3B;  // a dual-output read the part does not have
  std::array<std::uint8_t, 13> pp32 = kDefaultSet;
  pp32[12] = 2;

  // The split path of a sector: erase, then first halves at the address and second
  // halves at the address + 32, with no flash-access switch.
  const auto split_write = [&](Bench& b, std::uint32_t address) {
    Bytes first(4096, 0xFF), second(4096, 0xFF);
    for (std::size_t g = 0; g < 64; ++g) {
      std::copy_n(block.begin() + 64 * g, 32, first.begin() + 64 * g + 32);
      std::copy_n(block.begin() + 64 * g + 32, 32, second.begin() + 64 * g + 32);
    }
    b.EraseSector(address);
    b.WriteBlock(address, first);
    b.WriteBlock(address + 32, second);
  };
  // One plain block write of a sector with this table.
  const auto plain_write = [&](Bench& b, const std::array<std::uint8_t, 13>& set) {
    b.LoadCommandSet(set);
    b.FlashAccess(true);
    b.EraseSector(0x1000);
    b.WriteBlock(0x1000, block);
    return b.Flash(0x1000, 4096) == block;
  };
  // Unlock through the legacy registers as the families do: EWSR (SST) or WREN, then
  // the status write, then the status poll.
  const auto legacy_unlock = [](Bench& b, std::uint8_t enable) {
    b.W(0x2020, 0x80);
    b.LegacySelect();
    b.LegacySend(enable);
    b.LegacyDeselect();
    b.LegacySelect();
    b.LegacySend(0x01);
    b.LegacySend(0x00);
    b.LegacyDeselect();
    b.LegacyReadStatus();
  };

  struct Case {
    const char* name;
    const char* code;
    FlashPart part;
    std::function<bool(Bench&)> run;  // true when the sequence did what it was for
    bool works;
  };
  const Case cases[] = {
      // Access styles.
      {"single-command slot on a slot chip", "kk", winbond, [&](Bench& b) { return b.SlotCommand(0x9F) == id; },
       true},
      {"single-command slot on a port chip", "qt", winbond, [&](Bench& b) { return b.SlotCommand(0x9F) == id; },
       false},
      {"legacy registers on a legacy chip", "ii", winbond, [&](Bench& b) { return b.LegacyReadId() == id; }, true},
      {"legacy registers on a port chip", "nn", winbond, [&](Bench& b) { return b.LegacyReadId() == id; }, false},
      {"legacy registers on a slot-only chip", "kk", winbond, [&](Bench& b) { return b.LegacyReadId() == id; },
       false},
      {"SPI port on a port chip", "sz", winbond, [&](Bench& b) { return b.PortReadId() == id; }, true},
      {"SPI port on a legacy chip", "ii", winbond,
       [&](Bench& b) {
         b.PortSend({0x9F}, 3);
         return b.SpiBusyWait() == S_OK;  // 0x2C25 reads 0xFF: busy for ever
       },
       false},
      // Command tables.
      {"no table in the ROM", "kk", winbond,
       [&](Bench& b) {
         Bytes data(4096);
         return b.chip.ReportedLength(15) == 4096 && b.chip.XuGet(15, data) == S_OK;
       },
       false},
      {"the host's table in the ROM", "kk", winbond,
       [&](Bench& b) {
         b.LoadCommandSet(kDefaultSet);
         Bytes data(4096);
         return b.chip.ReportedLength(15) == 4096 && b.chip.XuGet(15, data) == S_OK;
       },
       true},
      {"dead status opcode", "kk", winbond,
       [&](Bench& b) {
         b.LoadCommandSet(dead_status);
         b.FlashAccess(true);
         return b.chip.XuSet(13, Le32(0x5000)) == S_OK;  // the poll never sees the flash idle
       },
       false},
      {"wrong sector-erase opcode", "kk", winbond,
       [&](Bench& b) {
         b.flash.MutableContents()[0x5000] = 0x00;
         b.LoadCommandSet(kClass2Set);
         b.FlashAccess(true);
         b.EraseSector(0x5000);
         return b.Flash(0x5000, 1)[0] == 0xFF;
       },
       false},
      {"wrong fast-read opcode", "kk", winbond,
       [&](Bench& b) {
         b.flash.MutableContents()[0x5000] = 0x12;
         b.LoadCommandSet(odd_fast_read);
         return b.ReadBlock(0x5000, 4096)[0] == 0x12;
       },
       false},
      {"page program on an SST part", "ii", sst512,
       [&](Bench& b) {
         legacy_unlock(b, 0x50);
         b.LoadCommandSet(kDefaultSet);  // 02 programs one byte per command on these parts
         b.WriteBlock(0x2000, block);
         return b.Flash(0x2000, 4096) == block;
       },
       false},
      // SST parts power up protected.
      {"SST part written without unlocking", "ii", sst512,
       [&](Bench& b) {
         b.LoadCommandSet(kSstSet);
         b.WriteBlock(0x2000, block);
         return b.Flash(0x2000, 4096) == block;
       },
       false},
      {"SST part unlocked with write enable only", "ii", sst512,
       [&](Bench& b) {
         b.LoadCommandSet(kSstSet);
         legacy_unlock(b, 0x06);  // the SST parts take 06 before 01 as well
         b.WriteBlock(0x2000, block);
         return b.Flash(0x2000, 4096) == block;
       },
       true},
      {"SST part unlocked with EWSR", "ii", sst512,
       [&](Bench& b) {
         b.LoadCommandSet(kSstSet);
         legacy_unlock(b, 0x50);
         b.WriteBlock(0x2000, block);
         return b.Flash(0x2000, 4096) == block && (b.flash.Status1() & 0x40) == 0;  // AAI closed
       },
       true},
      // The status write of the port unlock in one frame with the status read.
      {"port status write followed by a read in the same frame", "qt", winbond,
       [&](Bench& b) {
         b.flash.SetStatus(0x1C);
         b.PortSend({0x06}, 0);
         b.SpiBusyWait();
         b.PortWriteStatusWithReadBack({0x00});
         b.SpiBusyWait();
         return (b.PortReadStatus() & 0x1C) == 0;
       },
       false},
      {"port status write in its own frame", "qt", winbond,
       [&](Bench& b) {
         b.flash.SetStatus(0x1C);
         b.PortSend({0x06}, 0);
         b.SpiBusyWait();
         b.PortSend({0x01, 0x00}, 0);
         b.SpiBusyWait();
         return (b.PortReadStatus() & 0x1C) == 0;
       },
       true},
      // 32-byte-page parts.
      {"split path on an older chip, no flash-access switch", "ff", small_pages,
       [&](Bench& b) {
         b.LoadCommandSet(pp32);
         split_write(b, 0x1000);
         return b.Flash(0x1000, 4096) == block && b.Flash(0x2000, 32) == Bytes(32, 0xFF);
       },
       true},
      {"plain block on an older chip", "gg", small_pages, [&](Bench& b) { return plain_write(b, pp32); }, false},
      {"plain block in mode 2 on a newer chip", "kk", small_pages, [&](Bench& b) { return plain_write(b, pp32); },
       true},
      {"plain block in mode 0 on a newer chip", "kk", small_pages,
       [&](Bench& b) { return plain_write(b, kDefaultSet); }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bench b(c.code, c.part);
    EXPECT_EQ(c.run(b), c.works);
  }
}

TEST(VirtualChipTest, WindowWriteProgramsSixtyFourBytesOrACountedRun) {
  Bench k("kk");
  k.LoadCommandSet(kDefaultSet);
  k.FlashAccess(true);
  Bytes block(64, 0xFF);
  block[0] = 0x00;
  block[1] = 0x00;
  k.Set(14, Le32(0x100));
  k.Set(22, block);
  EXPECT_EQ(k.Flash(0x100, 3), (Bytes{0x00, 0x00, 0xFF}));

  Bench j("jj");
  j.LoadCommandSet(kDefaultSet);
  j.FlashAccess(true);
  block.assign(64, 0xFF);
  block[0] = 2;  // count, then the data
  block[1] = 0x12;
  block[2] = 0x34;
  block[3] = 0x00;  // beyond the count: not written
  j.Set(14, Le32(0x40));
  j.Set(22, block);
  EXPECT_EQ(j.Flash(0x40, 3), (Bytes{0x12, 0x34, 0xFF}));
}

TEST(VirtualChipTest, LegacyRegistersDriveTheFlashByteByByte) {
  for (const char* code : {"ii", "ff"}) {  // select values 0 and 2
    Bench b(code);
    b.flash.MutableContents()[0x1005] = 0x00;
    EXPECT_EQ(b.LegacyReadId(), (Bytes{0xEF, 0x40, 0x14})) << code;
    b.LegacyCommand({0x20, 0x00, 0x10, 0x00});  // sector erase at 0x1000
    EXPECT_EQ(b.Flash(0x1005, 1)[0], 0xFF) << code;
    b.LegacyCommand({0x02, 0x00, 0x10, 0x00, 0x5A, 0xA5});
    EXPECT_EQ(b.LegacyRead(0x1000, 3), (Bytes{0x5A, 0xA5, 0xFF})) << code;
    // The legacy port is raw SPI: no command table needed.
    EXPECT_FALSE(b.chip.CommandSetInForce());
  }
  // Without selecting the flash, or with the port off, nothing reaches it.
  Bench b("ii");
  b.W(0x2020, 0x80);
  b.W(0x2022, 0x9F);
  EXPECT_EQ(b.LegacyReceive(), 0xFF);
  b.W(0x2020, 0x00);
  b.LegacySelect();
  b.W(0x2022, 0x9F);
  EXPECT_EQ(b.LegacyReceive(), 0xFF);
  b.LegacyDeselect();
}

TEST(VirtualChipTest, SpiPortSendsOneFramePerTransfer) {
  Bench b("qt");
  // A host that reads the reply before the port is done gets nothing.
  b.PortSend({0x9F}, 3);
  EXPECT_EQ(b.R(0x2C25) & 0x80, 0x80);
  EXPECT_EQ(b.R(0x2C24), 0xFF);
  EXPECT_EQ(b.PortReadId(), (Bytes{0xEF, 0x40, 0x14}));

  // Erase: write enable, the erase, status reads until the flash is idle.
  b.flash.MutableContents()[0x4000] = 0x00;
  b.PortSend({0x06}, 0);
  ASSERT_EQ(b.SpiBusyWait(), S_OK);
  b.PortSend({0x20, 0x00, 0x40, 0x00}, 0);
  ASSERT_EQ(b.SpiBusyWait(), S_OK);
  while ((b.PortReadStatus() & 1) != 0) {
  }
  EXPECT_EQ(b.Flash(0x4000, 1)[0], 0xFF);

  // The port page program of the download queues the read-status opcode behind the data
  // and asks for 16 reply bytes: in one frame the flash takes all of it as data.
  b.PortSend({0x06}, 0);
  b.clock.Sleep(100);
  b.W(0x2C25, 0x10);
  for (std::uint8_t x : {0x02, 0x00, 0x01, 0x00, 0x00, 0x00}) b.W(0x2C24, x);
  b.W(0x2C24, 0x05);
  b.W(0x2C26, 0x10);
  b.W(0x2C27, 0);
  b.W(0x2C2B, 1);
  b.W(0x2C2C, 0);
  b.W(0x2C2A, 1);
  b.W(0x2C25, 1);
  b.clock.Sleep(100);
  Bytes expected(0x15, 0x00);
  expected[0] = 0xFF;     // 0xFF, untouched
  expected[3] = 0x05;     // 0x102: the read-status opcode
  expected[0x14] = 0xFF;  // 0x113: past the 16 clocked bytes
  EXPECT_EQ(b.Flash(0xFF, 0x15), expected);
  EXPECT_EQ(b.R(0x2C2A), 1);  // the settings read back as written

  // Bytes written without arming the port are lost.
  b.W(0x2C24, 0x06);
  b.W(0x2C26, 0);
  b.W(0x2C25, 1);
  b.clock.Sleep(50);
  EXPECT_EQ(b.flash.Status1() & 0x02, 0);
}

TEST(VirtualChipTest, PhyPortReadsThroughAddressAndReadCommands) {
  Bench b("kk");
  b.chip.PokePhy(0x0123, 0xBEEF);
  // The documented read: the address, command 4, clear, command 1, clear, the data.
  b.W(0x2543, 0x23);
  b.W(0x2544, 0x01);
  b.W(0x2542, 4);
  EXPECT_EQ(b.R(0x2542), 0x84);
  b.W(0x2542, 0);
  EXPECT_EQ(b.R(0x2542), 0x00);
  b.W(0x2542, 1);
  EXPECT_EQ(b.R(0x2542), 0x81);
  b.W(0x2542, 0);
  EXPECT_EQ(b.R(0x2545), 0xEF);
  EXPECT_EQ(b.R(0x2546), 0xBE);
  // The data registers are the PHY's: a host write does not change them.
  b.W(0x2545, 0x00);
  EXPECT_EQ(b.R(0x2545), 0xEF);

  // A command while the last one was not cleared is lost and never finishes.
  b.W(0x2542, 4);
  b.W(0x2542, 1);
  EXPECT_EQ(b.R(0x2542), 0x84);
  b.W(0x2542, 0);
  // An unknown command never finishes.
  b.W(0x2542, 2);
  EXPECT_EQ(b.R(0x2542), 0x02);
  b.W(0x2542, 0);

  // After a restart no address is taken: a read without one never finishes. The PHY's
  // registers themselves keep their values.
  b.chip.Restart();
  b.W(0x2542, 1);
  EXPECT_EQ(b.R(0x2542), 0x01);
  b.W(0x2542, 0);
  EXPECT_EQ(b.chip.PeekPhy(0x0123), 0xBEEF);
}

TEST(VirtualChipTest, ProtectionBitsRefuseWritesUntilUnlocked) {
  const Bytes data = Pattern(4096, 4);
  // Command-set path, unlocked through the SPI port (write enable, then the status write
  // in its own frame).
  {
    Bench b("qt");
    b.flash.SetStatus(0x1C);
    b.LoadCommandSet(kDefaultSet);
    b.WriteBlock(0, data);
    EXPECT_EQ(b.Flash(0, 4096), Bytes(4096, 0xFF));
    b.PortSend({0x06}, 0);
    ASSERT_EQ(b.SpiBusyWait(), S_OK);
    b.PortSend({0x01, 0x00}, 0);
    ASSERT_EQ(b.SpiBusyWait(), S_OK);
    EXPECT_EQ(b.flash.Status1() & 0x1C, 0);
    b.WriteBlock(0, data);
    EXPECT_EQ(b.Flash(0, 4096), data);
  }
  // Legacy path, unlocked with write enable + write status.
  {
    Bench b("ii");
    b.flash.SetStatus(0x1C);
    b.LegacyCommand({0x02, 0x00, 0x00, 0x00, 0x00});
    EXPECT_EQ(b.Flash(0, 1)[0], 0xFF);
    b.LegacyCommand({0x01, 0x00});
    EXPECT_EQ(b.LegacyReadStatus() & 0x1C, 0);
    b.LegacyCommand({0x02, 0x00, 0x00, 0x00, 0x00});
    EXPECT_EQ(b.Flash(0, 1)[0], 0x00);
  }
}

TEST(VirtualChipTest, ResetsRaiseRestartRequests) {
  struct Case {
    const char* name;
    std::vector<std::pair<std::uint16_t, std::uint8_t>> writes;
    ResetRequest expected;
  };
  const Case cases[] = {
      {"timer reset", {{0x2034, 0}, {0x2030, 0xFF}, {0x2031, 0}, {0x2032, 0}, {0x2033, 2}, {0x2034, 1}},
       ResetRequest::kRestart},
      {"timer enable without a count", {{0x2034, 0}, {0x2034, 1}}, ResetRequest::kNone},
      {"boot control A5", {{0x20D8, 0xA5}}, ResetRequest::kRestart},
      {"boot control 5A", {{0x20D8, 0x5A}}, ResetRequest::kNone},
      {"ext code 78", {{0x20DA, 0x78}}, ResetRequest::kNone},
  };
  for (const Case& c : cases) {
    Bench b("kk");
    for (auto [address, value] : c.writes) b.W(address, value);
    EXPECT_EQ(b.chip.TakeResetRequest(), c.expected) << c.name;
    EXPECT_EQ(b.chip.TakeResetRequest(), ResetRequest::kNone) << c.name;
  }
  // The module chip restarts when its flash access is switched off.
  Bench l("ll");
  l.FlashAccess(true);
  EXPECT_EQ(l.chip.TakeResetRequest(), ResetRequest::kNone);
  l.FlashAccess(false);
  EXPECT_EQ(l.chip.TakeResetRequest(), ResetRequest::kRestart);
}

TEST(VirtualChipTest, RestartChoosesTheBootMode) {
  Bench b("kk");
  EXPECT_EQ(b.chip.Mode(), BootMode::kRom);  // blank flash
  auto header = b.flash.MutableContents();
  header[0] = 0x89;
  header[1] = 0x12;
  b.chip.Restart();
  EXPECT_EQ(b.chip.Mode(), BootMode::kFirmware);

  b.W(0x20D8, 0x5A);
  b.chip.Restart();
  EXPECT_EQ(b.chip.Mode(), BootMode::kRom);
  b.chip.Restart();  // the request holds for one start only
  EXPECT_EQ(b.chip.Mode(), BootMode::kFirmware);

  b.W(0x20DA, 0x78);
  b.chip.Restart();
  EXPECT_EQ(b.chip.Mode(), BootMode::kExtCode);

  header[1] = 0x30;  // second byte of the wrong kind: no code to run
  b.chip.Restart();
  EXPECT_EQ(b.chip.Mode(), BootMode::kRom);

  // Other code starts the boot code recognises.
  Bench q("qt");
  q.flash.MutableContents()[0x100] = 0x95;
  q.flash.MutableContents()[0x101] = 0x27;
  q.chip.Restart();
  EXPECT_EQ(q.chip.Mode(), BootMode::kFirmware);

  // The documented way back to the ROM: flash access, erase sector 0, timer reset (the
  // firmware's command table is in force).
  b.chip.Restart();
  ASSERT_EQ(b.chip.Mode(), BootMode::kRom);  // the second byte is still wrong
  header[1] = 0x10;
  b.chip.Restart();
  ASSERT_TRUE(b.chip.CommandSetInForce());
  b.FlashAccess(true);
  b.EraseSector(0);
  for (auto [address, value] : std::vector<std::pair<std::uint16_t, std::uint8_t>>{
           {0x2034, 0}, {0x2030, 0xFF}, {0x2031, 0}, {0x2032, 0}, {0x2033, 2}, {0x2034, 1}})
    b.W(address, value);
  ASSERT_EQ(b.chip.TakeResetRequest(), ResetRequest::kRestart);
  b.chip.Restart();
  EXPECT_EQ(b.chip.Mode(), BootMode::kRom);
}

}  // namespace
}  // namespace fw::sim

namespace fw::sim {
namespace {

TEST(VirtualChipTest, ModuleDumpReadsFlashFromTheDumpAddress) {
  Bench l("ll");
  l.chip.SetBlockLength(1024);
  const Bytes content = Pattern(0x3000, 5);
  std::copy(content.begin(), content.end(), l.flash.MutableContents().begin());
  EXPECT_EQ(l.chip.XuLength(22), 4u);
  EXPECT_EQ(l.chip.XuLength(23), 1024u);

  // Low and high byte of the address; the two upper bytes are not used.
  l.Set(22, {0x00, 0x12, 0x7F, 0x01});
  EXPECT_EQ(l.Get(23, 1024), Bytes(content.begin() + 0x1200, content.begin() + 0x1600));
  EXPECT_EQ(l.Get(23, 1024), Bytes(content.begin() + 0x1600, content.begin() + 0x1A00));  // advanced
  Bytes four(4);
  EXPECT_EQ(l.chip.XuGet(22, four), HR_GEN_FAILURE);  // the dump address takes no get

  // Other chips keep the memory window and the three reply bytes.
  Bench k("kk");
  EXPECT_EQ(k.chip.XuLength(22), 64u);
  EXPECT_EQ(k.chip.XuLength(23), 3u);
}

}  // namespace
}  // namespace fw::sim
