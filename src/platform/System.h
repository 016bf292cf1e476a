// System services of the application: the power supply (for the update of a notebook's
// built-in camera), the network adapter's hardware address (a serial-number rule) and the
// forced restart of the computer, and the process's own memory use.
//
// The application reaches them through the System interface, so that tests give it a
// fake; LinuxSystem is the real one. Tests never call RequestForcedRestart of LinuxSystem.
#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace fw {

// The power status in the form the power check reads it.
struct PowerStatus {
  static constexpr std::uint8_t kUnknownByte = 255;
  static constexpr std::uint8_t kNoBattery = 128;
  static constexpr std::uint32_t kUnknownTime = 0xFFFFFFFFu;

  std::uint8_t ac_line_status = kUnknownByte;  // 0 offline, 1 online, 255 unknown
  // 1 high, 2 low, 4 critical, 8 charging (combined), 128 no battery, 255 unknown status
  std::uint8_t battery_flag = kUnknownByte;
  std::uint8_t battery_life_percent = kUnknownByte;  // 0..100, 255 unknown
  std::uint32_t battery_life_time = kUnknownTime;    // seconds left
  std::uint32_t battery_full_life_time = kUnknownTime;
};

inline constexpr const char* kPowerSupplyRoot = "/sys/class/power_supply";

// The power status from the power supplies under `root` (the kernel's
// /sys/class/power_supply; a test gives a folder of its own):
//   - line power: supplies of type Mains or USB. Online when one reports online=1;
//     offline when a Mains supply exists and none is online; otherwise unknown, except
//     that a machine with no supply and no battery at all counts as online (a desktop);
//   - batteries: supplies of type Battery whose scope is not Device (a mouse's battery is
//     no system battery) and that are present. None: no battery (128). The charge is the
//     mean of their capacity values (unknown when none reports one); the flag is
//     charging (8) when one charges, else high/low/critical by the charge, unknown (255)
//     when neither charge nor status can be read; the time left is time_to_empty_now.
PowerStatus ReadPowerStatus(const std::string& root = kPowerSupplyRoot);

// The hardware address of the first network adapter the system lists that has one (not
// the loopback); false when there is none or the list cannot be read.
bool FirstHardwareAddress(std::array<std::uint8_t, 6>* address);

// The private memory of a process in KB, from its folder under /proc: the pages no other
// process shares (Private_Clean + Private_Dirty of smaps_rollup), or where that file is
// missing, statm's resident pages less its shared ones; 0 when neither can be read.
std::uint64_t ReadPrivateMemoryKb(const std::string& proc_folder = "/proc/self");

class System {
 public:
  virtual ~System() = default;
  // This process's private memory in KB; 0 when it is not known.
  virtual std::uint64_t PrivateMemoryKb() { return 0; }
  virtual PowerStatus Power() = 0;
  virtual bool HardwareAddress(std::array<std::uint8_t, 6>* address) = 0;
  // Asks the system to restart now, closing applications without asking them; true when
  // the request was accepted.
  virtual bool RequestForcedRestart() = 0;
};

class LinuxSystem final : public System {
 public:
  explicit LinuxSystem(std::string power_supply_root = kPowerSupplyRoot) : root_(std::move(power_supply_root)) {}
  PowerStatus Power() override { return ReadPowerStatus(root_); }
  bool HardwareAddress(std::array<std::uint8_t, 6>* address) override { return FirstHardwareAddress(address); }
  // systemd's reboot with inhibitors ignored (`systemctl reboot -i`); the system's own
  // rules decide whether this user may restart it.
  bool RequestForcedRestart() override;
  std::uint64_t PrivateMemoryKb() override { return ReadPrivateMemoryKb(); }

 private:
  std::string root_;
};

}  // namespace fw
