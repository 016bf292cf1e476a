// fwtool flash-parts: prints the built-in catalogue of flash parts.
#include <algorithm>
#include <cstdio>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "flash/FlashCatalogue.h"
#include "flash/FlashCommandSet.h"
#include "tools/ToolCommand.h"

namespace fw::tool {

namespace {

constexpr const char* kUsage =
    "usage: fwtool flash-parts\n"
    "\n"
    "Prints the catalogue of flash parts, one line per flash type code: the code, the\n"
    "part's name, its size, the identification bytes that select the code when read with\n"
    "the opcodes 9F (JEDEC), 90 and AB (\"-\": none selects it), and the command set class.\n"
    "Code 85 is the custom flash described by an extension file (fwtool extension).\n";

std::string IdText(const std::optional<std::array<std::uint8_t, 3>>& id) {
  if (!id) return "-";
  char text[16];
  std::snprintf(text, sizeof text, "%02X %02X %02X", (*id)[0], (*id)[1], (*id)[2]);
  return text;
}

std::string SizeText(std::uint32_t size) {
  char text[32];
  if (size >= 1024 * 1024 && size % (1024 * 1024) == 0) {
    std::snprintf(text, sizeof text, "%u MiB", size / (1024 * 1024));
  } else {
    std::snprintf(text, sizeof text, "%u KiB", size / 1024);
  }
  return text;
}

int RunFlashParts(const Args& args, std::ostream& out, std::ostream& err) {
  if (!args.empty()) {
    err << "fwtool flash-parts: takes no arguments (see fwtool help flash-parts)\n";
    return kExitUsage;
  }
  std::vector<std::vector<std::string>> rows = {{"code", "name", "size", "9F", "90", "AB", "class"}};
  for (const FlashCatalogueEntry& entry : FlashCatalogue()) {
    rows.push_back({std::to_string(entry.code), *entry.name != '\0' ? entry.name : "(none: UNDEFINED)",
                    SizeText(entry.size), IdText(entry.id_9f), IdText(entry.id_90), IdText(entry.id_ab),
                    std::to_string(GetCommandSetClass(entry.code))});
  }
  rows.push_back({std::to_string(kFlashTypeCustom), "(custom flash of an extension file)", "-", "-", "-", "-",
                  std::to_string(GetCommandSetClass(kFlashTypeCustom))});
  PrintTable(rows, out);
  return kExitOk;
}

}  // namespace

const Subcommand kFlashPartsCommand = {
    "flash-parts",
    "print the catalogue of flash parts (code, name, size, identifications)",
    kUsage,
    RunFlashParts,
};

}  // namespace fw::tool
