// The power check before a download and the power status read from the kernel's power
// supply folder.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>

#include "TestSupport.h"
#include "app/PowerCheck.h"

namespace fw::app {
namespace {

using Supply = std::map<std::string, std::string>;  // attribute -> value

// Builds a fake power-supply folder in its own temporary directory, with one subfolder per supply
// and one file per attribute. Each value ends in a newline, as the kernel's files do. Read parses
// that folder, and a fresh tree per case keeps supplies from leaking between cases.
class PowerSupplyTree {
 public:
  void Add(const std::string& name, const Supply& attributes) {
    std::filesystem::create_directories(dir_.File(name));
    for (const auto& [key, value] : attributes) test::WriteFileText(dir_.File(name + "/" + key), value + "\n");
  }
  PowerStatus Read() const { return ReadPowerStatus(dir_.path()); }

 private:
  test::TempDir dir_;
};

// The cases pin the rules. No supplies reads as mains with flag 128 and percent 255. An online USB
// supply counts as mains. Batteries with scope Device, or with present 0, are ignored. A battery
// that reports nothing gives 255 everywhere. Two batteries at 90 and 50 average to (90 + 50) / 2 =
// 70. Charging gives flag 8. Discharging at 24 gives flag 2, with its time of 600.
TEST(PowerStatus, ReadFromThePowerSupplies) {
  struct Case {
    const char* what;
    std::vector<std::pair<std::string, Supply>> supplies;
    int ac, flag, percent;
    std::uint32_t time;
  };
  const Supply mains_on{{"type", "Mains"}, {"online", "1"}};
  const Supply mains_off{{"type", "Mains"}, {"online", "0"}};
  const Case cases[] = {
      {"desktop without supplies", {}, 1, 128, 255, PowerStatus::kUnknownTime},
      {"on mains, battery charging",
       {{"AC", mains_on}, {"BAT0", {{"type", "Battery"}, {"capacity", "80"}, {"status", "Charging"}}}},
       1, 8, 80, PowerStatus::kUnknownTime},
      {"on battery",
       {{"AC", mains_off},
        {"BAT0", {{"type", "Battery"}, {"capacity", "24"}, {"status", "Discharging"}, {"time_to_empty_now", "600"}}}},
       0, 2, 24, 600},
      {"a USB-C supply online", {{"AC", mains_off}, {"ucsi", {{"type", "USB"}, {"online", "1"}}}}, 1, 128, 255,
       PowerStatus::kUnknownTime},
      {"a mouse's battery is no system battery",
       {{"AC", mains_on}, {"hid", {{"type", "Battery"}, {"scope", "Device"}, {"capacity", "5"}}}}, 1, 128, 255,
       PowerStatus::kUnknownTime},
      {"battery slot empty", {{"AC", mains_on}, {"BAT0", {{"type", "Battery"}, {"present", "0"}}}}, 1, 128, 255,
       PowerStatus::kUnknownTime},
      {"battery that tells nothing", {{"BAT0", {{"type", "Battery"}}}}, 255, 255, 255, PowerStatus::kUnknownTime},
      {"two batteries", {{"AC", mains_on}, {"BAT0", {{"type", "Battery"}, {"capacity", "90"}}},
                         {"BAT1", {{"type", "Battery"}, {"capacity", "50"}}}},
       1, 1, 70, PowerStatus::kUnknownTime},
  };
  for (const Case& c : cases) {
    PowerSupplyTree tree;
    for (const auto& [name, attributes] : c.supplies) tree.Add(name, attributes);
    const PowerStatus s = tree.Read();
    EXPECT_EQ(s.ac_line_status, c.ac) << c.what;
    EXPECT_EQ(s.battery_flag, c.flag) << c.what;
    EXPECT_EQ(s.battery_life_percent, c.percent) << c.what;
    EXPECT_EQ(s.battery_life_time, c.time) << c.what;
  }
  // A folder that cannot be read counts as being on mains.
  EXPECT_EQ(ReadPowerStatus("/nonexistent/power_supply").ac_line_status, 1);
}

// Narrows each field to its stored type. The time defaults to unknown, as a status without a
// battery estimate would have.
PowerStatus Status(int ac, int flag, int percent, std::uint32_t time = PowerStatus::kUnknownTime) {
  PowerStatus s;
  s.ac_line_status = static_cast<std::uint8_t>(ac);
  s.battery_flag = static_cast<std::uint8_t>(flag);
  s.battery_life_percent = static_cast<std::uint8_t>(percent);
  s.battery_life_time = time;
  return s;
}

// PowerOutcome returns a code and calls the callback once per message. On mains at charge 24 it
// returns 20 with one message. Offline at 80 it returns 99. Offline at 10 it returns 20 with two
// messages. No battery yet a battery time returns 128.
TEST(PowerCheck, OutcomesAndMessages) {
  struct Case {
    const char* what;
    PowerStatus status;
    AppResult outcome;
    int messages;
  };
  const Case cases[] = {
      {"on mains, charged", Status(1, 1, 80), 0, 0},
      {"mains online, charge 24", Status(1, 2, 24), 20, 1},
      {"mains offline, charge 80", Status(0, 1, 80), 99, 1},
      {"mains offline, charge 10", Status(0, 2, 10), 20, 2},
      {"charge unknown", Status(1, 0, 255), 33, 1},
      {"status unknown", Status(1, 255, 255), 129, 2},
      {"desktop, no battery", Status(1, 128, 255), 0, 0},
      {"no battery but a battery time", Status(1, 128, 255, 3600), 128, 1},
  };
  for (const Case& c : cases) {
    std::vector<std::string> shown;
    EXPECT_EQ(PowerOutcome(c.status, [&](const std::string& m) { shown.push_back(m); }), c.outcome) << c.what;
    EXPECT_EQ(static_cast<int>(shown.size()), c.messages) << c.what;
  }
  std::vector<std::string> shown;
  PowerOutcome(Status(1, 2, 24), [&](const std::string& m) { shown.push_back(m); });
  ASSERT_EQ(shown.size(), 1u);
  // The exact text is checked, including its spacing and line break.
  EXPECT_EQ(shown[0],
            "System battery power is less than 25% (Charge Percentage = 24% ).\n Inorder to proceed to firmware update, "
            "make sure that a working system battery with at least 25% battery charge is installed in the system.");
}

// Counts each Power read and always returns the stored status, which is offline at 10% and so
// yields 20 with two messages. The other two calls always report failure.
class FakeSystem : public System {
 public:
  PowerStatus Power() override {
    ++reads;
    return status;
  }
  bool HardwareAddress(std::array<std::uint8_t, 6>*) override { return false; }
  bool RequestForcedRestart() override { return false; }
  PowerStatus status = Status(0, 2, 10);
  int reads = 0;
};

TEST(PowerCheck, OnlyWithCheckacAndMessagesOnlyWhenAsked) {
  FakeSystem system;
  int shown = 0;
  auto show = [&](const std::string&) { ++shown; };
  // A first argument of 0 or 2 skips the check without reading power, as the zero reads count
  // proves. A value of 1 reads and returns 20. Messages are shown only when the third argument is
  // true.
  EXPECT_EQ(CheckPowerForUpdate(0, system, true, show), 0);
  EXPECT_EQ(CheckPowerForUpdate(2, system, true, show), 0);
  EXPECT_EQ(system.reads, 0);
  EXPECT_EQ(CheckPowerForUpdate(1, system, false, show), 20);
  EXPECT_EQ(shown, 0);
  EXPECT_EQ(CheckPowerForUpdate(1, system, true, show), 20);
  EXPECT_EQ(shown, 2);
}

}  // namespace
}  // namespace fw::app
