/*
 * Converts between an image as given and the plain work image. OpenImage deciphers a container, or
 * keeps any other image as it is, and CloseImage re-enciphers only an image that came enciphered.
 */
#include "camera/FacadeSupport.h"

#include <limits>

#include "image/ImageProtection.h"

namespace fw::facade {

HRESULT OpenImage(std::span<const std::uint8_t> image, WorkImage* work) {
  if (image.size() > std::numeric_limits<std::uint32_t>::max()) {
    FW_ERR("Invalid image length\r\n");
    return E_INVALIDARG;
  }
  std::vector<std::uint8_t> buffer;
  std::uint32_t payload = 0;
  const HRESULT hr =
      MyCoreExtBase::FWDecryption(image.data(), static_cast<std::uint32_t>(image.size()), &buffer, &payload);
  // E_NOTIMPL from the decipher means the image is not a container, so it is kept as a plain
  // image.
  if (hr == E_NOTIMPL) {
    work->enciphered = false;
    work->data.assign(image.begin(), image.end());
    return S_OK;
  }
  if (hr != S_OK) return hr;
  work->enciphered = true;
  // The plain image is the payload bytes that follow the container header.
  work->data.assign(buffer.begin() + kContainerHeaderLength, buffer.begin() + kContainerHeaderLength + payload);
  return S_OK;
}

HRESULT CloseImage(const WorkImage& work, std::vector<std::uint8_t>* out) {
  if (!work.enciphered) {
    *out = work.data;
    return S_OK;
  }
  // Refuses a length whose header plus one cipher block would overflow 32 bits.
  if (work.data.size() > std::numeric_limits<std::uint32_t>::max() - kContainerHeaderLength - kAesBlock) {
    FW_ERR("Invalid image length\r\n");
    return E_INVALIDARG;
  }
  std::uint32_t length = static_cast<std::uint32_t>(work.data.size());
  std::vector<std::uint8_t> container;
  const HRESULT hr = MyCoreExtBase::FWEncryption(work.data.data(), &length, &container);
  if (hr != S_OK) return hr;
  // FWEncryption writes the container's real length back into length.
  container.resize(length);
  *out = std::move(container);
  return S_OK;
}

}  // namespace fw::facade
