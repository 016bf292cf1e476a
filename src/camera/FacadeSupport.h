// Pieces the facade services share (FlashServices.cpp, StringServices.cpp,
// NamedCommands.cpp): the routing skeleton of a facade operation, the plain-or-enciphered
// handling of image buffers and the checked sector erase. Internal to src/camera.
#pragma once

#include <algorithm>
#include <cstdint>
#include <span>
#include <string>
#include <type_traits>
#include <vector>

#include "camera/camera.h"
#include "devlink/CDebugMessage.h"
#include "devlink/OverrideHook.h"
#include "platform/UsbStrings.h"

namespace fw::facade {

inline constexpr std::uint32_t kSectorSize = 4096;

// Traces a missing argument and answers E_INVALIDARG.
inline HRESULT MissingParameter() {
  FW_ERR("Parameter is NULL\r\n");
  return E_INVALIDARG;
}

// The routing skeleton of the facade operation `name`: the override hook
// with the arguments (any answer but kNotOverridden is returned as it is), the entry
// line, E_POINTER after "hand is NULL\r\n" without a record or without its channel, then
// `body` (which routes to the family), and the exit line with the result. A body that
// re-opens the camera replaces the record: it reads the record again through
// camera::hand() after a re-open and never keeps a reference across one.
template <class Body>
HRESULT Run(camera& cam, const char* name, std::span<const OverrideArg> args, Body&& body) {
  const HRESULT answer = OfferOverride(name, args);
  if (answer != kNotOverridden) return answer;
  FW_TRACE_IN(name);
  HRESULT hr = S_OK;
  if (cam.hand() == nullptr) {
    FW_ERR("hand is NULL\r\n");
    hr = E_POINTER;
  } else if (cam.hand()->pExt == nullptr) {
    FW_ERR("pExt is NULL\r\n");
    hr = E_POINTER;
  } else {
    hr = body();
  }
  FW_TRACE_OUT(name, hr);
  return hr;
}

// The skeleton of an image operation, which needs no record: the hook, the entry line,
// `body`, the exit line.
template <class Body>
HRESULT RunImage(const char* name, std::span<const OverrideArg> args, Body&& body) {
  const HRESULT answer = OfferOverride(name, args);
  if (answer != kNotOverridden) return answer;
  FW_TRACE_IN(name);
  const HRESULT hr = body();
  FW_TRACE_OUT(name, hr);
  return hr;
}

// An image as the image operations work on it: the plain image (the deciphered payload of
// a container), and whether it came enciphered.
struct WorkImage {
  bool enciphered = false;
  std::vector<std::uint8_t> data;
};

// Deciphers an image when it is a container (MyCoreExtBase::FWDecryption): 0 with the
// plain image in *work; the decipher's failure (a container whose header or digest does
// not fit) otherwise; E_INVALIDARG for an image longer than 32-bit lengths allow.
HRESULT OpenImage(std::span<const std::uint8_t> image, WorkImage* work);

// The image to hand back: the container of the work image when it came enciphered
// (MyCoreExtBase::FWEncryption), else the plain image. 0 or the cipher's failure.
HRESULT CloseImage(const WorkImage& work, std::vector<std::uint8_t>* out);

// Erases one sector with a family's single-sector erase (selector 13) and reads it back
// with the family's sector read (the module chip l: its dump window, which reaches the
// first 16 sectors only): 0 when it reads blank, E_UNEXPECTED after "Erase check fail"
// when it does not, else the failing request's result.
template <class Family>
HRESULT EraseSectorChecked(Family& family, std::uint32_t sector, std::uint8_t flash_type) {
  HRESULT hr = family.EraseSector(sector);
  if (hr != S_OK) return hr;
  std::vector<std::uint8_t> back(kSectorSize, 0x00);
  if constexpr (std::is_base_of_v<Core_032F, Family>) {
    constexpr std::uint32_t kModuleSectors = 16;
    if (sector >= kModuleSectors) return S_OK;
    // The module dump takes its buffer indexed by address.
    std::vector<std::uint8_t> window(std::size_t{sector + 1} * kSectorSize, 0x00);
    hr = family.BasicUploadSF(window.data(), flash_type, sector * kSectorSize, (sector + 1) * kSectorSize, nullptr);
    std::copy(window.end() - kSectorSize, window.end(), back.begin());
  } else {
    hr = family.Upload_Sector(back.data(), sector, flash_type);
  }
  if (hr != S_OK) return hr;
  if (!std::all_of(back.begin(), back.end(), [](std::uint8_t b) { return b == 0xFF; })) {
    FW_ERR("Erase check fail, sector %u\r\n", sector);
    return E_UNEXPECTED;
  }
  return S_OK;
}

// A text cut to at most max_bytes bytes at a whole character (as a string descriptor
// carries it).
inline std::string CutText(const std::string& text, std::size_t max_bytes) {
  return StringDescriptorText(BuildStringDescriptor(text), max_bytes);
}

}  // namespace fw::facade
