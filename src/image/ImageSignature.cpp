#include "image/ImageSignature.h"

#include <algorithm>
#include <optional>
#include <span>

#include "devlink/CDebugMessage.h"
#include "image/ImageLayout.h"
#include "platform/Crypto.h"

namespace fw {

namespace {

constexpr std::uint32_t kTableEntries = 0x0C;
constexpr std::uint32_t kEntryOffset = 4;
constexpr std::uint32_t kEntryDigest = 12;
constexpr std::uint32_t kHeaderMarker = 0x100;
constexpr std::uint32_t kHeaderPrefixAttr = 0x124;
constexpr std::uint32_t kHeaderCodeLength = 0x12C;
constexpr std::size_t kDigestLength = 32;
constexpr char kPrefix[] = "PREFIX";

// Where a digest was recorded and what it covers.
struct Recorded {
  std::uint64_t code = 0;    // image offset of the code the digest covers
  std::uint64_t length = 0;  // its length
  std::uint64_t digest = 0;  // image offset of the recorded digest
};

// The code table at `base`: the current copy's entry.
std::optional<Recorded> FromCodeTable(const ImageBytes& b, std::uint64_t base, std::uint32_t entry_size) {
  if (!b.Holds(base + 6, 2)) return std::nullopt;
  const int count = b.At(base + 6);
  int current = b.At(base + 7);
  if (count < 1 || count > 2) return std::nullopt;
  if (current == 0xFF) current = 0;
  if (current >= count) return std::nullopt;
  const std::uint64_t entry = base + kTableEntries + std::uint64_t{entry_size} * static_cast<std::uint64_t>(current);
  if (!b.Holds(entry + kEntryOffset, 4) || !b.Holds(entry + kEntryDigest, kDigestLength)) return std::nullopt;
  const std::uint64_t copy = base + b.Be32(entry + kEntryOffset);
  if (!b.Holds(copy + kHeaderMarker, 2) || !b.Matches(copy + kHeaderMarker, {0x95, 0x27})) return std::nullopt;
  if (!b.Holds(copy + kHeaderCodeLength, 4)) return std::nullopt;
  const std::uint32_t length = b.Be32(copy + kHeaderCodeLength);
  if (length == 0 || !b.Holds(copy, length)) return std::nullopt;
  return Recorded{copy, length, entry + kEntryDigest};
}

// The prefix attribute block of a code header at 0.
std::optional<Recorded> FromPrefixBlock(const ImageBytes& b) {
  if (!b.Holds(kHeaderPrefixAttr, 4) || !b.Holds(kHeaderCodeLength, 4)) return std::nullopt;
  const std::uint32_t field = b.Be32(kHeaderPrefixAttr);
  if (field == 0 || field == 0xFFFFFFFFu) return std::nullopt;
  const std::uint64_t block = field & 0xFFFFF;
  if (block < 6 || !b.Holds(block - 6, 6) || !b.Holds(block + kEntryDigest, kDigestLength)) return std::nullopt;
  if (!std::equal(kPrefix, kPrefix + 6, b.data + (block - 6))) return std::nullopt;
  const std::uint32_t declared = b.Be32(kHeaderCodeLength);
  const std::uint64_t length = declared != 0 ? declared : block - 6;
  if (length == 0 || length > block - 6) return std::nullopt;
  return Recorded{0, length, block + kEntryDigest};
}

}  // namespace

HRESULT CheckImageSignature(const std::uint8_t* image, std::size_t size) {
  static constexpr const char* kName = "MyCoreExtBase::CheckImageSignature";
  FW_TRACE_IN(kName);
  const auto leave = [](HRESULT hr) {
    FW_TRACE_OUT(kName, hr);
    return hr;
  };
  if (image == nullptr) {
    FW_ERR("Parameter is NULL\r\n");
    return leave(E_INVALIDARG);
  }
  const ImageBytes b{image, size};
  const std::uint32_t entry_size = ClassifyImage(image, size) == 't' ? 48 : 44;
  std::optional<Recorded> recorded;
  if (b.Matches(0, {0x95, 0x28})) {
    recorded = FromCodeTable(b, 0, entry_size);
  } else if ((b.At(2) == 0x41 || b.At(2) == 0x3E) && b.At(3) == 0xFF && b.Matches(0x1000, {0x95, 0x28})) {
    recorded = FromCodeTable(b, 0x1000, entry_size);
  } else if (b.Matches(kHeaderMarker, {0x95, 0x27})) {
    recorded = FromPrefixBlock(b);
  }
  if (!recorded) {
    FW_DBG("The image carries no digest of its code\r\n");
    return leave(E_NOTIMPL);
  }
  const Sha256Digest digest = Sha256({image + recorded->code, static_cast<std::size_t>(recorded->length)});
  if (!std::equal(digest.begin(), digest.end(), image + recorded->digest)) {
    FW_ERR("The image's digest does not match its code (0x%X bytes at 0x%X)\r\n",
           static_cast<unsigned>(recorded->length), static_cast<unsigned>(recorded->code));
    return leave(NTE_BAD_SIGNATURE);
  }
  return leave(S_OK);
}

}  // namespace fw
