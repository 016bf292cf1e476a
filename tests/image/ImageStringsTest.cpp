// Descriptor strings in images, per layout family: index, area, read and rewrite.
#include "image/ImageStrings.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include <initializer_list>
#include <random>
#include <string>
#include <vector>

#include "image/ImageLayout.h"
#include "SimCameraFixture.h"
#include "TestSupport.h"
#include "flash/MyCoreExtBase.h"

namespace fw {
namespace {

using Image = std::vector<std::uint8_t>;

// Writing through at() makes a fixture offset past the end throw instead of corrupting memory.
void Put(Image& img, std::size_t at, std::initializer_list<std::uint8_t> bytes) {
  for (std::uint8_t b : bytes) img.at(at++) = b;
}

// Writes the high byte first.
void PutBe16(Image& img, std::size_t at, std::uint16_t v) { Put(img, at, {std::uint8_t(v >> 8), std::uint8_t(v)}); }

void PutBe32(Image& img, std::size_t at, std::uint32_t v) {
  Put(img, at, {std::uint8_t(v >> 24), std::uint8_t(v >> 16), std::uint8_t(v >> 8), std::uint8_t(v)});
}

// The UTF-16LE bytes of ASCII text.
Image Wide(const std::string& text) {
  // Only ASCII converts correctly: each character becomes its byte followed by a zero.
  Image out;
  for (char c : text) {
    out.push_back(static_cast<std::uint8_t>(c));
    out.push_back(0);
  }
  return out;
}

// Copies [at, at + n) with no bounds check, so callers must stay inside.
Image Bytes(const Image& img, std::size_t at, std::size_t n) {
  return Image(img.begin() + static_cast<std::ptrdiff_t>(at), img.begin() + static_cast<std::ptrdiff_t>(at + n));
}

// A length-prefixed entry: 00 N N 03 characters.
void Entry(Image& img, std::size_t at, const std::string& text) {
  // For "Maker", n = 2 + 10 = 12. It is written at +1 and +2, with 03 at +3 and the characters
  // from +4, so the entry spans 4 + 2 × length bytes.
  const auto n = static_cast<std::uint8_t>(2 + 2 * text.size());
  Put(img, at, {0x00, n, n, 0x03});
  const Image w = Wide(text);
  std::copy(w.begin(), w.end(), img.begin() + static_cast<std::ptrdiff_t>(at + 4));
}

// Kind f with the 5A 3C marker and three entries 66 bytes apart.
Image KindF() {
  // The image is 0x10000 bytes of 0xFF with the first 0x100 zeroed.
  Image img(0x10000, 0xFF);
  std::fill(img.begin(), img.begin() + 0x100, 0);
  Put(img, 0x3000, {0x12, 0x01, 0x00, 0x02, 0xEF, 0x02, 0x01, 0x40});
  Put(img, 0xFF00, {0x5A, 0x3C});
  // Entries start every 0x42 (66) bytes: 0xFF02, 0xFF44 and 0xFF86 for types 1, 2 and 3.
  Entry(img, 0xFF02, "Maker");
  Entry(img, 0xFF44, "Cam");
  Entry(img, 0xFF86, "0001");
  return img;
}

// Kind q with a custom sector at 0x1F000: slot table for the three types, slots at
// 0xC0 + 64 s, descriptor indexes 1, 2, 3.
Image KindQ() {
  // The image is 0x20000 bytes with 95 27 at 0x100. Field 0x128 holds 0x800000 | 0x1F000, which
  // GetFWStringArea reports as 0x1F000.
  Image img(0x20000, 0);
  Put(img, 0x100, {0x95, 0x27});
  PutBe32(img, 0x128, 0x81F000);
  const std::size_t x = 0x1F000;
  std::fill(img.begin() + x, img.end(), 0xFF);
  Put(img, x, {'V', 'O', 'R', 'N', 4});
  // The slot table has 6 bytes per type from 0x40. Byte +1 holds the length and bytes +2..+5 hold
  // the slot address with bit 0x800000 set.
  std::fill(img.begin() + x + 0x40, img.begin() + x + 0x58, 0);
  Put(img, x + 0x80, {0x12, 0x01, 0x00, 0x02, 0xEF, 0x02, 0x01, 0x40});
  // Descriptor indexes 1, 2, 3 go at 0x8E..0x90.
  Put(img, x + 0x8E, {1, 2, 3});
  const char* texts[] = {"Maker", "Cam", "0001"};
  for (std::size_t s = 0; s < 3; ++s) {
    const std::string t = texts[s];
    const auto n = static_cast<std::uint8_t>(2 + 2 * t.size());
    // The length bytes land at x + 0x41, 0x47 and 0x4D: 12, 8 and 10.
    img[x + 0x40 + 6 * s + 1] = n;
    // Slot addresses are 0x1F0C0, 0x1F100 and 0x1F140.
    PutBe32(img, x + 0x42 + 6 * s, static_cast<std::uint32_t>((x + 0xC0 + 64 * s) | 0x800000));
    // Unlike Entry, a slot starts with its length and 03, with no leading 00.
    Put(img, x + 0xC0 + 64 * s, {n, 3});
    const Image w = Wide(t);
    std::copy(w.begin(), w.end(), img.begin() + static_cast<std::ptrdiff_t>(x + 0xC2 + 64 * s));
  }
  return img;
}

// A header-table image of kind g: P = 0x400, D (at P + 22) = 0x600 with indexes 1, 2, 3
// at D + 16..18, entry addresses at P + 2 (index + 16), string area at P + 34.
Image KindG(std::size_t size = 0x2000) {
  // The image is always built at 0x2000 and resized last. A smaller size cuts entries; a larger
  // one appends zeros.
  Image img(0x2000, 0);
  Put(img, 0, {0x89, 0x17});
  // P = 0x400 goes at offset 4, big-endian.
  PutBe16(img, 4, 0x400);
  PutBe16(img, 0x400 + 22, 0x600);
  Put(img, 0x600 + 16, {1, 2, 3});
  PutBe16(img, 0x400 + 34, 0x1000);
  // Index i is at P + 2 × (i + 16): P + 34, P + 36, P + 38.
  PutBe16(img, 0x400 + 2 * 17, 0x1000);  // index 1 (same field as the area: P + 34)
  PutBe16(img, 0x400 + 2 * 18, 0x1020);
  PutBe16(img, 0x400 + 2 * 19, 0x1040);
  Entry(img, 0x1000, "Maker");
  // The entries are 0x20 apart; "Cam0123456" takes 24 of the 32 bytes.
  Entry(img, 0x1020, "Cam0123456");
  Entry(img, 0x1040, "SN01");
  // "SN01" ends at 0x104C, which leaves zeros before this filler.
  std::fill(img.begin() + 0x1060, img.begin() + 0x1080, 0xEE);  // data after the last entry
  img.resize(size);
  return img;
}

TEST(ImageStrings, IndexAndAreaPerKind) {
  // The sentinel shows whether the index is written.
  std::uint8_t index = 0xAA;
  const Image f = KindF();
  EXPECT_EQ(GetStringIndexFromBin(f.data(), f.size(), 3, &index), S_OK);
  EXPECT_EQ(index, 3);
  const Image q = KindQ();
  EXPECT_EQ(GetStringIndexFromBin(q.data(), q.size(), 2, &index), S_OK);
  EXPECT_EQ(index, 2);
  const Image g = KindG();
  EXPECT_EQ(GetStringIndexFromBin(g.data(), g.size(), 1, &index), S_OK);
  EXPECT_EQ(index, 1);
  EXPECT_EQ(GetStringIndexFromBin(g.data(), g.size(), 4, &index), E_UNEXPECTED);
  Image p = KindG();
  // Changing the marker to 89 1C makes both calls return 1, with index 0 and empty text.
  p[1] = 0x1C;
  EXPECT_EQ(GetStringIndexFromBin(p.data(), p.size(), 3, &index), 1);
  EXPECT_EQ(index, 0);
  std::string text = "x";
  EXPECT_EQ(GetFWString(p.data(), p.size(), 3, &text), 1);
  EXPECT_EQ(text, "");
  // An all-zero image matches no layout.
  const Image u(0x100, 0);
  EXPECT_EQ(GetStringIndexFromBin(u.data(), u.size(), 1, &index), E_UNEXPECTED);

  std::uint32_t area = 0xDEAD;
  EXPECT_EQ(GetFWStringArea(g.data(), g.size(), &area), S_OK);
  EXPECT_EQ(area, 0x1000u);
  EXPECT_EQ(GetFWStringArea(q.data(), q.size(), &area), S_OK);
  EXPECT_EQ(area, 0x1F000u);
  // Kind f reports no area, returns 1 and sets area to 0.
  EXPECT_EQ(GetFWStringArea(f.data(), f.size(), &area), 1);
  EXPECT_EQ(area, 0u);
  Image misaligned = KindG();
  // 0x1010 is refused here although 0x1000 is accepted, and both lie inside the image.
  PutBe16(misaligned, 0x400 + 34, 0x1010);
  EXPECT_EQ(GetFWStringArea(misaligned.data(), misaligned.size(), &area), 1);
  EXPECT_EQ(area, 0u);
}

TEST(ImageStrings, StringAreaCopiesStopAtTheImageEnd) {
  // The image ends at 0x1010, so reading from area offset 4 (0x1004) finds only 0xC bytes. The
  // copy stops there and leaves out[0xC] untouched.
  Image g = KindG(0x1010);
  std::vector<std::uint8_t> out(4096, 0x55);
  std::uint32_t copied = 0;
  EXPECT_EQ(ReadFWStringArea(g.data(), g.size(), out.data(), 4, 4096, &copied), S_OK);
  EXPECT_EQ(copied, 0xCu);
  EXPECT_EQ(Bytes(out, 0, 4), Wide("Ma"));
  EXPECT_EQ(out[0xC], 0x55);
  const std::vector<std::uint8_t> data(64, 0x77);
  // Writing from offset 8 fills 0x1008..0x100F, 8 bytes, and stops at the end of the image.
  EXPECT_EQ(WriteFWStringArea(g.data(), g.size(), data.data(), 0x8, 64, &copied), S_OK);
  EXPECT_EQ(copied, 8u);
  EXPECT_EQ(g[0x100F], 0x77);
  const Image f = KindF();
  EXPECT_EQ(ReadFWStringArea(f.data(), f.size(), out.data(), 0, 16, &copied), 1);
  EXPECT_EQ(copied, 0u);
}

TEST(ImageStrings, ReadPerFamily) {
  std::string text;
  const Image f = KindF();
  EXPECT_EQ(GetFWString(f.data(), f.size(), 1, &text), S_OK);
  EXPECT_EQ(text, "Maker");
  const Image q = KindQ();
  EXPECT_EQ(GetFWString(q.data(), q.size(), 3, &text), S_OK);
  EXPECT_EQ(text, "0001");
  const Image g = KindG();
  EXPECT_EQ(GetFWString(g.data(), g.size(), 2, &text), S_OK);
  EXPECT_EQ(text, "Cam0123456");
  EXPECT_EQ(GetFWString(g.data(), g.size(), 0, &text), E_NOINTERFACE);
  // An entry whose length is below 2; an index of 0.
  Image bad = KindG();
  // Length byte 1 is below the minimum of 2, so the call returns E_OUTOFMEMORY.
  bad[0x1041] = 1;
  EXPECT_EQ(GetFWString(bad.data(), bad.size(), 3, &text), E_OUTOFMEMORY);
  // An index of 0 in the descriptor returns E_NOTIMPL.
  bad[0x600 + 18] = 0;
  EXPECT_EQ(GetFWString(bad.data(), bad.size(), 3, &text), E_NOTIMPL);
  // Kind f without its marker.
  Image unmarked = KindF();
  unmarked[0xFF00] = 0;
  EXPECT_EQ(GetFWString(unmarked.data(), unmarked.size(), 1, &text), E_NOTIMPL);
  // A stored string longer than 32 characters reads as its first 32.
  Image longer = KindG();
  // This 84-byte entry overruns the 0xEE filler but stays within 0x2000.
  Entry(longer, 0x1040, std::string(40, 'Z'));
  EXPECT_EQ(GetFWString(longer.data(), longer.size(), 3, &text), S_OK);
  EXPECT_EQ(text, std::string(32, 'Z'));
}

TEST(ImageStrings, WriteKindF) {
  Image f = KindF();
  EXPECT_EQ(SetFWString(&f, 3, "ABC", 32, false), S_OK);
  // "ABC" gives length 8 = 2 + 2 × 3.
  EXPECT_EQ(Bytes(f, 0xFF86, 10), (Image{0x00, 0x08, 0x08, 0x03, 0x41, 0x00, 0x42, 0x00, 0x43, 0x00}));
  EXPECT_EQ(f[0xFF86 + 10], 0x00);  // the old fourth character is cleared
  // 32 characters do not fit a 66-byte entry: 31 are written, the next entry is intact.
  const Image next = Bytes(f, 0xFF86, 66);
  EXPECT_EQ(SetFWString(&f, 2, std::string(40, 'Q'), 40, false), S_OK);
  // 4 header bytes plus 31 × 2 fill the 66 bytes, so the length byte at 0xFF45 is 2 + 62 = 64.
  EXPECT_EQ(f[0xFF45], 64);
  EXPECT_EQ(Bytes(f, 0xFF86, 66), next);
  std::string text;
  EXPECT_EQ(GetFWString(f.data(), f.size(), 2, &text), S_OK);
  EXPECT_EQ(text, std::string(31, 'Q'));
  EXPECT_EQ(f.size(), 0x10000u);
}

TEST(ImageStrings, WriteCustomSectorSlot) {
  Image q = KindQ();
  const std::size_t x = 0x1F000;
  EXPECT_EQ(SetFWString(&q, 3, "ABC", 32, true), S_OK);
  // With the tag, 07 00 takes one character unit: length 10 = 2 + 2 × (1 + 3). The slot table copy
  // at x + 0x4D matches.
  EXPECT_EQ(Bytes(q, x + 0xC0 + 128, 10), (Image{0x0A, 0x03, 0x07, 0x00, 0x41, 0x00, 0x42, 0x00, 0x43, 0x00}));
  EXPECT_EQ(q[x + 0x40 + 12 + 1], 0x0A);
  // A full-length text stays inside its 64-byte slot (31 characters, 30 with the tag).
  const Image slot2 = Bytes(q, x + 0xC0 + 64, 64);
  EXPECT_EQ(SetFWString(&q, 1, std::string(32, 'M'), 32, false), S_OK);
  // 2 + 31 × 2 = 64 fills the slot; the next slot is compared to prove it was untouched.
  EXPECT_EQ(q[x + 0xC0], 64);
  EXPECT_EQ(Bytes(q, x + 0xC0 + 64, 64), slot2);
  EXPECT_EQ(SetFWString(&q, 1, std::string(32, 'M'), 32, true), S_OK);
  EXPECT_EQ(q[x + 0xC0], 64);
  EXPECT_EQ(Bytes(q, x + 0xC0 + 64, 64), slot2);
  // The maximum length cuts; a slot length below 2 is refused untouched.
  EXPECT_EQ(SetFWString(&q, 2, "ABCDEF", 2, false), S_OK);
  std::string text;
  EXPECT_EQ(GetFWString(q.data(), q.size(), 2, &text), S_OK);
  EXPECT_EQ(text, "AB");
  // This sets slot 2's table length byte (x + 0x47) to 1; the refusal leaves every byte as it was.
  q[x + 0x40 + 6 + 1] = 1;
  const Image before = q;
  EXPECT_EQ(SetFWString(&q, 2, "XY", 32, false), E_OUTOFMEMORY);
  EXPECT_EQ(q, before);
  // A slot address outside the buffer is refused, the buffer unchanged.
  Image far = KindQ();
  // The address 0xFFF00 lies past the 0x20000 buffer.
  PutBe32(far, x + 0x42, 0x8FFF00);
  const Image far_before = far;
  EXPECT_EQ(SetFWString(&far, 1, "XY", 32, false), E_NOTIMPL);
  EXPECT_EQ(far, far_before);
}

TEST(ImageStrings, WriteHeaderTableEntry) {
  Image g = KindG();
  // The product string keeps its 10 stored characters.
  EXPECT_EQ(SetFWString(&g, 2, "XY", 32, false), S_OK);
  Image expected{0x00, 22, 22, 0x03};
  const Image xy = Wide("XY");
  expected.insert(expected.end(), xy.begin(), xy.end());
  expected.resize(4 + 20, 0);
  EXPECT_EQ(Bytes(g, 0x1020, 24), expected);
  // A serial number longer than the stored one is cut to the stored length and the
  // bytes after the entry stay; a shorter one clears the rest.
  EXPECT_EQ(SetFWString(&g, 3, "SN0123456789", 32, false), S_OK);
  std::string text;
  EXPECT_EQ(GetFWString(g.data(), g.size(), 3, &text), S_OK);
  EXPECT_EQ(text, "SN01");
  EXPECT_EQ(g[0x1060], 0xEE);
  EXPECT_EQ(SetFWString(&g, 3, "S", 32, false), S_OK);
  // The length byte becomes 4 = 2 + 2 × 1, and the old characters after S are zeroed.
  EXPECT_EQ(Bytes(g, 0x1040, 12), (Image{0x00, 4, 4, 3, 'S', 0, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(g.size(), 0x2000u);
  // With the tag the characters follow 07 00.
  Image tagged = KindG();
  EXPECT_EQ(SetFWString(&tagged, 3, "AB", 32, true), S_OK);
  // Length 8 = 2 + 2 × (tag + 2 characters).
  EXPECT_EQ(Bytes(tagged, 0x1040, 10), (Image{0x00, 8, 8, 3, 7, 0, 'A', 0, 'B', 0}));
}

TEST(ImageStrings, EntryReachingPastTheBufferGrowsIt) {
  Image g = KindG(0x1046);  // the serial entry "SN01" is cut after two characters
  // The 12-byte entry at 0x1040 needs bytes up to 0x104C.
  EXPECT_EQ(SetFWString(&g, 3, "WXYZ", 32, false), S_OK);
  EXPECT_GE(g.size(), 0x104Au);
  EXPECT_EQ(Bytes(g, 0x1040, 12), (Image{0x00, 10, 10, 3, 'W', 0, 'X', 0, 'Y', 0, 'Z', 0}));
  // Growth appends 0xFF bytes.
  EXPECT_EQ(g.back(), 0xFF);
}

TEST(ImageStrings, FixedEntriesOfKindsDAndE) {
  Image d(0xC000, 0);
  d[0xB701] = 0x12;
  // Index 3 sits at 0xB712; its entry is the third 96-byte slot, at 0xB7E0 + 192.
  Put(d, 0xB70F + 3, {3});
  Entry(d, 0xB7E0 + 192, "0001");
  // 40 characters: the first 32 are written (a 96-byte entry holds them).
  EXPECT_EQ(SetFWString(&d, 3, std::string(40, 'D'), 40, false), S_OK);
  std::string text;
  EXPECT_EQ(GetFWString(d.data(), d.size(), 3, &text), S_OK);
  EXPECT_EQ(text, std::string(32, 'D'));
  // 32 characters fill 4 + 64 = 68 of the 96 bytes, giving length 66 = 2 + 64.
  EXPECT_EQ(d[0xB7E0 + 192 + 1], 66);
  std::uint32_t area = 0;
  EXPECT_EQ(GetFWStringArea(d.data(), d.size(), &area), S_OK);
  EXPECT_EQ(area, 0xB7E0u);
}

TEST(FwtoolInfo, ShowsLayoutIdentityAndStrings) {
  const std::string tool = test::FwtoolCommand();
  ASSERT_FALSE(tool.empty()) << "FWTOOL names no fwtool binary (run through ctest)";
  test::TempDir dir;
  Image q = KindQ();
  // The output shows the first three pairs low byte first (1D 2F → 0x2F1D) and the last pair high
  // byte first (12 34 → 0x1234).
  Put(q, 0x1F088, {0x1D, 0x2F, 0x04, 0x0B, 0x04, 0x01});
  Put(q, 0x1F092, {0x12, 0x34});
  test::WriteFileBytes(dir.File("q.bin"), q);
  const auto result = test::RunCommand(tool + " info " + test::ShellQuote(dir.File("q.bin")) + " 2>&1");
  EXPECT_EQ(result.status, 0) << result.output;
  for (const char* line : {"kind              q\n", "form              0x00\n", "custom sector     0x0001F000\n",
                           "prefix attribute  - [0x80004001]\n", "vendor id         0x2F1D\n",
                           "product id        0x0B04\n", "release           0x0104\n", "version           0x1234\n",
                           "manufacturer      \"Maker\"\n", "serial number     \"0001\"\n"}) {
    // Lines are matched as substrings, so their order and any other lines do not matter.
    EXPECT_NE(result.output.find(line), std::string::npos) << line << "in\n" << result.output;
  }
  const auto missing = test::RunCommand(tool + " info " + test::ShellQuote(dir.File("none.bin")) + " 2>&1");
  // A missing input file gives status 1.
  EXPECT_EQ(missing.status, 1) << missing.output;
}

TEST(ImageStringsFuzz, HostileEntriesStayInBounds) {
  std::mt19937 rng(3);
  const Image seeds[] = {KindF(), KindQ(), KindG(), KindG(0x1046)};
  for (const Image& seed : seeds) {
    for (int round = 0; round < 60; ++round) {
      Image img = seed;
      // Every third round cuts the image to a random length from 1 to its full size.
      const std::size_t cut = round % 3 == 0 ? rng() % img.size() + 1 : img.size();
      img.resize(cut);
      for (int flips = 0; flips < 8; ++flips) {
        // Flip bytes near the fields the lookups read, and anywhere.
        const std::size_t near[] = {0x1F040 + rng() % 0x60, 0xFF00 + rng() % 0xC8, 0x400 + rng() % 0x40,
                                    0x600 + rng() % 0x20, 0x1000 + rng() % 0x60, rng()};
        // Taking the offset modulo size wraps far targets, such as 0x1F040 in a small image, into
        // range.
        const std::size_t at = near[rng() % 6] % img.size();
        img[at] = static_cast<std::uint8_t>(rng());
      }
      std::string text;
      std::uint8_t index = 0;
      std::uint32_t area = 0;
      std::vector<std::uint8_t> out(4096);
      // Types 0 and 4 are included alongside the valid ones.
      for (std::uint32_t type = 0; type <= 4; ++type) {
        Image exact(img);
        // Asking for capacity equal to size makes a read past the end leave the allocation instead
        // of landing in spare capacity.
        exact.shrink_to_fit();
        (void)GetStringIndexFromBin(exact.data(), exact.size(), type, &index);
        (void)GetFWString(exact.data(), exact.size(), type, &text);
        // Even hostile entries must read back no more than the 32-character cap.
        EXPECT_LE(text.size(), 32u);
        (void)SetFWString(&exact, type, std::string(rng() % 40, 'A'), 40, rng() % 2 == 0);
      }
      (void)GetFWStringArea(img.data(), img.size(), &area);
      (void)ReadFWStringArea(img.data(), img.size(), out.data(), static_cast<std::uint32_t>(rng() % 0x2000), 4096);
      (void)WriteFWStringArea(img.data(), img.size(), out.data(), static_cast<std::uint32_t>(rng() % 0x2000), 4096);
    }
  }
}

// ---- device side ------------------------------------------------------------------------

class DeviceStringsTest : public test::SimCameraFixture {
 protected:
  void OpenChip(const std::string& chip) {
    // Each chip opens a new simulated camera, opened by the first letter of its name.
    camera_.reset();
    LoadOneCamera(chip, "W25X40CLSNIG");
    Open(chip[0]);
  }
  MyCoreExtBase& ext() { return *record().Route(); }
  // Writes straight into the simulated flash with no bounds check.
  void PutFlash(std::uint32_t address, const Image& bytes) {
    std::copy(bytes.begin(), bytes.end(), sim_camera().Flash().MutableContents().begin() + address);
  }
  // A header table in flash: P = 0x400, D (at P + 22, for m at P + 26) = 0x600 with
  // iManufacturer 1 and iSerialNumber 3, string base at P + 122 (m: + 156), string
  // area entries at P + 2 (entry + 17) (m: + 21).
  void HeaderTableFlash(bool m = false) {
    // Values are big-endian: 04 00 at offset 4 gives P = 0x400.
    PutFlash(0, {0x89, 0x12, 0x00, 0x00, 0x04, 0x00});
    PutFlash(0x400 + (m ? 26 : 22), {0x06, 0x00});
    // Index 1 goes at D + 16 and 3 at D + 18; the zero between them is unused.
    PutFlash(0x600 + 16, {1, 0, 3});
    PutFlash(0x400 + (m ? 156 : 122), {0x30, 0x00});
    PutFlash(0x400 + 2 * (m ? 21 : 17), {0x20, 0x00});
    // A 3-character entry sits at the area address 0x2000.
    PutFlash(0x2000, {0x00, 0x08, 0x08, 0x03, 'A', 0, 'B', 0, 'C', 0});
  }
};

TEST_F(DeviceStringsTest, HeaderTableChips) {
  for (const std::string chip : {"kk", "mm"}) {
    SCOPED_TRACE(chip);
    OpenChip(chip);
    HeaderTableFlash(chip == "mm");
    std::uint8_t index = 0;
    EXPECT_EQ(ext().GetiManufacturerIndex(&index, 0), S_OK);
    EXPECT_EQ(index, 1);
    EXPECT_EQ(ext().GetiSerialNumberIndex(&index, 0), S_OK);
    EXPECT_EQ(index, 3);
    std::uint32_t address = 0;
    EXPECT_EQ(ext().GetDeviceStringBase(&address), S_OK);
    EXPECT_EQ(address, 0x3000u);
    EXPECT_EQ(ext().GetDeviceStringArea(&address, 0), S_OK);
    EXPECT_EQ(address, 0x2000u);
    std::vector<std::uint8_t> out(0x3000, 0xEE);
    EXPECT_EQ(ext().ReadDeviceStringArea(out.data(), 4096, 0, false, &address), S_OK);
    EXPECT_EQ(Bytes(out, 0, 10), (Image{0x00, 0x08, 0x08, 0x03, 'A', 0, 'B', 0, 'C', 0}));
    // With true, the area is copied at its flash address, so out needs 0x2000 + 4096 = 0x3000
    // bytes. 0x2FFF is one short.
    EXPECT_EQ(ext().ReadDeviceStringArea(out.data(), out.size(), 0, true, &address), S_OK);
    EXPECT_EQ(Bytes(out, 0x2000, 4), (Image{0x00, 0x08, 0x08, 0x03}));
    // The output must hold the area at its address.
    EXPECT_EQ(ext().ReadDeviceStringArea(out.data(), 0x2FFF, 0, true, &address), E_INVALIDARG);
  }
}

TEST_F(DeviceStringsTest, FlashWithoutHeaderTable) {
  OpenChip("kk");
  PutFlash(0, {0x95, 0x28});
  std::uint8_t index = 0x55;
  // Without a header table, the index call fails and leaves index unchanged.
  EXPECT_EQ(ext().GetiManufacturerIndex(&index, 0), static_cast<HRESULT>(ERROR_NOT_READY));
  EXPECT_EQ(index, 0x55);
  std::uint32_t address = 0;
  EXPECT_EQ(ext().GetDeviceStringBase(&address), S_OK);
  // The base is 0xFFFFFFFF while the call still returns S_OK.
  EXPECT_EQ(address, 0xFFFFFFFFu);
  EXPECT_EQ(ext().GetDeviceStringArea(&address, 0), E_NOTIMPL);
  EXPECT_EQ(address, 0xFFFFFFFFu);
}

TEST_F(DeviceStringsTest, FixedPlacesOfOlderChips) {
  OpenChip("hh");
  std::uint32_t address = 0;
  EXPECT_EQ(ext().GetDeviceStringArea(&address, 0), S_OK);
  EXPECT_EQ(address, 0xB7E0u);
  std::uint8_t index = 0x55;
  EXPECT_EQ(ext().GetiSerialNumberIndex(&index, 0), 1);  // no flash type
  // The manufacturer index sits at 0xB710 and the serial index at 0xB712, the same offset the kind
  // d image uses.
  PutFlash(0xB710, {4, 0, 6});
  EXPECT_EQ(ext().GetiSerialNumberIndex(&index, 45), S_OK);
  EXPECT_EQ(index, 6);
  EXPECT_EQ(ext().GetiManufacturerIndex(&index, 45), S_OK);
  EXPECT_EQ(index, 4);
}

TEST_F(DeviceStringsTest, CreateCustomSectorOnlyForDfuChips) {
  CustomSectorDevice device;
  device.descriptor[14] = 1;
  device.manufacturer = "M";
  std::vector<std::uint8_t> sector(4096, 0x11);
  OpenChip("kk");
  // On "kk", the call succeeds but leaves every 0x11 in the sector.
  EXPECT_EQ(ext().CreateCustomSector(sector.data(), 0x1F000, &device), S_OK);
  EXPECT_EQ(sector, std::vector<std::uint8_t>(4096, 0x11));
  EXPECT_EQ(ext().CreateCustomSector(nullptr, 0x1F000, &device), E_INVALIDARG);
  OpenChip("qv");
  EXPECT_EQ(ext().CreateCustomSector(sector.data(), 0x1F000, &device), S_OK);
  // On "qv", the sector is built: a header, then slot 1 at 0xC0 with length 4 = 2 + 2 × 1 for "M".
  EXPECT_EQ(Bytes(sector, 0, 5), (Image{'V', 'O', 'R', 'N', 4}));
  EXPECT_EQ(Bytes(sector, 0xC0, 4), (Image{4, 3, 'M', 0}));
  EXPECT_EQ(ext().CreateCustomSector(sector.data(), 0x1F000, nullptr), E_INVALIDARG);
}

}  // namespace
}  // namespace fw
