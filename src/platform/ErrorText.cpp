#include "platform/ErrorText.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace fw {

HRESULT ResultFromErrno(int err) {
  switch (err) {
    case 0:
      return S_OK;
    case ENODEV:
    case ENXIO:
    case ENOENT:
    case ESHUTDOWN:
      return HR_NO_SUCH_DEVICE;
    case EIO:
    case EPROTO:
    case EPIPE:
      return HR_GEN_FAILURE;
    case EBUSY:
    case EAGAIN:
    case ETIMEDOUT:
      return HR_NOT_READY;
    case EINVAL:
    case ERANGE:
    case EOVERFLOW:
      return E_INVALIDARG;
    case ENOMEM:
      return E_OUTOFMEMORY;
    case EACCES:
    case EPERM:
      return E_ACCESSDENIED;
    default:
      return MakeErrnoResult(err);
  }
}

namespace {

struct CodeText {
  std::uint32_t code;
  const char* text;
};

// Texts the way Windows words them, so log files read the same on both systems.
constexpr CodeText kTexts[] = {
    {0x00000000u, "The operation completed successfully."},
    {0x00000001u, "Incorrect function."},
    {87u, "The parameter is incorrect."},
    {160u, "One or more arguments are not correct."},
    {222u, "The file type being saved or retrieved has been blocked."},
    {1248u, "The device was not found."},
    {1627u, "Function failed during execution."},
    {0x0000D988u, "The operation was not overridden."},
    {0x80004001u, "Not implemented"},
    {0x80004002u, "No such interface supported"},
    {0x80004003u, "Invalid pointer"},
    {0x80004004u, "Operation aborted"},
    {0x80004005u, "Unspecified error"},
    {0x80004021u, "This operation is not supported."},
    {0x8000FFFFu, "Catastrophic failure"},
    {0x80070002u, "The system cannot find the file specified."},
    {0x80070003u, "The system cannot find the path specified."},
    {0x80070005u, "Access is denied."},
    {0x80070006u, "The handle is invalid."},
    {0x8007000Eu, "Not enough memory resources are available to complete this operation."},
    {0x80070013u, "The media is write protected."},
    {0x80070015u, "The device is not ready."},
    {0x8007001Fu, "A device attached to the system is not functioning."},
    {0x80070057u, "The parameter is incorrect."},
    {0x800700A0u, "One or more arguments are not correct."},
    {0x80070070u, "There is not enough space on the disk."},
    {0x800700DEu, "The file type being saved or retrieved has been blocked."},
    {0x800700DFu, "The file size exceeds the limit allowed and cannot be saved."},
    {0x800700EAu, "More data is available."},
    {0x80070490u, "Element not found."},
    {0x80070492u, "The property set specified does not exist on the object."},
    {0x8007048Fu, "The device is not connected."},
    {0x800701B1u, "A device which does not exist was specified."},
    {0x800705B4u, "This operation returned because the timeout period expired."},
    {0x8007065Bu, "Function failed during execution."},
    {0x80090006u, "Invalid Signature."},
};

}  // namespace

std::string ErrnoText(int err) {
  char text[256];
  // The GNU strerror_r returns the text (in the buffer or a static one); thread-safe.
  return strerror_r(err, text, sizeof text);
}

std::string SystemText(HRESULT code) {
  const auto bits = static_cast<std::uint32_t>(code);
  for (const auto& entry : kTexts) {
    if (entry.code == bits) return entry.text;
  }
  if (IsErrnoResult(code)) return ErrnoText(static_cast<int>(bits & 0xFFFFu));
  char text[48];
  std::snprintf(text, sizeof text, "Unknown error 0x%08X", bits);
  return text;
}

}  // namespace fw
