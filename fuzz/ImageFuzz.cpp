// Fuzz target: a plain firmware image. Classification, the layout lookups, the identity,
// the descriptor strings and the string area, read and rewritten; no lookup may read or
// write outside the image, and a rewritten string must read back within its limits.
#include <string>
#include <vector>

#include "FuzzTarget.h"
#include "image/ImageLayout.h"
#include "image/ImageStrings.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace fw;
  if (size == 0) return 0;
  const char kind = ClassifyImage(data, size);
  FW_FUZZ_CHECK(kind >= 'c' && kind <= 'u');
  std::uint8_t form = 0;
  GetFWType(data, &form, size, kind);
  std::uint32_t value = 0;
  GetFWCodeOffset(data, size, &value);
  GetFWPrefixAttrAddr(data, size, &value);
  GetFWCustomSector(data, size, &value);
  IdentityPlaces places;
  GetIdentityPlaces(data, size, kind, &places);
  ImageIdentity identity;
  ReadImageIdentity(data, size, &identity);

  std::uint32_t area = 0;
  GetFWStringArea(data, size, &area);
  std::vector<std::uint8_t> chunk(64);
  std::uint32_t copied = 0;
  ReadFWStringArea(data, size, chunk.data(), data[0] * 16u, static_cast<std::uint32_t>(chunk.size()), &copied);
  FW_FUZZ_CHECK(copied <= chunk.size());

  for (std::uint32_t type = 0; type <= 4; ++type) {
    std::uint8_t index = 0;
    GetStringIndexFromBin(data, size, type, &index);
    std::string text;
    if (GetFWString(data, size, type, &text) == S_OK) FW_FUZZ_CHECK(text.size() <= 4 * kMaxImageStringChars);
  }

  // Rewrites on a copy: a text of the length the first byte chooses, with and without tag.
  std::vector<std::uint8_t> image(data, data + size);
  const std::string text = std::string("Fuzz \xC3\xA9\xE2\x82\xAC serial 0123456789abcdefghijklmnopqrstuvwxyz").substr(0, data[0] % 48);
  for (std::uint32_t type = kStringManufacturer; type <= kStringSerialNumber; ++type) {
    if (SetFWString(&image, type, text, data[0] % 40, (data[0] & 0x80) != 0) == S_OK) {
      std::string back;
      if (GetFWString(image.data(), image.size(), type, &back) == S_OK) {
        FW_FUZZ_CHECK(back.size() <= 4 * kMaxImageStringChars);
      }
    }
  }
  WriteFWStringArea(image.data(), image.size(), chunk.data(), data[0] * 16u, static_cast<std::uint32_t>(chunk.size()),
                    &copied);
  FW_FUZZ_CHECK(copied <= chunk.size());
  return 0;
}
