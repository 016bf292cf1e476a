// The udev rules file, evaluated against the made-up sysfs tree of a production line: the
// rules' matches are worked out the way udev works them out for an "add" event of each
// device (SUBSYSTEM, ENV{DEVTYPE}, ENV{ID_USB_INTERFACES} as the usb_id builtin sets it,
// ATTR of the device, ATTRS of the device or any parent), since no device node exists here.
// A key the evaluator does not know fails the test, so the rules cannot rely on a match
// that is not checked.
#include <fnmatch.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <optional>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "SysfsTree.h"
#include "platform/DeviceAccess.h"
#include "platform/Files.h"

namespace fw {
namespace {

namespace fs = std::filesystem;

struct Match {
  std::string key;  // "SUBSYSTEM", "ENV{DEVTYPE}", "ATTRS{idVendor}", ...
  std::string op;   // "==", "!=", "+=", "="
  std::string value;
};
using Rule = std::vector<Match>;

std::vector<Rule> ReadRules(const std::string& path) {
  std::string text;
  EXPECT_EQ(ReadWholeFile(path, kTextFile, &text), S_OK) << path;
  std::vector<Rule> rules;
  const std::regex pair(R"re(\s*([A-Z_]+(\{[^}]*\})?)\s*(==|!=|\+=|=)\s*"([^"]*)"\s*(,|$))re");
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(start, end - start);
    start = end + 1;
    if (line.find_first_not_of(" \t") == std::string::npos || line[line.find_first_not_of(" \t")] == '#') continue;
    Rule rule;
    std::string rest = line;
    std::smatch m;
    while (!rest.empty() && std::regex_search(rest, m, pair, std::regex_constants::match_continuous)) {
      rule.push_back({m[1], m[3], m[4]});
      rest = m.suffix();
    }
    EXPECT_TRUE(rest.find_first_not_of(" \t") == std::string::npos) << "cannot read: " << line;
    rules.push_back(rule);
  }
  return rules;
}

// An "add" event of one device, with what the rules may look at.
struct Event {
  std::string name;
  std::string subsystem;
  std::map<std::string, std::string> env;
  fs::path folder;  // its folder in sys/devices
  fs::path devices_root;
};

std::optional<std::string> Attribute(const fs::path& folder, const std::string& name) {
  std::string text;
  if (ReadWholeFile((folder / name).string(), kAttributeFile, &text) != S_OK) return std::nullopt;
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  return text;
}

// udev's glob: fnmatch, with '|' between alternatives.
bool Glob(const std::string& pattern, const std::string& value) {
  std::size_t start = 0;
  while (true) {
    const std::size_t bar = pattern.find('|', start);
    const std::string one = pattern.substr(start, bar == std::string::npos ? std::string::npos : bar - start);
    if (fnmatch(one.c_str(), value.c_str(), 0) == 0) return true;
    if (bar == std::string::npos) return false;
    start = bar + 1;
  }
}

bool KeyMatches(const Match& match, const Event& event) {
  const std::string& key = match.key;
  const auto inner = [&key] { return key.substr(key.find('{') + 1, key.size() - key.find('{') - 2); };
  if (key == "ACTION") return Glob(match.value, "add");
  if (key == "SUBSYSTEM") return Glob(match.value, event.subsystem);
  if (key.rfind("ENV{", 0) == 0) {
    const auto it = event.env.find(inner());
    return Glob(match.value, it == event.env.end() ? "" : it->second);
  }
  if (key.rfind("ATTR{", 0) == 0) {
    const auto value = Attribute(event.folder, inner());
    return value && Glob(match.value, *value);
  }
  if (key.rfind("ATTRS{", 0) == 0) {
    for (fs::path folder = event.folder; folder != event.devices_root && folder.has_relative_path();
         folder = folder.parent_path()) {
      const auto value = Attribute(folder, inner());
      if (value && Glob(match.value, *value)) return true;
    }
    return false;
  }
  ADD_FAILURE() << "the evaluator does not know the key " << key;
  return false;
}

// The tags the rules give an event, following GOTO and LABEL.
std::set<std::string> Tags(const std::vector<Rule>& rules, const Event& event) {
  std::set<std::string> tags;
  std::string skip_to;
  for (const Rule& rule : rules) {
    if (!skip_to.empty()) {
      if (rule.size() == 1 && rule[0].key == "LABEL" && rule[0].value == skip_to) skip_to.clear();
      continue;
    }
    bool matches = true;
    for (const Match& m : rule) {
      if (m.op == "==" || m.op == "!=") {
        if (KeyMatches(m, event) != (m.op == "==")) matches = false;
      }
    }
    if (!matches) continue;
    for (const Match& m : rule) {
      if (m.key == "TAG" && m.op == "+=") {
        tags.insert(m.value);
      } else if (m.key == "GOTO") {
        skip_to = m.value;
      } else if (m.op != "==" && m.op != "!=" && m.key != "LABEL") {
        ADD_FAILURE() << "the evaluator does not know the assignment " << m.key << m.op;
      }
    }
  }
  EXPECT_TRUE(skip_to.empty()) << "GOTO to a missing LABEL " << skip_to;
  return tags;
}

// Every device of the tree as udev sees its "add" event: USB devices and interfaces, and
// video nodes.
std::vector<Event> Events(const test::SysfsTree& tree) {
  std::vector<Event> events;
  const fs::path sys = tree.sys();
  const fs::path devices_root = fs::canonical(sys / "devices");
  for (const auto& entry : fs::directory_iterator(sys / "bus/usb/devices")) {
    Event event;
    event.name = entry.path().filename().string();
    event.subsystem = "usb";
    event.folder = fs::canonical(entry.path());
    event.devices_root = devices_root;
    const bool interface = event.name.find(':') != std::string::npos;
    event.env["DEVTYPE"] = interface ? "usb_interface" : "usb_device";
    if (!interface) {
      // usb_id: ":ccsspp" of each interface, then a closing ':'.
      std::string interfaces;
      for (const auto& child : fs::directory_iterator(event.folder)) {
        if (!fs::exists(child.path() / "bInterfaceClass")) continue;
        interfaces += ":" + *Attribute(child.path(), "bInterfaceClass") + *Attribute(child.path(), "bInterfaceSubClass") +
                      *Attribute(child.path(), "bInterfaceProtocol");
      }
      if (!interfaces.empty()) event.env["ID_USB_INTERFACES"] = interfaces + ":";
    }
    events.push_back(event);
  }
  for (const auto& entry : fs::directory_iterator(sys / "class/video4linux")) {
    Event event;
    event.name = entry.path().filename().string();
    event.subsystem = "video4linux";
    event.folder = fs::canonical(entry.path());
    event.devices_root = devices_root;
    events.push_back(event);
  }
  return events;
}

TEST(UdevRulesTest, GiveTheSeatUserOurCamerasAndDfuDevicesAndNothingElse) {
  test::SysfsTree tree;
  test::AddProductionLine(tree);
  const std::vector<Rule> rules = ReadRules(std::string(FW_SOURCE_DIR) + "/udev/" + kUdevRulesName);
  ASSERT_FALSE(rules.empty());

  std::set<std::string> granted;
  std::set<std::string> seen;
  for (const Event& event : Events(tree)) {
    seen.insert(event.name);
    if (Tags(rules, event).count("uaccess") != 0) granted.insert(event.name);
  }
  // The tree holds what the rules must tell apart: hubs, a foreign camera, interfaces and
  // a platform video node.
  for (const char* name : {"usb1", "usb2", "1-2", "1-4", "1-4:1.0", "1-2.3:1.0", "2-1:1.0", "video2", "video3"}) {
    EXPECT_EQ(seen.count(name), 1u) << name;
  }
  EXPECT_EQ(granted, (std::set<std::string>{"1-2.3", "video0", "video1", "2-1", "2-2"}));
}

TEST(UdevRulesTest, TheAdviceNamesTheNodeAndTheRulesFile) {
  const std::string advice = DeniedNodesAdvice({"/dev/video4", "/dev/bus/usb/001/007"});
  for (const char* part : {"/dev/video4", "/dev/bus/usb/001/007", "udev/70-flashwright.rules",
                           "/etc/udev/rules.d/", "udevadm trigger"}) {
    EXPECT_NE(advice.find(part), std::string::npos) << part << "\n" << advice;
  }
  EXPECT_EQ(DeniedNodesAdvice({}), "");
}

}  // namespace
}  // namespace fw
