// The application's checks of an image and of the camera it goes to.
#include <gtest/gtest.h>

#include <vector>

#include "app/DeviceMatch.h"
#include "app/ImageChecks.h"
#include "app/KeepData.h"

namespace fw::app {
namespace {

using Image = std::vector<std::uint8_t>;

Image Erased(std::size_t size) { return Image(size, 0xFF); }

// Takes the image by value and returns a patched copy, so nested calls can stack several patches.
// There is no bounds check, so at plus the byte count must stay within the image size.
Image With(Image image, std::size_t at, std::initializer_list<std::uint8_t> bytes) {
  for (const std::uint8_t b : bytes) image[at++] = b;
  return image;
}

// Each case usually differs from another by a single patch, which shows the bytes that decide the
// kind. The header case gives 'q', and adds the flag value 1 for 'r' or 2 for 'q' again. The same
// flag 0x3000 bytes further on, at 0x3138, still gives 'r'. 89 19 with "IT" gives 'm' only at
// exactly 0x4800 bytes and 'l' otherwise. A 0x12 at 0x6781 turns 89 16 from 'h' into 'e'. An
// all-zero image falls through to 's'.
TEST(ImageChecks, ApplicationKinds) {
  struct Case {
    const char* what;
    Image image;
    char kind;
  };
  // A code header whose secure flag (0x13A, complement at 0x138) is 1.
  const Image header = With(Erased(0x2000), 0x100, {0x95, 0x27});
  // A 14-byte run at 0x40 on a zero image. The old-release case rewrites only the byte at 0x4C,
  // the run's thirteenth, and that alone makes the kind 's' instead of 'f'.
  const Image v309 = With(Image(0x1000, 0), 0x40, {0x12, 0x01, 0x00, 0x02, 0xEF, 0x02, 0x01, 0x40, 0x1D, 0x2F, 0xA9,
                                                   0x0A, 0xEF, 0xBE});
  const Case cases[] = {
      {"code header, no flag", header, 'q'},
      {"code header, secure", With(header, 0x138, {0xFF, 0xFE, 0x00, 0x01}), 'r'},
      {"code header, flag 2", With(header, 0x138, {0xFF, 0xFD, 0x00, 0x02}), 'q'},
      {"secure flag in the second copy", With(With(Erased(0x5000), 0x100, {0x95, 0x27}), 0x3138, {0xFF, 0xFE, 0x00, 0x01}),
       'r'},
      {"89 19 with IT at 0x3E, 0x4800 bytes", With(With(Erased(0x4800), 0, {0x89, 0x19}), 0x3E, {'I', 'T'}), 'm'},
      {"89 19 with IT, other length", With(With(Erased(0x4801), 0, {0x89, 0x19}), 0x3E, {'I', 'T'}), 'l'},
      {"89 1A", With(Erased(0x100), 0, {0x89, 0x1A}), 'o'},
      {"89 1B", With(Erased(0x100), 0, {0x89, 0x1B}), 'n'},
      {"CY at 0x100", With(Image(0x200, 0), 0x100, {'C', 'Y'}), 'k'},
      {"CY at 0x7100", With(Image(0x8000, 0), 0x7100, {'C', 'Y'}), 'k'},
      {"V563 at 0x0B", With(Image(0x200, 0), 0x0B, {'V', '5', '6', '3'}), 'j'},
      {"erased 6..10", With(Image(0x200, 0), 0x06, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF}), 'j'},
      {"89 17", With(Image(0x200, 0), 0, {0x89, 0x17}), 'g'},
      {"89 16 with 12 at 0x6781", With(With(Image(0x7000, 0), 0, {0x89, 0x16}), 0x6781, {0x12}), 'e'},
      {"89 16", With(Image(0x7000, 0), 0, {0x89, 0x16}), 'h'},
      {"89 26", With(Image(0x200, 0), 0, {0x89, 0x26}), 'i'},
      {"12 at 0x8000", With(Image(0x9000, 0), 0x8000, {0x12}), 'c'},
      {"V309 descriptor", v309, 'f'},
      {"V309 descriptor of an old release", With(v309, 0x4C, {0xEE, 0xBE}), 's'},
      {"anything else", Image(0x200, 0), 's'},
  };
  // The streamed c.what names the failing case in the test output.
  for (const Case& c : cases) EXPECT_EQ(ApplicationImageKind(c.image), c.kind) << c.what;
}

// Every kind is checked against all nine family letters. It must fit exactly those listed in fits
// and be rejected by the rest. Kind 's' fits all nine. For 'e', 'h' and 'i' the start bytes are
// given too, and kind 'i' fits 'm' with either 89 26 or F9 FF at the start.
TEST(ImageChecks, KindsFitChips) {
  struct Case {
    Image start;
    char kind;
    const char* fits;  // the family letters it may go to, of "hijkmnoqs"
  };
  const Image plain(0x10, 0);
  const Case cases[] = {
      {plain, 'm', "ko"}, {plain, 'n', "ko"}, {plain, 'd', "h"}, {plain, 'g', "ko"}, {plain, 'k', "n"},
      {plain, 'q', "q"},  {plain, 'r', "s"},  {plain, 's', "hijkmnoqs"},
      {With(plain, 0, {0x89, 0x16}), 'e', "i"}, {With(plain, 0, {0x89, 0x16}), 'h', "j"},
      {With(plain, 0, {0x89, 0x26}), 'i', "m"}, {With(plain, 0, {0xF9, 0xFF}), 'i', "m"},
  };
  for (const Case& c : cases) {
    for (const char family : std::string("hijkmnoqs")) {
      // A family letter not found in fits means ImageFitsChip must return false for it.
      const bool expected = std::string(c.fits).find(family) != std::string::npos;
      EXPECT_EQ(ImageFitsChip(c.start, c.kind, family), expected) << c.kind << " to " << family;
    }
  }
}

TEST(ImageChecks, ChecksumsAndCustomData) {
  // For {1, 2, 3} the sum is 1 + 2 + 3 = 6 and the XOR is 1 ^ 2 ^ 3 = 0.
  const ImageChecksums c = Checksums(Image{1, 2, 3});
  EXPECT_EQ(c.sum, 6u);
  EXPECT_EQ(c.xor8, 0);

  // There are two markers, at 0x2000 and at 0x1001. The one at 0x1001 is off a 4096-byte step and
  // is passed over, so the block copies the 0x2000 sector. That sector's bytes start right after
  // the 5-byte head, and 5 + 4096 = 4101 bytes in all.
  Image image = With(Erased(0x3000), 0x2000, {'V', 'O', 'R', 'N', 0x42});
  image = With(image, 0x1001, {'V', 'O', 'R', 'N'});  // not at a 4096-byte step
  std::vector<std::uint8_t> block = CustomDataBlock(image, kCustomDataFromStrings);
  ASSERT_EQ(block.size(), 4101u);
  EXPECT_EQ(Image(block.begin(), block.begin() + 10), (Image{0xBA, 0, 0, 0x20, 0, 'V', 'O', 'R', 'N', 0x42}));
  // A sector cut short by the image's end reads erased past it.
  block = CustomDataBlock(With(Erased(0x1010), 0x1000, {'V', 'O', 'R', 'N'}), kCustomDataFromRework);
  EXPECT_EQ(block[0], 0);
  EXPECT_EQ(block[5 + 0x20], 0xFF);
  // With no marker anywhere, the block is still 4101 bytes long but all zero.
  block = CustomDataBlock(Image(0x2000, 0), kCustomDataFromRework);
  EXPECT_EQ(block, std::vector<std::uint8_t>(4101, 0));
}

TEST(ImageChecks, CodeTableHeadersCompareWithoutTheirBuildFields) {
  // The device and image headers differ in bytes 2 to 5, 7 to 11, 12 to 15 and 20 to 23, and in
  // the two digest bytes, yet they compare equal. Byte 6 and byte 16 are among those that must
  // match.
  Image device = With(Erased(0x1000), 0, {0x95, 0x28, 1, 2, 3, 4, 0x02, 9, 9, 9, 9, 9});
  device = With(device, 12, {7, 7, 7, 7, 0xAA, 0xBB, 0xCC, 0xDD, 8, 8, 8, 8});
  Image image = With(Erased(0x1000), 0, {0x95, 0x28, 5, 6, 7, 8, 0x02, 1, 1, 1, 1, 1});
  image = With(image, 12, {3, 3, 3, 3, 0xAA, 0xBB, 0xCC, 0xDD, 4, 4, 4, 4});
  image = With(image, 24, {0x55});   // a digest byte of entry 0
  image = With(image, 56 + 30, {0x55});  // and of entry 1
  EXPECT_TRUE(SameCodeTableHeader(device, image));
  EXPECT_FALSE(SameCodeTableHeader(device, With(image, 16, {0xAB})));  // a field that must agree
  EXPECT_FALSE(SameCodeTableHeader(device, With(image, 6, {0x01})));
  EXPECT_TRUE(SameCodeTableHeader(Erased(0x1000), With(image, 16, {0xAB})));  // no table on the device

  // A 0x4000-byte image with the 95 28 start and three bytes at 0x312D. Cut to 12800 bytes, the
  // image still holds those bytes, yet it needs 0.
  Image big = With(Image(0x4000, 0), 0, {0x95, 0x28});
  big = With(big, 0x312D, {0xF1, 0x23, 0x45});
  EXPECT_EQ(CodeCopiesNeed(big), 2u * 0x12345);
  EXPECT_EQ(CodeCopiesNeed(Image(big.begin(), big.begin() + 12800)), 0u);
}

// All three rows share the vid. Row 0 also needs selector 0x12 and row 1 needs bcd 01##. In the
// cases, near_misses counts rows with the same vid and pid that were still rejected: with bcd
// 0x0200, both 0B19 rows miss, giving 2. An unknown pid gives 0.
TEST(DeviceMatch, RowsAndTheirSelectorByte) {
  std::vector<DeviceSetEntry> rows(3);
  rows[0].vid = rows[1].vid = rows[2].vid = 0x2F1D;
  rows[0].pid = rows[1].pid = 0x0B19;
  rows[2].pid = 0x0C00;
  rows[0].tofu = 0x12;
  rows[1].bcd = ParseBcdPattern("01##");
  DeviceMatch m = MatchDeviceRow(rows, 0x2F1D, 0x0B19, 0x0100, 0x12);
  EXPECT_EQ(m.row, 0);
  m = MatchDeviceRow(rows, 0x2F1D, 0x0B19, 0x0123, 0x13);
  EXPECT_EQ(m.row, 1);
  EXPECT_EQ(m.near_misses, 1);
  m = MatchDeviceRow(rows, 0x2F1D, 0x0B19, 0x0200, 0x13);
  EXPECT_EQ(m.row, -1);
  EXPECT_EQ(m.near_misses, 2);
  EXPECT_EQ(MatchDeviceRow(rows, 0x2F1D, 0x0D00, 0x0100, 0xFF).near_misses, 0);
}

TEST(DeviceMatch, FlashTypeOfTheSetting) {
  const std::pair<std::uint32_t, std::uint8_t> cases[] = {
      {0x00, 0},    {0x01, 1},    {0x21, 13},   {0x31, 25},  {0x41, 29},  {0x51, 31},  {0x61, 7},
      {0x02, 'F'},  {0x12, 'G'},  {0x03, 'J'},  {0x94, 'K'}, {0x05, 'N'}, {0x06, 'O'}, {0x26, 'R'},
      {0x36, 'P'},  {0x46, 'Q'},  {0x07, 'T'},  {0x08, 0},   {0x1A, 0},   {0x101, 1},
  };
  // For example, 0x101 maps like 0x01, while 0x08 and 0x1A give 0.
  for (const auto& [setting, code] : cases) EXPECT_EQ(FlashTypeFromSetting(setting), code) << std::hex << setting;
}

// Ranges are read from KeepData_1 upward and stop at the first gap: with no KeepData_3, KeepData_4
// is ignored. A zero length or a missing start ends the list too. Hex digits are case-insensitive.
// A bad digit, a ninth character, a negative length, or a range like 0x1FFF0 + 17 that passes
// 0x20000 make the read invalid.
TEST(KeepData, RangesUpToTheFirstGap) {
  struct Case {
    const char* ini;
    bool valid;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> ranges;
  };
  const Case cases[] = {
      {"", true, {}},
      {"[KeepData_1]\nstart=1F000\nlength=16\n", true, {{0x1F000, 16}}},
      {"[KeepData_1]\nstart=1f000\nlength=16\n[KeepData_2]\nstart=2000\nlength=4096\n[KeepData_4]\nstart=0\nlength=1\n",
       true, {{0x1F000, 16}, {0x2000, 4096}}},
      {"[KeepData_1]\nstart=1F000\nlength=0\n[KeepData_2]\nstart=2000\nlength=4\n", true, {}},
      {"[KeepData_1]\nlength=4\n", true, {}},
      {"[KeepData_1]\nstart=1F0 0\nlength=4\n", true, {{0x1F000, 4}}},  // a blank counts as 0
      {"[KeepData_1]\nstart=1F00G\nlength=4\n", false, {}},
      {"[KeepData_1]\nstart=100000000\nlength=4\n", false, {}},  // a ninth character
      {"[KeepData_1]\nstart=1FFF0\nlength=17\n", false, {}},     // crosses into the next sector
      {"[KeepData_1]\nstart=1000\nlength=-1\n", false, {}},
  };
  for (const Case& c : cases) {
    std::vector<KeepDataRange> ranges;
    std::string bad;
    EXPECT_EQ(ReadKeepDataRanges(ProfileSnapshot(c.ini), &ranges, &bad), c.valid) << c.ini;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> got;
    for (const auto& r : ranges) got.emplace_back(r.start, r.length);
    EXPECT_EQ(got, c.ranges) << c.ini;
    // bad stays empty on success and otherwise names the failing section.
    EXPECT_EQ(bad, c.valid ? "" : "KeepData_1") << c.ini;
  }
}

}  // namespace
}  // namespace fw::app
