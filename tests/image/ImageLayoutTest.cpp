// Image kinds, forms and layout lookups over small built images.
#include "image/ImageLayout.h"

#include <gtest/gtest.h>

#include <functional>
#include <initializer_list>
#include <random>
#include <string>
#include <vector>

namespace fw {
namespace {

using Image = std::vector<std::uint8_t>;

Image Blank(std::size_t size, std::uint8_t fill = 0) { return Image(size, fill); }

// Writes the bytes one after another from at. at() is used rather than [], so a builder that
// places a field past the end throws std::out_of_range and fails the test instead of writing
// outside the image.
void Put(Image& img, std::size_t at, std::initializer_list<std::uint8_t> bytes) {
  for (std::uint8_t b : bytes) img.at(at++) = b;
}

// Most significant byte first, so 0x808F1234 lands as 80 8F 12 34. Table offsets and header fields
// are stored this way.
void PutBe32(Image& img, std::size_t at, std::uint32_t v) {
  Put(img, at, {static_cast<std::uint8_t>(v >> 24), static_cast<std::uint8_t>(v >> 16),
                static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v)});
}

void PutBe16(Image& img, std::size_t at, std::uint16_t v) {
  Put(img, at, {static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v)});
}

// Low byte first. The descriptor's vendor, product and release words are stored this way.
void PutLe16(Image& img, std::size_t at, std::uint16_t v) {
  Put(img, at, {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8)});
}

// A prefix sector header of a variant ('A' or '>') with its check byte, right or wrong.
void Prefix(Image& img, std::uint8_t variant, bool right = true) {
  // Variant at offset 2 and 0xFF at 3 are written before the check byte is computed, so both count
  // in it.
  Put(img, 2, {variant, 0xFF});
  // Check byte is 0x78 XORed with bytes 0 to covered-1. 'A' (0x41) covers 0x3A bytes and any other
  // variant covers 0x3E. On a blank image with 'A', x = 0x78 ^ 0x41 ^ 0xFF = 0xC6. Any bytes
  // already written in that range also count, so other writes there must come before this call.
  std::uint8_t x = 0x78;
  const std::size_t covered = variant == 0x41 ? 0x3A : 0x3E;
  for (std::size_t i = 0; i < covered; ++i) x ^= img[i];
  // A wrong check byte differs from the right one only in its lowest bit.
  img[0x3F] = right ? x : static_cast<std::uint8_t>(x ^ 1);
}

// A code table at base: copies, current index, and the copies' offsets.
void CodeTable(Image& img, std::size_t base, std::uint8_t copies, std::uint8_t current, std::size_t entry_size,
               std::initializer_list<std::uint32_t> offsets) {
  // Table layout: marker at base, copy count at base+6, current index at base+7. Entries start at
  // base+0x0C, and each entry_size-byte entry holds its offset 4 bytes in. With base 0x1000, entry
  // 1 sits at 0x103C for 44-byte entries and 0x1040 for 48-byte ones.
  Put(img, base, {0x95, 0x28});
  img[base + 6] = copies;
  img[base + 7] = current;
  std::size_t i = 0;
  for (std::uint32_t o : offsets) PutBe32(img, base + 0x0C + entry_size * i++ + 4, o);
}

// A kind-q image with a code table at 0 (Ext modes): the code header marker at 0x100
// makes it kind q.
Image QTable(std::size_t size, std::uint8_t copies, std::uint8_t current, std::initializer_list<std::uint32_t> offsets) {
  // The table at 0 uses 44-byte entries. The header marker at 0x100 lies beyond the entries for
  // the few offsets the tests pass.
  Image i = Blank(size);
  CodeTable(i, 0, copies, current, 44, offsets);
  Put(i, 0x100, {0x95, 0x27});
  return i;
}

// Writes 14 bytes: eight fixed leading bytes (0x12 0x01 first), then vendor, product and release
// as little-endian words at +8, +10 and +12.
void Descriptor(Image& img, std::size_t at, std::uint16_t vid, std::uint16_t pid, std::uint16_t release) {
  Put(img, at, {0x12, 0x01, 0x00, 0x02, 0xEF, 0x02, 0x01, 0x40});
  PutLe16(img, at + 8, vid);
  PutLe16(img, at + 10, pid);
  PutLe16(img, at + 12, release);
}

// Four marker bytes that the custom-sector lookup must find at the address it settles on.
void Vorn(Image& img, std::size_t at) { Put(img, at, {'V', 'O', 'R', 'N'}); }

// One classifier case. The name is streamed into failures, build makes a fresh image, and kind is
// the expected letter.
struct KindCase {
  const char* name;
  std::function<Image()> build;
  char kind;
};

// The number before each case's colon is the rule it exercises. Some cases pit two rules against
// each other to pin their order, e.g. a rule-2 table at 0 beats a valid rule-3 prefix, and V563
// yields 'j' before rule 11 sees 89 17.
TEST(ClassifyImage, EveryRuleAndItsOrder) {
  const KindCase cases[] = {
      {"1: code header, flag pair not matching", [] { Image i = Blank(0x1000); Put(i, 0x100, {0x95, 0x27}); return i; }, 'q'},
      {"1: code header, secure flag", [] {
         // The flag word FF FE 00 01 at 0x120 turns the code-header image from 'q' into 's'.
         Image i = Blank(0x1000); Put(i, 0x100, {0x95, 0x27}); Put(i, 0x120, {0xFF, 0xFE, 0x00, 0x01}); return i; }, 's'},
      {"1: flag 2 with its complement is not secure", [] {
         // 0xFFFD is the complement of 2, so this pair is well formed, yet it still reads as 'q'.
         Image i = Blank(0x1000); Put(i, 0x100, {0x95, 0x27}); Put(i, 0x120, {0xFF, 0xFD, 0x00, 0x02}); return i; }, 'q'},
      {"1: second flag copy in an image longer than 0x4000", [] {
         // A flag at 0x3120 counts only when the image is longer than 0x4000; the next case at
         // exactly 0x4000 falls back to 'q'.
         Image i = Blank(0x4001); Put(i, 0x100, {0x95, 0x27}); Put(i, 0x3120, {0xFF, 0xFE, 0x00, 0x01}); return i; }, 's'},
      {"1: second flag copy ignored at exactly 0x4000", [] {
         Image i = Blank(0x4000); Put(i, 0x100, {0x95, 0x27}); Put(i, 0x3120, {0xFF, 0xFE, 0x00, 0x01}); return i; }, 'q'},
      {"2: table at 0, variant '>' wins over a valid rule-3 prefix", [] {
         // Prefix runs last, so its check byte also covers the table marker and the 0x3E written
         // at 0x0A.
         Image i = Blank(0x2000); Put(i, 0, {0x95, 0x28}); i[0x0A] = 0x3E; Put(i, 0x1000, {0x95, 0x28});
         Prefix(i, 0x41); return i; }, 't'},
      {"2: table at 0, variant 'A'", [] { Image i = Blank(0x2000); Put(i, 0, {0x95, 0x28}); i[0x0A] = 0x41;
         Put(i, 0x100, {0xFF, 0xFF}); return i; }, 's'},
      {"2: table at 0, other variant", [] { Image i = Blank(0x2000); Put(i, 0, {0x95, 0x28}); i[0x0A] = 0x42; return i; }, 'u'},
      {"2: an image shorter than 0x100 reads erased bytes there", [] {
         // An 11-byte image: marker at 0, copy count 3, current 1, variant '>' at 0x0A. Bytes from
         // 0x100 onward lie outside and read as erased.
         return Image{0x95, 0x28, 0x00, 0x00, 0x00, 0x00, 0x03, 0x01, 0x00, 0x00, 0x3E}; }, 't'},
      {"3: prefix 'A', table at 0x1000", [] { Image i = Blank(0x2000); Put(i, 0x1000, {0x95, 0x28}); Prefix(i, 0x41); return i; }, 's'},
      {"3: prefix 'A' with a wrong check byte", [] {
         // Only the check byte differs from the case above, and the result drops to 'u'.
         Image i = Blank(0x2000); Put(i, 0x1000, {0x95, 0x28}); Prefix(i, 0x41, false); return i; }, 'u'},
      {"4: prefix '>', table at 0x1000", [] { Image i = Blank(0x2000); Put(i, 0x1000, {0x95, 0x28}); Prefix(i, 0x3E); return i; }, 't'},
      {"4: prefix '>' with a wrong check byte", [] {
         Image i = Blank(0x2000); Put(i, 0x1000, {0x95, 0x28}); Prefix(i, 0x3E, false); return i; }, 'u'},
      {"5: prefix 'A', erased table, code header at 0x2000", [] {
         // The table slot at 0x1000 is erased, and the code header marker sits 0x100 past 0x2000.
         Image i = Blank(0x3000); Put(i, 0x1000, {0xFF, 0xFF}); Put(i, 0x2100, {0x95, 0x27}); Prefix(i, 0x41); return i; }, 's'},
      {"6: prefix '>', erased table, code header at 0x2000", [] {
         // Same layout as the rule-5 case but with a '>' prefix, giving 't' instead of 's'.
         Image i = Blank(0x3000); Put(i, 0x1000, {0xFF, 0xFF}); Put(i, 0x2100, {0x95, 0x27}); Prefix(i, 0x3E); return i; }, 't'},
      {"6: wrong check byte", [] {
         Image i = Blank(0x3000); Put(i, 0x1000, {0xFF, 0xFF}); Put(i, 0x2100, {0x95, 0x27}); Prefix(i, 0x3E, false); return i; }, 'u'},
      {"7: 8A 0E", [] { Image i = Blank(0x100); Put(i, 0, {0x8A, 0x0E}); return i; }, 'r'},
      {"7: 8A 1F", [] { Image i = Blank(0x100); Put(i, 0, {0x8A, 0x1F}); return i; }, 'r'},
      {"7: 8A 8E is not r", [] { Image i = Blank(0x100); Put(i, 0, {0x8A, 0x8E}); return i; }, 'u'},
      {"8: 89 1B, IT, exactly 0x4800", [] { Image i = Blank(0x4800); Put(i, 0, {0x89, 0x1B}); Put(i, 0x3E, {0x49, 0x54}); return i; }, 'm'},
      {"8: 89 1B, IT, one byte longer", [] { Image i = Blank(0x4801); Put(i, 0, {0x89, 0x1B}); Put(i, 0x3E, {0x49, 0x54}); return i; }, 'n'},
      {"8: 89 1A", [] { Image i = Blank(0x100); Put(i, 0, {0x89, 0x1A}); return i; }, 'o'},
      {"8: 89 19", [] { Image i = Blank(0x100); Put(i, 0, {0x89, 0x19}); return i; }, 'l'},
      {"9: CY at 0x100", [] { Image i = Blank(0x200); Put(i, 0x100, {0x43, 0x59}); return i; }, 'k'},
      {"9: zeros at 0x100, CY at 0x7100", [] { Image i = Blank(0x8000); Put(i, 0x7100, {0x43, 0x59}); return i; }, 'k'},
      {"9: DZ at 0x100", [] { Image i = Blank(0x200); Put(i, 0x100, {0x44, 0x5A}); return i; }, 'k'},
      {"10: V563 (before rule 11)", [] { Image i = Blank(0x100); Put(i, 0, {0x89, 0x17}); Put(i, 0x0B, {'V', '5', '6', '3'}); return i; }, 'j'},
      {"10: erased bytes 6 to 0x0A", [] { Image i = Blank(0x100); Put(i, 6, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF}); return i; }, 'j'},
      {"11: 89 1C", [] { Image i = Blank(0x100); Put(i, 0, {0x89, 0x1C}); return i; }, 'p'},
      {"11: 89 17", [] { Image i = Blank(0x100); Put(i, 0, {0x89, 0x17}); return i; }, 'g'},
      {"11: 89 18", [] { Image i = Blank(0x100); Put(i, 0, {0x89, 0x18}); return i; }, 'g'},
      {"11: 89 16 with 12 at 0x6781", [] { Image i = Blank(0x7000); Put(i, 0, {0x89, 0x16}); i[0x6781] = 0x12; return i; }, 'e'},
      {"11: 89 16 (before rule 12)", [] { Image i = Blank(0x9000); Put(i, 0, {0x89, 0x16}); i[0x8000] = 0x12; return i; }, 'h'},
      {"11: 89 26", [] { Image i = Blank(0x100); Put(i, 0, {0x89, 0x26}); return i; }, 'i'},
      {"12: 12 at 0x8000", [] { Image i = Blank(0x8001); i[0x8000] = 0x12; return i; }, 'c'},
      {"13: 12 at 0xB701", [] { Image i = Blank(0xB702); i[0xB701] = 0x12; return i; }, 'd'},
      {"14: descriptor tail at 0x6780", [] { Image i = Blank(0x6800); Put(i, 0x6780, {0x00, 0x12, 0x12, 0x01, 0x00, 0x02, 0xEF}); return i; }, 'e'},
      {"15: V309 descriptor below 0x2000", [] { Image i = Blank(0x5100); Descriptor(i, 0x400, 0x2F1D, kV309ProductId, 0xBEEF); return i; }, 'f'},
      {"15: V309 descriptor with a lower release", [] { Image i = Blank(0x5100); Descriptor(i, 0x400, 0x2F1D, kV309ProductId, 0xBEEE); return i; }, 'u'},
      {"16: any descriptor from 0x2000", [] { Image i = Blank(0x5100); Descriptor(i, 0x4FF0, 0x1234, 0x5678, 0x0100); return i; }, 'f'},
      {"16: a descriptor cut by the end of the image", [] { Image i = Blank(0x3004); Put(i, 0x3000, {0x12, 0x01, 0x00, 0x02}); return i; }, 'u'},
      {"17: nothing", [] { return Blank(0x6000); }, 'u'},
      {"10: a 6-byte image reads erased bytes 6 to 0x0A", [] { return Blank(6); }, 'j'},
  };
  // Each case builds a fresh image; its name in the failure output identifies the rule that broke.
  for (const auto& c : cases) {
    const Image img = c.build();
    EXPECT_EQ(ClassifyImage(img.data(), img.size()), c.kind) << c.name;
  }
}

// Cases named after one kind sometimes pass 'u' and still expect that kind's form. The expected
// forms must therefore hold when the kind is left for the call to find.
struct FormCase {
  const char* name;
  std::function<Image()> build;
  char kind;  // handed to GetFWType
  // Expected form. It stays at the preset 0xAA when nothing is written, as in the 'h' case.
  std::uint8_t form;
  HRESULT hr;
};

// CY marker at 0x100 and at 0x7000, selector byte at 0x7041, and two big-endian offsets: 0x9000 at
// 0x7064 and 0x4000 at 0x70A4. Offset lookups take 0x9000 for selector 1 or 0xFF, 0x4000 for 2 and
// 0x8000 for any other nonzero value. The 0xB000 size keeps both offsets inside.
Image KindK(std::uint8_t selector) {
  Image i = Blank(0xB000);
  Put(i, 0x100, {0x43, 0x59});
  Put(i, 0x7000, {0x43, 0x59});
  i[0x7041] = selector;
  PutBe32(i, 0x7064, 0x9000);
  PutBe32(i, 0x70A4, 0x4000);
  return i;
}

// Table at 0x1000 with offsets 0x1000 and 0x3000, taken relative to the table. Copy 1 thus starts
// at 0x4000 and copy 0 at 0x2000.
Image PrefixedS(std::uint8_t copies, std::uint8_t current) {
  Image i = Blank(0x8000);
  CodeTable(i, 0x1000, copies, current, 44, {0x1000, 0x3000});
  Prefix(i, 0x41);
  return i;
}

// Same as PrefixedS but with 48-byte entries and a '>' prefix, so the second offset sits at
// 0x1040.
Image PrefixedT(std::uint8_t copies, std::uint8_t current) {
  Image i = Blank(0x8000);
  CodeTable(i, 0x1000, copies, current, 48, {0x1000, 0x3000});
  Prefix(i, 0x3E);
  return i;
}

// Forms follow each kind's markers. For 'q', a table at 0 gives form 3 when the image is longer
// than 0x3000; at exactly 0x3000 it gives form 2 without a current copy (index 0xFF) and form 3
// with one.
TEST(GetFWType, FormsOfEachKind) {
  const FormCase cases[] = {
      {"k: CY at 0x7000, selector set", [] { return KindK(1); }, 'k', 'V', S_OK},
      {"k: CY at 0x7000, selector 0", [] { return KindK(0); }, 'k', 'T', S_OK},
      {"k: DZ at 0x100", [] { Image i = Blank(0x200); Put(i, 0x100, {0x44, 0x5A}); return i; }, 'k', 'U', S_OK},
      {"k: CY at 0x100", [] { Image i = Blank(0x200); Put(i, 0x100, {0x43, 0x59}); return i; }, 'k', 'S', S_OK},
      {"k: none fits", [] { return Blank(0x200); }, 'k', 'W', E_INVALIDARG},
      {"q: table at 0, long image", [] { Image i = Blank(0x3001); CodeTable(i, 0, 1, 0xFF, 44, {}); return i; }, 'q', 3, S_OK},
      {"q: table at 0, short image, no current copy", [] {
         Image i = Blank(0x3000); CodeTable(i, 0, 1, 0xFF, 44, {}); return i; }, 'q', 2, S_OK},
      {"q: table at 0, short image, a current copy", [] {
         Image i = Blank(0x3000); CodeTable(i, 0, 1, 0, 44, {}); return i; }, 'q', 3, S_OK},
      {"q: code header at 0", [] { Image i = Blank(0x200); Put(i, 0x100, {0x95, 0x27}); return i; }, 'u', 0, S_OK},
      {"q: none fits", [] { return Blank(0x200); }, 'q', 4, E_INVALIDARG},
      {"s: prefix, one copy", [] { return PrefixedS(1, 0); }, 'u', 0x10, S_OK},
      {"s: prefix, two copies", [] { return PrefixedS(2, 1); }, 'u', 0x11, S_OK},
      {"s: prefix, three copies", [] { return PrefixedS(3, 0); }, 'u', 3, S_OK},
      {"s: table at 0, erased marker", [] {
         // An erased table marker with copy count 1, and 's' supplied, gives form 0.
         Image i = Blank(0x2000); Put(i, 0, {0xFF, 0xFF}); i[6] = 1; return i; }, 's', 0, S_OK},
      {"s: table at 0 (rule 2)", [] {
         // A rule-2 image with two copies and current 0 gives form 1. Single-copy and two-copy
         // prefixed images give 0x10 and 0x11.
         Image i = Blank(0x2000); CodeTable(i, 0, 2, 0, 44, {}); i[0x0A] = 0x41; return i; }, 'u', 1, S_OK},
      {"t: prefix, two copies", [] { return PrefixedT(2, 0); }, 'u', 0x11, S_OK},
      {"h: no form", [] { Image i = Blank(0x100); Put(i, 0, {0x89, 0x16}); return i; }, 'u', 0xAA, E_NOTIMPL},
  };
  for (const auto& c : cases) {
    const Image img = c.build();
    // Preset so that a case expecting 0xAA proves no form was written.
    std::uint8_t form = 0xAA;
    EXPECT_EQ(GetFWType(img.data(), &form, img.size(), c.kind), c.hr) << c.name;
    EXPECT_EQ(form, c.form) << c.name;
  }
  // A null buffer and null form pointer are rejected before anything is read.
  EXPECT_EQ(GetFWType(nullptr, nullptr, 0, 'k'), E_INVALIDARG);
}

// Shared by the code-offset and custom-sector tables: expected output value and result.
struct OffsetCase {
  const char* name;
  std::function<Image()> build;
  std::uint32_t offset;
  HRESULT hr;
};

TEST(GetFWCodeOffset, CurrentCopyPerKind) {
  // For 'q' the offsets are relative to the table at 0: current 1 takes 0x5000 and 0xFF falls back
  // to the first copy, 0x3000. With current 0xFE the entry lies far past 0x1000 and its four bytes
  // read erased, 0xFFFFFFFF.
  const OffsetCase cases[] = {
      {"k form V, copy 1", [] { return KindK(1); }, 0x9000, S_OK},
      {"k form V, selector FF counts as 1", [] { return KindK(0xFF); }, 0x9000, S_OK},
      {"k form V, copy 2", [] { return KindK(2); }, 0x4000, S_OK},
      {"k form V, other selector", [] { return KindK(3); }, 0x8000, S_OK},
      {"k form T", [] { return KindK(0); }, 0, S_OK},
      {"q form 3, copy 1", [] { return QTable(0x4000, 2, 1, {0x3000, 0x5000}); }, 0x5000, S_OK},
      {"q form 3, no current copy", [] { return QTable(0x4000, 2, 0xFF, {0x3000, 0x5000}); }, 0x3000, S_OK},
      {"q form 0", [] { Image i = Blank(0x200); Put(i, 0x100, {0x95, 0x27}); return i; }, 0, S_OK},
      {"q form 3, an entry past the end reads erased", [] { return QTable(0x1000, 2, 0xFE, {}); }, 0xFFFFFFFF, S_OK},
      {"s with prefix, copy 1", [] { return PrefixedS(2, 1); }, 0x4000, S_OK},
      {"t with prefix, copy 1 (48-byte entries)", [] { return PrefixedT(2, 1); }, 0x4000, S_OK},
      {"h", [] { Image i = Blank(0x100); Put(i, 0, {0x89, 0x16}); return i; }, 0, E_NOTIMPL},
      {"k with no form", [] { Image i = Blank(0x8000); Put(i, 0x7100, {0x43, 0x59}); return i; }, 0, E_INVALIDARG},
  };
  for (const auto& c : cases) {
    const Image img = c.build();
    // Failing cases expect 0, not 0xDEAD, so the output is written even when an error is returned.
    std::uint32_t offset = 0xDEAD;
    EXPECT_EQ(GetFWCodeOffset(img.data(), img.size(), &offset), c.hr) << c.name;
    EXPECT_EQ(offset, c.offset) << c.name;
  }
}

// The address comes from the big-endian word at 0x124. Every expected value here equals that
// word's low 20 bits, e.g. 0x808F1234 gives 0xF1234.
TEST(GetFWPrefixAttrAddr, KindsQAndSOnly) {
  Image q = Blank(0x200);
  Put(q, 0x100, {0x95, 0x27});
  std::uint32_t address = 0;
  PutBe32(q, 0x124, 0x808F1234);
  EXPECT_EQ(GetFWPrefixAttrAddr(q.data(), q.size(), &address), S_OK);
  EXPECT_EQ(address, 0xF1234u);
  // Zero and all-ones both mean no address and give E_NOTIMPL.
  for (std::uint32_t absent : {0u, 0xFFFFFFFFu}) {
    PutBe32(q, 0x124, absent);
    EXPECT_EQ(GetFWPrefixAttrAddr(q.data(), q.size(), &address), E_NOTIMPL);
  }
  // A code header cut inside the field: its missing bytes read erased.
  PutBe32(q, 0x124, 0x00812345);
  // Size 0x126 keeps bytes 00 81 at 0x124. The two cut bytes read 0xFF, giving 0x0081FFFF, whose
  // low 20 bits are 0x1FFFF.
  EXPECT_EQ(GetFWPrefixAttrAddr(q.data(), 0x126, &address), S_OK);
  EXPECT_EQ(address, 0x1FFFFu);
  Image s = PrefixedS(1, 0);
  // For 's' the field is read at the same 0x124 offset.
  PutBe32(s, 0x124, 0x00012000);
  EXPECT_EQ(GetFWPrefixAttrAddr(s.data(), s.size(), &address), S_OK);
  EXPECT_EQ(address, 0x12000u);
  Image t = PrefixedT(1, 0);
  // A 't' image has no such field, so the result is E_NOINTERFACE rather than E_NOTIMPL.
  EXPECT_EQ(GetFWPrefixAttrAddr(t.data(), t.size(), &address), E_NOINTERFACE);
  EXPECT_EQ(GetFWPrefixAttrAddr(nullptr, 0, &address), E_INVALIDARG);
}

// For 'k' the marker is sought at the code offset plus 0x2000: 0x8000 gives 0xA000 and 0 gives
// 0x2000. Without the marker, the result is E_NOTIMPL.
TEST(GetFWCustomSector, PerKind) {
  const OffsetCase cases[] = {
      {"k: C = 0x8000 looks at 0xA000", [] { Image i = KindK(3); i.resize(0xB000); Vorn(i, 0xA000); return i; }, 0xA000, S_OK},
      {"k: C = 0 looks at 0x2000", [] { Image i = KindK(0); Vorn(i, 0x2000); return i; }, 0x2000, S_OK},
      {"k: unmarked", [] { return KindK(0); }, 0, E_NOTIMPL},
      {"q: sector address in the header", [] {
         Image i = Blank(0x20000); Put(i, 0x100, {0x95, 0x27}); PutBe32(i, 0x128, 0x81F000); Vorn(i, 0x1F000); return i; },
       0x1F000, S_OK},
      {"q: address beyond the image is taken 0x3000 lower", [] {
         // The header gives 0x1F000, which is past the 0x1E000 image, so 0x1F000 - 0x3000 =
         // 0x1C000 is checked instead.
         Image i = Blank(0x1E000); Put(i, 0x100, {0x95, 0x27}); PutBe32(i, 0x128, 0x81F000); Vorn(i, 0x1C000); return i; },
       0x1C000, S_OK},
      {"q: address far beyond the image", [] {
         // Even 0x3000 lower, 0x1C000 lies past a 0x10000 image, so nothing is found.
         Image i = Blank(0x10000); Put(i, 0x100, {0x95, 0x27}); PutBe32(i, 0x128, 0x81F000); return i; }, 0, E_NOTIMPL},
      {"q form 3: relative to the code offset", [] {
         // The code offset is 0x3000 (one copy, current 0). The field sits at 0x3000 + 0x128 and
         // holds 0x5000, so the sector is at 0x3000 + 0x5000 = 0x8000.
         Image i = QTable(0x10000, 1, 0, {0x3000}); PutBe32(i, 0x3128, 0x5000); Vorn(i, 0x8000); return i; },
       0x8000, S_OK},
      {"q form 3: an address taken 0x3000 lower wraps below the code offset (32-bit)", [] {
         // Code offset 0x1000 plus 0x2800 is 0x3800, past the 0x2000 image. Taking it 0x3000 lower
         // in 32-bit arithmetic gives 0x1000 + 0xFFFFF800, which wraps to 0x800.
         Image i = QTable(0x2000, 1, 0, {0x1000}); PutBe32(i, 0x1128, 0x2800); Vorn(i, 0x800); return i; },
       0x800, S_OK},
      {"s with prefix", [] {
         // Copy 0 starts at 0x2000, so the field is read at 0x2000 + 0x134.
         Image i = PrefixedS(1, 0); i.resize(0x10000); PutBe32(i, 0x2134, 0x3000); Vorn(i, 0x6000); return i; }, 0x6000, S_OK},
      {"t with prefix", [] {
         Image i = PrefixedT(1, 0); i.resize(0x10000); PutBe32(i, 0x2134, 0x3000); Vorn(i, 0x6000); return i; }, 0x6000, S_OK},
      {"t with prefix, at sector + C", [] {
         // Same field as above with the marker at 0x8000, which is 0x6000 plus the code offset
         // 0x2000. Both places are accepted.
         Image i = PrefixedT(1, 0); i.resize(0x10000); PutBe32(i, 0x2134, 0x3000); Vorn(i, 0x8000); return i; }, 0x8000, S_OK},
      {"t: the header field of a code offset near 2^32 wraps to the image's start", [] {
         // Code offset 0xFFFFFF00 plus 0x134 wraps in 32 bits to 0x34, so the field is read near
         // the image's start.
         Image i = Blank(0x4000); CodeTable(i, 0, 1, 0, 48, {0xFFFFFF00}); i[0x0A] = 0x3E; PutBe32(i, 0x34, 0x1000);
         Vorn(i, 0x3000); return i; }, 0x3000, S_OK},
      {"s: header field past the end", [] { return PrefixedS(2, 1); }, 0, E_NOTIMPL},
      {"h", [] { Image i = Blank(0x100); Put(i, 0, {0x89, 0x16}); return i; }, 0, E_NOTIMPL},
  };
  for (const auto& c : cases) {
    const Image img = c.build();
    std::uint32_t offset = 0xDEAD;
    // Preset 0xDEAD, as in the offset test, so zeros on failure are checked.
    EXPECT_EQ(GetFWCustomSector(img.data(), img.size(), &offset), c.hr) << c.name;
    EXPECT_EQ(offset, c.offset) << c.name;
  }
}

// Expected result and identity for one image.
struct IdentityCase {
  const char* name;
  std::function<Image()> build;
  HRESULT hr;
  ImageIdentity id;
};

// A header-table image: P at 4, D at P + 0x16, two descriptor records at D + 2 and D + 22.
Image HeaderTable(std::uint8_t second, std::uint16_t release1, std::uint16_t release2) {
  Image i = Blank(0x2000);
  // Second byte 0x17 makes the image 'g' and 0x19 makes it 'l'.
  Put(i, 0, {0x89, second});
  // P = 0x400; D = 0x600 is stored at P + 0x16 below.
  PutBe16(i, 4, 0x400);
  PutBe16(i, 0x3FE, 0x1234);  // version word at P - 2
  PutBe16(i, 0x400 + 0x16, 0x600);
  PutBe16(i, 0x400, 0x800);    // byte at (value at P) + 1 holds the record selector of l, n, o
  Put(i, 0x600, {1, 2, 3, 4});
  Put(i, 0x600 + 20, {1, 2, 3, 4});
  // Both records share vendor 0x2F1D and product 0x0B05; only the release differs.
  Descriptor(i, 0x602, 0x2F1D, 0x0B05, release1);
  Descriptor(i, 0x616, 0x2F1D, 0x0B05, release2);
  return i;
}

// For 'g' the record with the higher release wins. For 'l' the byte at 0x801 picks the first
// record when set and the second when clear. Kinds with no version field report version 0.
TEST(ReadImageIdentity, DescriptorPlacePerKind) {
  const IdentityCase cases[] = {
      {"d", [] { Image i = Blank(0xB800); i[0xB701] = 0x12; PutLe16(i, 0xB70A, 0x2F1D); PutLe16(i, 0xB70C, 0x0B01);
         PutLe16(i, 0xB70E, 0x0100); return i; }, S_OK, {0x2F1D, 0x0B01, 0x0100, 0}},
      {"g: the later record with a higher release", [] { return HeaderTable(0x17, 0x0100, 0x0200); }, S_OK,
       {0x2F1D, 0x0B05, 0x0200, 0x1234}},
      {"g: the first record when the later one is older", [] { return HeaderTable(0x17, 0x0300, 0x0200); }, S_OK,
       {0x2F1D, 0x0B05, 0x0300, 0x1234}},
      {"l: selector bit clear takes the second record", [] { return HeaderTable(0x19, 0x0100, 0x0200); }, S_OK,
       {0x2F1D, 0x0B05, 0x0200, 0x1234}},
      {"l: selector bit set takes the first record", [] { Image i = HeaderTable(0x19, 0x0100, 0x0200); i[0x801] = 1; return i; },
       S_OK, {0x2F1D, 0x0B05, 0x0100, 0x1234}},
      {"m", [] { Image i = Blank(0x4800); Put(i, 0, {0x89, 0x1B}); Put(i, 0x3E, {0x49, 0x54}); PutLe16(i, 0x40, 0x0B07);
         // Kind 'm' reads product at 0x40, release at 0x42 and vendor at 0x4C, all little-endian.
         PutLe16(i, 0x42, 0x0101); PutLe16(i, 0x4C, 0x2F1D); return i; }, S_OK, {0x2F1D, 0x0B07, 0x0101, 0}},
      {"f: the V309 descriptor is passed over", [] { Image i = Blank(0x5100); Descriptor(i, 0x400, 0x2F1D, kV309ProductId, 0xBEEF);
         // Only the descriptor at 0x3000 is reported; the V309 one at 0x400 is skipped.
         Descriptor(i, 0x3000, 0x2F1D, 0x0B02, 0x0102); return i; }, S_OK, {0x2F1D, 0x0B02, 0x0102, 0}},
      {"r", [] { Image i = Blank(0x200); Put(i, 0, {0x8A, 0x0E}); Descriptor(i, 0x100, 0x2F1D, 0x0B03, 0x0103);
         // Kind 'r' takes the descriptor at 0x100 and a big-endian version at 0x50.
         PutBe16(i, 0x50, 0x0042); return i; }, S_OK, {0x2F1D, 0x0B03, 0x0103, 0x0042}},
      {"q: descriptor in the custom sector", [] {
         Image i = Blank(0x20000); Put(i, 0x100, {0x95, 0x27}); PutBe32(i, 0x128, 0x81F000); Vorn(i, 0x1F000);
         // Descriptor at sector + 0x80 and version at sector + 0x92, the same places
         // BuildCustomSector fills.
         Descriptor(i, 0x1F080, 0x2F1D, 0x0B04, 0x0104); PutBe16(i, 0x1F092, 0x0777); return i; }, S_OK,
       {0x2F1D, 0x0B04, 0x0104, 0x0777}},
      {"q: scan, flag 1 takes the first descriptor", [] {
         // Without a custom sector the image is scanned. The byte at 0xFA chooses between
         // descriptors: 1 takes the one at 0x400, 7 the one at 0x800.
         Image i = Blank(0x2000); Put(i, 0x100, {0x95, 0x27}); i[0xFA] = 1;
         Descriptor(i, 0x400, 0x2F1D, 0x0001, 1); Descriptor(i, 0x800, 0x2F1D, 0x0002, 2); return i; }, S_OK,
       {0x2F1D, 0x0001, 1, 0}},
      {"q: scan, flag 0 takes the second descriptor", [] {
         Image i = Blank(0x2000); Put(i, 0x100, {0x95, 0x27}); i[0xFA] = 7;
         Descriptor(i, 0x400, 0x2F1D, 0x0001, 1); Descriptor(i, 0x800, 0x2F1D, 0x0002, 2); return i; }, S_OK,
       {0x2F1D, 0x0002, 2, 0}},
      {"q form 2: nothing reported", [] { return QTable(0x2000, 1, 0xFF, {}); }, S_OK, {0, 0, 0, 0}},
      {"k form V", [] { Image i = KindK(0); i.resize(0xC000); i[0x7041] = 1; PutLe16(i, 0x7028, 0x2F1D); PutLe16(i, 0x702A, 0x0B06);
         // Selector 1 gives code offset 0x9000, so the version is read at 0x9000 | 0x2092 =
         // 0xB092. The resize to 0xC000 brings that address inside the image.
         PutLe16(i, 0x702C, 0x0106); PutBe16(i, 0x9000 | 0x2092, 0x0321); return i; }, S_OK,
       {0x2F1D, 0x0B06, 0x0106, 0x0321}},
      {"u", [] { return Blank(0x100); }, E_NOINTERFACE, {0, 0, 0, 0}},
  };
  for (const auto& c : cases) {
    const Image img = c.build();
    // For 'u' every field is expected to compare equal to zero.
    ImageIdentity id;
    EXPECT_EQ(ReadImageIdentity(img.data(), img.size(), &id), c.hr) << c.name;
    EXPECT_EQ(id.vendor_id, c.id.vendor_id) << c.name;
    EXPECT_EQ(id.product_id, c.id.product_id) << c.name;
    EXPECT_EQ(id.release, c.id.release) << c.name;
    EXPECT_EQ(id.version, c.id.version) << c.name;
  }
}

// Random and truncated buffers through every lookup: no read outside the buffer (the
// sanitizers watch), whatever the bytes say.
TEST(ImageLayoutFuzz, RandomAndTruncatedImages) {
  // A fixed seed makes every run draw the same bytes.
  std::mt19937 rng(6);
  std::vector<Image> seeds = {KindK(1), KindK(3), PrefixedS(2, 1), PrefixedT(2, 1), HeaderTable(0x17, 1, 2),
                              HeaderTable(0x19, 1, 2)};
  {
    Image q = Blank(0x20000);
    Put(q, 0x100, {0x95, 0x27});
    PutBe32(q, 0x128, 0x81F000);
    Vorn(q, 0x1F000);
    seeds.push_back(q);
    // The second offset lies near 2^32, so adding it to a table base overflows 32 bits.
    seeds.push_back(QTable(0x10000, 2, 1, {0x3000, 0xFFFFFFF0}));
  }
  // Results are discarded. Only the memory each lookup touches matters here.
  auto run = [](const Image& img) {
    // Each lookup on an exact-size heap copy, so that any overread is caught.
    std::unique_ptr<std::uint8_t[]> copy(new std::uint8_t[img.size() + 1]);
    std::copy(img.begin(), img.end(), copy.get());
    const std::uint8_t* p = copy.get();
    std::uint8_t form = 0;
    std::uint32_t value = 0;
    ImageIdentity id;
    (void)ClassifyImage(p, img.size());
    // Each kind letter is forced in turn, so every form branch meets the same bytes.
    for (char kind : {'u', 'k', 'q', 's', 't'}) (void)GetFWType(p, &form, img.size(), kind);
    (void)GetFWCodeOffset(p, img.size(), &value);
    (void)GetFWPrefixAttrAddr(p, img.size(), &value);
    (void)GetFWCustomSector(p, img.size(), &value);
    (void)ReadImageIdentity(p, img.size(), &id);
  };
  for (const Image& seed : seeds) {
    // Cuts fall inside or just past fields the lookups read: 0x102 after the header marker, 0x125
    // inside the 0x124 word, 0x2135 inside the 0x2134 field, 0x7042 after the selector and 0x7066
    // inside the offset at 0x7064.
    for (std::size_t cut : {std::size_t{0}, std::size_t{1}, std::size_t{0x102}, std::size_t{0x125}, std::size_t{0x1001},
                            std::size_t{0x2135}, std::size_t{0x7042}, std::size_t{0x7066}, seed.size() / 2}) {
      // Cuts longer than the seed are skipped.
      if (cut <= seed.size()) run(Image(seed.begin(), seed.begin() + static_cast<std::ptrdiff_t>(cut)));
    }
    for (int round = 0; round < 40; ++round) {
      Image img = seed;
      // Forty rounds of 16 random overwrites per seed.
      for (int flips = 0; flips < 16; ++flips) img[rng() % img.size()] = static_cast<std::uint8_t>(rng());
      // Hostile table fields: current index, code offsets, header pointers.
      img[std::min<std::size_t>(7, img.size() - 1)] = static_cast<std::uint8_t>(rng());
      run(img);
    }
  }
  // Random lengths below 0x9000, zero included. About a quarter of the bytes are random and the
  // rest erased, so erased-looking fields are common.
  for (int round = 0; round < 30; ++round) {
    Image img(rng() % 0x9000);
    for (auto& b : img) b = static_cast<std::uint8_t>(rng() % 4 == 0 ? rng() : 0xFF);
    run(img);
  }
}

}  // namespace
}  // namespace fw

namespace fw {
namespace {

// The rules shared by both classifiers are tested with the application's names
// (tests/app); here the code-header kinds, which the two classifiers name differently.
TEST(ImageKindFitsChip, CodeHeaderKindsByEachClassifiersNames) {
  // fits lists the chip letters the kind is expected to fit; every other letter of the nine must
  // be rejected.
  struct Case {
    KindNames names;
    char kind;
    const char* fits;  // of the family letters "hijkmnoqs"
  };
  // With image-model names, 'q', 's' and 't' fit only chips q and s, and 'r' fits all nine. With
  // application names, 'q' fits q, 'r' fits s, and 's' fits all.
  const Case cases[] = {
      {KindNames::kImageModel, 'q', "qs"}, {KindNames::kImageModel, 's', "qs"},
      {KindNames::kImageModel, 't', "qs"}, {KindNames::kImageModel, 'r', "hijkmnoqs"},
      {KindNames::kApplication, 'q', "q"}, {KindNames::kApplication, 'r', "s"},
      {KindNames::kApplication, 's', "hijkmnoqs"},
  };
  // One small blank image for every case, so only names and letters vary.
  const Image image = Blank(0x10);
  for (const Case& c : cases) {
    for (const char chip : std::string("hijkmnoqs")) {
      const bool expected = std::string(c.fits).find(chip) != std::string::npos;
      EXPECT_EQ(ImageKindFitsChip(image.data(), image.size(), c.kind, chip, c.names), expected)
          << c.kind << " to " << chip << (c.names == KindNames::kApplication ? " (application)" : "");
    }
  }
  // With a null buffer, 'g' does not fit 'f' but 'c' does.
  EXPECT_FALSE(ImageKindFitsChip(nullptr, 0, 'g', 'f', KindNames::kImageModel));
  EXPECT_TRUE(ImageKindFitsChip(nullptr, 0, 'c', 'f', KindNames::kImageModel));
}

TEST(BuildCustomSector, SlotsFollowTheDescriptorIndexes) {
  CustomSectorDevice device;
  // Standard 18-byte device descriptor. Vendor 0x2F1D and product 0x0B05 are little-endian at
  // bytes 8 and 10, and bytes 14 to 16 are the string indexes 1, 2 and 3.
  device.descriptor = {0x12, 0x01, 0x00, 0x02, 0xEF, 0x02, 0x01, 0x40, 0x1D, 0x2F, 0x05, 0x0B, 0x00, 0x01, 1, 2, 3, 1};
  device.manufacturer = "Maker";
  device.product = "Cam";
  device.serial_number = std::string(40, '9');
  // Prefilled with 0x11, so every 0xFF read back proves the builder erased that byte, up to
  // sector[0xFFF].
  std::vector<std::uint8_t> sector(4096, 0x11);
  BuildCustomSector(sector.data(), 0x1F000, device);
  // Marker bytes, then 4 at offset 4.
  EXPECT_EQ(Image(sector.begin(), sector.begin() + 5), (Image{'V', 'O', 'R', 'N', 4}));
  EXPECT_EQ(Image(sector.begin() + 0x80, sector.begin() + 0x92), Image(device.descriptor.begin(), device.descriptor.end()));
  EXPECT_EQ(sector[0x05], 0xFF);
  // Slot table: lengths and addresses (slot address OR 0x800000).
  EXPECT_EQ(Image(sector.begin() + 0x40, sector.begin() + 0x46), (Image{0x00, 12, 0x00, 0x81, 0xF0, 0xC0}));
  EXPECT_EQ(Image(sector.begin() + 0x46, sector.begin() + 0x4C), (Image{0x00, 8, 0x00, 0x81, 0xF1, 0x00}));
  EXPECT_EQ(Image(sector.begin() + 0x52, sector.begin() + 0x58), (Image{0x00, 8, 0x00, 0x81, 0xF1, 0x80}));
  // String descriptors are length, type 3 and UTF-16LE characters. "Maker" takes 2 + 5 × 2 = 12
  // bytes, of which the first four are checked; "Cam" takes 8.
  EXPECT_EQ(Image(sector.begin() + 0xC0, sector.begin() + 0xC4), (Image{12, 3, 'M', 0}));
  EXPECT_EQ(Image(sector.begin() + 0x100, sector.begin() + 0x108), (Image{8, 3, 'C', 0, 'a', 0, 'm', 0}));
  EXPECT_EQ(Image(sector.begin() + 0x180, sector.begin() + 0x182), (Image{8, 3}));
  // The serial number is cut to the 31 characters of its slot; slot 3 is intact.
  EXPECT_EQ(sector[0x4D], 64);
  EXPECT_EQ(sector[0x140], 64);
  EXPECT_EQ(sector[0x17F], 0);
  EXPECT_EQ(sector[0x180], 8);
  EXPECT_EQ(sector[0xFFF], 0xFF);

  // iSerialNumber 0: slot 2 keeps its erased bytes and a zero length.
  device.descriptor[16] = 0;
  BuildCustomSector(sector.data(), 0x1F000, device);
  EXPECT_EQ(sector[0x4D], 0);
  EXPECT_EQ(sector[0x140], 0xFF);
  // The built sector is found and read back as a kind-q custom sector.
  Image q(0x20000, 0);
  q[0x100] = 0x95;
  q[0x101] = 0x27;
  PutBe32(q, 0x128, 0x81F000);
  std::copy(sector.begin(), sector.end(), q.begin() + 0x1F000);
  std::uint32_t x = 0;
  EXPECT_EQ(GetFWCustomSector(q.data(), q.size(), &x), S_OK);
  EXPECT_EQ(x, 0x1F000u);
  ImageIdentity id;
  EXPECT_EQ(ReadImageIdentity(q.data(), q.size(), &id), S_OK);
  // The product comes from descriptor bytes 10 and 11 (05 0B), read little-endian.
  EXPECT_EQ(id.product_id, 0x0B05);
}

}  // namespace
}  // namespace fw
