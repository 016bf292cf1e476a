// fwtool usb-snapshot: copies what the Linux backend reads of the USB devices and video
// nodes into a folder, so that a user's USB world can be looked at without the hardware.
#include <cstdlib>
#include <ostream>
#include <string>

#include "platform/linux/UsbSnapshot.h"
#include "platform/select/BackendSelect.h"
#include "tools/ToolCommand.h"

namespace fw::tool {

namespace {

// The exit codes listed here are the ones RunUsbSnapshot answers, through kExitOk, Failure and
// Misuse.
constexpr const char* kUsage =
    "usage: fwtool usb-snapshot <dir>\n"
    "\n"
    "Copies the sysfs attributes and descriptors of the USB devices and video nodes that\n"
    "camera discovery reads into <dir> (which must not exist, or be empty): <dir>/sys\n"
    "with the kernel's layout and relative links, and an empty <dir>/dev. No device is\n"
    "opened and no request is sent. Pack the folder up (tar keeps the links) to send it.\n"
    "\n"
    "Run the Linux backend on a snapshot with FLASHWRIGHT_SYSFS=<dir>, for example\n"
    "  FLASHWRIGHT_SYSFS=<dir> fwtool cameras\n"
    "A snapshot has no device nodes: every request to one of its cameras fails as to an\n"
    "unplugged camera. With FLASHWRIGHT_SYSFS set, usb-snapshot copies that snapshot.\n"
    "\n"
    "Exit codes: 0 copied; 1 a file could not be read or written; 2 misuse.\n";

int RunUsbSnapshot(const Args& args, std::ostream& out, std::ostream& err) {
  // Exactly one non-empty folder is accepted; no argument, "" or two folders is misuse, reported
  // before anything is read.
  if (args.size() != 1 || args[0].empty()) return Misuse(err, "usb-snapshot", "takes one folder");
  const char* snapshot = std::getenv(kSysfsVariable);
  // An unset or empty variable copies the live system (a default SysfsRoot); a set one copies the
  // snapshot it names.
  const SysfsRoot from = snapshot != nullptr && *snapshot != '\0' ? SnapshotRoot(snapshot) : SysfsRoot{};
  SnapshotCount count;
  std::string error;
  // TakeUsbSnapshot fills count and, on failure, error, which becomes the message after "fwtool
  // usb-snapshot: ".
  if (Failed(TakeUsbSnapshot(from, args[0], &count, &error))) return Failure(err, "usb-snapshot", error);
  out << "copied " << count.devices << " USB devices, " << count.interfaces << " interfaces and "
      << count.video_nodes << " video nodes of " << from.sys << " to " << args[0] << "\n";
  return kExitOk;
}

}  // namespace

// The record that fwtool's command table points to; its summary is the line "fwtool help" prints.
const Subcommand kUsbSnapshotCommand = {
    "usb-snapshot",
    "copy what discovery reads of the USB devices and video nodes into a folder",
    kUsage,
    RunUsbSnapshot,
};

}  // namespace fw::tool
