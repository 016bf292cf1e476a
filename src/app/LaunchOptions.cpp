/*
 * Parses the command line in two passes. The first pass splits each parameter into a switch key
 * and value, or attaches it to the switch before it, and stores everything in a map; the second
 * pass looks each key up in the switch table and applies it to LaunchOptions. Because the map is
 * sorted, keys are applied in key order rather than command-line order, and a repeated key keeps
 * only its last value.
 */
#include "app/LaunchOptions.h"

#include <algorithm>
#include <string_view>

#include "app/AppResult.h"
#include "platform/Profile.h"

namespace fw::app {

namespace {

enum class Switch {
  kDownload, kSilent, kDump, kErase, kVersion, kCheck, kSerial, kIndex, kLocation, kForceRestart,
  kNotebook, kIni, kDispatcher, kAll, kFolder, kNoLock, kHelp, kStress,
};

struct SwitchSpec {
  std::string_view key;
  Switch what;
};

// Lookups are exact string compares, so only the spellings listed here are recognised; for example
// "SILENT" goes to unknown_switches.
constexpr SwitchSpec kSwitches[] = {
    {"s", Switch::kDownload}, {"S", Switch::kDownload}, {"f", Switch::kDownload}, {"F", Switch::kDownload},
    {"silent", Switch::kSilent}, {"Silent", Switch::kSilent}, {"unattended", Switch::kSilent},
    {"Unattended", Switch::kSilent},
    {"d", Switch::kDump}, {"D", Switch::kDump},
    {"e", Switch::kErase}, {"E", Switch::kErase},
    {"ver", Switch::kVersion}, {"Ver", Switch::kVersion},
    {"cmd_check", Switch::kCheck}, {"CMD_CHECK", Switch::kCheck},
    {"sn", Switch::kSerial},
    {"index", Switch::kIndex},
    {"location", Switch::kLocation},
    {"forcerestart", Switch::kForceRestart}, {"Forcerestart", Switch::kForceRestart},
    {"w", Switch::kNotebook}, {"W", Switch::kNotebook},
    {"ini", Switch::kIni}, {"INI", Switch::kIni},
    {"dispatcher", Switch::kDispatcher},
    {"all", Switch::kAll},
    {"stress", Switch::kStress},
    {"folder", Switch::kFolder},
    {"nolock", Switch::kNoLock},
    {"help", Switch::kHelp}, {"h", Switch::kHelp}, {"?", Switch::kHelp},
};

const SwitchSpec* FindSwitch(std::string_view key) {
  const auto it = std::find_if(std::begin(kSwitches), std::end(kSwitches),
                               [&](const SwitchSpec& s) { return s.key == key; });
  return it == std::end(kSwitches) ? nullptr : &*it;
}

constexpr std::string_view kTrue = "TRUE";

// The key and value of a switch parameter; false when the parameter is no switch.
bool SplitSwitch(std::string_view arg, std::string* key, std::string* value) {
  std::string_view body;
  // A bare "--", "-" or "/" is too short to be a switch and stays a plain parameter.
  if (arg.size() > 2 && arg.substr(0, 2) == "--") {
    body = arg.substr(2);
  } else if (arg.size() > 1 && (arg[0] == '-' || arg[0] == '/')) {
    body = arg.substr(1);
  } else {
    return false;
  }
  // The split is at the first ':' or '=', so /f:C:\img\fw.bin gives key f and value C:\img\fw.bin.
  const auto cut = body.find_first_of(":=");
  *key = std::string(body.substr(0, cut));
  *value = cut == std::string_view::npos ? std::string() : std::string(body.substr(cut + 1));
  // A bare switch reads TRUE. Apply then treats it as having no value, so an explicit value of
  // TRUE counts as no value too.
  if (value->empty()) *value = kTrue;
  // An absolute path is a value, not a switch, unless it spells one.
  if (arg[0] == '/' && FindSwitch(*key) == nullptr) return false;
  return !key->empty();
}

void Apply(LaunchOptions* o, Switch what, const std::string& value) {
  // Switches that take a value change their field only when a value was given; a bare /sn or
  // /index leaves the default.
  const bool given = value != kTrue;
  switch (what) {
    case Switch::kDownload:
      o->command_line = o->download = true;
      if (given) o->image_path = value;
      break;
    case Switch::kSilent: o->command_line = o->download = true; break;
    case Switch::kDump: o->command_line = o->dump = true; break;
    case Switch::kErase: o->command_line = o->erase = true; break;
    case Switch::kVersion: o->command_line = o->version = true; break;
    case Switch::kCheck:
      o->command_line = o->check = true;
      if (given) o->image_path = value;
      break;
    case Switch::kSerial:
      if (given) {
        o->serial = value;
        o->serial_given = true;
      }
      break;
    case Switch::kIndex:
      if (given) o->index = ProfileIntFromText(value, 0);
      break;
    case Switch::kLocation:
      if (given) o->location = value;
      break;
    case Switch::kForceRestart: o->force_restart = true; break;
    case Switch::kNotebook: o->notebook = true; break;
    case Switch::kIni:
      if (given) o->ini = value;
      break;
    case Switch::kDispatcher: o->no_menu = true; break;
    case Switch::kAll: o->all = true; break;
    case Switch::kFolder:
      if (given) o->folder = value;
      break;
    case Switch::kNoLock: o->skip_instance_check = true; break;
    case Switch::kHelp: o->help = true; break;
    case Switch::kStress:
      o->command_line = o->stress = true;
      if (given) o->stress_rounds = ProfileIntFromText(value, 0);
      break;
  }
}

}  // namespace

LaunchOptions ParseLaunchOptions(std::span<const std::string> args) {
  LaunchOptions options;
  std::string pending;
  for (const std::string& arg : args) {
    std::string key;
    std::string value;
    if (SplitSwitch(arg, &key, &value)) {
      // A later switch with the same key overwrites the earlier one. The switch becomes pending,
      // so the next plain parameter can be its value.
      options.switches[key] = value;
      pending = key;
    } else if (!pending.empty()) {
      options.switches[pending] = arg;
      pending.clear();
    } else {
      options.ignored.push_back(arg);
    }
  }
  // Map order decides which image path wins: F, S, cmd_check, f, s are applied in that order. With
  // /cmd_check a.bin /s b.bin, the path is b.bin.
  for (const auto& [key, value] : options.switches) {
    if (const SwitchSpec* entry = FindSwitch(key)) {
      Apply(&options, entry->what, value);
    } else {
      options.unknown_switches.push_back(key);
    }
  }
  // With /stress, /s only names the image: the operation is the stress test.
  if (options.stress) options.download = false;
  return options;
}

// The options play no part in the choice: the display alone decides the mode.
RunMode ChooseRunMode(const LaunchOptions&, bool display_available) {
  return display_available ? RunMode::kWindow : RunMode::kHeadless;
}

std::string LaunchOptionsHelp() {
  // The exit-status table from ExitStatusHelp is appended after the fixed text.
  return "usage: flashwright [switches]   (a switch starts with /, - or --; its value follows\n"
         "       after ':' or '=', or as the next parameter)\n"
         "\n"
         "  /s [image]         download the image (default: [SETTING] bin) to the camera, exit with the result\n"
         "  /f [image]         the same as /s\n"
         "  /silent            download the default image (also /unattended)\n"
         "  /d                 dump the camera's flash to Dump.bin in the program folder\n"
         "  /e                 erase the camera's flash\n"
         "  /ver               print the camera's bcdDevice and write it to fw_version.txt\n"
         "  /cmd_check [image] result 21864 (exit 107) when the camera already runs the image, 10 when it\n"
         "                     is protected, else 0\n"
         "  /stress <rounds>   download the image (the /s image or the default) <rounds> times, [STRESSTEST]\n"
         "                     Delay ms apart, stopping at the first failure; needs [SETTING] StressTest=1;\n"
         "                     every line also goes to StressTest.txt\n"
         "  /sn <text>         write this text into every string whose burn flag is set\n"
         "  /index <n>         choose the n-th listed camera (0 is the first)\n"
         "  /location <text>   choose the camera whose USB location occurs in the text\n"
         "  /all               run the operation on every listed camera at once\n"
         "  /ini <file>        read the settings from this file instead of setting.ini\n"
         "  /folder <dir>      the program folder (settings, rule files, logs, results)\n"
         "  /forcerestart      restart the computer after an interactive operation\n"
         "  /w                 show the power-check messages in a command-line run\n"
         "  /dispatcher        no menu bar in the window\n"
         "  /nolock            skip the single-instance check\n"
         "  /help              this list\n"
         "\n"
         "The last line is \"Result: <code> <name>\"; the shop-floor return file and Result.txt\n"
         "({errcode} in config.ini) hold the code. The exit status tells every result apart:\n"
         "   code  exit  result\n" +
         ExitStatusHelp();
}

}  // namespace fw::app
