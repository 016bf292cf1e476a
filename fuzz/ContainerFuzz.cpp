// Fuzz target: an image container. The input is taken as a container file (enciphered,
// or stored plain), and as the plain text of one (enciphered first, so that the header
// checks see the fuzzer's bytes); and every payload must come back out of the container
// made of it.
#include <vector>

#include "FuzzTarget.h"
#include "image/ImageProtection.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace fw;
  if (size == 0) return 0;
  const Aes192Key& key = DefaultImageKey();
  const auto length = static_cast<std::uint32_t>(size);

  std::vector<std::uint8_t> out;
  std::uint32_t payload = 0;
  if (DecipherImage(data, length, &out, key, &payload) == S_OK) {
    FW_FUZZ_CHECK(std::size_t{payload} + kContainerHeaderLength <= size);
  }

  const ImageCipher cipher(key);
  std::vector<std::uint8_t> enciphered(ImageCipher::CipherLength(size));
  FW_FUZZ_CHECK(cipher.Encipher({data, size}, enciphered));
  payload = 0;
  if (DecipherImage(enciphered.data(), static_cast<std::uint32_t>(enciphered.size()), &out, key, &payload) == S_OK) {
    FW_FUZZ_CHECK(std::size_t{payload} + kContainerHeaderLength <= enciphered.size());
  }

  std::uint32_t container_length = length;
  std::vector<std::uint8_t> container;
  FW_FUZZ_CHECK(EncipherImage(data, &container_length, &container, key) == S_OK);
  FW_FUZZ_CHECK(container.size() == container_length);
  payload = 0;
  FW_FUZZ_CHECK(DecipherImage(container.data(), container_length, &out, key, &payload) == S_OK);
  FW_FUZZ_CHECK(payload == length);
  FW_FUZZ_CHECK(std::equal(data, data + size, out.begin() + kContainerHeaderLength));
  return 0;
}
