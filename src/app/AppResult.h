// The application's result codes: the outcome of every operation, the colour and text of
// the result bar, the content of the result files and the process exit code of a
// command-line run.
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace fw::app {

using AppResult = std::int32_t;

inline constexpr AppResult kSuccess = 0;
inline constexpr AppResult kDownloadFail = 1;
inline constexpr AppResult kDumpFail = 2;
inline constexpr AppResult kEraseFail = 3;
inline constexpr AppResult kDeviceLost = 4;
inline constexpr AppResult kDevicePreviewing = 5;
inline constexpr AppResult kUnknownIc = 6;
inline constexpr AppResult kUnknownFlashType = 7;
inline constexpr AppResult kFlashUnlockFail = 8;
inline constexpr AppResult kFwLoadFail = 9;
inline constexpr AppResult kDeviceProtected = 10;
inline constexpr AppResult kUpdateStringFail = 11;
inline constexpr AppResult kDeviceNotMatch = 30;
inline constexpr AppResult kDeviceNotFound = 31;
inline constexpr AppResult kDeviceInfoUnreadable = 32;
inline constexpr AppResult kPreviewError = 100;
inline constexpr AppResult kNoShopFloorInput = 101;
inline constexpr AppResult kFlashSizeUnknown = 103;
inline constexpr AppResult kFlashTooSmall = 104;
inline constexpr AppResult kUnknownError = 21862;      // 0x5566
inline constexpr AppResult kUserAbort = 21863;         // 0x5567
inline constexpr AppResult kAlreadyUpToDate = 21864;   // 0x5568, check mode
// Start-up found another instance running. A command-line run must not answer 0 then:
// nothing was done.
inline constexpr AppResult kAnotherInstance = 21865;   // 0x5569
// Outcomes of the power check (see PowerCheck.h).
inline constexpr AppResult kPowerBatteryLow = 20;
inline constexpr AppResult kPowerBatteryPercentUnknown = 33;
inline constexpr AppResult kPowerNoMains = 99;
inline constexpr AppResult kPowerNoBattery = 128;
inline constexpr AppResult kPowerBatteryStatusUnknown = 129;

// The exit status of a command-line run that ends with this result. Only 0..255 reaches a
// shell, and a script must tell every outcome apart: each result has a status of its own
// in 0..125 (126 and above read as "not executable" or "killed by a signal"). A result
// below 126 exits with its own value; the others have the table's status (see
// ExitStatusTable); a result outside the table exits with kExitOtherFailure. Success alone
// exits 0.
int ExitStatus(AppResult code);

// The exit status of a result that is not in the table.
inline constexpr int kExitOtherFailure = 125;

// One row of the exit-status table: the result, its exit status, and the text of the
// run's last line (the result's name, or a description where the name is empty).
struct ExitStatusRow {
  AppResult code;
  int status;
  const char* text;
};

// Every result a run can end with, in order of their codes.
std::span<const ExitStatusRow> ExitStatusTable();

// The text of a result for the run's last line ("Result: <code> <text>"): its name, or
// the table's description for a code without a name.
std::string ResultText(AppResult code);

// The exit-status table as --help shows it, one line per result.
std::string ExitStatusHelp();

// How the result bar shows the outcome of an operation: colours as 0xRRGGBB. Success is
// green, the failures of an operation are red with white text, an abort is blue; other
// codes leave a grey bar at position 0. The bar's text is the result's name.
struct ResultLook {
  std::uint32_t bar;
  std::uint32_t text;
  std::uint32_t background;
  bool reset_position;
};
ResultLook ResultBarLook(AppResult code);
inline constexpr std::uint32_t kIdleBarColour = 0x646464;
inline constexpr std::uint32_t kIdleBackgroundColour = 0xD2D2D2;

// The name of a result code; empty for codes without one.
const char* ResultName(AppResult code);

// The texts logged for results of the USB DFU interface.
const char* DfuResultName(std::int32_t code);

}  // namespace fw::app
