#include "image/ImageProtection.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <vector>

#include "devlink/CDebugMessage.h"
#include "flash/MyCoreExtBase.h"
#include "image/ImageLayout.h"
#include "platform/ByteOrder.h"
#include "platform/Paths.h"
#include "platform/Profile.h"

namespace fw {

namespace {

// The image key of installations that name none ("Flashwright-Image-Key-01").
// Installations that want their own set [SETTING] ImageKey; it differs from the
// extension key.
constexpr Aes192Key kDefaultImageKey = {0x46, 0x6C, 0x61, 0x73, 0x68, 0x77, 0x72, 0x69, 0x67, 0x68, 0x74, 0x2D,
                                        0x49, 0x6D, 0x61, 0x67, 0x65, 0x2D, 0x4B, 0x65, 0x79, 0x2D, 0x30, 0x31};

constexpr std::uint32_t kDecipherSlack = 4096;  // FWDecryption's buffer: length + 4096

// Secure images: the code table marker at 0, the code header marker at 0x100, the
// protected-code markers, and the fields the prefix attribute block touches.
constexpr std::size_t kSecureMinSize = 0x10000;
constexpr std::size_t kProtectedMarker = 0x8100;
constexpr std::size_t kCodeSelector = 0x7041;
constexpr std::size_t kCodeCopy = 0x3000;  // the code copy of a code-table image
constexpr std::uint32_t kAddressMask = 0xFFFFF;  // addresses in code-header fields: low 20 bits
constexpr std::uint32_t kAddressFlag = 0x800000;

bool Pair(const std::uint8_t* p, std::uint8_t a, std::uint8_t b) { return p[0] == a && p[1] == b; }

// The offset of the characters "encrypt" within the first 256 bytes of `data`.
std::optional<std::size_t> FindContainerMarker(const std::uint8_t* data, std::size_t length) {
  constexpr std::size_t kMarkerLength = 7;  // "encrypt", without the dot
  for (std::size_t i = 0; i < kContainerMarkerSearch && i + kMarkerLength <= length; ++i) {
    if (std::memcmp(data + i, kContainerMarker, kMarkerLength) == 0) return i;
  }
  return std::nullopt;
}

// Runs the cipher over `data` padded with 0xFF to whole blocks, into `out` (which may be
// the very bytes of `data`). The whole blocks go as they lie; the last, partial one is
// padded in a block of its own and chained to them by hand, as CBC chains every block to
// the cipher text before it.
bool RunCipher(const Aes192Key& key, bool encipher, std::span<const std::uint8_t> data, std::span<std::uint8_t> out) {
  const std::size_t n = ImageCipher::CipherLength(data.size());
  if (out.size() < n) return false;
  const std::size_t whole = data.size() - data.size() % kAesBlock;
  std::array<std::uint8_t, kAesBlock> tail;
  tail.fill(0xFF);
  std::copy(data.begin() + static_cast<std::ptrdiff_t>(whole), data.end(), tail.begin());
  AesIv chain{};
  if (whole != 0) {
    // The cipher text block the tail chains to: read before an in-place run replaces it.
    if (!encipher) std::copy_n(data.begin() + static_cast<std::ptrdiff_t>(whole - kAesBlock), kAesBlock, chain.begin());
    if (!Aes192CbcTo(encipher, data.first(whole), out.first(whole), key)) return false;
    if (encipher) std::copy_n(out.begin() + static_cast<std::ptrdiff_t>(whole - kAesBlock), kAesBlock, chain.begin());
  }
  if (whole == n) return true;
  return Aes192CbcTo(encipher, tail, out.subspan(whole, kAesBlock), key, chain);
}

// The container operation on bytes a caller holds (FWDecryption's answers, without its
// entry and exit lines): see DecipherImageInPlace.
HRESULT DecipherContainer(std::span<std::uint8_t> buffer, std::uint32_t length, const Aes192Key& key,
                          std::uint32_t* payload_length) {
  std::uint8_t* const data = buffer.data();
  const ImageCipher cipher(key);
  // A container stored without enciphering is taken as it is.
  std::optional<std::size_t> header = FindContainerMarker(data, length);
  if (!header) {
    // Whether the data is an enciphered container shows in the blocks that can hold the
    // marker: they alone are deciphered first, and a plain image is left as it is.
    constexpr std::size_t kProbe = ImageCipher::CipherLength(kContainerMarkerSearch + 7);
    std::array<std::uint8_t, kProbe> probe{};
    const std::span<const std::uint8_t> head(data, std::min<std::size_t>(length, kProbe));
    if (!cipher.Decipher(head, probe)) FW_ERR("Image cipher failed\r\n");
    if (!FindContainerMarker(probe.data(), head.size())) return E_NOTIMPL;
    if (buffer.size() < ImageCipher::CipherLength(length) || !cipher.Decipher(buffer.first(length), buffer)) {
      FW_ERR("Image cipher failed\r\n");
      return E_FAIL;
    }
    header = FindContainerMarker(data, length);
  }

  // The header's lengths come from the file: the payload must be the bytes from offset
  // 80 that callers use, wholly inside the data, followed by at most the padding of the
  // last cipher block.
  const std::size_t h = *header;
  if (h + kContainerHeaderLength > length || Be32(data + h + kContainerLengthField) != kContainerHeaderLength ||
      std::uint64_t{Be32(data + h + kContainerPayloadField)} + kContainerHeaderLength > length ||
      length - kContainerHeaderLength - Be32(data + h + kContainerPayloadField) >= kAesBlock) {
    FW_ERR("Invalid FW header\n");
    return E_UNEXPECTED;
  }
  const std::uint32_t n = Be32(data + h + kContainerPayloadField);
  const Sha256Digest digest = Sha256({data + kContainerHeaderLength, n});
  if (!std::equal(digest.begin(), digest.end(), data + h + kContainerDigestField)) {
    FW_ERR("Invalid FW hash\n");
    return E_UNEXPECTED;
  }
  if (payload_length != nullptr) *payload_length = n;
  return S_OK;
}

HRESULT Exit(const char* name, HRESULT hr) {
  FW_TRACE_OUT(name, hr);
  return hr;
}

}  // namespace

const Aes192Key& DefaultImageKey() { return kDefaultImageKey; }

Aes192Key ConfiguredImageKey() {
  bool malformed = false;
  const Aes192Key key =
      Aes192KeySetting(JoinPath(ProgramFolder(), "setting.ini"), "SETTING", "ImageKey", kDefaultImageKey, &malformed);
  if (malformed) FW_ERR("ImageKey of setting.ini is not 24 bytes of hex, the default key is used\r\n");
  return key;
}

ImageCipher::ImageCipher() : key_(ConfiguredImageKey()) {}

bool ImageCipher::Encipher(std::span<const std::uint8_t> data, std::span<std::uint8_t> out) const {
  return RunCipher(key_, true, data, out);
}

bool ImageCipher::Decipher(std::span<const std::uint8_t> data, std::span<std::uint8_t> out) const {
  return RunCipher(key_, false, data, out);
}

HRESULT MyCoreExtBase::FWEncryption(const std::uint8_t* payload, std::uint32_t* length,
                                    std::vector<std::uint8_t>* out) {
  return EncipherImage(payload, length, out, ConfiguredImageKey());
}

HRESULT MyCoreExtBase::FWDecryption(const std::uint8_t* data, std::uint32_t length, std::vector<std::uint8_t>* out,
                                    std::uint32_t* payload_length) {
  return DecipherImage(data, length, out, ConfiguredImageKey(), payload_length);
}

HRESULT EncipherImage(const std::uint8_t* payload, std::uint32_t* length, std::vector<std::uint8_t>* out,
                      const Aes192Key& key) {
  static const char* const kName = "MyCoreExtBase::FWEncryption";
  FW_TRACE_IN(kName);
  if (payload == nullptr || length == nullptr || out == nullptr) {
    FW_ERR("Parameter is NULL\r\n");
    return Exit(kName, E_INVALIDARG);
  }
  const std::uint32_t payload_length = *length;
  const std::uint64_t container_length =
      ImageCipher::CipherLength(std::uint64_t{payload_length} + kContainerHeaderLength);
  if (container_length > UINT32_MAX) {
    FW_ERR("Image too large for a container (%u bytes)\r\n", payload_length);
    return Exit(kName, E_INVALIDARG);
  }

  // Header, payload, and 0xFF up to the end of the last cipher block, enciphered where
  // they lie.
  std::vector<std::uint8_t> container(static_cast<std::size_t>(container_length), 0xFF);
  std::memcpy(container.data(), kContainerMarker, 8);
  PutBe32(container.data() + kContainerLengthField, static_cast<std::uint32_t>(kContainerHeaderLength));
  PutBe32(container.data() + kContainerPayloadField, payload_length);
  const Sha256Digest digest = Sha256({payload, payload_length});
  std::copy(digest.begin(), digest.end(), container.begin() + kContainerDigestField);
  std::copy(payload, payload + payload_length, container.begin() + kContainerHeaderLength);

  if (!ImageCipher(key).Encipher(container, container)) {
    FW_ERR("Image cipher failed\r\n");
    return Exit(kName, E_FAIL);
  }
  *out = std::move(container);
  *length = static_cast<std::uint32_t>(container_length);
  return Exit(kName, S_OK);
}

HRESULT DecipherImage(const std::uint8_t* data, std::uint32_t length, std::vector<std::uint8_t>* out,
                      const Aes192Key& key, std::uint32_t* payload_length) {
  static const char* const kName = "MyCoreExtBase::FWDecryption";
  FW_TRACE_IN(kName);
  if (data == nullptr || out == nullptr) {
    FW_ERR("Parameter is NULL\r\n");
    return Exit(kName, E_INVALIDARG);
  }
  out->assign(std::size_t{length} + kDecipherSlack, 0xFF);
  std::copy(data, data + length, out->begin());
  return Exit(kName, DecipherContainer(*out, length, key, payload_length));
}

HRESULT DecipherImageInPlace(std::span<std::uint8_t> buffer, std::uint32_t length, const Aes192Key& key,
                             std::uint32_t* payload_length) {
  static const char* const kName = "MyCoreExtBase::FWDecryption";
  FW_TRACE_IN(kName);
  if (buffer.size() < length) {
    FW_ERR("Parameter is NULL\r\n");
    return Exit(kName, E_INVALIDARG);
  }
  return Exit(kName, DecipherContainer(buffer, length, key, payload_length));
}

std::uint32_t AttachPrefixRecord(std::span<std::uint8_t> image, std::uint32_t length, std::uint32_t digest_length) {
  constexpr std::uint32_t kSector = 4096;
  const std::uint32_t block = length + 6;
  std::uint8_t* const p = image.data();
  PutBe32(p + kCodeHeaderFlagPair, (digest_length / kSector + 1) * kSector);
  PutBe32(p + kCodeHeaderPrefixAttr, block | kAddressFlag);
  PutBe32(p + kCodeHeaderCodeLength, digest_length);
  std::memcpy(p + length, kPrefixMarker, 6);
  static constexpr std::uint8_t kHead[kPrefixDigestOffset] = {0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 1};
  std::memcpy(p + block, kHead, sizeof kHead);
  const Sha256Digest digest = Sha256(image.first(std::min<std::size_t>(digest_length, image.size())));
  std::copy(digest.begin(), digest.end(), p + block + kPrefixDigestOffset);
  return length + static_cast<std::uint32_t>(kPrefixBlockLength);
}

HRESULT MyCoreExtBase::SecureBIO_SHA_Reader(std::uint8_t* image, std::uint32_t size, std::uint8_t* out,
                                            std::size_t capacity) {
  static const char* const kName = "MyCoreExtBase::SecureBIO_SHA_Reader";
  FW_TRACE_IN(kName);
  if (image == nullptr || out == nullptr) {
    FW_ERR("Parameter is NULL\r\n");
    return Exit(kName, E_INVALIDARG);
  }
  const auto invalid = [&] {
    FW_ERR("Invalid buffer for SecureBIO\r\n");
    return Exit(kName, E_INVALIDARG);
  };
  if (size < kSecureMinSize || capacity < size) return invalid();

  // Protected code (kind k with a second code block) has no digest of this kind.
  if (Pair(image + kCodeHeaderMarker, 'C', 'Y') && Pair(image + kProtectedMarker, 'D', 'Z')) {
    if (image[kCodeSelector] == 1 || image[kCodeSelector] == 2) return Exit(kName, E_INVALIDARG);
    return invalid();
  }

  // A code table at 0: the digest of the code copy at 0x3000, as long as its header says.
  if (Pair(image, 0x95, 0x28)) {
    const std::uint32_t code_length = Be32(image + kCodeCopy + kCodeHeaderCodeLength);
    if (std::uint64_t{kCodeCopy} + code_length > size) return invalid();
    const Sha256Digest digest = Sha256({image + kCodeCopy, code_length});
    std::copy(digest.begin(), digest.end(), out);
    return Exit(kName, S_OK);
  }

  if (!Pair(image + kCodeHeaderMarker, 0x95, 0x27)) return invalid();

  // A code header at 0: the digest sits in the prefix attribute block.
  std::uint32_t address = 0;
  const HRESULT lookup = GetFWPrefixAttrAddr(image, size, &address);
  if (lookup == S_OK) {
    if (std::uint64_t{address} + kPrefixDigestOffset + 32 > capacity) return invalid();
    std::copy_n(image + address + kPrefixDigestOffset, 32, out);
    return Exit(kName, S_OK);
  }
  if (lookup != E_NOTIMPL) return invalid();

  // No block yet: attach one behind the image. Its address must fit the 20 bits the
  // field keeps, or the block could not be found again.
  const std::uint32_t block_address = size + 6;
  if (block_address > kAddressMask || std::uint64_t{size} + kPrefixBlockLength > capacity) return invalid();
  const std::uint32_t sector_base = size & ~0xFFFu;
  PutBe32(image + kCodeHeaderFlagPair, sector_base + 0x2000);
  PutBe32(image + kCodeHeaderPrefixAttr, block_address | kAddressFlag);
  PutBe32(image + kCodeHeaderCustomSector, sector_base + 0x1000);
  PutBe32(image + kCodeHeaderCodeLength, size);
  const Sha256Digest digest = Sha256({image, size});
  std::memcpy(image + size, kPrefixMarker, 6);
  std::copy(digest.begin(), digest.end(), image + block_address + kPrefixDigestOffset);
  std::copy(digest.begin(), digest.end(), out);
  return Exit(kName, S_OK);
}

}  // namespace fw
