// The command line of flashwright.
//
// A parameter starting with '/', '-' or '--' is a switch: the prefix is removed and the
// rest split at its first ':' or '=' into key and value (/f:C:\img\fw.bin, --sn=QV0001);
// an empty value reads "TRUE". A parameter that is no switch replaces the value of the
// switch just before it (/s image.bin). A parameter starting with '/' whose key is no
// switch of the table is a plain parameter, so that absolute paths work as values
// (/s /srv/images/fw.bin). Keys are case-sensitive; each switch is recognised in the
// spellings of the table. Other parameters are ignored (and listed, for a warning).
#pragma once

#include <map>
#include <span>
#include <string>
#include <vector>

namespace fw::app {

struct LaunchOptions {
  bool command_line = false;  // an operation was requested: run it and exit with its result
  bool download = false;
  bool dump = false;
  bool erase = false;
  bool version = false;
  bool check = false;
  // The stress test: downloads of the image, round after round (needs [SETTING]
  // StressTest=1, the setting that offers it).
  bool stress = false;
  int stress_rounds = 0;      // value of stress; 0 when absent (refused)
  std::string image_path;     // value of s/f/cmd_check
  std::string serial;         // value of sn
  bool serial_given = false;
  int index = -1;             // the listed camera to choose, -1 none
  std::string location;
  bool force_restart = false;
  bool notebook = false;      // w
  bool no_menu = false;       // dispatcher
  std::string ini;            // value of ini, as given
  // Additions of this tool: run on every listed camera at once, the program folder, skip
  // the single-instance check, list the switches.
  bool all = false;
  std::string folder;
  bool skip_instance_check = false;
  bool help = false;

  std::map<std::string, std::string> switches;  // every key and its value
  std::vector<std::string> unknown_switches;    // keys of no switch
  std::vector<std::string> ignored;             // plain parameters without a switch before them
};

// Parses the parameters after the program name.
LaunchOptions ParseLaunchOptions(std::span<const std::string> args);

// How a run goes on: in the window whenever a display can be reached (a command-line
// operation then runs in the window, which shows its progress and closes at its end with
// its result), else headless (the operation of the command line run on the terminal, or
// without one the start-up alone).
enum class RunMode { kWindow, kHeadless };
RunMode ChooseRunMode(const LaunchOptions& options, bool display_available);

// One line per switch, for --help.
std::string LaunchOptionsHelp();

}  // namespace fw::app
