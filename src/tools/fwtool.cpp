// fwtool: the engineering command line of Flashwright.
//
//   fwtool <command> [arguments]      runs one subcommand
//   fwtool help [<command>]           lists the subcommands, or explains one
//   fwtool --help | -h | /?           the same list
//
// A new subcommand is one `Subcommand` record (tools/ToolCommand.h) in a source file of
// its own and one line in kCommands below. Exit codes: kExitCodesText (ToolCommand.h).
#include <algorithm>
#include <iostream>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/DeviceAccess.h"
#include "platform/select/BackendSelect.h"
#include "tools/ToolCommand.h"

namespace fw::tool {

namespace {

const Subcommand* const kCommands[] = {
    &kLoggerCommand,
    &kCamerasCommand,
    &kExtensionCommand,
    &kFlashPartsCommand,
    &kEncryptCommand, &kDecryptCommand,
    &kInfoCommand,
    &kDfuCommand,
    &kExampleImagesCommand,
    &kDownloadCommand,
    &kDumpCommand,
    &kEraseCommand,
    &kStringsCommand,
    &kVersionCommand,
    &kUsbSnapshotCommand,
};

const Subcommand* FindCommand(std::string_view name) {
  for (const Subcommand* command : kCommands) {
    if (name == command->name) return command;
  }
  return nullptr;
}

void PrintCommandList(std::ostream& out) {
  out << "usage: fwtool <command> [arguments]\n"
         "       fwtool help <command>\n"
         "\n"
         "commands:\n";
  for (const Subcommand* command : kCommands) {
    std::string name = command->name;
    name.resize(std::max<std::size_t>(name.size() + 2, 10), ' ');
    out << "  " << name << command->summary << "\n";
  }
  out << "  help      list the commands, or explain one\n\n" << kExitCodesText;
}

int Help(const Args& args, std::ostream& out, std::ostream& err) {
  if (args.empty()) {
    PrintCommandList(out);
    return kExitOk;
  }
  if (args.size() > 1) {
    err << "fwtool help: takes at most one command name\n";
    return kExitUsage;
  }
  const Subcommand* command = FindCommand(args[0]);
  if (command == nullptr) {
    err << "fwtool help: unknown command '" << args[0] << "'\n";
    return kExitUsage;
  }
  out << command->usage;
  return kExitOk;
}

int Main(std::span<char*> argv, std::ostream& out, std::ostream& err) {
  if (argv.size() < 2) {
    PrintCommandList(err);
    return kExitUsage;
  }
  const std::string name = argv[1];
  Args args(argv.begin() + 2, argv.end());
  if (IsHelpSwitch(name) || name == "help") return Help(args, out, err);

  const Subcommand* command = FindCommand(name);
  if (command == nullptr) {
    err << "fwtool: unknown command '" << name << "' (see fwtool --help)\n";
    return kExitUsage;
  }
  for (const std::string& arg : args) {
    if (arg == "--") break;
    if (IsHelpSwitch(arg)) {
      out << command->usage;
      return kExitOk;
    }
  }
  ForgetDeniedNodes();
  const int code = command->run(args, out, err);
  const std::vector<std::string> denied = DeniedNodes();
  if (denied.empty()) return code;
  err << "fwtool " << command->name << ": " << DeniedNodesAdvice(denied);
  return kExitNoAccess;
}

}  // namespace

}  // namespace fw::tool

int main(int argc, char** argv) {
  // Cameras come from the bench named by FLASHWRIGHT_SIM, else from the system.
  fw::InstallBackendFromEnvironment();
  const int code = fw::tool::Main(std::span<char*>(argv, static_cast<std::size_t>(argc)), std::cout, std::cerr);
  std::cout.flush();
  return std::cout.fail() && code == fw::tool::kExitOk ? fw::tool::kExitFailure : code;
}
