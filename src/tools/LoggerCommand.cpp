// fwtool logger: makes, reads and explains logger.dat, the enciphered switch file of the
// trace log's file sink.
#include <cstdio>
#include <ostream>

#include "devlink/CDebugMessage.h"
#include "platform/Clock.h"
#include "platform/Crypto.h"
#include "platform/Paths.h"
#include "tools/ToolCommand.h"

namespace fw::tool {

namespace {

constexpr std::string_view kName = "logger";

constexpr const char* kUsage =
    "usage: fwtool logger write <file> [--life yyyymmdd] [--all] [--inf 0|1] [--wrn 0|1]\n"
    "                           [--dbg 0|1] [--err 0|1] [--had 0|1] [--bmk 0|1] [--trace 0|1]\n"
    "                           [--key <48 hex digits>] [--folder <dir>]\n"
    "       fwtool logger read <file> [--key <48 hex digits>] [--folder <dir>]\n"
    "       fwtool logger key [--folder <dir>]\n"
    "\n"
    "logger.dat switches the trace log's file output on, level by level, until the\n"
    "date --life (0, the default, never expires; the file is expired on that date).\n"
    "\n"
    "  write   enciphers the switches into <file>. Every level is off unless switched on;\n"
    "          --all switches all seven on (single switches may then turn some off again).\n"
    "          --had is the level of function entry and exit lines ([ETC]).\n"
    "  read    deciphers <file>, prints its switches and whether it is expired today.\n"
    "  key     prints the key in force as hex, for use with openssl enc -K:\n"
    "            openssl enc -d -aes-192-cbc -nopad -K <key> -iv 00000000000000000000000000000000\n"
    "\n"
    "The key is --key when given, else [DBG] LoggerKey of setting.ini in the program\n"
    "folder (--folder, else FLASHWRIGHT_FOLDER, else the folder of fwtool when it is\n"
    "writable, else ~/.local/share/flashwright), else the built-in default.\n";

// The level switches of "logger write" and the field each one sets.
struct LevelSwitch {
  const char* option;
  bool LoggerSwitches::*field;
};
constexpr LevelSwitch kLevelSwitches[] = {
    {"dbg", &LoggerSwitches::dbg}, {"inf", &LoggerSwitches::inf}, {"wrn", &LoggerSwitches::wrn},
    {"err", &LoggerSwitches::err}, {"had", &LoggerSwitches::had}, {"bmk", &LoggerSwitches::bmk},
    {"trace", &LoggerSwitches::trace},
};

constexpr OptionSpec kWriteOptions[] = {
    {"life", true}, {"all", false}, {"inf", true},  {"wrn", true},  {"dbg", true},    {"err", true},
    {"had", true},  {"bmk", true},  {"trace", true}, {"key", true}, {"folder", true},
};
constexpr OptionSpec kReadOptions[] = {{"key", true}, {"folder", true}};
constexpr OptionSpec kKeyOptions[] = {{"folder", true}};


// "0", or a date yyyymmdd with a month 1..12 and a day 1..31.
std::optional<std::int64_t> ParseLife(const std::string& text) {
  if (text.empty() || text.size() > 8 || text.find_first_not_of("0123456789") != std::string::npos) {
    return std::nullopt;
  }
  const std::int64_t value = std::stoll(text);
  if (value == 0) return 0;
  const std::int64_t month = value / 100 % 100;
  const std::int64_t day = value % 100;
  if (text.size() != 8 || month < 1 || month > 12 || day < 1 || day > 31) return std::nullopt;
  return value;
}

// True when a deciphered text holds at least one switch line; text deciphered with the
// wrong key holds none.
bool HasSwitchLines(std::string_view text) {
  static constexpr std::string_view kKeys[] = {"Life=", "DBG=", "INF=", "WRN=", "ERR=", "HAD=", "BMK=", "TRACE="};
  std::size_t pos = 0;
  for (;;) {
    const auto end = text.find('\n', pos);
    const std::string_view line = text.substr(pos, end == std::string_view::npos ? end : end - pos);
    for (std::string_view key : kKeys) {
      if (line.substr(0, key.size()) == key) return true;
    }
    if (end == std::string_view::npos) return false;
    pos = end + 1;
  }
}

void PrintSwitches(const LoggerSwitches& s, std::ostream& out) {
  out << FormatLoggerText(s);
  const std::int64_t today = CurrentClock().Now().DateNumber();
  if (s.life == 0) {
    out << "expired: no (never expires)\n";
  } else if (s.life <= today) {
    out << "expired: yes (Life " << s.life << ", today " << today << ")\n";
  } else {
    out << "expired: no (Life " << s.life << ", today " << today << ")\n";
  }
}

int Write(const ParsedArgs& args, std::ostream& out, std::ostream& err) {
  if (args.positionals.size() != 2) return Misuse(err, kName, "write needs exactly one <file>");
  const std::string& path = args.positionals[1];

  LoggerSwitches switches;
  if (const auto life = args.Value("life")) {
    const auto value = ParseLife(*life);
    if (!value) return Misuse(err, kName, "--life needs 0 or a date yyyymmdd, not '" + *life + "'");
    switches.life = *value;
  }
  const bool all = args.Has("all");
  for (const LevelSwitch& level : kLevelSwitches) {
    bool on = all;
    if (const auto value = args.Value(level.option)) {
      if (*value != "0" && *value != "1") {
        return Misuse(err, kName, std::string("--") + level.option + " needs 0 or 1, not '" + *value + "'");
      }
      on = *value == "1";
    }
    switches.*level.field = on;
  }

  int exit_code = kExitOk;
  const auto key = KeyOption(args, kName, err, &exit_code, ConfiguredLoggerKey);
  if (!key) return exit_code;

  const std::vector<std::uint8_t> file = EncipherLoggerFile(FormatLoggerText(switches), *key);
  if (file.empty()) return Failure(err, kName, "cannot encipher the switches");
  if (const int code = WriteOutput(kName, path, file, err); code != kExitOk) return code;
  out << "wrote " << path << " (" << file.size() << " bytes)\n";
  PrintSwitches(switches, out);
  return kExitOk;
}

int Read(const ParsedArgs& args, std::ostream& out, std::ostream& err) {
  if (args.positionals.size() != 2) return Misuse(err, kName, "read needs exactly one <file>");
  const std::string& path = args.positionals[1];
  int exit_code = kExitOk;
  const auto key = KeyOption(args, kName, err, &exit_code, ConfiguredLoggerKey);
  if (!key) return exit_code;

  std::vector<std::uint8_t> file;
  if (const int code = ReadInput(kName, path, kTextFile, err, &file); code != kExitOk) return code;
  const auto text = DecipherLoggerFile(file, *key);
  if (!text) return Failure(err, kName, "cannot decipher " + path);
  if (!HasSwitchLines(*text)) return Failure(err, kName, path + " holds no logger switches (wrong key?)");
  PrintSwitches(ParseLoggerText(*text), out);
  return kExitOk;
}

int Key(const ParsedArgs& args, std::ostream& out, std::ostream& err) {
  if (args.positionals.size() != 1) return Misuse(err, kName, "key takes no arguments");
  int exit_code = kExitOk;
  const auto key = KeyOption(args, kName, err, &exit_code, ConfiguredLoggerKey);
  if (!key) return exit_code;
  out << HexText(*key) << "\n";
  return kExitOk;
}

int RunLogger(const Args& raw, std::ostream& out, std::ostream& err) {
  if (raw.empty()) return Misuse(err, kName, "missing action (write, read or key)");
  const std::string& action = raw[0];
  std::span<const OptionSpec> options_table;
  int (*run)(const ParsedArgs&, std::ostream&, std::ostream&) = nullptr;
  if (action == "write") {
    options_table = kWriteOptions;
    run = Write;
  } else if (action == "read") {
    options_table = kReadOptions;
    run = Read;
  } else if (action == "key") {
    options_table = kKeyOptions;
    run = Key;
  } else {
    return Misuse(err, kName, "unknown action '" + action + "' (write, read or key)");
  }
  std::string error;
  const auto args = ParseArgs(raw, options_table, &error);
  if (!args) return Misuse(err, kName, error);
  return run(*args, out, err);
}

}  // namespace

const Subcommand kLoggerCommand = {
    "logger",
    "write, read and explain logger.dat (the trace log's enciphered file switches)",
    kUsage,
    RunLogger,
};

}  // namespace fw::tool
