// Numbers of the USB Device Firmware Upgrade class (DFU 1.1, and the DfuSe 1.1a
// extension) that the DFU engine, its backends and the simulated DFU device all use: the
// class requests, device states and status codes, the DFU functional descriptor, and the
// interface class codes that mark a DFU interface.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace fw {

// The DFU interface: application-specific class 0xFE, subclass 1; protocol 1 in run-time
// mode (next to the device's own functions), 2 in DFU mode.
inline constexpr std::uint8_t kDfuInterfaceClass = 0xFE;
inline constexpr std::uint8_t kDfuInterfaceSubclass = 0x01;
inline constexpr std::uint8_t kDfuProtocolRuntime = 0x01;
inline constexpr std::uint8_t kDfuProtocolDfuMode = 0x02;

// Class requests to the interface: bmRequestType 0x21 (host to device) or 0xA1.
inline constexpr std::uint8_t kDfuRequestOut = 0x21;
inline constexpr std::uint8_t kDfuRequestIn = 0xA1;
enum DfuRequest : std::uint8_t {
  kDfuDetach = 0,
  kDfuDnload = 1,
  kDfuUpload = 2,
  kDfuGetStatus = 3,
  kDfuClrStatus = 4,
  kDfuGetState = 5,
  kDfuAbort = 6,
};

enum DfuState : std::uint8_t {
  kAppIdle = 0,
  kAppDetach = 1,
  kDfuIdle = 2,
  kDfuDnloadSync = 3,
  kDfuDnbusy = 4,
  kDfuDnloadIdle = 5,
  kDfuManifestSync = 6,
  kDfuManifest = 7,
  kDfuManifestWaitReset = 8,
  kDfuUploadIdle = 9,
  kDfuError = 10,
};

enum DfuStatusCode : std::uint8_t {
  kDfuStatusOk = 0x00,
  kDfuErrTarget = 0x01,
  kDfuErrFile = 0x02,
  kDfuErrWrite = 0x03,
  kDfuErrErase = 0x04,
  kDfuErrCheckErased = 0x05,
  kDfuErrProg = 0x06,
  kDfuErrVerify = 0x07,
  kDfuErrAddress = 0x08,
  kDfuErrNotDone = 0x09,
  kDfuErrFirmware = 0x0A,
  kDfuErrVendor = 0x0B,
  kDfuErrUsbReset = 0x0C,
  kDfuErrPowerOnReset = 0x0D,
  kDfuErrUnknown = 0x0E,
  kDfuErrStalledPacket = 0x0F,
};

// The names the DFU 1.1 document gives the states and status codes.
const char* DfuStateName(std::uint8_t state);
const char* DfuStatusText(std::uint8_t status);

// The six bytes of a GETSTATUS answer.
inline constexpr std::size_t kDfuStatusLength = 6;
struct DfuStatus {
  std::uint8_t status = kDfuStatusOk;
  std::uint32_t poll_timeout_ms = 0;  // 24 bits
  std::uint8_t state = kAppIdle;
  std::uint8_t string_index = 0;
};
DfuStatus ParseDfuStatus(std::span<const std::uint8_t, kDfuStatusLength> bytes);

// The DFU functional descriptor (type 0x21, 9 bytes; DFU 1.0 devices send 7, without the
// version).
inline constexpr std::uint8_t kDfuFunctionalType = 0x21;
inline constexpr std::size_t kDfuFunctionalLength = 9;
inline constexpr std::uint8_t kDfuCanDownload = 0x01;
inline constexpr std::uint8_t kDfuCanUpload = 0x02;
inline constexpr std::uint8_t kDfuManifestationTolerant = 0x04;
inline constexpr std::uint8_t kDfuWillDetach = 0x08;
// bcdDFUVersion of a device that speaks the DfuSe extension.
inline constexpr std::uint16_t kDfuSeVersion = 0x011A;
inline constexpr std::uint16_t kDfuVersion11 = 0x0110;

struct DfuFunctional {
  std::uint8_t attributes = 0;
  std::uint16_t detach_timeout_ms = 0;
  std::uint16_t transfer_size = 0;
  std::uint16_t dfu_version = 0;
};
// Nullopt unless the bytes are a functional descriptor of at least 7 bytes.
std::optional<DfuFunctional> ParseDfuFunctional(std::span<const std::uint8_t> bytes);

// The vendor handshake before a detach: a standard-type device request 0x1A (IN, two key
// bytes) and 0x1B (OUT, the token in wIndex), both with wValue 0x80.
inline constexpr std::uint8_t kStandardDeviceIn = 0x80;
inline constexpr std::uint8_t kStandardDeviceOut = 0x00;
inline constexpr std::uint8_t kHandshakeKeyRequest = 0x1A;
inline constexpr std::uint8_t kHandshakeTokenRequest = 0x1B;
inline constexpr std::uint16_t kHandshakeValue = 0x80;

// DfuSe commands: the first byte of a DNLOAD of block 0 (the address is 32-bit
// little-endian). Blocks from 2 on carry data for address pointer + (block - 2) x transfer
// size; an UPLOAD of block 0 lists the commands.
inline constexpr std::uint8_t kDfuSeGetCommands = 0x00;
inline constexpr std::uint8_t kDfuSeSetAddress = 0x21;
inline constexpr std::uint8_t kDfuSeErase = 0x41;
inline constexpr std::uint8_t kDfuSeReadUnprotect = 0x92;
inline constexpr std::uint16_t kDfuSeFirstDataBlock = 2;

// Results of USB transfers and device operations, in the numbers of libusb 1.0: a count
// of bytes (zero or more) or one of these. The libusb backend passes libusb's own
// results through; the simulated backend answers the same numbers.
enum UsbResult : int {
  kUsbSuccess = 0,
  kUsbErrorIo = -1,
  kUsbErrorInvalidParam = -2,
  kUsbErrorAccess = -3,
  kUsbErrorNoDevice = -4,
  kUsbErrorNotFound = -5,
  kUsbErrorBusy = -6,
  kUsbErrorTimeout = -7,
  kUsbErrorOverflow = -8,
  kUsbErrorPipe = -9,  // the device stalled the request
  kUsbErrorInterrupted = -10,
  kUsbErrorNoMem = -11,
  kUsbErrorNotSupported = -12,
  kUsbErrorOther = -99,
};
// The text of a result, as libusb_strerror gives it in English.
const char* UsbResultText(int result);

}  // namespace fw
