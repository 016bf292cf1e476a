#include "app/AppResult.h"

namespace fw::app {

int ExitStatus(AppResult code) {
  const int low = code & 0xFF;
  return code != kSuccess && low == 0 ? 255 : low;
}

const char* ResultName(AppResult code) {
  switch (code) {
    case kSuccess: return "Success";
    case kDownloadFail: return "Download fail";
    case kDumpFail: return "Dump fail";
    case kEraseFail: return "Erase fail";
    case kDeviceLost: return "Device lost";
    case kDevicePreviewing: return "Device previewing";
    case kUnknownIc: return "Unknown IC";
    case kUnknownFlashType: return "Unknown flash type";
    case kFlashUnlockFail: return "Flash unlock fail";
    case kFwLoadFail: return "FW load fail";
    case kDeviceProtected: return "Device has been protected";
    case kUpdateStringFail: return "Update string fail";
    case kDeviceNotFound: return "Device not found";
    case kPreviewError: return "Preview error";
    case kNoShopFloorInput: return "Cannot find Manufacturer in RORU folder";
    case kUnknownError: return "Unknown error";
    case kUserAbort: return "User abort";
    case kAnotherInstance: return "Another instance is running";
    default: return "";
  }
}

const char* DfuResultName(std::int32_t code) {
  switch (code) {
    case 0: return "Success";
    case 1: return "Error Pointer";
    case 2: return "Device busy";
    case 3: return "Invalid Firmware";
    case 4: return "Prepare device failure";
    case 5: return "Invalid operation";
    case 6: return "Device not found";
    case 65: return "Data error";
    case 66: return "No input";
    case 70: return "Internal error";
    case 74: return "I/O error";
    case 76: return "I/O (protocol) error";
    default: return "UNEXPECTED";
  }
}

}  // namespace fw::app
