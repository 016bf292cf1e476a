// fwtool extension: makes and reads flash extension files, the enciphered INI files of
// the folder "extension" that describe flash parts the built-in catalogue lacks.
#include <cstdio>
#include <ostream>
#include <string>
#include <vector>

#include "flash/ExtensionFiles.h"
#include "flash/FlashCatalogue.h"
#include "flash/MyCoreExtBase.h"
#include "platform/Crypto.h"
#include "platform/Paths.h"
#include "tools/ToolCommand.h"

namespace fw::tool {

namespace {

constexpr std::string_view kName = "extension";

constexpr const char* kUsage =
    "usage: fwtool extension write <plain.ini> <file.dat> [--key <48 hex digits>] [--folder <dir>]\n"
    "       fwtool extension read <file.dat> [--key <48 hex digits>] [--folder <dir>]\n"
    "       fwtool extension show <file.dat> [--folder <dir>]\n"
    "       fwtool extension key [--folder <dir>]\n"
    "\n"
    "An extension file describes one flash part for the program folder's \"extension\"\n"
    "folder: its name must have an extension containing \"dat\". The plain text is an INI\n"
    "file:\n"
    "  [EXTENSION_TYPE]  NAME=<part name>  CUSTOM_FLASH=1\n"
    "  [FLASH_ID]        MANU_ID, INSTRUCTION, DEVICE_ID (the identification bytes, hex)\n"
    "  [FLASH_COMMAND]   READ FAST_READ RDSR WREN WRDI SECTOR_ERASE BLOCK_ERASE CHIP_ERASE\n"
    "                    PAGE_PROGRAM AAI_PROGRAM EWSR WRSR PP32 (hex opcodes, FF = none)\n"
    "  [OTHERS]          FLASH_SIZE=<bytes, hex>  REGISTER_STATUS_COUNT=<n>\n"
    "\n"
    "  write   enciphers <plain.ini> into <file.dat> and shows the part it describes.\n"
    "  read    deciphers <file.dat> and prints its text (without the zero padding).\n"
    "  show    deciphers <file.dat> as the program does and shows the part it describes.\n"
    "  key     prints the key in force as hex, for use with openssl enc -K:\n"
    "            openssl enc -d -aes-192-cbc -nopad -K <key> -iv 00000000000000000000000000000000\n"
    "\n"
    "The cipher is AES-192-CBC with a zero IV over the text padded with zero bytes to a\n"
    "multiple of 16. The key is --key when given, else [SETTING] ExtensionKey of\n"
    "setting.ini in the program folder (--folder, else FLASHWRIGHT_FOLDER, else the folder\n"
    "of fwtool when it is writable, else ~/.local/share/flashwright), else the built-in\n"
    "default.\n";

constexpr OptionSpec kWriteOptions[] = {{"key", true}, {"folder", true}};
constexpr OptionSpec kShowOptions[] = {{"folder", true}};

std::string Hex2(unsigned value) {
  char text[4];
  std::snprintf(text, sizeof text, "%02X", value & 0xFFu);
  return text;
}

// The part a plain extension file describes, as the program reads it.
void PrintRecord(const std::string& plain_path, std::ostream& out) {
  ExtensionFlashRecord record;
  MyCoreExtBase::ReadExtensionFlashIni(plain_path, &record);
  out << "name: " << record.name << "\n";
  out << "identification: " << Hex2(record.id[0]) << " " << Hex2(record.id[1]) << " " << Hex2(record.id[2]);
  if (record.id == kMarkerFlashId) {
    out << " (the marker: CUSTOM_FLASH is not 1 or the file names this identification;"
           " it matches only a flash that answers 30 64 78)\n";
    return;
  }
  static constexpr const char* kKeys[] = {"READ",         "FAST_READ",   "RDSR",       "WREN",
                                          "WRDI",         "SECTOR_ERASE", "BLOCK_ERASE", "CHIP_ERASE",
                                          "PAGE_PROGRAM", "AAI_PROGRAM", "EWSR",       "WRSR",
                                          "PP32"};
  out << "\ncommands:";
  for (std::size_t i = 0; i < record.commands.size(); ++i) out << " " << kKeys[i] << "=" << Hex2(record.commands[i]);
  char size[64];
  std::snprintf(size, sizeof size, "0x%X (%u KiB)", record.flash_size, record.flash_size / 1024);
  out << "\nflash size: " << size << "\n";
  out << "status registers: " << record.status_register_count << "\n";
}

int Write(const ParsedArgs& args, std::ostream& out, std::ostream& err) {
  if (args.positionals.size() != 3) return Misuse(err, kName, "write needs <plain.ini> and <file.dat>");
  const std::string& source = args.positionals[1];
  const std::string& target = args.positionals[2];
  int exit_code = kExitOk;
  const auto key = KeyOption(args, kName, err, &exit_code, ConfiguredExtensionKey);
  if (!key) return exit_code;

  std::vector<std::uint8_t> plain;
  if (const int code = ReadInput(kName, source, kTextFile, err, &plain); code != kExitOk) return code;
  plain.resize((plain.size() + kAesBlock - 1) / kAesBlock * kAesBlock, 0);
  const auto file = Aes192CbcEncrypt(plain, *key);
  if (!file) return Failure(err, kName, "cannot encipher " + source);
  if (const int code = WriteOutput(kName, target, *file, err); code != kExitOk) return code;
  out << "wrote " << target << " (" << file->size() << " bytes)\n";
  PrintRecord(source, out);
  return kExitOk;
}

// Reads and deciphers an extension file; kExitOk with its text, or the failure's exit code.
int ReadText(const std::string& path, const Aes192Key& key, std::ostream& err, std::vector<std::uint8_t>* text) {
  std::vector<std::uint8_t> file;
  if (const int code = ReadInput(kName, path, kTextFile, err, &file); code != kExitOk) return code;
  auto plain = ExtensionPlainText(std::move(file), key);
  if (!plain) return Failure(err, kName, path + " does not decipher to text (wrong key, or no extension file)");
  *text = std::move(*plain);
  return kExitOk;
}

int Read(const ParsedArgs& args, std::ostream& out, std::ostream& err) {
  if (args.positionals.size() != 2) return Misuse(err, kName, "read needs exactly one <file.dat>");
  const std::string& path = args.positionals[1];
  int exit_code = kExitOk;
  const auto key = KeyOption(args, kName, err, &exit_code, ConfiguredExtensionKey);
  if (!key) return exit_code;
  std::vector<std::uint8_t> text;
  if (const int code = ReadText(path, *key, err, &text); code != kExitOk) return code;
  out.write(reinterpret_cast<const char*>(text.data()), static_cast<std::streamsize>(text.size()));
  return kExitOk;
}

int Show(const ParsedArgs& args, std::ostream& out, std::ostream& err) {
  if (args.positionals.size() != 2) return Misuse(err, kName, "show needs exactly one <file.dat>");
  int exit_code = kExitOk;
  if (!ApplyFolder(args, kName, err, &exit_code)) return exit_code;
  const std::string& path = args.positionals[1];
  // The file must hold text before the program's own reading is shown: a wrong key or a
  // file of anything else would read as the default "Unknown Flash".
  std::vector<std::uint8_t> text;
  if (const int code = ReadText(path, ConfiguredExtensionKey(), err, &text); code != kExitOk) return code;
  DecipheredExtensions deciphered;  // a private temporary folder, removed on return
  std::string error;
  if (!deciphered.Add(path, &error)) return Failure(err, kName, error);
  PrintRecord(deciphered.Paths().front(), out);
  return kExitOk;
}

int Key(const ParsedArgs& args, std::ostream& out, std::ostream& err) {
  if (args.positionals.size() != 1) return Misuse(err, kName, "key takes no arguments");
  int exit_code = kExitOk;
  const auto key = KeyOption(args, kName, err, &exit_code, ConfiguredExtensionKey);
  if (!key) return exit_code;
  out << HexText(*key) << "\n";
  return kExitOk;
}

int RunExtension(const Args& raw, std::ostream& out, std::ostream& err) {
  if (raw.empty()) return Misuse(err, kName, "missing action (write, read, show or key)");
  const std::string& action = raw[0];
  std::span<const OptionSpec> options_table = kWriteOptions;
  int (*run)(const ParsedArgs&, std::ostream&, std::ostream&) = nullptr;
  if (action == "write") {
    run = Write;
  } else if (action == "read") {
    run = Read;
  } else if (action == "show") {
    options_table = kShowOptions;
    run = Show;
  } else if (action == "key") {
    options_table = kShowOptions;
    run = Key;
  } else {
    return Misuse(err, kName, "unknown action '" + action + "' (write, read, show or key)");
  }
  std::string error;
  const auto args = ParseArgs(raw, options_table, &error);
  if (!args) return Misuse(err, kName, error);
  return run(*args, out, err);
}

}  // namespace

const Subcommand kExtensionCommand = {
    "extension",
    "write, read and show flash extension files (enciphered custom flash descriptions)",
    kUsage,
    RunExtension,
};

}  // namespace fw::tool
