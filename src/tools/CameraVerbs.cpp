// fwtool download, dump, erase, strings, version: the engineer's verbs on one camera.
//
// Every verb chooses its camera the same way (--index, --location, --hub with --port, or
// the only camera found), opens it through the facade, runs the facade's operations with
// the current step and the progress on the console, and ends with one exit code of the
// table in ToolCommand.h. A failure names what was being done, the result code and its
// text, and the error lines the device library traced meanwhile.
//
// The facade's progress callback is a plain function pointer, so the run in progress is
// reached through one process-wide pointer: fwtool runs one verb at a time.
#include "tools/CameraVerbs.h"

#include <algorithm>
#include <cstdio>
#include <initializer_list>
#include <ostream>
#include <string>
#include <vector>

#include "camera/camera.h"
#include "discovery/Discovery.h"
#include "flash/Progress.h"
#include "platform/ErrorText.h"
#include "families/DownloadOptions.h"
#include "image/ImageProtection.h"

namespace fw::tool {

namespace {

// Sector size used to turn the flash size into a sector count for erase, e.g. a 2 MiB flash gives
// 512 sectors, numbered 0 to 511.
constexpr std::uint32_t kSector = 4096;
constexpr std::uint32_t kMinimumDump = 0x10000;  // the facade's dump reads at least this much
constexpr std::size_t kMaxErrorLines = 12;
constexpr std::uint32_t kReopenSettleMs = 2000;  // a restart: off the bus, then re-opened by hub and port
// The re-open after a restart is tried this many times, kReopenIntervalMs apart, after the
// kReopenSettleMs wait.
constexpr int kReopenTries = 10;
constexpr std::uint32_t kReopenIntervalMs = 500;
// Log level set while a verb runs, so that the device library's error lines reach CollectLine; the
// level in force before is put back when the run ends.
constexpr std::uint32_t kLogErrorLevel = 8;

// Appended to every verb's help by WithChoice, because every verb picks its camera through
// VerbRun::Open.
constexpr const char* kChoiceUsage =
    "The camera: --index N (as `fwtool cameras` numbers them), --location TEXT (its\n"
    "location, as `fwtool cameras` shows it), or --hub TEXT --port N (the hub's instance id\n"
    "and the port); with exactly one camera found none is needed. --folder DIR names the\n"
    "program folder whose setting.ini is in force (keys, debug settings).\n";

// Puts the camera-choice options and --folder, which every verb takes, ahead of the verb's own
// options, so that Parse accepts both sets.
std::vector<OptionSpec> OptionsWith(std::initializer_list<OptionSpec> own) {
  std::vector<OptionSpec> options = {
      {"index", true}, {"location", true}, {"hub", true}, {"port", true}, {"folder", true}};
  options.insert(options.end(), own.begin(), own.end());
  return options;
}

// Upper-case hex with a 0x prefix, padded to `digits`: Hex(0x1A, 2) gives "0x1A", and Hex(0x1A)
// gives "0x0000001A". The 16-byte buffer holds the prefix, eight digits and the terminator.
std::string Hex(std::uint32_t value, int digits = 8) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%0*X", digits, value);
  return text;
}

// Formats a result as its 32-bit code in brackets followed by the system's text for it, e.g.
// "[0x80070005] " and then that text.
std::string ResultText(HRESULT hr) { return "[" + Hex(static_cast<std::uint32_t>(hr)) + "] " + SystemText(hr); }

// One run of a verb on one camera.
class VerbRun {
 public:
  // Saves the log callback and level in force, sends the device library's lines to CollectLine and
  // makes this run the one the static callbacks reach. Only one VerbRun should exist at a time,
  // because active_ holds a single run.
  VerbRun(const char* verb, std::ostream& err, app::Console& console)
      : verb_(verb), err_(err), console_(console), callback_(camera::RememberedLogCallback()),
        level_(camera::RememberedLogLevel()) {
    active_ = this;
    camera::SetLogCallback(&CollectLine);
    camera::SetLogLevel(kLogErrorLevel);
  }
  // Ends any progress line and releases the camera, then detaches the static callbacks and
  // restores the saved log callback and level. UnInit runs while CollectLine is still installed.
  ~VerbRun() {
    console_.EndProgress();
    cam_.QuorvanCam_UnInit();
    active_ = nullptr;
    camera::SetLogCallback(callback_);
    camera::SetLogLevel(level_);
  }
  // Not copyable: active_ points at this object, and cam_ holds the opened camera that the
  // destructor releases.
  VerbRun(const VerbRun&) = delete;
  VerbRun& operator=(const VerbRun&) = delete;

  camera& cam() { return cam_; }
  const std::string& name() const { return name_; }

  // Opens the camera the arguments choose; kExitOk, or the exit code after its message.
  int Open(const ParsedArgs& args) {
    const bool by_index = args.Has("index");
    const bool by_location = args.Has("location");
    const bool by_hub = args.Has("hub") || args.Has("port");
    // Counts the ways given, with bools as 0 or 1. --hub and --port together count as one way,
    // since either of them sets by_hub.
    if (by_index + by_location + by_hub > 1) {
      return Misuse(err_, verb_, "choose the camera one way: --index, --location, or --hub with --port");
    }
    int exit_code = kExitOk;
    // Returns before any listing when the backend is not ready, with the exit code BackendReady
    // chose.
    if (!BackendReady(verb_, err_, &exit_code)) return exit_code;
    Step("looking for cameras");
    std::int32_t count = 0;
    // The listing result is kept only for the no-camera message. The list itself comes from
    // CameraList.
    const HRESULT listed = m_cam_finder::Howmany_Quorvan_Camera(&count, kStatusIdentified);
    const std::vector<CameraListEntry> cameras = CameraList();

    HRESULT hr = S_OK;
    if (by_index) {
      const auto index = ParseNumber(args.Value("index").value_or(""));
      // Index range check: the number must parse and lie below kCameraTableSize.
      if (!index || *index >= kCameraTableSize) return Misuse(err_, verb_, "--index takes a camera's number");
      name_ = "camera " + std::to_string(*index);
      Step("opening " + name_);
      hr = cam_.QuorvanCam_Init_IC('e', static_cast<int>(*index));
    } else if (by_location) {
      const std::string location = args.Value("location").value_or("");
      if (location.empty()) return Misuse(err_, verb_, "--location needs the camera's location");
      name_ = "the camera at " + location;
      Step("opening " + name_);
      hr = cam_.QuorvanCam_Init_Location(location.c_str());
    } else if (by_hub) {
      const std::string hub = args.Value("hub").value_or("");
      const auto port = ParseNumber(args.Value("port").value_or(""));
      // Port 0 and ports above 255 are refused before anything is opened, and so is an empty hub
      // id.
      if (hub.empty() || !port || *port == 0 || *port > 255) {
        return Misuse(err_, verb_, "--hub and --port go together: the hub's instance id and a port number");
      }
      name_ = "the camera on port " + std::to_string(*port) + " of " + hub;
      Step("opening " + name_);
      hr = cam_.QuorvanCam_Init_Hub_Port(hub.c_str(), static_cast<int>(*port));
    } else {
      // With no explicit choice, the camera is opened only when exactly one was found. With
      // several, the user must choose. With none, the check below reports it.
      if (cameras.size() > 1) {
        err_ << "fwtool " << verb_ << ": " << cameras.size()
             << " cameras found; choose one with --index, --location or --hub and --port (see fwtool cameras)\n";
        return kExitSeveralCameras;
      }
      name_ = "the camera";
      if (!cameras.empty()) {
        Step("opening " + name_);
        hr = cam_.QuorvanCam_Init_IC('e', 0);
      }
    }
    // An empty list is reported as no camera, even when an explicit choice was made and its open
    // was already tried. That result is then ignored.
    if (cameras.empty()) {
      std::string message = "no camera found";
      if (listed != S_OK) message += " (listing the video devices failed: " + ResultText(listed) + ")";
      return Failed(kExitNoCamera, message);
    }
    // The open functions answer 1 when the chosen camera is not among those found. This case gets
    // its own exit code, kept apart from a device failure.
    if (hr == 1) return Failed(kExitNoCamera, "no such camera: " + name_ + " is not among the cameras found (see fwtool cameras)");
    if (hr != S_OK) return Failed(kExitDevice, "cannot open " + name_, hr);
    // Drops the lines traced while listing and opening, so that Failed shows only what was traced
    // after a successful open.
    errors_.clear();
    return kExitOk;
  }

  // The flash type code of the camera (asked once); kExitOk, or the exit code after its message.
  int FlashType(std::uint8_t* type) {
    Step("identifying the flash");
    const HRESULT hr = cam_.Get_FlashType(type);
    return hr == S_OK ? kExitOk : Failed(kExitDevice, "cannot identify the flash of " + name_, hr);
  }
  // Opens the chosen camera and asks its flash type and size (the dump and the erase).
  int OpenFlash(const ParsedArgs& args, std::uint8_t* type, std::uint32_t* size) {
    // Stops at the first step that fails and passes its exit code on. The size query runs only
    // after the type is known, because it takes the type.
    if (const int opened = Open(args); opened != kExitOk) return opened;
    if (const int typed = FlashType(type); typed != kExitOk) return typed;
    return FlashSize(*type, size);
  }
  int FlashSize(std::uint8_t type, std::uint32_t* size) {
    const HRESULT hr = cam_.Get_FlashSize(type, size);
    // A size of 0 counts as unknown even when the call succeeded. In that case hr is S_OK and
    // Failed appends no result code.
    if (hr == S_OK && *size != 0) return kExitOk;
    return Failed(kExitDevice, "the size of the flash of " + name_ + " is unknown (flash type " + std::to_string(type) + ")",
                  hr);
  }

  void Step(const std::string& text) { console_.Step("", text); }
  void Percent(int percent) { console_.Progress("", percent); }

  // Reports a failure: what was being done, the result when there is one, and the error
  // lines the device library traced since the camera was opened. Answers `code`.
  int Failed(int code, const std::string& what, HRESULT hr = S_OK) {
    // Closes the progress line before the message is written to err.
    console_.EndProgress();
    err_ << "fwtool " << verb_ << ": " << what;
    if (hr != S_OK) err_ << ": " << ResultText(hr);
    err_ << "\n";
    // Adds the unplug hint only when the camera has no handle, a name was set by Open, and hr is a
    // real failure other than the not-found answer 1.
    if (cam_.hand() == nullptr && name_.size() > 0 && hr != S_OK && hr != 1) {
      err_ << "fwtool " << verb_ << ": " << name_ << " did not come back after a restart; unplug and plug it in\n";
    }
    for (const std::string& line : errors_) err_ << "  device log: " << line << "\n";
    return code;
  }

  // Progress callbacks of the facade (the run in progress receives them).
  // A download reports its percent through the byte it was given.
  static void OnDownloadProgress(int /*value*/) {
    if (active_ == nullptr) return;
    // Records that the download reached the writing state at least once. Download reads wrote_
    // later, to tell a refusal before writing from a failure after it.
    if (active_->download_state_ != nullptr && *active_->download_state_ == kStateWriting) active_->wrote_ = true;
    if (active_->download_percent_ != nullptr) active_->Percent(*active_->download_percent_);
  }
  // A dump reports the address of each block about to be read.
  static void OnDumpAddress(int address) {
    // dump_end_ is 0 outside a dump, and the guard keeps the division below from dividing by zero.
    if (active_ == nullptr || active_->dump_end_ == 0) return;
    // Multiplies in 64 bits so that address * 100 cannot overflow. For example, address 0x30000
    // with end 0x40000 gives 196608 * 100 / 262144 = 75 percent.
    active_->Percent(static_cast<int>(std::uint64_t(static_cast<std::uint32_t>(address)) * 100 / active_->dump_end_));
  }
  std::uint32_t dump_end_ = 0;
  const std::uint8_t* download_percent_ = nullptr;
  // The download's state, and whether it ever reported writing the flash: its final state
  // alone does not tell (several loops stop with "stopped" after blocks were written).
  const std::uint8_t* download_state_ = nullptr;
  bool wrote_ = false;

 private:
  static void CollectLine(const char* line) {
    // At most kMaxErrorLines lines are kept, and later ones are dropped. A null line, or a line
    // arriving with no run active, is ignored.
    if (active_ == nullptr || line == nullptr || active_->errors_.size() >= kMaxErrorLines) return;
    std::string text = line;
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    if (!text.empty()) active_->errors_.push_back(std::move(text));
  }

  // The single run the static callbacks reach. It is set by the constructor and cleared by the
  // destructor.
  static inline VerbRun* active_ = nullptr;

  const char* verb_;
  std::ostream& err_;
  app::Console& console_;
  LogCallback callback_;
  std::uint32_t level_;
  camera cam_;
  std::string name_;
  std::vector<std::string> errors_;
};

// Splits the arguments and takes --folder; nullopt with the exit code on misuse.
std::optional<ParsedArgs> Parse(const char* verb, const Args& args, const std::vector<OptionSpec>& options,
                                std::size_t positionals, std::ostream& err, int* exit_code) {
  std::string error;
  auto parsed = ParseArgs(args, options, &error);
  if (!parsed) {
    *exit_code = Misuse(err, verb, error);
    return std::nullopt;
  }
  // The number of file arguments must match exactly: download and dump take one, the other verbs
  // take none.
  if (parsed->positionals.size() != positionals) {
    *exit_code = Misuse(err, verb,
                        positionals == 0 ? std::string("takes no file") : std::string("takes one file"));
    return std::nullopt;
  }
  // --folder is applied here, before any verb touches a camera, so that its setting.ini is in
  // force for the whole run.
  if (!ApplyFolder(*parsed, verb, err, exit_code)) return std::nullopt;
  return parsed;
}

// ---- download -------------------------------------------------------------------------------

constexpr const char* kDownloadUsage =
    "usage: fwtool download <image> [camera] [--flash-type N] [--whole-flash] [--restart]\n"
    "                        [--option CODE[,CODE...]] [--folder DIR]\n"
    "\n"
    "Writes a firmware image (plain, or an enciphered container) into the camera's flash\n"
    "through the download of its chip family, which reads back and compares everything it\n"
    "wrote. The image is checked against the chip before the camera is touched.\n"
    "  --flash-type N   the flash type code of the catalogue (fwtool flash-parts); default:\n"
    "                   the camera's own flash, identified first\n"
    "  --whole-flash    erase the whole flash, not only the sectors the image covers\n"
    "  --restart        restart the chip at the end (and before a retry)\n"
    "  --option CODES   download options by code: 1 write the download-mode registers and\n"
    "                   skip the write-protection check, 8 V565 download mode first, 16 V565\n"
    "                   protected-code version 2, 128 V412 as a normal device, 256 V412 erase\n"
    "                   the shading table first\n"
    "An enciphered image is deciphered with [SETTING] ImageKey of setting.ini in the program\n"
    "folder (--folder), else the tool's default key.\n";

int Download(const Args& args, std::ostream& out, std::ostream& err, app::Console& console) {
  constexpr const char* verb = "download";
  int exit_code = kExitOk;
  const auto parsed = Parse(verb, args,
                            OptionsWith({{"flash-type", true}, {"whole-flash", false}, {"restart", false}, {"option", true}}),
                            1, err, &exit_code);
  if (!parsed) return exit_code;

  std::optional<std::uint8_t> forced_type;
  if (const auto text = parsed->Value("flash-type")) {
    const auto type = ParseNumber(*text);
    // The type must fit a byte, since the catalogue's codes run from 0 to 255.
    if (!type || *type > 0xFF) return Misuse(err, verb, "--flash-type takes a flash type code (0 to 255)");
    forced_type = static_cast<std::uint8_t>(*type);
  }
  DownloadOptionList options;
  if (const auto text = parsed->Value("option")) {
    std::size_t from = 0;
    // Splits the list at commas. "1,8" adds 1, then 8, and stops once `from` passes the end. A 0
    // or an unparsable piece is refused, and so is a list that does not fit DownloadOptionList
    // (Add answers below 0).
    while (from <= text->size()) {
      const std::size_t comma = std::min(text->find(',', from), text->size());
      const auto code = ParseNumber(std::string_view(*text).substr(from, comma - from));
      if (!code || *code == 0) return Misuse(err, verb, "--option takes option codes separated by commas");
      if (options.Add(*code) < 0) return Misuse(err, verb, "--option: too many options");
      from = comma + 1;
    }
  }

  const std::string& path = parsed->positionals[0];
  std::vector<std::uint8_t> image;
  // The image is read before the camera is opened, so an unreadable file never touches a camera.
  if (const int read = ReadInput(verb, path, kImageFile, err, &image); read != kExitOk) return read;

  VerbRun run(verb, err, console);
  if (const int opened = run.Open(*parsed); opened != kExitOk) return opened;
  std::uint8_t type = 0;
  // A forced type skips the camera's flash identification entirely.
  if (forced_type) {
    type = *forced_type;
  } else if (const int typed = run.FlashType(&type); typed != kExitOk) {
    return typed;
  }

  std::uint8_t state = 0;
  std::uint8_t percent = 0;
  // The download writes its state and percent into these locals while it runs. The callback reads
  // them through the run, and they are detached again once the download returns.
  run.download_percent_ = &percent;
  run.download_state_ = &state;
  run.Step("downloading " + path);
  run.Percent(0);
  // restart and whole-flash are passed as 1 or 0. The option list is passed only when --option was
  // given, and null otherwise.
  const HRESULT hr = run.cam().Download_FW(image.data(), static_cast<std::uint32_t>(image.size()), type, 0, 0, &state,
                                           &percent, parsed->Has("restart") ? 1 : 0, parsed->Has("whole-flash") ? 1 : 0,
                                           &VerbRun::OnDownloadProgress, parsed->Has("option") ? &options : nullptr);
  run.download_percent_ = nullptr;
  run.download_state_ = nullptr;
  if (hr != S_OK) {
    // A request that failed is the camera's fault (0x8007xxxx, the system's error codes),
    // even when it came before anything was written; any other stop before writing is
    // the image's.
    const bool device_error = (static_cast<std::uint32_t>(hr) & 0xFFFF0000u) == 0x80070000u;
    // Counts as before writing only when the download stopped and the callback never saw the
    // writing state.
    const bool before_writing = state == kStateStopped && !run.wrote_;
    // The order of the checks decides the exit code: a device failure before writing, then an
    // image refusal, then a verify mismatch (E_UNEXPECTED or NTE_BAD_SIGNATURE), and any other
    // failure as a device error.
    if (before_writing && device_error) {
      return run.Failed(kExitDevice, "the download to " + run.name() + " failed before anything was written", hr);
    }
    if (before_writing) {
      return run.Failed(kExitBadImage, path + " was refused for " + run.name() + "; nothing was written", hr);
    }
    if (hr == E_UNEXPECTED || hr == NTE_BAD_SIGNATURE) {
      return run.Failed(kExitVerify, "the download to " + run.name() + " did not verify", hr);
    }
    return run.Failed(kExitDevice, "the download to " + run.name() + " failed", hr);
  }
  run.Percent(100);
  console.EndProgress();
  out << "downloaded " << path << " (" << image.size() << " bytes) to " << run.name() << "\n";
  return kExitOk;
}

// ---- dump -----------------------------------------------------------------------------------

constexpr const char* kDumpUsage =
    "usage: fwtool dump <file> [camera] [--start ADDRESS] [--length BYTES] [--folder DIR]\n"
    "\n"
    "Reads the camera's flash into a file: the whole flash, or the range from --start (default\n"
    "0) of --length bytes (default: to the end of the flash); numbers are decimal or 0x hex.\n"
    "The file is replaced only once everything was read; a file that cannot be written\n"
    "keeps what it held.\n";

int Dump(const Args& args, std::ostream& out, std::ostream& err, app::Console& console) {
  constexpr const char* verb = "dump";
  int exit_code = kExitOk;
  const auto parsed = Parse(verb, args, OptionsWith({{"start", true}, {"length", true}}), 1, err, &exit_code);
  if (!parsed) return exit_code;
  // start defaults to 0. A --start that does not parse leaves it empty and is refused below, after
  // --length is checked.
  std::optional<std::uint32_t> start = 0;
  std::optional<std::uint32_t> length;
  if (const auto text = parsed->Value("start")) start = ParseNumber(*text);
  if (const auto text = parsed->Value("length")) {
    length = ParseNumber(*text);
    if (!length || *length == 0) return Misuse(err, verb, "--length takes a number of bytes above 0");
  }
  if (!start) return Misuse(err, verb, "--start takes an address");

  VerbRun run(verb, err, console);
  std::uint8_t type = 0;
  std::uint32_t size = 0;
  if (const int opened = run.OpenFlash(*parsed, &type, &size); opened != kExitOk) return opened;
  // Compared as length > size - start, so start + length cannot overflow. With size 0x100000 and
  // start 0xF0000, a length of 0x20000 is refused because only 0x10000 remain.
  if (*start >= size || (length && *length > size - *start)) {
    return Misuse(err, verb, "the range lies beyond the flash of " + run.name() + " (" + std::to_string(size) + " bytes)");
  }
  // With no --length the dump runs to the end of the flash, e.g. start 0x1000 of 0x200000 reads
  // 0x1FF000 bytes.
  const std::uint32_t count = length.value_or(size - *start);
  const std::uint32_t end = *start + count;

  // The facade dumps from address 0, at least 64 KiB.
  std::vector<std::uint8_t> flash(std::max(end, kMinimumDump), 0xFF);
  // Sets the end that OnDumpAddress divides by, turning each block address into a percent.
  run.dump_end_ = end;
  run.Step("reading " + Hex(*start, 6) + " to " + Hex(end, 6));
  run.Percent(0);
  // Reads from address 0 up to end into the buffer. Bytes below start are read too, but only the
  // requested range is written out.
  const HRESULT hr = run.cam().Upload_FW(flash, type, end, &VerbRun::OnDumpAddress);
  if (hr != S_OK) return run.Failed(kExitDevice, "reading the flash of " + run.name() + " failed", hr);
  run.Percent(100);
  console.EndProgress();
  const std::string& path = parsed->positionals[0];
  // Only the bytes from start for count are written, whatever the buffer's larger size.
  if (const int written = WriteOutput(verb, path, std::span(flash).subspan(*start, count), err); written != kExitOk) {
    return written;
  }
  out << "dumped " << count << " bytes (" << Hex(*start, 6) << " to " << Hex(end, 6) << ") of " << run.name() << " to "
      << path << "\n";
  return kExitOk;
}

// ---- erase ----------------------------------------------------------------------------------

constexpr const char* kEraseUsage =
    "usage: fwtool erase [camera] [--sectors FIRST[-LAST]] [--yes] [--folder DIR]\n"
    "\n"
    "Erases the camera's flash: every sector, or the 4096-byte sectors FIRST to LAST\n"
    "(decimal or 0x hex). The flash's write protection is removed first; every sector is\n"
    "read back and must be blank (0xFF). On a V565 sectors count from the device's code.\n"
    "On a terminal it asks before it erases; otherwise --yes is required.\n";

int Erase(const Args& args, std::ostream& out, std::ostream& err, app::Console& console) {
  constexpr const char* verb = "erase";
  int exit_code = kExitOk;
  const auto parsed = Parse(verb, args, OptionsWith({{"sectors", true}, {"yes", false}}), 0, err, &exit_code);
  if (!parsed) return exit_code;
  std::optional<std::uint32_t> first;
  std::optional<std::uint32_t> last;
  if (const auto text = parsed->Value("sectors")) {
    // "5" erases sector 5 alone. "3-7" erases sectors 3 to 7. A LAST below FIRST, or a part that
    // does not parse, is refused.
    const std::size_t dash = text->find('-');
    first = ParseNumber(std::string_view(*text).substr(0, dash));
    last = dash == std::string::npos ? first : ParseNumber(std::string_view(*text).substr(dash + 1));
    if (!first || !last || *last < *first) return Misuse(err, verb, "--sectors takes FIRST or FIRST-LAST");
  }
  const bool confirmed = parsed->Has("yes");
  // Checked before any camera is opened, so a run without a terminal and without --yes touches
  // nothing.
  if (!confirmed && !console.Interactive()) {
    return Misuse(err, verb, "erase asks before it erases; without a terminal to ask on, pass --yes");
  }

  VerbRun run(verb, err, console);
  std::uint8_t type = 0;
  std::uint32_t size = 0;
  if (const int opened = run.OpenFlash(*parsed, &type, &size); opened != kExitOk) return opened;
  const std::uint32_t sectors = size / kSector;
  // Without --sectors the whole flash is erased. This relies on the flash size being non-zero,
  // which FlashSize guarantees.
  if (!first) {
    first = 0;
    last = sectors - 1;
  }
  // first is at most last, so checking last alone keeps the whole range inside the flash.
  if (*last >= sectors) {
    return Misuse(err, verb, "the flash of " + run.name() + " has sectors 0 to " + std::to_string(sectors - 1));
  }
  const std::string what = *first == *last ? "sector " + std::to_string(*first)
                                           : "sectors " + std::to_string(*first) + " to " + std::to_string(*last);
  if (!confirmed && !console.Ask("Erase " + what + " of the flash of " + run.name() + "? What they hold is lost.")) {
    err << "fwtool erase: cancelled; nothing was erased\n";
    return kExitCancelled;
  }

  run.Step("removing the write protection");
  // CheckWriteProtected answers 1 when the camera declares its flash write-protected. Then nothing
  // is erased, and the flash protection is not touched.
  const HRESULT declared = run.cam().CheckWriteProtected();
  if (declared == 1) {
    return run.Failed(kExitDevice, run.name() + " declares its flash write-protected; nothing was erased");
  }
  if (declared != S_OK) return run.Failed(kExitDevice, "the write-protection check of " + run.name() + " failed", declared);
  // The flash's write protection is turned off once, before the first sector, so every erase in
  // the loop runs with it off.
  if (const HRESULT hr = run.cam().SetSF_WProtect_OFF(type); hr != S_OK) {
    return run.Failed(kExitDevice, "removing the write protection of the flash of " + run.name() + " failed", hr);
  }
  const std::uint32_t total = *last - *first + 1;
  // The percent is shown before each sector: four sectors show 0, 25, 50 and 75, then 100 at the
  // end. The loop stops at the first failure, and the sectors before it stay erased.
  for (std::uint32_t sector = *first; sector <= *last; ++sector) {
    const std::uint32_t done = sector - *first;
    run.Step("erasing sector " + std::to_string(sector) + " (" + std::to_string(done + 1) + " of " +
             std::to_string(total) + ")");
    run.Percent(static_cast<int>(std::uint64_t{done} * 100 / total));
    const HRESULT hr = run.cam().Erase_Sector(sector, type);
    // E_UNEXPECTED means the sector read back not blank, which gets the verify exit code rather
    // than the device one.
    if (hr == E_UNEXPECTED) {
      return run.Failed(kExitVerify, "sector " + std::to_string(sector) + " of " + run.name() + " is not blank after its erase", hr);
    }
    if (hr != S_OK) return run.Failed(kExitDevice, "erasing sector " + std::to_string(sector) + " of " + run.name() + " failed", hr);
  }
  run.Percent(100);
  console.EndProgress();
  out << "erased " << what << " of " << run.name() << "\n";
  return kExitOk;
}

// ---- strings --------------------------------------------------------------------------------

constexpr const char* kStringsUsage =
    "usage: fwtool strings [camera] [--manufacturer TEXT] [--serial TEXT] [--sn-record TEXT]\n"
    "                       [--restart] [--folder DIR]\n"
    "\n"
    "Without switches prints the USB strings the camera presents (manufacturer, product,\n"
    "serial number) and the serial-number record of its custom data. With them it rewrites\n"
    "in the camera's flash, each read back and compared:\n"
    "  --manufacturer TEXT  the manufacturer string descriptor (1 to 32 characters)\n"
    "  --serial TEXT        the serial-number string descriptor (1 to 32 characters)\n"
    "  --sn-record TEXT     the serial-number record of the custom data (2 to 126 characters)\n"
    "The camera presents new descriptors after its next start: --restart restarts it, waits\n"
    "for it to come back and prints what it presents then.\n";

// The number of characters of a UTF-8 text.
std::size_t Characters(const std::string& text) {
  // Counts every byte except UTF-8 continuation bytes (10xxxxxx). "é", stored as C3 A9, counts as
  // one character.
  return static_cast<std::size_t>(std::count_if(text.begin(), text.end(), [](char c) { return (c & 0xC0) != 0x80; }));
}

int PrintStrings(VerbRun& run, std::ostream& out) {
  run.Step("reading the strings");
  std::string manufacturer, product, serial, record;
  const HRESULT bus = run.cam().GetDescriptorString(&manufacturer, &product, &serial);
  if (bus != S_OK) return run.Failed(kExitDevice, "the strings " + run.name() + " presents cannot be read", bus);
  const HRESULT sn = run.cam().GetSNString(&record);
  // Answer 1 (no record) and E_NOTIMPL (the chip keeps none) are printed as text, not reported as
  // failures.
  if (sn != S_OK && sn != 1 && sn != E_NOTIMPL) {
    return run.Failed(kExitDevice, "the serial-number record of " + run.name() + " cannot be read", sn);
  }
  const std::string record_text = sn == 1 ? "(none)" : sn == E_NOTIMPL ? "(this chip keeps none)" : record;
  PrintTable({{"manufacturer", manufacturer}, {"product", product}, {"serial", serial}, {"sn-record", record_text}}, out);
  return kExitOk;
}

int Strings(const Args& args, std::ostream& out, std::ostream& err, app::Console& console) {
  constexpr const char* verb = "strings";
  int exit_code = kExitOk;
  const auto parsed = Parse(
      verb, args,
      OptionsWith({{"manufacturer", true}, {"serial", true}, {"sn-record", true}, {"restart", false}}), 0, err,
      &exit_code);
  if (!parsed) return exit_code;
  const auto manufacturer = parsed->Value("manufacturer");
  const auto serial = parsed->Value("serial");
  const auto record = parsed->Value("sn-record");
  // The same 1-to-32 rule is checked for both descriptor strings, and the message names the switch
  // that broke it.
  for (const auto& [name, text] : {std::pair{"--manufacturer", manufacturer}, std::pair{"--serial", serial}}) {
    if (text && (text->empty() || Characters(*text) > 32)) {
      return Misuse(err, verb, std::string(name) + " takes 1 to 32 characters");
    }
  }
  // All lengths are checked before the camera is opened, so a bad value leaves the camera
  // untouched.
  if (record && (Characters(*record) < 2 || Characters(*record) > 126)) {
    return Misuse(err, verb, "--sn-record takes 2 to 126 characters");
  }

  VerbRun run(verb, err, console);
  if (const int opened = run.Open(*parsed); opened != kExitOk) return opened;
  // A string writer answers 1 when what it wrote does not read back.
  const auto written = [&](HRESULT hr, const std::string& what) {
    if (hr == S_OK) return kExitOk;
    return run.Failed(hr == 1 ? kExitVerify : kExitDevice, "writing the " + what + " of " + run.name() + " failed", hr);
  };
  if (manufacturer) {
    run.Step("writing the manufacturer string");
    // The check above limits the text to 32 characters, so the count fits the byte the writer
    // takes.
    const auto length = static_cast<std::uint8_t>(Characters(*manufacturer));
    if (const int e = written(run.cam().SetManufacturerString(*manufacturer, length, false), "manufacturer string"); e != kExitOk) {
      return e;
    }
  }
  if (serial) {
    run.Step("writing the serial-number string");
    const auto length = static_cast<std::uint8_t>(Characters(*serial));
    if (const int e = written(run.cam().SetSerialNumberString(*serial, length, false), "serial-number string"); e != kExitOk) {
      return e;
    }
  }
  if (record) {
    run.Step("writing the serial-number record");
    if (const int e = written(run.cam().SetSNString(*record, 128), "serial-number record"); e != kExitOk) return e;
  }
  if (manufacturer || serial || record) out << "wrote the strings of " << run.name() << "\n";

  // The OS information, which holds the hub and port, is read before the reset, because the camera
  // leaves the bus and must be found again through it. HR_GEN_FAILURE from Reset is not treated as
  // a failure, so the wait follows either way.
  if (parsed->Has("restart")) {
    run.Step("restarting " + run.name());
    OSDeviceInfo info;
    HRESULT hr = run.cam().Get_information_OS(&info);
    if (hr == S_OK) hr = run.cam().Reset();
    if (hr != S_OK && hr != HR_GEN_FAILURE) return run.Failed(kExitDevice, "restarting " + run.name() + " failed", hr);
    run.Step("waiting for " + run.name() + " to come back");
    // Waits kReopenSettleMs, then tries up to kReopenTries times, kReopenIntervalMs apart, to open
    // the camera again at the same hub port.
    hr = run.cam().ReopenByHubPort(info, kReopenSettleMs, kReopenTries, kReopenIntervalMs);
    if (hr != S_OK) return run.Failed(kExitDevice, run.name() + " did not come back after its restart", hr);
  } else if (manufacturer || serial || record) {
    console.EndProgress();
    return kExitOk;
  }
  const int printed = PrintStrings(run, out);
  console.EndProgress();
  return printed;
}

// ---- version --------------------------------------------------------------------------------

constexpr const char* kVersionUsage =
    "usage: fwtool version [camera] [--folder DIR]\n"
    "\n"
    "Prints the camera's chip code, USB identity, firmware version (its bcdDevice) and\n"
    "sub-version (two bytes of its code), and its flash: type code, name and size.\n";

int Version(const Args& args, std::ostream& out, std::ostream& err, app::Console& console) {
  constexpr const char* verb = "version";
  int exit_code = kExitOk;
  const auto parsed = Parse(verb, args, OptionsWith({}), 0, err, &exit_code);
  if (!parsed) return exit_code;

  VerbRun run(verb, err, console);
  if (const int opened = run.Open(*parsed); opened != kExitOk) return opened;
  OSDeviceInfo info;
  // The OS information supplies the vendor id, product id and revision printed below.
  if (const HRESULT hr = run.cam().Get_information_OS(&info); hr != S_OK) {
    return run.Failed(kExitDevice, "the device information of " + run.name() + " cannot be read", hr);
  }
  run.Step("reading the sub-version");
  std::uint8_t sub[2] = {};
  const HRESULT sub_hr = run.cam().GetSubVersion(sub);
  // Answer 1 (no code header) and E_NOTIMPL (the chip has none) are shown as text rather than as
  // failures.
  if (sub_hr != S_OK && sub_hr != 1 && sub_hr != E_NOTIMPL) {
    return run.Failed(kExitDevice, "the sub-version of " + run.name() + " cannot be read", sub_hr);
  }
  std::uint8_t type = 0;
  std::uint32_t size = 0;
  std::string flash_name;
  if (const int typed = run.FlashType(&type); typed != kExitOk) return typed;
  if (const HRESULT hr = run.cam().Get_FlashTypeName(type, &flash_name); hr != S_OK) {
    return run.Failed(kExitDevice, "the flash name of " + run.name() + " cannot be read", hr);
  }
  if (const int sized = run.FlashSize(type, &size); sized != kExitOk) return sized;
  console.EndProgress();

  // hand() is dereferenced only after Open and the queries above succeeded.
  const camera::kData& hand = *run.cam().hand();
  // Joins both bytes into one hex number: bytes 0x12 and 0x34 give "0x12" and then "34", i.e.
  // "0x1234".
  const std::string sub_text = sub_hr == S_OK      ? Hex(sub[0], 2) + Hex(sub[1], 2).substr(2)
                               : sub_hr == 1       ? "(no code header)"
                                                   : "(this chip has none)";
  char id[16];
  // Four lower-case hex digits each, e.g. vendor 0x1234 and product 0xAB print as "1234:00ab".
  std::snprintf(id, sizeof id, "%04x:%04x", info.vendor_id, info.product_id);
  char revision[8];
  std::snprintf(revision, sizeof revision, "%04x", info.revision);
  PrintTable({{"chip", std::string{hand.FirstLetter(), hand.SecondLetter()}},
              {"id", id},
              {"firmware", revision},
              {"sub-version", sub_text},
              {"flash-type", std::to_string(type)},
              {"flash", flash_name},
              {"flash-size", std::to_string(size)}},
             out);
  return kExitOk;
}

// Adapts a verb that takes a console to the three-argument signature of Subcommand, passing the
// standard console.
template <int (*Run)(const Args&, std::ostream&, std::ostream&, app::Console&)>
int OnStandardConsole(const Args& args, std::ostream& out, std::ostream& err) {
  return Run(args, out, err, app::Console::Standard());
}

// Every verb's help is its usage, then the camera-choice text, then the table of exit codes.
std::string WithChoice(const char* usage) { return std::string(usage) + "\n" + kChoiceUsage + "\n" + kExitCodesText; }

}  // namespace

// These functions give the verbs external linkage. They are used as template arguments to
// OnStandardConsole and called directly with a console of the caller's choice.
int RunDownload(const Args& args, std::ostream& out, std::ostream& err, app::Console& console) {
  return Download(args, out, err, console);
}

int RunDump(const Args& args, std::ostream& out, std::ostream& err, app::Console& console) {
  return Dump(args, out, err, console);
}
int RunErase(const Args& args, std::ostream& out, std::ostream& err, app::Console& console) {
  return Erase(args, out, err, console);
}
int RunStrings(const Args& args, std::ostream& out, std::ostream& err, app::Console& console) {
  return Strings(args, out, err, console);
}
int RunVersion(const Args& args, std::ostream& out, std::ostream& err, app::Console& console) {
  return Version(args, out, err, console);
}

namespace {
// The help texts are namespace-scope strings, so the c_str() pointers stored in the Subcommand
// tables stay valid. Each is defined earlier in this file than the table that uses it, so it is
// initialized first.
const std::string kDownloadHelp = WithChoice(kDownloadUsage);
const std::string kDumpHelp = WithChoice(kDumpUsage);
const std::string kEraseHelp = WithChoice(kEraseUsage);
const std::string kStringsHelp = WithChoice(kStringsUsage);
const std::string kVersionHelp = WithChoice(kVersionUsage);
}  // namespace

const Subcommand kDownloadCommand = {"download", "write a firmware image into a camera's flash", kDownloadHelp.c_str(),
                                     OnStandardConsole<RunDownload>};
const Subcommand kDumpCommand = {"dump", "read a camera's flash (or a range of it) into a file", kDumpHelp.c_str(),
                                 OnStandardConsole<RunDump>};
const Subcommand kEraseCommand = {"erase", "erase a camera's flash, or some of its sectors", kEraseHelp.c_str(),
                                  OnStandardConsole<RunErase>};
const Subcommand kStringsCommand = {"strings", "print or rewrite a camera's USB strings and serial-number record",
                                    kStringsHelp.c_str(), OnStandardConsole<RunStrings>};
const Subcommand kVersionCommand = {"version", "print a camera's chip, firmware version and sub-version, and flash",
                                    kVersionHelp.c_str(), OnStandardConsole<RunVersion>};

}  // namespace fw::tool
