// Image protection: the image cipher, the enciphered image container and its key.
//
// An enciphered image travels as a container: an 80-byte header ("encrypt.", header
// length, payload length, SHA-256 of the payload, 32 bytes 0xFF) followed by the plain
// image, the whole enciphered with AES-192-CBC, zero IV, no padding scheme, as one
// stream. The container operations themselves (FWEncryption, FWDecryption) and the
// digest of a secure image (SecureBIO_SHA_Reader) belong to MyCoreExtBase.
//
// Containers are always whole cipher blocks: a payload whose length is not a multiple of
// 16 is followed by 0xFF bytes up to the next block, and the header's payload length
// says where the image ends. (Cutting the container at payload + 80 bytes would lose the
// cipher text of the last, partial block.)
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "flash/FlashCatalogue.h"
#include "platform/Crypto.h"
#include "platform/Files.h"
#include "platform/Result.h"

namespace fw {

// The container header.
inline constexpr char kContainerMarker[] = "encrypt.";  // 8 characters at offset 0
inline constexpr std::size_t kContainerHeaderLength = 80;
inline constexpr std::size_t kContainerLengthField = 8;    // header length, big-endian 32-bit
inline constexpr std::size_t kContainerPayloadField = 12;  // payload length, big-endian 32-bit
inline constexpr std::size_t kContainerDigestField = 16;   // SHA-256 of the payload
// An image file (a plain image or a container) holds at most the largest flash of the
// catalogue, with the container's header and padding.
inline constexpr FileKind kImageFile{"a firmware image", kLargestCatalogueFlash + kContainerHeaderLength + kAesBlock};

// The marker is looked for at every offset below this one ("encrypt", 7 characters).
inline constexpr std::size_t kContainerMarkerSearch = 256;

// The 24-byte image key: [SETTING] ImageKey of setting.ini in the program folder (48 hex
// digits), else the built-in default. Images enciphered with one key do not decipher
// with another (they are then taken as plain images).
Aes192Key ConfiguredImageKey();
const Aes192Key& DefaultImageKey();

// AES-192-CBC with a zero IV over whole blocks. A length that is not a multiple of 16 is
// taken to the next multiple with 0xFF as the missing bytes; `out` must hold
// CipherLength(data.size()) bytes and may be the very bytes of `data` (in place). False
// only when the cipher library fails (or `out` is too small); nothing is written outside
// `out`.
class ImageCipher {
 public:
  ImageCipher();  // with ConfiguredImageKey()
  explicit ImageCipher(const Aes192Key& key) : key_(key) {}

  static constexpr std::size_t CipherLength(std::size_t n) { return (n + kAesBlock - 1) / kAesBlock * kAesBlock; }

  bool Encipher(std::span<const std::uint8_t> data, std::span<std::uint8_t> out) const;
  bool Decipher(std::span<const std::uint8_t> data, std::span<std::uint8_t> out) const;

 private:
  Aes192Key key_;
};

// The container operations with an explicit key (MyCoreExtBase::FWEncryption and
// FWDecryption use ConfiguredImageKey(); same answers and traces).
HRESULT EncipherImage(const std::uint8_t* payload, std::uint32_t* length, std::vector<std::uint8_t>* out,
                      const Aes192Key& key);
HRESULT DecipherImage(const std::uint8_t* data, std::uint32_t length, std::vector<std::uint8_t>* out,
                      const Aes192Key& key, std::uint32_t* payload_length = nullptr);
// The same where the bytes lie: `buffer` holds the `length` bytes of a file, and room for
// them rounded up to whole cipher blocks. A container is deciphered in place (its payload
// then starts at offset 80); a plain image is left as it is (E_NOTIMPL). Only the blocks
// that can hold the container marker are deciphered to tell the two apart. E_FAIL when
// the cipher library fails part-way (the buffer then holds no image).
HRESULT DecipherImageInPlace(std::span<std::uint8_t> buffer, std::uint32_t length, const Aes192Key& key,
                             std::uint32_t* payload_length = nullptr);

// The prefix attribute block that SecureBIO_SHA_Reader attaches to a secure image: the
// characters "PREFIX" at its address − 6, the image digest at address + 12.
inline constexpr char kPrefixMarker[] = "PREFIX";  // 6 characters
inline constexpr std::size_t kPrefixDigestOffset = 12;
// Room the block needs behind an image of size S: S + 50 bytes in all.
inline constexpr std::size_t kPrefixBlockLength = 6 + kPrefixDigestOffset + 32;

// The prefix record the V412 download puts behind a code-header image that has none: the
// code-header fields 0x120 (the digest length rounded up past a whole sector), 0x124
// (the block's address with bit 23 set) and 0x12C (the digest length); "PREFIX" at
// `length`; the block at length + 6: 00 00 00 01, seven zero bytes, 01, and the SHA-256
// of the image's first digest_length bytes (with the fields already written). `image`
// holds the image and at least kPrefixBlockLength bytes behind it; answers the image's
// new length.
std::uint32_t AttachPrefixRecord(std::span<std::uint8_t> image, std::uint32_t length, std::uint32_t digest_length);

}  // namespace fw
