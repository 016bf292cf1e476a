// fwtool cameras: lists the cameras the active backend shows, as discovery finds them.
#include <cstdio>
#include <ostream>
#include <string>
#include <vector>

#include "discovery/Discovery.h"
#include "discovery/NotReached.h"
#include "families/CoreInterface.h"
#include "platform/ErrorText.h"
#include "platform/select/BackendSelect.h"
#include "tools/ToolCommand.h"

namespace fw::tool {

namespace {

constexpr const char* kUsage =
    "usage: fwtool cameras\n"
    "\n"
    "Lists the Quorvan cameras that discovery finds: every USB video input that carries\n"
    "the vendor extension unit and whose chip is identified, in the system's order. For\n"
    "each: its index, chip code and the chip family serving it, USB identity (vendor:product,\n"
    "bcdDevice, interface), port, hub instance id, location and name.\n"
    "\n"
    "Cameras of the maker that were seen but not reached (their video node could not be\n"
    "opened, or their chip did not answer) follow in a second table with the reason.\n"
    "\n"
    "Cameras come from the Linux video devices, or from the simulated bench named by\n"
    "FLASHWRIGHT_SIM (a bench file). FLASHWRIGHT_SYSFS=<dir> reads the USB devices and\n"
    "video nodes of a snapshot (fwtool usb-snapshot) instead of the system's; its cameras\n"
    "cannot be reached and are all in the second table.\n"
    "\n"
    "Exit codes: 0 at least one camera listed; 1 no camera found, or the bench file could\n"
    "not be loaded; 2 misuse; 77 a camera's device node could not be opened for lack of\n"
    "rights (the message names the node and the udev rules to install).\n";

// Keeps only the low 16 bits and prints them as four lowercase hex digits. For example, 0x12345
// becomes "2345" and 0x1a becomes "001a". Eight chars hold the four digits and the terminator.
std::string Hex4(unsigned value) {
  char text[8];
  std::snprintf(text, sizeof text, "%04x", value & 0xFFFFu);
  return text;
}

// The columns of a camera's identity and position.
std::vector<std::string> PlaceColumns(const OSDeviceInfo& info) {
  // Returns seven columns, which follow the first three in the found table and precede the reason
  // in the not-reached table. Empty text fields print as "-" so no cell is left blank.
  return {Hex4(info.vendor_id) + ":" + Hex4(info.product_id),
          Hex4(info.revision),
          std::to_string(info.interface),
          std::to_string(info.port),
          info.hub_instance_id.empty() ? "-" : info.hub_instance_id,
          info.location.empty() ? "-" : info.location,
          info.friendly_name.empty() ? "-" : info.friendly_name};
}

// S_OK means the video node opened but the chip gave no answer. Any other result prints as
// "[0x%08X] " followed by the system text for that code.
std::string NotReachedReason(HRESULT open_result) {
  if (open_result == S_OK) return "the chip did not answer";
  char code[16];
  std::snprintf(code, sizeof code, "0x%08X", static_cast<unsigned>(open_result));
  return std::string("[") + code + "] " + SystemText(open_result);
}


// Runs in four steps: check the arguments and backend, print the found table, print the
// not-reached table, then pick the exit code.
int RunCameras(const Args& args, std::ostream& out, std::ostream& err) {
  if (!args.empty()) {
    err << "fwtool cameras: takes no arguments (see fwtool help cameras)\n";
    return kExitUsage;
  }
  int exit_code = kExitOk;
  // When BackendReady returns false, the exit code it stored is returned before any camera is
  // looked for.
  if (!BackendReady("cameras", err, &exit_code)) return exit_code;
  const BackendSelection backend = InstalledBackend();

  std::int32_t count = 0;
  // The result of this count call decides two things: whether the not-reached cameras are asked
  // for, and which reason the empty-list message gives.
  const HRESULT hr = m_cam_finder::Howmany_Quorvan_Camera(&count, kStatusIdentified);
  const std::vector<CameraListEntry> cameras = CameraList();
  if (!cameras.empty()) {
    std::vector<std::vector<std::string>> rows;
    rows.push_back({"#", "chip", "family", "id", "rev", "mi", "port", "hub", "location", "name"});
    for (std::size_t i = 0; i < cameras.size(); ++i) {
      const CameraListEntry& camera = cameras[i];
      // Each row begins with the index, the two-letter chip code and its family name. The seven
      // place columns are appended after them, making ten cells to match the ten headers.
      rows.push_back({std::to_string(i), std::string{camera.letter, camera.second_letter},
                      FamilyName(RouteFamily(camera.letter, camera.second_letter))});
      const std::vector<std::string> place = PlaceColumns(camera.info);
      rows.back().insert(rows.back().end(), place.begin(), place.end());
    }
    PrintTable(rows, out);
    // Singular only for exactly one entry, so it prints "1 camera" but "2 cameras".
    out << cameras.size() << (cameras.size() == 1 ? " camera\n" : " cameras\n");
  }

  std::vector<CameraNotReached> not_reached;
  // The not-reached list is asked for only when the count call succeeded; otherwise this table
  // stays empty.
  if (hr == S_OK) CamerasNotReached(&not_reached);
  if (!not_reached.empty()) {
    // A blank line separates the two tables, but only when the first one was printed.
    if (!cameras.empty()) out << "\n";
    std::vector<std::vector<std::string>> rows;
    rows.push_back({"id", "rev", "mi", "port", "hub", "location", "name", "not reached"});
    for (const CameraNotReached& camera : not_reached) {
      rows.push_back(PlaceColumns(camera.info));
      rows.back().push_back(NotReachedReason(camera.open_result));
    }
    PrintTable(rows, out);
    out << not_reached.size() << (not_reached.size() == 1 ? " camera" : " cameras") << " not reached\n";
  }

  // Failure depends only on the found list. Cameras shown as not reached still end in exit code 1
  // when none was found.
  if (cameras.empty()) {
    err << "fwtool cameras: no camera found";
    if (backend.kind == BackendKind::kNone) {
      err << " (no camera backend in this build)";
    } else if (hr != S_OK) {
      char code[16];
      std::snprintf(code, sizeof code, "0x%08X", static_cast<unsigned>(hr));
      err << " (listing the video devices failed: [" << code << "] " << SystemText(hr) << ")";
    }
    err << "\n";
    return kExitFailure;
  }
  return kExitOk;
}

}  // namespace

// Registers the command name, its one-line summary, the full usage text and the runner.
const Subcommand kCamerasCommand = {
    "cameras",
    "list the cameras found (Linux video devices, or the bench of FLASHWRIGHT_SIM)",
    kUsage,
    RunCameras,
};

}  // namespace fw::tool
