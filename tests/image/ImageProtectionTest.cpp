// The image container (FWEncryption / FWDecryption), the digest of secure images
// (SecureBIO_SHA_Reader), hostile and truncated input, and interoperation of
// `fwtool encrypt` / `fwtool decrypt` with the openssl command line.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "../devlink/LogCapture.h"
#include "TestSupport.h"
#include "flash/MyCoreExtBase.h"
#include "image/ImageProtection.h"
#include "platform/Crypto.h"
#include "platform/Paths.h"

namespace fw {
namespace {

using ::testing::HasSubstr;
using Bytes = std::vector<std::uint8_t>;
using test::LogCapture;
using test::RunCommand;
using test::WriteFileBytes;
using test::WriteFileText;

// Written as ImageKey into setting.ini and passed to openssl as -K, so fwtool and openssl encipher
// with the same key. It is 48 hex digits, which is 24 bytes, the AES-192 key length that
// ParseHexKey<24> expects.
constexpr const char* kCustomKeyHex = "00112233445566778899AABBCCDDEEFF0123456789ABCDEF";
// This is the IV handed to openssl. The interop tests only pass when ImageCipher chains its CBC
// blocks from this same IV.
constexpr const char* kZeroIv = "00000000000000000000000000000000";

// The output is deterministic: the same n and seed always give the same bytes, so a failing case
// can be reproduced. Each byte is the low 8 bits of one mt19937 draw.
Bytes RandomBytes(std::size_t n, std::uint32_t seed) {
  std::mt19937 random(seed);
  Bytes bytes(n);
  for (std::uint8_t& byte : bytes) byte = static_cast<std::uint8_t>(random());
  return bytes;
}

// Writes big-endian, most significant byte first; for example, 80 at offset 8 gives 00 00 00 50.
// Nothing is bounds-checked, so offset + 4 must not exceed the size.
void PutBe32(Bytes& bytes, std::size_t offset, std::uint32_t value) {
  for (int i = 0; i < 4; ++i)
    bytes[offset + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(value >> (24 - 8 * i));
}

// Reads back what PutBe32 wrote, under the same bounds rule.
std::uint32_t Be32(const Bytes& bytes, std::size_t offset) {
  return static_cast<std::uint32_t>(bytes[offset]) << 24 | static_cast<std::uint32_t>(bytes[offset + 1]) << 16 |
         static_cast<std::uint32_t>(bytes[offset + 2]) << 8 | bytes[offset + 3];
}

// The plain container of a payload as a third party would build it: header, payload,
// 0xFF up to whole blocks.
Bytes PlainContainer(const Bytes& payload) {
  // The size is CipherLength(80 + payload), which rounds up to whole 16-byte blocks. For example,
  // a 100-byte payload gives 180, rounded to 192. The 0xFF fill leaves bytes 48..79 and every byte
  // after the payload as 0xFF.
  Bytes container(ImageCipher::CipherLength(payload.size() + 80), 0xFF);
  // The eight marker characters are copied without a terminator.
  std::memcpy(container.data(), "encrypt.", 8);
  // The header length 80 goes at offset 8 and the payload length at offset 12, both big-endian.
  PutBe32(container, 8, 80);
  PutBe32(container, 12, static_cast<std::uint32_t>(payload.size()));
  // Only the payload is hashed. The 32-byte digest fills bytes 16..47.
  const Sha256Digest digest = Sha256(payload);
  std::copy(digest.begin(), digest.end(), container.begin() + 16);
  // The payload starts at 80, the value written as the header length.
  std::copy(payload.begin(), payload.end(), container.begin() + 80);
  return container;
}

// The output is sized by CipherLength. A failed EXPECT_TRUE records the failure but still returns
// the buffer, so the calling test goes on and reports its own mismatches.
Bytes Encipher(const Bytes& plain, const Aes192Key& key) {
  Bytes out(ImageCipher::CipherLength(plain.size()));
  EXPECT_TRUE(ImageCipher(key).Encipher(plain, out));
  return out;
}

// When data is already whole blocks, CipherLength leaves its size unchanged.
Bytes Decipher(const Bytes& data, const Aes192Key& key) {
  Bytes out(ImageCipher::CipherLength(data.size()));
  EXPECT_TRUE(ImageCipher(key).Decipher(data, out));
  return out;
}

// Each test gets a fresh temporary directory as its program folder. A setting.ini written there is
// what ConfiguredImageKey reads, and tests cannot see each other's settings. folder_ is declared
// after dir_ so that dir_.path() exists when folder_ is built.
class ContainerTest : public ::testing::Test {
 protected:
  // payload_length is optional; out receives the decrypted buffer.
  HRESULT Decrypt(const Bytes& data, Bytes* out, std::uint32_t* payload_length = nullptr) {
    return MyCoreExtBase::FWDecryption(data.data(), static_cast<std::uint32_t>(data.size()), out, payload_length);
  }
  // FWEncryption uses length as in/out: it goes in as the payload size and comes back as the
  // container size, which must match out.size().
  Bytes Encrypt(const Bytes& payload) {
    auto length = static_cast<std::uint32_t>(payload.size());
    Bytes out;
    EXPECT_EQ(MyCoreExtBase::FWEncryption(payload.data(), &length, &out), S_OK);
    EXPECT_EQ(length, out.size());
    return out;
  }

  test::TempDir dir_;
  test::ScopedProgramFolder folder_{dir_.path()};
};

// This fixture writes no setting.ini, so Encrypt uses the built-in key and the container deciphers
// with DefaultImageKey.
TEST_F(ContainerTest, RoundTripKeepsThePayloadForEveryLength) {
  // 8192: the whole-sector case (8272 bytes); the others end inside a cipher block and
  // are followed by 0xFF up to the block.
  const struct {
    std::size_t payload;
    std::size_t container;
  } kCases[] = {{8192, 8272}, {16, 96}, {1, 96}, {100, 192}, {4095, 4176}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.payload);
    // Seeding with the length gives each case its own reproducible payload.
    const Bytes payload = RandomBytes(c.payload, static_cast<std::uint32_t>(c.payload));
    const Bytes container = Encrypt(payload);
    ASSERT_EQ(container.size(), c.container);

    const Bytes plain = Decipher(container, DefaultImageKey());
    EXPECT_EQ(std::string(plain.begin(), plain.begin() + 8), "encrypt.");
    EXPECT_EQ(Be32(plain, 8), 80u);
    EXPECT_EQ(Be32(plain, 12), c.payload);
    const Sha256Digest digest = Sha256(payload);
    EXPECT_TRUE(std::equal(digest.begin(), digest.end(), plain.begin() + 16));
    // The bytes between the digest and the payload stay 0xFF, as in PlainContainer.
    EXPECT_TRUE(std::all_of(plain.begin() + 48, plain.begin() + 80, [](std::uint8_t b) { return b == 0xFF; }));
    EXPECT_TRUE(std::all_of(plain.begin() + 80 + static_cast<std::ptrdiff_t>(c.payload), plain.end(),
                            [](std::uint8_t b) { return b == 0xFF; }));

    Bytes out;
    // The sentinel value proves FWDecryption overwrites payload_length.
    std::uint32_t payload_length = 12345;
    ASSERT_EQ(Decrypt(container, &out, &payload_length), S_OK);
    // The output is the input size plus 4096. The payload stays at offset 80 and is not moved to
    // the front.
    EXPECT_EQ(out.size(), container.size() + 4096);
    EXPECT_EQ(payload_length, c.payload);
    EXPECT_TRUE(std::equal(payload.begin(), payload.end(), out.begin() + 80));
  }
}

// The cipher over lengths that end inside a block: the data padded with 0xFF to whole
// blocks, the same into other bytes and in place.
TEST(ImageCipherTest, PartialLastBlockIsPaddedWithFFInPlaceOrNot) {
  const Aes192Key key = DefaultImageKey();
  // Lengths 1, 15, 17 and 300 end inside a block; 4096 is whole blocks and needs no padding.
  for (const std::size_t n : {std::size_t{1}, std::size_t{15}, std::size_t{17}, std::size_t{300}, std::size_t{4096}}) {
    SCOPED_TRACE(n);
    const Bytes data = RandomBytes(n, static_cast<std::uint32_t>(n));
    Bytes padded(ImageCipher::CipherLength(n), 0xFF);
    std::copy(data.begin(), data.end(), padded.begin());
    for (const bool encipher : {true, false}) {
      // The reference runs plain AES-192-CBC over the 0xFF-padded buffer. In the decipher pass,
      // the random data is treated as ciphertext.
      const auto expected = encipher ? Aes192CbcEncrypt(padded, key) : Aes192CbcDecrypt(padded, key);
      ASSERT_TRUE(expected.has_value());
      Bytes apart(padded.size());
      Bytes in_place = data;
      in_place.resize(padded.size(), 0x00);  // the padding comes from the cipher, not the buffer
      const ImageCipher cipher(key);
      ASSERT_TRUE(encipher ? cipher.Encipher(data, apart) : cipher.Decipher(data, apart));
      // source views the first n bytes of in_place itself, so input and output overlap.
      const std::span<const std::uint8_t> source(in_place.data(), n);
      ASSERT_TRUE(encipher ? cipher.Encipher(source, in_place) : cipher.Decipher(source, in_place));
      // Both the separate-buffer call and the in-place call must match the reference byte for
      // byte.
      EXPECT_EQ(apart, *expected);
      EXPECT_EQ(in_place, *expected);
    }
  }
}

// In place: a container is deciphered where it lies, as FWDecryption would give it; a
// plain image (longer than the blocks looked at) is left byte for byte.
TEST_F(ContainerTest, DecipheringInPlace) {
  const Bytes payload = RandomBytes(5000, 9);
  const Bytes container = Encrypt(payload);
  Bytes copied;
  // copied is the reference result from the copying path.
  ASSERT_EQ(Decrypt(container, &copied), S_OK);
  Bytes buffer = container;
  std::uint32_t n = 0;
  // The length given is the container size, CipherLength(5080) = 5088; n receives the payload
  // length from the header.
  ASSERT_EQ(DecipherImageInPlace(buffer, static_cast<std::uint32_t>(container.size()), DefaultImageKey(), &n), S_OK);
  EXPECT_EQ(n, 5000u);
  // Only buffer.size() bytes are compared, because copied is 4096 bytes longer.
  EXPECT_TRUE(std::equal(buffer.begin(), buffer.end(), copied.begin()));

  const Bytes image = RandomBytes(8192, 10);
  buffer = image;
  // Random bytes hold no marker, so the call reports E_NOTIMPL as Decrypt does.
  EXPECT_EQ(DecipherImageInPlace(buffer, static_cast<std::uint32_t>(image.size()), DefaultImageKey()), E_NOTIMPL);
  EXPECT_EQ(buffer, image);
}

TEST_F(ContainerTest, ImageKeyComesFromTheSettings) {
  // The key goes in as hex under the [SETTING] section.
  WriteFileText(dir_.File("setting.ini"), std::string("[SETTING]\nImageKey=") + kCustomKeyHex + "\n");
  const Aes192Key custom = *ParseHexKey<24>(kCustomKeyHex);
  // After this write, ConfiguredImageKey returns the custom key.
  EXPECT_EQ(ConfiguredImageKey(), custom);
  const Bytes payload = RandomBytes(4096, 7);
  const Bytes container = Encrypt(payload);
  // The deciphered bytes equal PlainContainer exactly, including its 0xFF filler, so the custom
  // key was the one used to encipher.
  EXPECT_EQ(Decipher(container, custom), PlainContainer(payload));

  // With another key the container is no container: handed back unchanged.
  Bytes out;
  // DecipherImage takes the key explicitly, bypassing the settings.
  EXPECT_EQ(DecipherImage(container.data(), static_cast<std::uint32_t>(container.size()), &out, DefaultImageKey()),
            E_NOTIMPL);
  // The output still gets 4096 extra bytes: a copy of the input followed by 0xFF.
  ASSERT_EQ(out.size(), container.size() + 4096);
  EXPECT_TRUE(std::equal(container.begin(), container.end(), out.begin()));
  EXPECT_TRUE(std::all_of(out.begin() + static_cast<std::ptrdiff_t>(container.size()), out.end(),
                          [](std::uint8_t b) { return b == 0xFF; }));

  // A malformed setting falls back to the built-in key.
  WriteFileText(dir_.File("setting.ini"), "[SETTING]\nImageKey=0011\n");
  // "0011" is only 2 bytes, not 24.
  EXPECT_EQ(ConfiguredImageKey(), DefaultImageKey());
}

TEST_F(ContainerTest, PlainImagesAndStoredContainers) {
  // A plain image: E_NOTIMPL and the image unchanged.
  const Bytes image = RandomBytes(8192, 3);
  Bytes out;
  // A random image has no marker in its first 256 bytes.
  EXPECT_EQ(Decrypt(image, &out), E_NOTIMPL);
  EXPECT_TRUE(std::equal(image.begin(), image.end(), out.begin()));

  // A container stored without enciphering is taken as it is.
  const Bytes payload = RandomBytes(1000, 4);
  std::uint32_t payload_length = 0;
  // The container is never enciphered, yet it is accepted and its payload length read.
  EXPECT_EQ(Decrypt(PlainContainer(payload), &out, &payload_length), S_OK);
  EXPECT_EQ(payload_length, 1000u);
  EXPECT_TRUE(std::equal(payload.begin(), payload.end(), out.begin() + 80));

  // A plain image that happens to hold "encrypt" in its first 256 bytes is checked as a
  // container, and refused.
  Bytes marked = image;
  std::memcpy(marked.data() + 200, "encrypt", 7);
  // The marker makes the data be checked as a container; it fails the checks, so the result is
  // E_UNEXPECTED, not E_NOTIMPL.
  EXPECT_EQ(Decrypt(marked, &out), E_UNEXPECTED);
  // Past the first 256 bytes the characters mean nothing.
  Bytes late = image;
  std::memcpy(late.data() + 256, "encrypt", 7);
  // Offset 256 is just past the window 0..255 that is searched.
  EXPECT_EQ(Decrypt(late, &out), E_NOTIMPL);
}

TEST_F(ContainerTest, ChangedOrInconsistentContainersAreRefused) {
  const Bytes payload = RandomBytes(8192, 5);
  // Each case changes one field of a valid plain container, then enciphers it, so the check runs
  // after deciphering.
  const Bytes good = PlainContainer(payload);
  const auto key = DefaultImageKey();
  struct Case {
    const char* name;
    void (*change)(Bytes&);
    const char* trace;
  };
  // The container has 8192 payload bytes behind the header. 8193 claims one more than exist;
  // 0xFFFFF0F0 is far past the end; 8176 ends a block early, leaving a whole extra block. Cutting
  // the last block leaves 8256 bytes, too few for 80 + 8192.
  const Case kCases[] = {
      {"payload byte", [](Bytes& c) { c[80 + 4000] ^= 0x01; }, "Invalid FW hash"},
      {"digest byte", [](Bytes& c) { c[16] ^= 0x80; }, "Invalid FW hash"},
      {"header length", [](Bytes& c) { PutBe32(c, 8, 64); }, "Invalid FW header"},
      {"payload past the end", [](Bytes& c) { PutBe32(c, 12, 8193); }, "Invalid FW header"},
      {"payload length huge", [](Bytes& c) { PutBe32(c, 12, 0xFFFFFFF0u); }, "Invalid FW header"},
      {"bytes behind the payload", [](Bytes& c) { PutBe32(c, 12, 8192 - 16); }, "Invalid FW header"},
      {"last block cut", [](Bytes& c) { c.erase(c.end() - 16, c.end()); }, "Invalid FW header"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    Bytes plain = good;
    c.change(plain);
    // A new LogCapture per case makes the counts apply to that case alone.
    LogCapture log;
    Bytes out;
    EXPECT_EQ(Decrypt(Encipher(plain, key), &out), E_UNEXPECTED);
    EXPECT_EQ(log.Count(c.trace), 1u);
    // 0x8000FFFF is the value of E_UNEXPECTED, so the exit trace logs the returned code.
    EXPECT_EQ(log.Count("===== OUT MyCoreExtBase::FWDecryption,  [0x8000FFFF]"), 1u);
  }
}

TEST_F(ContainerTest, MissingArguments) {
  const Bytes payload(32, 0);
  std::uint32_t length = 32;
  Bytes out;
  EXPECT_EQ(MyCoreExtBase::FWEncryption(nullptr, &length, &out), E_INVALIDARG);
  EXPECT_EQ(MyCoreExtBase::FWEncryption(payload.data(), nullptr, &out), E_INVALIDARG);
  EXPECT_EQ(MyCoreExtBase::FWEncryption(payload.data(), &length, nullptr), E_INVALIDARG);
  // The length is left unchanged by the calls that fail on arguments.
  EXPECT_EQ(length, 32u);
  EXPECT_EQ(MyCoreExtBase::FWDecryption(nullptr, 32, &out), E_INVALIDARG);
  EXPECT_EQ(MyCoreExtBase::FWDecryption(payload.data(), 32, nullptr), E_INVALIDARG);
}

// Random and truncated input never reads or writes out of bounds (the suite runs under
// the address sanitizer) and never passes as a container by accident.
TEST_F(ContainerTest, RandomAndTruncatedInputIsSafe) {
  const Aes192Key key = DefaultImageKey();
  // The fixed seed makes all 300 rounds reproducible.
  std::mt19937 random(2026);
  Bytes out;
  for (int round = 0; round < 300; ++round) {
    // n ranges from 1 to 400.
    const std::size_t n = 1 + random() % 400;
    Bytes data = RandomBytes(n, static_cast<std::uint32_t>(round));
    // Some rounds look like containers: a marker, random lengths, enciphered or not.
    if (n >= 16 && round % 3 != 0) {
      // The marker goes in when n >= 16 and round % 3 != 0. The header length is 80 in even rounds
      // and random otherwise.
      std::memcpy(data.data(), "encrypt.", 8);
      PutBe32(data, 8, round % 2 == 0 ? 80u : static_cast<std::uint32_t>(random()));
      // In rounds divisible by 5 the payload length is n - 80. For n < 80 this wraps to a huge
      // unsigned value, which is one more inconsistent header.
      PutBe32(data, 12, round % 5 == 0 ? static_cast<std::uint32_t>(n - 80) : static_cast<std::uint32_t>(random()));
      // Enciphering rounds the data up to whole blocks, so data may grow.
      if (round % 4 == 1) data = Encipher(data, key);
    }
    const HRESULT hr = Decrypt(data, &out);
    // Either way the digest bytes are random, so S_OK is not expected.
    EXPECT_TRUE(hr == E_NOTIMPL || hr == E_UNEXPECTED) << round;
    // The output is resized to the input plus 4096 even when decryption fails.
    EXPECT_EQ(out.size(), data.size() + 4096);
  }

  // Every cut into the payload of a good container (enciphered and stored plain) is
  // refused.
  const Bytes plain = PlainContainer(RandomBytes(300, 9));
  const Bytes enciphered = Encipher(plain, key);
  // Cuts 0..379 cover every prefix shorter than header plus payload, including the empty input at
  // 0. Most cuts also leave a partial block.
  for (std::size_t cut = 0; cut < 80 + 300; ++cut) {
    SCOPED_TRACE(cut);
    const Bytes a(enciphered.begin(), enciphered.begin() + static_cast<std::ptrdiff_t>(cut));
    EXPECT_NE(Decrypt(a, &out), S_OK);
    const Bytes b(plain.begin(), plain.begin() + static_cast<std::ptrdiff_t>(cut));
    EXPECT_NE(Decrypt(b, &out), S_OK);
  }
}

// --- SecureBIO_SHA_Reader ---

class SecureDigestTest : public ::testing::Test {
 protected:
  // A kind-q image with its code header at 0 (95 27 at 0x100, secure flag pair 0 / FFFF),
  // field 0x124 erased, inside a buffer with room behind it.
  static Bytes CodeHeaderImage(std::size_t size, std::size_t room = 4096) {
    // The fixed seed 11 gives every image of one size the same content. The room behind the size
    // is filled with 0xFF.
    Bytes buffer = RandomBytes(size, 11);
    buffer.resize(size + room, 0xFF);
    buffer[0] = 0x12;
    buffer[0x100] = 0x95;
    buffer[0x101] = 0x27;
    PutBe32(buffer, 0x120, 0xFFFF0000u);
    PutBe32(buffer, 0x124, 0xFFFFFFFFu);
    PutBe32(buffer, 0x3120, 0xFFFFFFFFu);
    return buffer;
  }
  // Passing buffer.size() as capacity lets the reader write into the room behind size.
  static HRESULT Read(Bytes& buffer, std::size_t size, Sha256Digest* out) {
    return MyCoreExtBase::SecureBIO_SHA_Reader(buffer.data(), static_cast<std::uint32_t>(size), out->data(),
                                               buffer.size());
  }

  test::TempDir dir_;
  test::ScopedProgramFolder folder_{dir_.path()};
};

TEST_F(SecureDigestTest, AttachesThePrefixBlockToAnImageWithoutOne) {
  constexpr std::size_t kSize = 0x10000;
  Bytes buffer = CodeHeaderImage(kSize);
  // The value stored in 0x124 is 0x800000 | block address, with the digest 12 bytes into the
  // block. For 0x10000, the block sits at kSize + 6 = 0x10006, so the digest is at 0x10012, which
  // is kSize + 18.
  Sha256Digest digest{};
  ASSERT_EQ(Read(buffer, kSize, &digest), S_OK);

  EXPECT_EQ(Be32(buffer, 0x120), 0x12000u);
  EXPECT_EQ(Be32(buffer, 0x124), 0x00810006u);
  EXPECT_EQ(Be32(buffer, 0x128), 0x11000u);
  EXPECT_EQ(Be32(buffer, 0x12C), 0x10000u);
  EXPECT_EQ(std::string(buffer.begin() + kSize, buffer.begin() + kSize + 6), "PREFIX");
  // The digest is taken after the fields are written, so it covers the patched header.
  const Sha256Digest expected = Sha256(std::span(buffer.data(), kSize));
  EXPECT_EQ(digest, expected);
  EXPECT_TRUE(std::equal(expected.begin(), expected.end(), buffer.begin() + kSize + 18));

  // Asked again, the block is found and nothing changes.
  const Bytes before = buffer;
  Sha256Digest again{};
  ASSERT_EQ(Read(buffer, kSize, &again), S_OK);
  EXPECT_EQ(again, expected);
  EXPECT_EQ(buffer, before);

  // A size that is not a whole sector: the fields round it down.
  constexpr std::size_t kOdd = 0x12345;
  Bytes odd = CodeHeaderImage(kOdd);
  ASSERT_EQ(Read(odd, kOdd, &digest), S_OK);
  // 0x12345 rounds down to 0x12000, which gives 0x14000 here and 0x13000 at 0x128. Field 0x124
  // keeps the exact size plus 6.
  EXPECT_EQ(Be32(odd, 0x120), 0x14000u);
  EXPECT_EQ(Be32(odd, 0x124), 0x800000u | (kOdd + 6));
  EXPECT_EQ(Be32(odd, 0x128), 0x13000u);
  EXPECT_EQ(digest, Sha256(std::span(odd.data(), kOdd)));
}

TEST_F(SecureDigestTest, ReadsAnExistingBlockAndTheCodeTableDigest) {
  Bytes buffer = CodeHeaderImage(0x20000);
  PutBe32(buffer, 0x124, 0x0081A000u);  // block at 0x1A000, digest at 0x1A00C
  const Bytes stored = RandomBytes(32, 12);
  // The stored digest starts 12 bytes into the block named by 0x124.
  std::copy(stored.begin(), stored.end(), buffer.begin() + 0x1A00C);
  Sha256Digest digest{};
  ASSERT_EQ(Read(buffer, 0x20000, &digest), S_OK);
  // The stored bytes come back as they are; nothing is rehashed.
  EXPECT_TRUE(std::equal(stored.begin(), stored.end(), digest.begin()));

  // A code table at 0: the digest of the code copy at 0x3000, of the length its header
  // gives at 0x312C.
  Bytes table = RandomBytes(0x10000, 13);
  table[0] = 0x95;
  table[1] = 0x28;
  // The length field 0x8000 makes the digest cover 0x3000..0xAFFF.
  PutBe32(table, 0x312C, 0x8000);
  ASSERT_EQ(Read(table, table.size(), &digest), S_OK);
  EXPECT_EQ(digest, Sha256(std::span(table.data() + 0x3000, 0x8000)));
}

TEST_F(SecureDigestTest, RefusesWhatItCannotDigestSafely) {
  struct Case {
    const char* name;
    std::size_t size;
    std::size_t room;
    void (*change)(Bytes&);
    bool traced;
  };
  // 0xFFFF is one below the smallest size accepted above. A room of 49 is below the 50 bytes from
  // "PREFIX" to the end of the digest. 0xFFFFA + 6 = 0x100000 overflows 20 bits, and 0x8FFFF0
  // points past the 0x11000-byte buffer. 0x3000 + 0xD001 ends one byte past the image.
  const Case kCases[] = {
      {"too small", 0xFFFF, 4096, [](Bytes&) {}, true},
      {"no room for the block", 0x10000, 49, [](Bytes&) {}, true},
      {"block address past 20 bits", 0xFFFFA, 4096, [](Bytes&) {}, true},
      {"protected code", 0x10000, 4096,
       [](Bytes& b) {
         b[0x100] = 'C';
         b[0x101] = 'Y';
         b[0x8100] = 'D';
         b[0x8101] = 'Z';
         b[0x7041] = 0;
       },
       true},
      {"protected code, selector 2", 0x10000, 4096,
       [](Bytes& b) {
         b[0x100] = 'C';
         b[0x101] = 'Y';
         b[0x8100] = 'D';
         b[0x8101] = 'Z';
         b[0x7041] = 2;
       },
       false},
      {"no marker", 0x10000, 4096, [](Bytes& b) { b[0x101] = 0x28; }, true},
      {"block past the buffer", 0x10000, 4096, [](Bytes& b) { PutBe32(b, 0x124, 0x008FFFF0u); }, true},
      {"code length past the image", 0x10000, 4096,
       [](Bytes& b) {
         b[0] = 0x95;
         b[1] = 0x28;
         PutBe32(b, 0x312C, 0xD001);
       },
       true},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    Bytes buffer = CodeHeaderImage(c.size, c.room);
    c.change(buffer);
    const Bytes before = buffer;
    LogCapture log;
    Sha256Digest digest{};
    EXPECT_EQ(Read(buffer, c.size, &digest), E_INVALIDARG);
    // Only the selector 2 case returns E_INVALIDARG without this trace.
    EXPECT_EQ(log.Count("Invalid buffer for SecureBIO"), c.traced ? 1u : 0u);
    // No case writes any field before it refuses.
    EXPECT_EQ(buffer, before);
  }
  Sha256Digest digest{};
  Bytes buffer = CodeHeaderImage(0x10000);
  EXPECT_EQ(MyCoreExtBase::SecureBIO_SHA_Reader(nullptr, 0x10000, digest.data(), buffer.size()), E_INVALIDARG);
  EXPECT_EQ(MyCoreExtBase::SecureBIO_SHA_Reader(buffer.data(), 0x10000, nullptr, buffer.size()), E_INVALIDARG);
  // A capacity below the size is a caller's mistake, not a bigger buffer.
  EXPECT_EQ(MyCoreExtBase::SecureBIO_SHA_Reader(buffer.data(), 0x10000, digest.data(), 0xFFFF), E_INVALIDARG);
}

TEST_F(SecureDigestTest, RandomFieldsStayInsideTheBuffer) {
  std::mt19937 random(77);
  for (int round = 0; round < 200; ++round) {
    // The size is just above 0x10000, with 0..63 bytes of room. Most rounds therefore lack the 50
    // bytes an attached block needs.
    const std::size_t size = 0x10000 + random() % 0x100;
    Bytes buffer(size + random() % 64, 0);
    for (std::uint8_t& byte : buffer) byte = static_cast<std::uint8_t>(random());
    // The rounds cycle through three cases: a code table marker, a code header with a random
    // 0x124, and a code header with 0x124 erased, which forces the attach path.
    switch (round % 3) {
      case 0:
        buffer[0] = 0x95, buffer[1] = 0x28;
        break;
      case 1:
        buffer[0x100] = 0x95, buffer[0x101] = 0x27;
        break;
      default:
        buffer[0x100] = 0x95, buffer[0x101] = 0x27, PutBe32(buffer, 0x124, 0xFFFFFFFFu);
        break;
    }
    Sha256Digest digest{};
    const HRESULT hr = MyCoreExtBase::SecureBIO_SHA_Reader(buffer.data(), static_cast<std::uint32_t>(size),
                                                           digest.data(), buffer.size());
    EXPECT_TRUE(hr == S_OK || hr == E_INVALIDARG) << round;
  }
}

// --- fwtool encrypt / decrypt and the openssl command line ---

class CipherToolTest : public ::testing::Test {
 protected:
  // An ASSERT failure in SetUp skips the test body. The custom key is written to the folder that
  // fwtool is pointed at, so fwtool and openssl -K share one key.
  void SetUp() override {
    fwtool_ = test::FwtoolCommand();
    ASSERT_FALSE(fwtool_.empty()) << "FWTOOL names no fwtool binary (run through ctest)";
    ASSERT_TRUE(FileExists(test::kOpensslPath)) << "no " << test::kOpensslPath;
    WriteFileText(dir_.File("setting.ini"), std::string("[SETTING]\nImageKey=") + kCustomKeyHex + "\n");
  }

  test::CommandResult Tool(const std::string& args) {
    // --folder makes fwtool read this test's setting.ini. 2>&1 puts error messages into output so
    // they can be checked.
    return RunCommand(fwtool_ + " " + args + " --folder " + test::ShellQuote(dir_.path()) + " 2>&1");
  }
  test::CommandResult Openssl(const std::string& args) {
    // -nopad is needed because the container is already whole blocks. With openssl's own padding,
    // encrypting would add a block and decrypting would reject the 0xFF tail.
    return RunCommand(std::string(test::kOpensslPath) + " enc -aes-192-cbc -nopad -K " + kCustomKeyHex + " -iv " + kZeroIv + " " +
                      args);
  }
  // Paths are shell-quoted because the command line goes through a shell.
  std::string File(const std::string& name) { return test::ShellQuote(dir_.File(name)); }

  test::TempDir dir_;
  test::ScopedProgramFolder folder_{dir_.path()};
  std::string fwtool_;
};

TEST_F(CipherToolTest, EncryptedContainerDeciphersWithOpenssl) {
  // 8192 gives a whole-block container; 1000 ends inside a block.
  for (const std::size_t n : {std::size_t{8192}, std::size_t{1000}}) {
    SCOPED_TRACE(n);
    const Bytes payload = RandomBytes(n, static_cast<std::uint32_t>(n));
    WriteFileBytes(dir_.File("image.bin"), payload);
    const test::CommandResult made = Tool("encrypt " + File("image.bin") + " " + File("image.enc"));
    ASSERT_EQ(made.status, 0) << made.output;

    ASSERT_EQ(Openssl("-d -in " + File("image.enc") + " -out " + File("plain.bin")).status, 0);
    // Deciphering fwtool's output with openssl yields exactly the container a third party would
    // build.
    EXPECT_EQ(test::ReadFileBytes(dir_.File("plain.bin")), PlainContainer(payload));

    // And back through fwtool and through the product's own call.
    ASSERT_EQ(Tool("decrypt " + File("image.enc") + " " + File("back.bin")).status, 0);
    EXPECT_EQ(test::ReadFileBytes(dir_.File("back.bin")), payload);
    const Bytes container = test::ReadFileBytes(dir_.File("image.enc"));
    Bytes out;
    // The product call reads the same setting.ini through folder_, so it uses the custom key too.
    EXPECT_EQ(MyCoreExtBase::FWDecryption(container.data(), static_cast<std::uint32_t>(container.size()), &out), S_OK);
  }
}

TEST_F(CipherToolTest, OpensslContainerIsAcceptedAndAChangedByteIsNot) {
  const Bytes payload = RandomBytes(8192, 21);
  WriteFileBytes(dir_.File("plain.bin"), PlainContainer(payload));
  ASSERT_EQ(Openssl("-e -in " + File("plain.bin") + " -out " + File("image.enc")).status, 0);
  const test::CommandResult opened = Tool("decrypt " + File("image.enc") + " " + File("image.bin"));
  ASSERT_EQ(opened.status, 0) << opened.output;
  EXPECT_EQ(test::ReadFileBytes(dir_.File("image.bin")), payload);

  Bytes changed = PlainContainer(payload);
  // A payload byte flipped before enciphering leaves the digest stale.
  changed[80 + 100] ^= 0xFF;
  WriteFileBytes(dir_.File("changed.bin"), changed);
  ASSERT_EQ(Openssl("-e -in " + File("changed.bin") + " -out " + File("changed.enc")).status, 0);
  const test::CommandResult refused = Tool("decrypt " + File("changed.enc") + " " + File("out.bin"));
  // Exit status 1 means refused data; 2 is used below for misuse.
  EXPECT_EQ(refused.status, 1);
  EXPECT_THAT(refused.output, HasSubstr("Invalid FW hash"));
  // A refused decrypt leaves no output file behind.
  EXPECT_FALSE(FileExists(dir_.File("out.bin")));

  // A plain image is no container; misuse is told apart from failure.
  EXPECT_EQ(Tool("decrypt " + File("image.bin") + " " + File("out.bin")).status, 1);
  // The output path is missing.
  EXPECT_EQ(Tool("decrypt " + File("image.enc")).status, 2);
  // A 2-byte key is malformed.
  EXPECT_EQ(Tool("encrypt " + File("image.bin") + " " + File("x") + " --key 0011").status, 2);
}

}  // namespace
}  // namespace fw
