// fwtool dfu: the USB DFU channel from the command line, through the exported DFU
// interface (flashwright/dfu.h).
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ostream>
#include <string>
#include <vector>

#include "dfu/DfuBus.h"
#include "dfu/DfuEngine.h"
#include "dfu/camera/FacadeCameraLibrary.h"
#include "dfu/sim/BenchDfu.h"
#include "flashwright/dfu.h"
#include "image/ImageLayout.h"
#include "image/ImageProtection.h"
#include "platform/select/BackendSelect.h"
#include "tools/ToolCommand.h"

namespace fw::tool {

namespace {

constexpr const char* kUsage =
    "usage: fwtool dfu list\n"
    "       fwtool dfu download <file> [--id VID:PID] [--delay S] [--no-reset]\n"
    "       fwtool dfu upload <file> [--id VID:PID] [--delay S]\n"
    "       fwtool dfu detach [--id VID:PID]\n"
    "       fwtool dfu erase [--mbit N] [--id VID:PID] [--delay S]\n"
    "       fwtool dfu strings [--manufacturer TEXT] [--serial TEXT] [--id VID:PID] [--delay S]\n"
    "       fwtool dfu info <file>\n"
    "\n"
    "Cameras that take firmware over USB DFU (DFU 1.1, DfuSe), in run-time or DFU mode.\n"
    "  list      the DFU interfaces on the USB buses: ids, release, mode, alternate\n"
    "            setting name, serial number\n"
    "  download  writes a firmware file (its DFU suffix optional, never sent to the device);\n"
    "            a camera in run-time mode is sent to DFU mode first, and reset afterwards\n"
    "            unless --no-reset\n"
    "  upload    reads the camera's whole memory into a file\n"
    "  detach    sends a camera in run-time mode to DFU mode\n"
    "  erase     erases N Mbit (default 4) with the erase image\n"
    "  strings   rewrites the manufacturer and/or serial-number string in the camera\n"
    "  info      the DFU suffix and firmware fields of a file\n"
    "--id picks the first camera with these USB ids (hexadecimal; default: the first DFU\n"
    "interface found); --delay is the wait in seconds after a detach (4 to 29; else 3).\n"
    "\n"
    "Devices come from the USB buses (libusb), or from the DfuCamera sections of the\n"
    "simulated bench named by FLASHWRIGHT_SIM.\n"
    "\n"
    "Exit codes: 0 done; 1 the operation failed (the DFU result code and its name are\n"
    "shown), no device, or no USB bus reachable; 2 misuse.\n";

// Where LogLine sends DFU log lines; RunDfu points it at err only around the handle operations,
// and while it is null every line is dropped.
std::ostream* g_log = nullptr;
void LogLine(const char* line) {
  if (g_log != nullptr) *g_log << line;
}

// Turns a DFU result code into the name shown to the user; a code outside this list prints as
// UNEXPECTED, and RunDfu's failure message still shows its number.
const char* ResultName(int result) {
  switch (result) {
    case DFU_OK: return "Success";
    case DFU_ERROR_ARGUMENT: return "Error Pointer";
    case DFU_ERROR_BUSY: return "Device busy";
    case DFU_ERROR_INVALID_FIRMWARE: return "Invalid Firmware";
    case DFU_ERROR_PREPARE: return "Prepare device failure";
    case DFU_ERROR_INVALID_OPERATION: return "Invalid operation";
    case DFU_ERROR_NOT_FOUND: return "Device not found";
    case DFU_ERROR_DATA: return "Data error";
    case DFU_ERROR_NO_INPUT: return "No input";
    case DFU_ERROR_INTERNAL: return "Internal error";
    case DFU_ERROR_IO: return "I/O error";
    case DFU_ERROR_PROTOCOL: return "I/O (protocol) error";
    default: return "UNEXPECTED";
  }
}

// Four lowercase hexadecimal digits, zero-filled; only the low 16 bits count, so 0x12345 prints as
// 2345.
std::string Hex4(unsigned value) {
  char text[8];
  std::snprintf(text, sizeof text, "%04x", value & 0xFFFFu);
  return text;
}

// Reads VID:PID, each part hexadecimal up to ffff: "046d:0825" gives vendor 0x046d and product
// 0x0825; the outputs are written only on success.
bool ParseId(const std::string& text, std::uint16_t* vendor, std::uint16_t* product) {
  const std::size_t colon = text.find(':');
  // An empty vendor part or an empty product part is rejected before any number is read.
  if (colon == std::string::npos || colon == 0 || colon + 1 == text.size()) return false;
  char* end = nullptr;
  const unsigned long v = std::strtoul(text.c_str(), &end, 16);
  // strtoul must stop exactly at the colon, so anything other than hex digits in the vendor part
  // fails.
  if (end != text.c_str() + colon || v > 0xFFFF) return false;
  const unsigned long p = std::strtoul(text.c_str() + colon + 1, &end, 16);
  // The product part must run to the end of the text.
  if (*end != '\0' || p > 0xFFFF) return false;
  *vendor = static_cast<std::uint16_t>(v);
  *product = static_cast<std::uint16_t>(p);
  return true;
}

int List(std::ostream& out, std::ostream& err) {
  // A listing needs no log and no handle, so the engine is built on the active USB backend alone.
  dfu::DfuEngine engine(dfu::ActiveUsbBackend(), nullptr, nullptr);
  std::vector<dfu::DfuInterfaceInfo> interfaces;
  bool bus_seen = false;
  const int r = engine.List(&interfaces, &bus_seen);
  // bus_seen separates the case of no reachable bus from a reachable bus with no DFU interface,
  // which gets its own message below; both exit with failure.
  if (r < 0 || !bus_seen) {
    err << "fwtool dfu: no USB bus is reachable from this process";
    if (r < 0) err << " (" << UsbResultText(r) << ")";
    err << "\n";
    return kExitFailure;
  }
  if (interfaces.empty()) {
    err << "fwtool dfu: no DFU interface found on the USB buses\n";
    return kExitFailure;
  }
  std::vector<std::vector<std::string>> rows;
  // The header row fixes the column order that each row below follows.
  rows.push_back({"bus", "addr", "id", "rev", "mode", "if", "alt", "dfu", "name", "serial"});
  for (const dfu::DfuInterfaceInfo& info : interfaces) {
    // Empty alternate setting names and serials show as - so every row keeps all ten columns.
    rows.push_back({std::to_string(info.device.bus), std::to_string(info.device.address),
                    Hex4(info.vendor_id) + ":" + Hex4(info.product_id), Hex4(info.release),
                    info.dfu_mode ? "dfu" : "runtime", std::to_string(info.interface_number),
                    std::to_string(info.alt_setting), Hex4(info.functional.dfu_version),
                    info.alt_name.empty() ? "-" : info.alt_name, info.serial.empty() ? "-" : info.serial});
  }
  PrintTable(rows, out);
  return kExitOk;
}

int Info(const std::string& path, std::ostream& out, std::ostream& err) {
  std::vector<std::uint8_t> bytes;
  if (const int code = ReadInput("dfu", path, kImageFile, err, &bytes); code != kExitOk) return code;
  dfu::DfuLog log(LogLine);
  dfu::DfuFile file;
  // The DFU suffix is optional, so a bare firmware file still parses; a parse error is reported by
  // its result name.
  const int r = dfu::ParseDfuFile(std::move(bytes), dfu::SuffixRule::kOptional, log, &file);
  if (r != DFU_OK) return Failure(err, "dfu", path + ": " + ResultName(r));
  // The firmware fields printed below are read big-endian at fixed offsets of the parsed bytes.
  const ImageBytes image{file.bytes.data(), file.bytes.size()};
  if (file.suffix) {
    char crc[16];
    std::snprintf(crc, sizeof crc, "%08x", file.suffix->crc);
    out << "suffix: " << Hex4(file.VendorId()) << ":" << Hex4(file.ProductId()) << " release " << Hex4(file.Release())
        << ", DFU version " << Hex4(file.DfuVersion()) << ", length " << unsigned{file.suffix->length} << ", CRC "
        << crc << "\n";
  } else {
    // Without a suffix no ids are known, and ffff:ffff is shown in their place.
    out << "suffix: none (ids ffff:ffff)\n";
  }
  out << "payload: " << file.payload_size << " bytes\n";
  out << "firmware version: " << Hex4(image.Be16(0x2092)) << "\n";
  out << "code length: " << image.Be32(0x212C) << "\n";
  return kExitOk;
}

int RunDfu(const Args& args, std::ostream& out, std::ostream& err) {
  // The verb is checked before the options, so an unknown verb is misuse even when its options
  // would parse.
  if (args.empty()) return Misuse(err, "dfu", "a verb is missing");
  const std::string verb = args[0];
  static const char* const kVerbs[] = {"list", "download", "upload", "detach", "erase", "strings", "info"};
  if (std::find(std::begin(kVerbs), std::end(kVerbs), verb) == std::end(kVerbs)) {
    return Misuse(err, "dfu", "unknown verb '" + verb + "'");
  }
  // One option table serves all verbs, so an option another verb uses, such as --mbit on download,
  // parses and has no effect.
  static constexpr OptionSpec kOptions[] = {{"id", true},     {"delay", true},  {"no-reset", false},
                                            {"mbit", true},   {"serial", true}, {"manufacturer", true}};
  std::string error;
  const auto parsed = ParseArgs(std::span(args).subspan(1), kOptions, &error);
  if (!parsed) return Misuse(err, "dfu", error);
  // download, upload and info take exactly one file; every other verb takes none.
  const std::size_t files = verb == "download" || verb == "upload" || verb == "info" ? 1 : 0;
  if (parsed->positionals.size() != files) {
    return Misuse(err, "dfu", files ? "dfu " + verb + " takes one file" : "dfu " + verb + " takes no file");
  }
  // The backend is checked for every verb, info included, so a bench file that cannot be loaded
  // stops even a local file inspection.
  const BackendSelection backend = InstalledBackend();
  if (backend.result != S_OK) {
    return Failure(err, "dfu", "cannot load the bench file '" + backend.bench_file + "': " + backend.error);
  }
  // info reads only the file, so it returns before the bus scope is opened.
  if (verb == "info") return Info(parsed->positionals[0], out, err);

  // The scope lives until RunDfu returns, so the listing and every handle call below run inside
  // it.
  dfu::DfuBusScope bus;
  if (verb == "list") return List(out, err);

  // Both stay 0 when --id is absent, the case the usage text describes as the first DFU interface
  // found.
  std::uint16_t vendor = 0, product = 0;
  if (const auto id = parsed->Value("id"); id && !ParseId(*id, &vendor, &product)) {
    return Misuse(err, "dfu", "--id takes VID:PID in hexadecimal");
  }
  // Log lines from the handle calls go to err from here until the handle is finalized.
  g_log = &err;
  DFU_HANDLE handle{};
  handle.log_sink = LogLine;
  // The delay is passed on without a range check; atoi gives 0 for text that is not a number.
  if (const auto delay = parsed->Value("delay")) handle.reenumeration_delay_s = std::atoi(delay->c_str());
  int r = DFU_Initialize(&handle, vendor, product, 0);
  if (r == DFU_OK) {
    // Set after DFU_Initialize so that it overrides whatever initialization put into
    // reset_after_download.
    if (parsed->Has("no-reset")) handle.reset_after_download = 0;
    if (verb == "download") {
      r = DFU_Download(&handle, parsed->positionals[0].c_str());
    } else if (verb == "upload") {
      r = DFU_Upload(&handle, parsed->positionals[0].c_str());
    } else if (verb == "detach") {
      r = DFU_Detach(&handle);
    } else if (verb == "erase") {
      const std::string mbit = parsed->Value("mbit").value_or("");
      // An empty --mbit is allowed and adds nothing to the name; otherwise only decimal digits
      // pass.
      if (!mbit.empty() && mbit.find_first_not_of("0123456789") != std::string::npos) {
        // The handle was initialized, so it is finalized before the early misuse return.
        DFU_Finalize(&handle);
        return Misuse(err, "dfu", "--mbit takes a decimal number");
      }
      // Erase is a download of a fixed name with the --mbit digits appended, so --mbit 8 appends
      // "8" and no --mbit appends nothing.
      r = DFU_Download(&handle, ("lrn68fvqhqdfyq" + mbit).c_str());
    } else {
      const auto manufacturer = parsed->Value("manufacturer");
      const auto serial = parsed->Value("serial");
      // At least one string is required; the one not given is passed as nullptr.
      if (!manufacturer && !serial) {
        DFU_Finalize(&handle);
        return Misuse(err, "dfu", "dfu strings needs --manufacturer or --serial");
      }
      r = DFU_Update_Strings(&handle, manufacturer ? manufacturer->c_str() : nullptr,
                             serial ? serial->c_str() : nullptr);
    }
  }
  // Finalize runs whether or not DFU_Initialize succeeded.
  DFU_Finalize(&handle);
  g_log = nullptr;
  if (r != DFU_OK) {
    // The message carries both the number and the name, so an UNEXPECTED code can still be
    // identified.
    return Failure(err, "dfu", verb + " failed: " + std::to_string(r) + " " + ResultName(r));
  }
  out << verb << ": " << ResultName(r) << "\n";
  return kExitOk;
}

}  // namespace

const Subcommand kDfuCommand = {"dfu", "USB DFU cameras: list, download, upload, detach, erase, strings, info",
                                kUsage, RunDfu};

}  // namespace fw::tool
