// The exit status of a command-line run: one status a result, in the range a shell keeps.
#include <gtest/gtest.h>

#include <set>
#include <sstream>
#include <string>

#include "app/AppResult.h"
#include "app/LaunchOptions.h"

namespace fw::app {
namespace {

TEST(ExitStatus, EveryResultHasADistinctStatusThatAShellKeeps) {
  std::set<int> statuses;
  for (const ExitStatusRow& row : ExitStatusTable()) {
    SCOPED_TRACE(row.code);
    EXPECT_EQ(ExitStatus(row.code), row.status);
    EXPECT_GE(row.status, 0);
    EXPECT_LE(row.status, 125);
    EXPECT_TRUE(statuses.insert(row.status).second) << "status " << row.status << " taken twice";
    EXPECT_EQ(row.status == 0, row.code == kSuccess);
    if (row.code < 126) {
      EXPECT_EQ(row.status, row.code);  // small codes exit as they are
    }
    EXPECT_FALSE(ResultText(row.code).empty());
  }
  EXPECT_EQ(statuses.count(kExitOtherFailure), 0u);

  // Every result an operation, the power check or the start-up can give has its row: the
  // pairs whose low bytes collide (21863 and 103, 21864 and 104) exit apart.
  for (AppResult code : {kSuccess, kDownloadFail, kDumpFail, kEraseFail, kDeviceLost, kDevicePreviewing, kUnknownIc,
                         kUnknownFlashType, kFlashUnlockFail, kFwLoadFail, kDeviceProtected, kUpdateStringFail,
                         kDeviceNotMatch, kDeviceNotFound, kDeviceInfoUnreadable, kPreviewError, kNoShopFloorInput,
                         kFlashSizeUnknown, kFlashTooSmall, kUnknownError, kUserAbort, kAlreadyUpToDate,
                         kAnotherInstance, kPowerBatteryLow, kPowerBatteryPercentUnknown, kPowerNoMains,
                         kPowerNoBattery, kPowerBatteryStatusUnknown}) {
    EXPECT_NE(ExitStatus(code), kExitOtherFailure) << code;
  }
  EXPECT_NE(ExitStatus(kUserAbort), ExitStatus(kFlashSizeUnknown));
  EXPECT_NE(ExitStatus(kAlreadyUpToDate), ExitStatus(kFlashTooSmall));

  // A code outside the table is a failure of its own status, never 0.
  for (AppResult code : {12, 256, -1, static_cast<AppResult>(0x80070002)}) {
    EXPECT_EQ(ExitStatus(code), kExitOtherFailure) << code;
  }
  // The name of the result file stays the defined one; the last line describes every code.
  EXPECT_STREQ(ResultName(kAlreadyUpToDate), "");
  EXPECT_EQ(ResultText(kAlreadyUpToDate), "Already up to date");
}

TEST(ExitStatus, HelpListsEveryResultWithItsStatus) {
  const std::string help = LaunchOptionsHelp();
  for (const ExitStatusRow& row : ExitStatusTable()) {
    std::istringstream lines(help);
    std::string line;
    bool found = false;
    while (std::getline(lines, line)) {
      std::istringstream words(line);
      AppResult code = -1;
      int status = -1;
      if (words >> code >> status && code == row.code) found = status == row.status;
    }
    EXPECT_TRUE(found) << row.code << "\n" << help;
  }
}

}  // namespace
}  // namespace fw::app
