#include "tools/ToolCommand.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ostream>

#include <charconv>

#include "platform/ErrorText.h"
#include "platform/Paths.h"
#include "platform/Profile.h"
#include "platform/select/BackendSelect.h"

namespace fw::tool {

namespace {

// The switch name of an argument ("--life=1" -> "life=1"), or nullopt when the argument
// does not look like a switch at all.
std::optional<std::string_view> SwitchText(std::string_view arg) {
  if (arg.size() > 2 && arg.substr(0, 2) == "--") return arg.substr(2);
  if (arg.size() > 1 && (arg[0] == '-' || arg[0] == '/')) return arg.substr(1);
  return std::nullopt;
}

const OptionSpec* FindSpec(std::span<const OptionSpec> options_table, std::string_view name) {
  const auto it = std::find_if(options_table.begin(), options_table.end(), [&](const OptionSpec& s) { return s.name == name; });
  return it == options_table.end() ? nullptr : &*it;
}

}  // namespace

std::optional<std::string> ParsedArgs::Value(std::string_view name) const {
  const auto it = options.find(name);
  if (it == options.end()) return std::nullopt;
  return it->second;
}

std::optional<ParsedArgs> ParseArgs(std::span<const std::string> args, std::span<const OptionSpec> options_table,
                                    std::string* error) {
  ParsedArgs parsed;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg == "--") {
      parsed.positionals.insert(parsed.positionals.end(), args.begin() + static_cast<std::ptrdiff_t>(i) + 1,
                                args.end());
      break;
    }
    const auto text = SwitchText(arg);
    if (!text) {
      parsed.positionals.push_back(arg);
      continue;
    }
    const auto equals = text->find('=');
    const std::string_view name = text->substr(0, equals);
    const OptionSpec* option = FindSpec(options_table, name);
    if (option == nullptr) {
      if (arg[0] == '/') {  // an absolute path, not a switch
        parsed.positionals.push_back(arg);
        continue;
      }
      *error = "unknown option '" + arg + "'";
      return std::nullopt;
    }
    std::string value;
    if (option->takes_value) {
      if (equals != std::string_view::npos) {
        value = std::string(text->substr(equals + 1));
      } else if (i + 1 < args.size()) {
        value = args[++i];
      } else {
        *error = "option '" + arg + "' needs a value";
        return std::nullopt;
      }
    } else if (equals != std::string_view::npos) {
      *error = "option '" + std::string(name) + "' takes no value";
      return std::nullopt;
    }
    parsed.options[std::string(name)] = std::move(value);
  }
  return parsed;
}

const char* const kExitCodesText =
    "exit codes:\n"
    "  0  done\n"
    "  1  the operation failed: a file that cannot be read or written, a wrong key, a bench\n"
    "     that cannot be loaded\n"
    "  2  misuse: unknown command or option, missing or malformed argument\n"
    "  3  no camera found, or none where --index, --location or --hub/--port points\n"
    "  4  more than one camera found and none chosen\n"
    "  5  the image was refused before anything was written to the camera\n"
    "  6  the camera failed a request, declares its flash write-protected, or was lost\n"
    "  7  what was written or erased did not read back as it should\n"
    "  8  cancelled: the question before an erase was answered no\n"
    " 77  a device node could not be opened for lack of rights (the message names the node\n"
    "     and the udev rules to install)\n";

std::optional<std::uint32_t> ParseNumber(std::string_view text) {
  int base = 10;
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    text.remove_prefix(2);
    base = 16;
  }
  std::uint32_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, base);
  if (text.empty() || ec != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  return value;
}

bool BackendReady(std::string_view command, std::ostream& err, int* exit_code) {
  const BackendSelection backend = InstalledBackend();
  if (backend.result == S_OK) return true;
  *exit_code = Failure(err, command,
                       "cannot load the bench file '" + backend.bench_file + "' named by " + kSimulationVariable +
                           ": " + (backend.error.empty() ? SystemText(backend.result) : backend.error));
  return false;
}

bool IsHelpSwitch(std::string_view arg) {
  return arg == "--help" || arg == "-h" || arg == "-help" || arg == "/help" || arg == "/?";
}


int Misuse(std::ostream& err, std::string_view command, const std::string& message) {
  err << "fwtool " << command << ": " << message << "\n(see fwtool " << command << " --help)\n";
  return kExitUsage;
}

int Failure(std::ostream& err, std::string_view command, const std::string& message) {
  err << "fwtool " << command << ": " << message << "\n";
  return kExitFailure;
}

int ReadInput(std::string_view command, const std::string& path, const FileKind& kind, std::ostream& err,
              std::vector<std::uint8_t>* bytes) {
  std::string error;
  if (ReadWholeFile(path, kind, bytes, &error) != S_OK) return Failure(err, command, error);
  if (bytes->empty()) return Failure(err, command, path + " is an empty file");
  return kExitOk;
}

int WriteOutput(std::string_view command, const std::string& path, std::span<const std::uint8_t> bytes,
                std::ostream& err) {
  std::string error;
  if (WriteWholeFile(path, bytes, &error) != S_OK) return Failure(err, command, error);
  return kExitOk;
}

bool ApplyFolder(const ParsedArgs& args, std::string_view command, std::ostream& err, int* exit_code) {
  if (const auto folder = args.Value("folder")) {
    if (folder->empty()) {
      *exit_code = Misuse(err, command, "--folder needs a folder");
      return false;
    }
    if (!IsFolder(*folder)) {
      *exit_code = Failure(err, command, "--folder " + *folder + ": no such folder");
      return false;
    }
    SetProgramFolder(*folder);
  }
  ProfileSnapshot settings;
  std::string error;
  const HRESULT hr = Profile(JoinPath(ProgramFolder(), "setting.ini")).Load(&settings, &error);
  if (hr != S_OK && hr != HR_FILE_NOT_FOUND) {
    *exit_code = Failure(err, command, error + " (it may name the key)");
    return false;
  }
  return true;
}

std::optional<Aes192Key> KeyOption(const ParsedArgs& args, std::string_view command, std::ostream& err,
                                   int* exit_code, Aes192Key (*configured)()) {
  if (const auto text = args.Value("key")) {
    if (const auto key = ParseHexKey<kAes192KeySize>(*text)) return *key;
    *exit_code = Misuse(err, command, "--key needs 24 bytes as 48 hex digits");
    return std::nullopt;
  }
  if (!ApplyFolder(args, command, err, exit_code)) return std::nullopt;
  return configured();
}



void PrintTable(const std::vector<std::vector<std::string>>& rows, std::ostream& out) {
  std::vector<std::size_t> widths;
  for (const auto& row : rows) {
    widths.resize(std::max(widths.size(), row.size()));
    for (std::size_t i = 0; i < row.size(); ++i) widths[i] = std::max(widths[i], row[i].size());
  }
  for (const auto& row : rows) {
    std::string line;
    for (std::size_t i = 0; i < row.size(); ++i) {
      line += row[i];
      if (i + 1 < row.size()) line.append(widths[i] - row[i].size() + 2, ' ');
    }
    out << line << "\n";
  }
}

}  // namespace fw::tool
