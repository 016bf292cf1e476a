#include "platform/ErrorText.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace fw {

namespace {

// The errno table of the Linux backend: every errno its system calls answer, in the codes
// the device library tests for. Two columns, because the same errno means different
// things there:
//   call     opening a device node (/dev/videoN, /dev/bus/usb/BBB/DDD), reading sysfs;
//   request  a camera request: UVCIOC_CTRL_QUERY, answered by the uvcvideo driver, or a
//            class request over usbfs, whose stall is explained by the camera's request
//            error code exactly as uvcvideo explains it (UvcTransport.h).
// Errnos not listed keep their errno (MakeErrnoResult), so the log shows strerror.
//
// errno      call                   request                  on a request
// ENODEV     0x800701B1 gone        0x800701B1 gone          the camera left the bus, or its
// ESHUTDOWN                                                    video node was unregistered
// ENXIO
// ENOENT     0x800701B1 (no node)   0x80070490 not found     the driver has no such unit or
//                                                              control, or could not set the
//                                                              control up (its own GET_INFO and
//                                                              GET_LEN failed). LinuxKsControl
//                                                              answers 0x80070015 not ready for
//                                                              a selector the unit's bmControls
//                                                              declare, and 0x800705B4 when the
//                                                              set-up took the control time-out
// EACCES     0x80070005 no access   0x800710DF wrong state   the camera's "wrong state" error
// EPERM      0x80070005             0x80070005
// EBUSY      0x80070015 not ready   0x80070015               the camera's "not ready" error; a
// EAGAIN                                                       usbfs interface held elsewhere
// EREMOTE    errno                  0x80070015               the camera's "power" error: its
//                                                              power state does not allow it yet
// ETIMEDOUT  0x800705B4 time-out    0x800705B4               no answer within the control
//                                                              time-out: a transfer failure
// EIO        0x8007001F failure     0x8007001F               a failed transfer (older kernels:
// EPIPE                                                        any failed request); a stall with
// EPROTO                                                       no reason; CRC or babble errors
// EILSEQ
// ECOMM
// EOVERFLOW  0x80070057             0x8007001F
// EINVAL     0x80070057 argument    0x80070057               "invalid unit, control, request
// ERANGE                                                       or value", "out of range"
// EBADRQC    errno                  0x80070032 not supported the control's GET_INFO does not
//                                                              allow this request
// ENOBUFS    errno                  0x80070018 bad length    the length is not the one the
//                                                              driver took from the control's
//                                                              first GET_LEN (LinuxKsControl
//                                                              sends such requests over usbfs)
// ENOMEM     0x8007000E             0x8007000E
// EFAULT     0x80004003             0x80004003
struct ErrnoRow {
  int err;
  HRESULT call;
  HRESULT request;
};

constexpr HRESULT kKeep = S_OK;  // the errno stays (MakeErrnoResult)

constexpr ErrnoRow kErrnoTable[] = {
    {ENODEV, HR_NO_SUCH_DEVICE, HR_NO_SUCH_DEVICE},
    {ESHUTDOWN, HR_NO_SUCH_DEVICE, HR_NO_SUCH_DEVICE},
    {ENXIO, HR_NO_SUCH_DEVICE, HR_NO_SUCH_DEVICE},
    {ENOENT, HR_NO_SUCH_DEVICE, HR_NOT_FOUND},
    {EACCES, E_ACCESSDENIED, HR_INVALID_DEVICE_STATE},
    {EPERM, E_ACCESSDENIED, E_ACCESSDENIED},
    {EBUSY, HR_NOT_READY, HR_NOT_READY},
    {EAGAIN, HR_NOT_READY, HR_NOT_READY},
    {EREMOTE, kKeep, HR_NOT_READY},
    {ETIMEDOUT, HR_TIMEOUT, HR_TIMEOUT},
    {EIO, HR_GEN_FAILURE, HR_GEN_FAILURE},
    {EPIPE, HR_GEN_FAILURE, HR_GEN_FAILURE},
    {EPROTO, HR_GEN_FAILURE, HR_GEN_FAILURE},
    {EILSEQ, HR_GEN_FAILURE, HR_GEN_FAILURE},
    {ECOMM, HR_GEN_FAILURE, HR_GEN_FAILURE},
    {EOVERFLOW, E_INVALIDARG, HR_GEN_FAILURE},
    {EINVAL, E_INVALIDARG, E_INVALIDARG},
    {ERANGE, E_INVALIDARG, E_INVALIDARG},
    {EBADRQC, kKeep, HR_NOT_SUPPORTED},
    {ENOBUFS, kKeep, HR_BAD_LENGTH},
    {ENOMEM, E_OUTOFMEMORY, E_OUTOFMEMORY},
    {EFAULT, E_POINTER, E_POINTER},
};

const ErrnoRow* FindErrno(int err) {
  for (const ErrnoRow& row : kErrnoTable) {
    if (row.err == err) return &row;
  }
  return nullptr;
}

}  // namespace

HRESULT ResultFromErrno(int err) {
  if (err == 0) return S_OK;
  const ErrnoRow* row = FindErrno(err);
  return row != nullptr && row->call != kKeep ? row->call : MakeErrnoResult(err);
}

HRESULT ResultFromRequestErrno(int err) {
  if (err == 0) return S_OK;
  const ErrnoRow* row = FindErrno(err);
  return row != nullptr && row->request != kKeep ? row->request : MakeErrnoResult(err);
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
    {0x80070018u, "The program issued a command but the command length is incorrect."},
    {0x8007001Fu, "A device attached to the system is not functioning."},
    {0x80070032u, "The request is not supported."},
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
    {0x800710DFu, "The device is not in a valid state to perform this request."},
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
