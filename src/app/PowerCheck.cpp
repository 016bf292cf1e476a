/*
 * Turns a power status into one application result for the check before a download. Each condition
 * that holds shows its message through the optional callback and overwrites the outcome, so the
 * last condition checked decides the code. CheckPowerForUpdate reads the status from System only
 * when checkac is 1, and it passes a null callback when messages are off.
 */
#include "app/PowerCheck.h"

namespace fw::app {

namespace {

constexpr const char* kInOrderToProceed =
    "Inorder to proceed to firmware update, make sure that a working system battery with at least 25% battery "
    "charge is installed in the system.";

}  // namespace

AppResult PowerOutcome(const PowerStatus& status, const std::function<void(const std::string&)>& show) {
  AppResult outcome = kSuccess;
  // Every condition that holds replaces the outcome, so the order of the checks below decides
  // which code wins: with mains offline and 10 percent charge, the mains code is replaced by the
  // low-battery code.
  auto report = [&](AppResult code, const std::string& message) {
    outcome = code;
    if (show) show(message);
  };
  if (status.ac_line_status == 0) {
    report(kPowerNoMains,
           "This process requires power to avoid an accidental power-off during an update.\n"
           "Connect the AC adapter to the system.");
  }
  if (status.battery_life_percent < 25) {
    report(kPowerBatteryLow, "System battery power is less than 25% (Charge Percentage = " +
                                 std::to_string(status.battery_life_percent) + "% ).\n " + kInOrderToProceed);
  } else if (status.battery_life_percent == PowerStatus::kUnknownByte &&
             status.battery_flag != PowerStatus::kNoBattery) {
    report(kPowerBatteryPercentUnknown,
           std::string("System battery power percentage value is unknown.\n") + kInOrderToProceed);
  }
  if (status.battery_flag == PowerStatus::kUnknownByte) {
    report(kPowerBatteryStatusUnknown, std::string("System battery status is unknown.\n") + kInOrderToProceed);
  }
  if (status.battery_flag == PowerStatus::kNoBattery && (status.battery_life_time != PowerStatus::kUnknownTime ||
                                                         status.battery_full_life_time != PowerStatus::kUnknownTime)) {
    report(kPowerNoBattery, std::string("System battery is not installed in the system.\n") + kInOrderToProceed);
  }
  return outcome;
}

AppResult CheckPowerForUpdate(std::uint8_t checkac, System& system, bool show_messages,
                              const std::function<void(const std::string&)>& show) {
  // Any checkac other than 1 skips the check without asking the system for its power status.
  if (checkac != 1) return kSuccess;
  return PowerOutcome(system.Power(), show_messages ? show : nullptr);
}

}  // namespace fw::app
