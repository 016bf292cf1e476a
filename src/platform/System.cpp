#include "platform/System.h"

#include <ifaddrs.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <spawn.h>
#include <unistd.h>
#include <sys/wait.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <sstream>
#include <filesystem>
#include <vector>

#include "platform/Files.h"

extern char** environ;

namespace fw {

namespace {

// One attribute of a supply, without its line end; nullopt when it cannot be read.
std::optional<std::string> Attribute(const std::filesystem::path& supply, const char* name) {
  std::string text;
  if (ReadWholeFile((supply / name).string(), kAttributeFile, &text) != S_OK) return std::nullopt;
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) text.pop_back();
  return text;
}

std::optional<long long> Number(const std::filesystem::path& supply, const char* name) {
  const auto text = Attribute(supply, name);
  if (!text || text->empty()) return std::nullopt;
  char* end = nullptr;
  const long long value = std::strtoll(text->c_str(), &end, 10);
  if (end == text->c_str()) return std::nullopt;
  return value;
}

}  // namespace

PowerStatus ReadPowerStatus(const std::string& root) {
  std::vector<std::filesystem::path> supplies;
  std::error_code error;
  for (std::filesystem::directory_iterator it(root, error), end; !error && it != end; it.increment(error)) {
    supplies.push_back(it->path());
  }
  std::sort(supplies.begin(), supplies.end());

  bool mains_seen = false;
  bool line_online = false;
  int batteries = 0;
  int capacities = 0;
  long long capacity_sum = 0;
  bool charging = false;
  bool status_known = false;
  std::optional<long long> time_left;
  for (const auto& supply : supplies) {
    const std::string type = Attribute(supply, "type").value_or("");
    if (type == "Mains" || type == "USB") {
      if (type == "Mains") mains_seen = true;
      if (Number(supply, "online").value_or(0) == 1) line_online = true;
    } else if (type == "Battery") {
      if (Attribute(supply, "scope").value_or("") == "Device") continue;
      if (Number(supply, "present").value_or(1) != 1) continue;
      ++batteries;
      if (const auto capacity = Number(supply, "capacity")) {
        capacity_sum += std::clamp(*capacity, 0LL, 100LL);
        ++capacities;
      }
      if (const auto status = Attribute(supply, "status")) {
        if (*status != "Unknown") status_known = true;
        if (*status == "Charging") charging = true;
      }
      if (const auto seconds = Number(supply, "time_to_empty_now"); seconds && *seconds >= 0) {
        time_left = time_left.value_or(0) + *seconds;
      }
    }
  }

  PowerStatus status;
  if (line_online) {
    status.ac_line_status = 1;
  } else if (mains_seen) {
    status.ac_line_status = 0;
  } else if (supplies.empty()) {
    status.ac_line_status = 1;
  }
  if (batteries == 0) {
    status.battery_flag = PowerStatus::kNoBattery;
    return status;
  }
  if (capacities > 0) status.battery_life_percent = static_cast<std::uint8_t>(capacity_sum / capacities);
  if (charging) {
    status.battery_flag = 8;
  } else if (capacities > 0) {
    const int percent = status.battery_life_percent;
    status.battery_flag = percent < 5 ? 4 : percent < 33 ? 2 : percent > 66 ? 1 : 0;
  } else if (!status_known) {
    status.battery_flag = PowerStatus::kUnknownByte;
  } else {
    status.battery_flag = 0;
  }
  if (time_left && *time_left < PowerStatus::kUnknownTime) status.battery_life_time = static_cast<std::uint32_t>(*time_left);
  return status;
}

bool FirstHardwareAddress(std::array<std::uint8_t, 6>* address) {
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return false;
  bool found = false;
  for (const ifaddrs* entry = list; entry != nullptr && !found; entry = entry->ifa_next) {
    if (entry->ifa_addr == nullptr || entry->ifa_addr->sa_family != AF_PACKET) continue;
    if ((entry->ifa_flags & IFF_LOOPBACK) != 0) continue;
    const auto* link = reinterpret_cast<const sockaddr_ll*>(entry->ifa_addr);
    if (link->sll_halen != 6) continue;
    if (std::all_of(link->sll_addr, link->sll_addr + 6, [](unsigned char b) { return b == 0; })) continue;
    std::copy(link->sll_addr, link->sll_addr + 6, address->begin());
    found = true;
  }
  freeifaddrs(list);
  return found;
}

bool LinuxSystem::RequestForcedRestart() {
  char program[] = "/usr/bin/systemctl";
  char verb[] = "reboot";
  char ignore_inhibitors[] = "-i";
  char* argv[] = {program, verb, ignore_inhibitors, nullptr};
  pid_t pid = 0;
  if (posix_spawn(&pid, program, nullptr, nullptr, argv, environ) != 0) return false;
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return false;
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

std::uint64_t ReadPrivateMemoryKb(const std::string& proc_folder) {
  std::string text;
  if (ReadWholeFile(proc_folder + "/smaps_rollup", kAttributeFile, &text) == S_OK) {
    std::istringstream lines(text);
    std::string line;
    std::uint64_t kb = 0;
    bool found = false;
    while (std::getline(lines, line)) {
      for (const char* key : {"Private_Clean:", "Private_Dirty:"}) {
        if (line.rfind(key, 0) == 0) {
          kb += std::strtoull(line.c_str() + std::strlen(key), nullptr, 10);
          found = true;
        }
      }
    }
    if (found) return kb;
  }
  if (ReadWholeFile(proc_folder + "/statm", kAttributeFile, &text) == S_OK) {
    std::istringstream fields(text);
    std::uint64_t size = 0, resident = 0, shared = 0;
    if (fields >> size >> resident >> shared && resident >= shared) {
      const long page = ::sysconf(_SC_PAGESIZE);
      return (resident - shared) * static_cast<std::uint64_t>(page > 0 ? page : 4096) / 1024;
    }
  }
  return 0;
}

}  // namespace fw
