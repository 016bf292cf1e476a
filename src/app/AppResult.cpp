#include "app/AppResult.h"

#include <cstdio>

namespace fw::app {

namespace {

// The results above 125 that are not distinct in their low byte, or fall into the range a
// shell reserves, have a status from 106 on; 102 and 105, the low bytes of 21862 and 21865,
// collide with no other result and stay.
constexpr ExitStatusRow kExitStatuses[] = {
    {kSuccess, 0, "Success"},
    {kDownloadFail, 1, "Download fail"},
    {kDumpFail, 2, "Dump fail"},
    {kEraseFail, 3, "Erase fail"},
    {kDeviceLost, 4, "Device lost"},
    {kDevicePreviewing, 5, "Device previewing"},
    {kUnknownIc, 6, "Unknown IC"},
    {kUnknownFlashType, 7, "Unknown flash type"},
    {kFlashUnlockFail, 8, "Flash unlock fail"},
    {kFwLoadFail, 9, "FW load fail"},
    {kDeviceProtected, 10, "Device has been protected"},
    {kUpdateStringFail, 11, "Update string fail"},
    {kPowerBatteryLow, 20, "Power check: battery charge below 25 percent"},
    {kDeviceNotMatch, 30, "Device does not match"},
    {kDeviceNotFound, 31, "Device not found"},
    {kDeviceInfoUnreadable, 32, "Device information not readable"},
    {kPowerBatteryPercentUnknown, 33, "Power check: battery charge unknown"},
    {kPowerNoMains, 99, "Power check: mains power off"},
    {kPreviewError, 100, "Preview error"},
    {kNoShopFloorInput, 101, "Cannot find Manufacturer in RORU folder"},
    {kFlashSizeUnknown, 103, "Flash size unknown"},
    {kFlashTooSmall, 104, "Flash too small for the image"},
    {kPowerNoBattery, 108, "Power check: no battery"},
    {kPowerBatteryStatusUnknown, 109, "Power check: battery status unknown"},
    {kUnknownError, 102, "Unknown error"},
    {kUserAbort, 106, "User abort"},
    {kAlreadyUpToDate, 107, "Already up to date"},
    {kAnotherInstance, 105, "Another instance is running"},
};

const ExitStatusRow* FindRow(AppResult code) {
  for (const ExitStatusRow& row : kExitStatuses) {
    if (row.code == code) return &row;
  }
  return nullptr;
}

}  // namespace

std::span<const ExitStatusRow> ExitStatusTable() { return kExitStatuses; }

int ExitStatus(AppResult code) {
  const ExitStatusRow* row = FindRow(code);
  return row != nullptr ? row->status : kExitOtherFailure;
}

std::string ResultText(AppResult code) {
  const char* name = ResultName(code);
  if (*name != '\0') return name;
  const ExitStatusRow* row = FindRow(code);
  return row != nullptr ? row->text : "";
}

std::string ExitStatusHelp() {
  std::string text;
  char line[128];
  for (const ExitStatusRow& row : kExitStatuses) {
    std::snprintf(line, sizeof line, "  %5d  %3d  %s\n", row.code, row.status, row.text);
    text += line;
  }
  std::snprintf(line, sizeof line, "  other  %3d  a result not in this table (the last line names it)\n",
                kExitOtherFailure);
  return text + line;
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

ResultLook ResultBarLook(AppResult code) {
  switch (code) {
    case kSuccess: return {0x00FF00, 0x000000, kIdleBackgroundColour, false};
    case kDownloadFail: case kDumpFail: case kEraseFail: case kUnknownIc: case kUnknownFlashType:
    case kFlashUnlockFail: case kFwLoadFail: case kDeviceProtected: case kDeviceNotFound: case kNoShopFloorInput:
    case kUnknownError:
      return {0xFF0000, 0xFFFFFF, kIdleBackgroundColour, false};
    case kUserAbort: return {0x0000FF, 0xFFFFFF, kIdleBackgroundColour, false};
    default: return {kIdleBarColour, 0x000000, kIdleBackgroundColour, true};
  }
}

}  // namespace fw::app
