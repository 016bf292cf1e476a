// Result codes: HRESULT-style signed 32-bit values, 0 for success.
//
// The device library never throws; every operation answers one of these. Negative
// values are failures in the Windows HRESULT layout (the texts the operator sees are the
// ones the OS would show for them, see ErrorText.h); a few plain positive codes mean
// "not found" and similar outcomes that callers test for by value.
#pragma once

#include <cstdint>

namespace fw {

using HRESULT = std::int32_t;

constexpr HRESULT MakeResult(std::uint32_t bits) { return static_cast<HRESULT>(bits); }

inline constexpr HRESULT S_OK = 0;
inline constexpr HRESULT E_NOTIMPL = MakeResult(0x80004001u);
inline constexpr HRESULT E_NOINTERFACE = MakeResult(0x80004002u);
inline constexpr HRESULT E_POINTER = MakeResult(0x80004003u);
inline constexpr HRESULT E_ABORT = MakeResult(0x80004004u);
inline constexpr HRESULT E_FAIL = MakeResult(0x80004005u);
inline constexpr HRESULT E_UNEXPECTED = MakeResult(0x8000FFFFu);
inline constexpr HRESULT E_ACCESSDENIED = MakeResult(0x80070005u);
inline constexpr HRESULT E_OUTOFMEMORY = MakeResult(0x8007000Eu);
inline constexpr HRESULT E_INVALIDARG = MakeResult(0x80070057u);

// Windows error numbers used by the device library, and their HRESULT form.
inline constexpr std::uint32_t ERROR_FILE_NOT_FOUND = 2;
inline constexpr std::uint32_t ERROR_ACCESS_DENIED = 5;
inline constexpr std::uint32_t ERROR_NOT_READY = 21;           // 0x15
inline constexpr std::uint32_t ERROR_BAD_LENGTH = 24;          // 0x18
inline constexpr std::uint32_t ERROR_GEN_FAILURE = 31;         // 0x1F
inline constexpr std::uint32_t ERROR_NOT_SUPPORTED = 50;       // 0x32
inline constexpr std::uint32_t ERROR_INVALID_PARAMETER = 87;
inline constexpr std::uint32_t ERROR_BAD_ARGUMENTS = 160;
inline constexpr std::uint32_t ERROR_MORE_DATA = 234;          // 0xEA
inline constexpr std::uint32_t ERROR_DEVICE_NOT_CONNECTED = 1167;
inline constexpr std::uint32_t ERROR_NO_SUCH_DEVICE = 433;     // 0x1B1
inline constexpr std::uint32_t ERROR_NOT_FOUND = 1168;         // 0x490
inline constexpr std::uint32_t ERROR_SET_NOT_FOUND = 1170;     // 0x492
inline constexpr std::uint32_t ERROR_FUNCTION_FAILED = 1627;
inline constexpr std::uint32_t ERROR_TIMEOUT = 1460;           // 0x5B4
inline constexpr std::uint32_t ERROR_INVALID_DEVICE_STATE = 4319;  // 0x10DF

constexpr HRESULT HRESULT_FROM_WIN32(std::uint32_t code) {
  return code == 0 ? S_OK : MakeResult((code & 0xFFFFu) | 0x80070000u);
}

inline constexpr HRESULT HR_NOT_READY = HRESULT_FROM_WIN32(ERROR_NOT_READY);          // 0x80070015
inline constexpr HRESULT HR_GEN_FAILURE = HRESULT_FROM_WIN32(ERROR_GEN_FAILURE);      // 0x8007001F
inline constexpr HRESULT HR_MORE_DATA = HRESULT_FROM_WIN32(ERROR_MORE_DATA);          // 0x800700EA
inline constexpr HRESULT HR_NO_SUCH_DEVICE = HRESULT_FROM_WIN32(ERROR_NO_SUCH_DEVICE);  // 0x800701B1
// A control the unit does not have, and a property set (extension-unit GUID) or node
// the device does not have.
inline constexpr HRESULT HR_NOT_FOUND = HRESULT_FROM_WIN32(ERROR_NOT_FOUND);          // 0x80070490
inline constexpr HRESULT HR_SET_NOT_FOUND = HRESULT_FROM_WIN32(ERROR_SET_NOT_FOUND);  // 0x80070492
inline constexpr HRESULT HR_FILE_NOT_FOUND = HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
inline constexpr HRESULT HR_TIMEOUT = HRESULT_FROM_WIN32(ERROR_TIMEOUT);                // 0x800705B4
// Camera request failures of the Linux UVC driver (see the errno table in ErrorText.cpp):
// a request whose length is not the one the driver keeps for the control, a request the
// control does not take, and the camera's "wrong state" answer.
inline constexpr HRESULT HR_BAD_LENGTH = HRESULT_FROM_WIN32(ERROR_BAD_LENGTH);          // 0x80070018
inline constexpr HRESULT HR_NOT_SUPPORTED = HRESULT_FROM_WIN32(ERROR_NOT_SUPPORTED);    // 0x80070032
inline constexpr HRESULT HR_INVALID_DEVICE_STATE = HRESULT_FROM_WIN32(ERROR_INVALID_DEVICE_STATE);  // 0x800710DF
// The operation is not supported (a secure download that would go back to older code).
inline constexpr HRESULT CO_E_NOT_SUPPORTED = MakeResult(0x80004021u);
// The signature does not match (a chip that refused the new code's digest).
inline constexpr HRESULT NTE_BAD_SIGNATURE = MakeResult(0x80090006u);

// The answer of the override hook meaning "not overridden"; never an operation's result.
inline constexpr HRESULT kNotOverridden = 55688;  // 0xD988

// A failure that has no Windows counterpart keeps its errno in this facility, so that
// ErrorText can still give the system's text for it (strerror).
inline constexpr std::uint32_t kErrnoFacility = 0x1FF;

constexpr HRESULT MakeErrnoResult(int err) {
  return MakeResult(0x80000000u | (kErrnoFacility << 16) | (static_cast<std::uint32_t>(err) & 0xFFFFu));
}

constexpr bool IsErrnoResult(HRESULT hr) {
  return (static_cast<std::uint32_t>(hr) & 0xFFFF0000u) == (0x80000000u | (kErrnoFacility << 16));
}

constexpr bool Failed(HRESULT hr) { return hr < 0; }
constexpr bool Succeeded(HRESULT hr) { return hr >= 0; }

// The errno table of the Linux backend (ErrorText.cpp): what an errno becomes in the
// codes the device library tests for. ResultFromErrno is the column of system calls
// (opening a device node, reading sysfs); ResultFromRequestErrno the column of camera
// requests (the UVC driver's ioctl, class requests over usbfs). Errnos the table does not
// name keep their errno (MakeErrnoResult).
HRESULT ResultFromErrno(int err);
HRESULT ResultFromRequestErrno(int err);

}  // namespace fw
