// Device nodes the process was refused. Opening a video node (/dev/videoN) or a USB device
// node (/dev/bus/usb/BBB/DDD) read-write needs rights that a plain user gets only through
// the udev rules the program installs; the openers note every node they were refused
// (EACCES, EPERM), so that a command can name the node and the rules file instead of
// only reporting that no camera answered.
#pragma once

#include <string>
#include <vector>

namespace fw {

// The rules file the package installs; a copy lies in the sources as udev/<name>.
inline constexpr const char* kUdevRulesName = "70-flashwright.rules";

// Notes a node the process was refused; each node is kept once, in the order noted.
void NoteDeniedNode(const std::string& node);
std::vector<std::string> DeniedNodes();
void ForgetDeniedNodes();

// What to tell a user who was refused these nodes: one line per node, then how to install
// the rules. Empty for no node.
std::string DeniedNodesAdvice(const std::vector<std::string>& nodes);

}  // namespace fw
