// The building blocks of fwtool, the engineering command line.
//
// fwtool is a dispatcher over subcommands ("fwtool <command> [arguments]"). Each
// subcommand is one `Subcommand` record in the table of fwtool.cpp: its name, a one-line
// summary for "fwtool help", its usage text, and the function that runs it. A subcommand
// receives the arguments after its name and answers an exit code (kExitCodesText, which
// "fwtool --help" shows): 0 done, 1 the operation failed (a file that cannot be read or
// written, a wrong key, ...), 2 misuse (unknown command or option, missing or malformed
// argument); the verbs on a camera add 3 to 8 for what can go wrong with a camera; 77: a device
// node the command needed could not be opened for lack of rights (fwtool names the node
// and the udev rules to install, whatever the command answered).
// Results go to standard output, diagnostics to standard error prefixed with
// "fwtool <command>: ".
//
// Options follow the product's command-line rule: "--name", "-name" and "/name" are the
// same switch; a value follows as the next argument or after '=' ("--life=20250101").
// An argument that starts with '/' but names no switch of the command is a plain
// argument, so absolute paths work; "--" ends the options.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Crypto.h"
#include "platform/Files.h"
#include "platform/Paths.h"

namespace fw::tool {

inline constexpr int kExitOk = 0;
inline constexpr int kExitFailure = 1;
inline constexpr int kExitUsage = 2;
inline constexpr int kExitNoCamera = 3;       // no camera, or none where the choice points
inline constexpr int kExitSeveralCameras = 4; // more than one camera and none chosen
inline constexpr int kExitBadImage = 5;       // the image was refused before the camera was written
inline constexpr int kExitDevice = 6;         // a request to the camera failed, or the camera was lost
inline constexpr int kExitVerify = 7;         // what was written or erased did not read back as it should
inline constexpr int kExitCancelled = 8;      // the engineer answered no

// The exit-code table as fwtool --help prints it.
extern const char* const kExitCodesText;
inline constexpr int kExitNoAccess = 77;

using Args = std::vector<std::string>;

struct Subcommand {
  const char* name;
  const char* summary;  // one line
  const char* usage;    // full help text, shown by "fwtool help <name>" and "<name> --help"
  int (*run)(const Args& args, std::ostream& out, std::ostream& err);
};

// The subcommands (one source file each).
extern const Subcommand kLoggerCommand;
extern const Subcommand kCamerasCommand;
extern const Subcommand kExtensionCommand;
extern const Subcommand kFlashPartsCommand;
extern const Subcommand kEncryptCommand, kDecryptCommand;
extern const Subcommand kInfoCommand;
extern const Subcommand kDfuCommand;
extern const Subcommand kExampleImagesCommand;
extern const Subcommand kDownloadCommand, kDumpCommand, kEraseCommand, kStringsCommand, kVersionCommand;
extern const Subcommand kUsbSnapshotCommand;

// One switch a command accepts: its name without prefix, and whether it takes a value.
struct OptionSpec {
  std::string_view name;
  bool takes_value;
};

// Arguments split into switches and plain arguments.
struct ParsedArgs {
  std::vector<std::string> positionals;
  std::map<std::string, std::string, std::less<>> options;  // name -> value ("" for a flag)

  bool Has(std::string_view name) const { return options.find(name) != options.end(); }
  std::optional<std::string> Value(std::string_view name) const;
};

// Splits `args` by `options_table`; on misuse returns nullopt with a message in `error`. A switch
// given twice keeps its last value.
std::optional<ParsedArgs> ParseArgs(std::span<const std::string> args, std::span<const OptionSpec> options_table,
                                    std::string* error);

// Diagnostics of a command on standard error, "fwtool <command>: message"; misuse adds a
// pointer to the command's help. Each answers its exit code.
int Misuse(std::ostream& err, std::string_view command, const std::string& message);
int Failure(std::ostream& err, std::string_view command, const std::string& message);

// Reads an input file of a kind (ReadWholeFile); kExitOk, or the failure's exit code after
// its message ("cannot read <path>: <reason>", or "<path> is an empty file": no input of fwtool
// may be empty).
int ReadInput(std::string_view command, const std::string& path, const FileKind& kind, std::ostream& err,
              std::vector<std::uint8_t>* bytes);
// Replaces or creates an output file (WriteWholeFile: an existing file stays as it was
// when the write fails); kExitOk, or the failure's exit code after its message.
int WriteOutput(std::string_view command, const std::string& path, std::span<const std::uint8_t> bytes,
                std::ostream& err);

// Points the program folder at --folder when given (the installation whose setting.ini
// names keys); false, with the exit code, on misuse, when the folder does not exist, or
// when its setting.ini exists but cannot be read (its keys would silently be replaced by
// the defaults).
bool ApplyFolder(const ParsedArgs& args, std::string_view command, std::ostream& err, int* exit_code);
// A 24-byte key: --key (48 hex digits) when given, else `configured()` after --folder
// took effect; nullopt, with the exit code, on misuse.
std::optional<Aes192Key> KeyOption(const ParsedArgs& args, std::string_view command, std::ostream& err,
                                   int* exit_code, Aes192Key (*configured)());

// Prints rows as columns separated by two blanks; the last column is not padded.
void PrintTable(const std::vector<std::vector<std::string>>& rows, std::ostream& out);

// A number given as decimal digits or as 0x and hex digits that fits 32 bits; nullopt otherwise.
std::optional<std::uint32_t> ParseNumber(std::string_view text);

// False, with the exit code after its message, when FLASHWRIGHT_SIM names a bench that
// could not be loaded (then no backend is installed and no camera can be found).
bool BackendReady(std::string_view command, std::ostream& err, int* exit_code);

// True for the help switches "--help", "-h", "-help", "/help", "/?".
bool IsHelpSwitch(std::string_view arg);

}  // namespace fw::tool
