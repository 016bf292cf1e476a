#include "platform/UsbDfu.h"

namespace fw {

const char* DfuStateName(std::uint8_t state) {
  static const char* const kNames[] = {
      "appIDLE",        "appDETACH",      "dfuIDLE",  "dfuDNLOAD-SYNC",         "dfuDNBUSY",       "dfuDNLOAD-IDLE",
      "dfuMANIFEST-SYNC", "dfuMANIFEST", "dfuMANIFEST-WAIT-RESET", "dfuUPLOAD-IDLE", "dfuERROR",
  };
  return state < sizeof kNames / sizeof kNames[0] ? kNames[state] : "unknown state";
}

const char* DfuStatusText(std::uint8_t status) {
  static const char* const kTexts[] = {
      "No error condition is present",
      "File is not targeted for use by this device",
      "File is for this device but fails some vendor-specific verification test",
      "Device is unable to write memory",
      "Memory erase function failed",
      "Memory erase check failed",
      "Program memory function failed",
      "Programmed memory failed verification",
      "Cannot program memory due to received address that is out of range",
      "Received DFU_DNLOAD with wLength = 0, but device does not think that it has all data yet",
      "Device's firmware is corrupt. It cannot return to run-time (non-DFU) operations",
      "iString indicates a vendor specific error",
      "Device detected unexpected USB reset signalling",
      "Device detected unexpected power on reset",
      "Something went wrong, but the device does not know what it was",
      "Device stalled an unexpected request",
  };
  return status < sizeof kTexts / sizeof kTexts[0] ? kTexts[status] : "Unknown DFU status";
}

DfuStatus ParseDfuStatus(std::span<const std::uint8_t, kDfuStatusLength> bytes) {
  DfuStatus status;
  status.status = bytes[0];
  status.poll_timeout_ms = static_cast<std::uint32_t>(bytes[1] | bytes[2] << 8 | bytes[3] << 16);
  status.state = bytes[4];
  status.string_index = bytes[5];
  return status;
}

std::optional<DfuFunctional> ParseDfuFunctional(std::span<const std::uint8_t> bytes) {
  if (bytes.size() < 7 || bytes[0] < 7 || bytes[1] != kDfuFunctionalType) return std::nullopt;
  DfuFunctional functional;
  functional.attributes = bytes[2];
  functional.detach_timeout_ms = static_cast<std::uint16_t>(bytes[3] | bytes[4] << 8);
  functional.transfer_size = static_cast<std::uint16_t>(bytes[5] | bytes[6] << 8);
  // A DFU 1.0 descriptor has no version field; it speaks plain DFU.
  functional.dfu_version =
      bytes[0] >= 9 && bytes.size() >= 9 ? static_cast<std::uint16_t>(bytes[7] | bytes[8] << 8) : 0x0100;
  return functional;
}

}  // namespace fw

namespace fw {

const char* UsbResultText(int result) {
  if (result >= 0) return "Success";
  switch (result) {
    case kUsbErrorIo: return "Input/Output Error";
    case kUsbErrorInvalidParam: return "Invalid parameter";
    case kUsbErrorAccess: return "Access denied (insufficient permissions)";
    case kUsbErrorNoDevice: return "No such device (it may have been disconnected)";
    case kUsbErrorNotFound: return "Entity not found";
    case kUsbErrorBusy: return "Resource busy";
    case kUsbErrorTimeout: return "Operation timed out";
    case kUsbErrorOverflow: return "Overflow";
    case kUsbErrorPipe: return "Pipe error";
    case kUsbErrorInterrupted: return "System call interrupted (perhaps due to signal)";
    case kUsbErrorNoMem: return "Insufficient memory";
    case kUsbErrorNotSupported: return "Operation not supported or unimplemented on this platform";
    default: return "Other error";
  }
}

}  // namespace fw
