#include "platform/DeviceAccess.h"

#include <algorithm>
#include <mutex>

namespace fw {

namespace {

std::mutex g_mutex;
std::vector<std::string> g_nodes;

}  // namespace

void NoteDeniedNode(const std::string& node) {
  std::lock_guard lock(g_mutex);
  if (std::find(g_nodes.begin(), g_nodes.end(), node) == g_nodes.end()) g_nodes.push_back(node);
}

std::vector<std::string> DeniedNodes() {
  std::lock_guard lock(g_mutex);
  return g_nodes;
}

void ForgetDeniedNodes() {
  std::lock_guard lock(g_mutex);
  g_nodes.clear();
}

std::string DeniedNodesAdvice(const std::vector<std::string>& nodes) {
  if (nodes.empty()) return {};
  std::string text;
  for (const std::string& node : nodes) text += "no read-write access to " + node + "\n";
  const std::string name = kUdevRulesName;
  text += "The udev rules " + name +
          " give the user at the machine's seat access to the\n"
          "cameras' nodes. The package installs them in /usr/lib/udev/rules.d; from the sources:\n"
          "  sudo install -m 644 udev/" + name + " /etc/udev/rules.d/\n"
          "  sudo udevadm control --reload-rules && sudo udevadm trigger\n"
          "then unplug and plug the camera in again.\n";
  return text;
}

}  // namespace fw
