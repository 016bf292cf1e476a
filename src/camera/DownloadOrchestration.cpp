// camera::Download_FW, the firmware download orchestration: the one entry through which
// the application writes a firmware image into a camera. The family downloads do the
// sector work; this file decides around them: which chip takes which path, with which
// register writes, pauses and re-opens, and what is returned.
//
// Flow of one call
//   1. override hook ("camera::Download_FW", the eleven arguments), entry line, guards
//   2. the option list: the caller's (when it starts with the magic) merged with the
//      built-in list (MergeDownloadOptions)
//   3. the image, before anything touches the camera (see "Checks of the image"): an
//      empty image is refused; an enciphered container is deciphered (the image is then
//      the payload, 80 bytes in); the image must fit the chip
//   4. the device information (hub and port for the re-opens; vendor, product, revision)
//   5. option 1: the download-mode registers 0x2041/0x2043, else the family's
//      write-protection check ("Device is protected", E_FAIL)
//   6. the preparation by the chip's first letter: k (V305), m (V561), l (V309 module),
//      n (V565), q (V412), s (V415); the other chips go straight to 7
//   7. the download loop: the family's Download_FW, the V561 retries, the rescue flow of
//      flash type 0x29 (at most once per call)
// Every pause goes through Clock::Sleep. A re-open (camera::ReopenByHubPort) is: detach
// (QuorvanCam_UnInit), pause (2000 ms unless stated), then QuorvanCam_Init_Hub_Port with
// the hub instance id and port taken before, up to a number of tries with a pause between
// them (10 tries 500 ms apart unless stated; 20 on the V565; 200 ms apart in the retries
// and the rescue). A camera
// that does not come back leaves the hand null (the next operation answers "hand is
// NULL"), and the failure of the last open is the result. The record is replaced by every
// re-open, so nothing here keeps a reference to the record or a family across one.
//
// Checks of the image. All of them run before the first request to the camera; a
// refusal sets state 27 and percent 100 ("rejected before anything was written"):
//   - an empty image: E_INVALIDARG, "The image is empty";
//   - a container whose header or digest is wrong (FWDecryption): its result
//     (E_UNEXPECTED, "Invalid FW header" / "Invalid FW hash");
//   - no code start that a boot code recognises (a header 0x89 with a second byte whose
//     high nibble is 1 or 2; 0x8A with (second byte AND 0x8E) = 0x0E; a code table 95 28
//     at 0; a code header 95 27 at 0x100; "CY" or "DZ" at 0x100, or "CY" at 0x7100 behind
//     00 00 at 0x100; a prefix sector 41/3E FF at 2; for the V302 ('j') also its own kind
//     j; for the V309 module ('l') also the module's USB device descriptor in the first
//     16 KiB): E_UNEXPECTED, "The image holds no firmware code start". This is what an
//     image enciphered with another key looks like: the decipher finds no container in it
//     and hands it back as a plain image, which would otherwise be written as it is;
//   - an image of another chip, by the image model's kinds and the chips each kind is
//     for (ImageKindFitsChip, image/ImageLayout.h; the application checks the same rules
//     with its own classifier): E_UNEXPECTED, "The image is not for this chip";
//   - a code table whose current code copy runs past the end of the image (a cut-off
//     file): E_UNEXPECTED, "The image is cut short". A plain image without any length
//     field that was cut at a sector boundary cannot be told from a shorter image here.
// The decipher and the device information come before the option-1 writes and the
// write-protection check (which may write the vendor-tag registers), so that a bad image
// leaves the camera untouched.
//
// Choices, and why
//   - The V412 DFU chip ('q','v') skips the V412 preparation: its family has no download
//     of its own (E_NOTIMPL), and the preparation would rewrite its boot markers and
//     extension code before the download answers E_NOTIMPL.
//   - V412 image form: it is classified with the other image checks, and any
//     classification failure is "Unknown FW type", so that an image without a V412 form
//     (kind not q, s, t), which the family's normal path refuses anyway, is refused before
//     the camera is touched.
//   - V305 family reset: a reset whose last write is answered 0x8007001F (the chip left
//     the bus while answering) counts as done, as camera::ResetToROMBeforeDL takes it.
//     After the re-open the LPML1 step looks at the identity the camera has now.
//   - The V412 write-and-compare passes load the flash command set first, as every family
//     download does: a chip that restarted into its ROM has none in force. After the third
//     failed pass sector 0 has been cleared (WriteAndCompare's clear-on-fail) and the two
//     zero bytes go to 0x100, so the chip starts in its ROM.
//   - The trace log is reset with every record; at the start of a download and after each
//     detach the remembered log callback is handed to the log again, so that the messages
//     about a camera that did not come back still reach the application.
//   - The V565 preparation takes the flash type it reads again at its end for the
//     download when it found one; otherwise the caller's stays.
//   - A V412 image of form 2 (extension only) on a normal-mode device goes through the
//     family download, which writes it as the new start of the flash; on a device in
//     extension mode (form 2) its prefix and extension are merged into the device's code
//     table and the call ends there. (Merging into the first sector of a normal-mode
//     device, which has no code table, would leave a sector that starts nothing.)
//   - V412 product check: when 0x20A4/0x20A5 read 0x3E and 0, 0x20A1 is not read again;
//     its bit 7 is the one the chip identification read (second letter 'u' set, 't'
//     clear). With bit 7 set the signature check always runs (the product's signature
//     value is the image's own digest, no key is needed); a failure ends the download
//     only with [SETTING] FWValidation.
//   - The image signature check is CheckImageSignature (image/ImageSignature.h).
//   - V412 forms: GetFWType for kind 'u' gives kind q forms 0, 2, 3 as they are; the
//     code-table kinds s and t give 1 for a table of two copies and 0 for one, their form
//     3 (not recognised) counts as a failed classification; a device form outside 0..3
//     counts as normal mode (0).
//   - The prefix-and-extension length L of the extension update is the offset of the
//     image's first code copy when that is a non-zero multiple of 4096 up to 0x3000, else
//     0x3000.
//   - Option 256 (V412): the shading table is the sector after the custom sector
//     (GetDeviceCustomSector) when it starts "GLEV"; it is erased with the plain sector
//     erase (no image-header clear).
//   - V309: 0x004F is restored whenever its read succeeded. The V309 product id is
//     kV309ProductId (image/ImageLayout.h).
//   - Chip 'm' retries: a retry counter starts at 3 and is decremented at each failure of
//     the V561 download; a retry is made while its value before the decrement is not
//     negative (four retries). The rescue flow needs the counter at 1 or more, so it runs
//     for the other chips, once: the counter is then set to 0.
//
// Settings (setting.ini in the program folder, integers, 0 when absent): [DEBUG]
// SleepMSEnum (ms between a V412 detach and its re-open; 0: the V412 re-enumerations are
// left out), FreeExt (always update the V412 extension code), BurnExtSkipA5 (1: after
// writing the extension code, 0xA5 and a re-enumeration), NoReEnum (1: no V565
// re-enumeration); [SETTING] FWValidation (a failed image signature check ends the V412
// download); [SETTING] FactoryModeFile (FactoryModeMarkerPath).
//
// The built-in V309 boot loader (V309BuiltInBootLoader). The V309 preparation replaces
// the first 8192 bytes of an image whose boot loader is older than 0x2017/0x0816 by a
// built-in one. The maker's loader is not ours to ship, so the built-in one is generated
// here, the smallest loader that is honest about what it is:
//   0x0000  02 20 00   8051 LJMP 0x2000: hands over to the code behind the loader area
//   0x0100  a USB device descriptor (12 01 00 02 EF 02 01 40, vendor 0x2F1D, the V309
//           product id, release 0xBEF1, no strings, one configuration)
//   0x0200  "Flashwright built-in V309 boot loader" and a zero byte
//   0x1FFC  version words 0x2017 and 0x0816 (big-endian)
//   every other byte 0xFF.
// It has no download function of its own: a module upgraded with it starts its firmware
// and takes later downloads through its boot ROM. Production lines that need the maker's
// loader must use images that carry it (version 0x2017/0x0816 or later), so that the
// built-in one is never used.
#include <algorithm>
#include <array>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include "camera/FacadeSupport.h"
#include "camera/camera.h"
#include "devlink/CDebugMessage.h"
#include "devlink/OverrideHook.h"
#include "image/ImageLayout.h"
#include "image/ImageProtection.h"
#include "image/ImageSignature.h"
#include "platform/ByteOrder.h"
#include "platform/Clock.h"
#include "platform/Paths.h"
#include "platform/Profile.h"

namespace fw {

namespace {

constexpr const char* kName = "camera::Download_FW";

// Chip registers of the download preparations.
constexpr std::uint16_t kRegDownloadMode1 = 0x2041;
constexpr std::uint16_t kRegDownloadMode2 = 0x2043;
constexpr std::uint16_t kRegProductClass = 0x2051;
constexpr std::uint16_t kRegLpml1 = 0x2501;
constexpr std::uint16_t kRegBootMarker = 0x20D8;
constexpr std::uint16_t kRegModeFlags = 0x20DA;       // V565: download-mode marker, bit 0 protected
constexpr std::uint16_t kRegProtectedVersion = 0x20D9;
constexpr std::uint16_t kRegSkipReEnum = 0x20DC;
constexpr std::uint16_t kRegReEnumKind = 0x20DD;
constexpr std::uint16_t kRegSecureWrite = 0x6001;
constexpr std::uint16_t kRegAfterReEnum = 0x041D;
constexpr std::uint16_t kRegBootLoaderControl = 0x004F;
constexpr std::uint16_t kRegModule = 0x20D0;
constexpr std::uint16_t kRegFamilyMarker = 0x20A4;
constexpr std::uint16_t kRegSubType = 0x20A5;
constexpr std::uint16_t kRegVariant = 0x20A1;
constexpr std::uint16_t kRegPortSetting = 0x2C2A;
constexpr std::uint16_t kRegPortControl = 0x2C25;
constexpr std::uint16_t kRegPortData = 0x2C24;
constexpr std::uint16_t kRegPortCount = 0x2C26;

constexpr std::uint8_t kMarkerNormal = 0x5A;
constexpr std::uint8_t kMarkerApplyExt = 0xA5;
constexpr std::uint8_t kMarkerRunExt = 0x78;

constexpr std::uint8_t kStateModule = 26;  // a multi-chip-module upgrade runs
using facade::kSectorSize;
constexpr std::uint32_t kDetachPauseMs = 2000;
constexpr int kOpenTries = 10;
constexpr std::uint32_t kOpenPauseMs = 500;
constexpr int kV565OpenTries = 20;
constexpr std::uint32_t kRetryOpenPauseMs = 200;
constexpr std::uint8_t kRescueFlashType = 0x29;
constexpr int kRetries = 3;

// The V412 layout.
constexpr std::uint32_t kV412DeviceRead = 0x4000;
constexpr std::uint32_t kV412ExtArea = 0x3000;
constexpr std::uint32_t kV412TableEnd = 100;  // code table of two 44-byte entries
constexpr int kWriteTries = 3;

// The V309 module.
constexpr std::uint32_t kModuleDump = 0x3000;
constexpr std::uint32_t kBootLoaderSize = 0x2000;
constexpr std::uint16_t kBootLoaderMinW1 = 0x2017;
constexpr std::uint16_t kBootLoaderMinW2 = 0x0816;
constexpr std::uint16_t kModuleRomProduct = 0x0B01;
constexpr std::uint16_t kModuleRomRevision = 0x0100;
constexpr std::uint16_t kBootLoaderRevisionAbove = 0xBEEE;
constexpr std::uint16_t kOldModuleRevisionMax = 0xBEF0;

// V565 identities.
constexpr std::uint16_t kV565RomProduct = 0x0B12;

// The settings of a download (setting.ini, integers, 0 when absent).
struct DownloadSettings {
  int sleep_ms_enum = 0;     // [DEBUG] SleepMSEnum
  bool free_ext = false;     // [DEBUG] FreeExt
  int burn_ext_skip_a5 = 0;  // [DEBUG] BurnExtSkipA5
  int no_re_enum = 0;        // [DEBUG] NoReEnum
  bool fw_validation = false;  // [SETTING] FWValidation
  std::string factory_marker;  // [SETTING] FactoryModeFile, see FactoryModeMarkerPath
};

std::string SettingsPath() { return JoinPath(ProgramFolder(), "setting.ini"); }

std::string MarkerPathFrom(const ProfileSnapshot& settings) {
  std::string name = settings.GetString("SETTING", "FactoryModeFile", "");
  if (name.empty()) name = "ZRNX_factory_mode.txt";
  return PathInFolder(ProgramFolder(), name);
}

DownloadSettings ReadDownloadSettings() {
  const ProfileSnapshot settings = Profile(SettingsPath()).Snapshot();
  DownloadSettings s;
  s.sleep_ms_enum = std::max(0, settings.GetInt("DEBUG", "SleepMSEnum", 0));
  s.free_ext = settings.GetInt("DEBUG", "FreeExt", 0) != 0;
  s.burn_ext_skip_a5 = settings.GetInt("DEBUG", "BurnExtSkipA5", 0);
  s.no_re_enum = settings.GetInt("DEBUG", "NoReEnum", 0);
  s.fw_validation = settings.GetInt("SETTING", "FWValidation", 0) != 0;
  s.factory_marker = MarkerPathFrom(settings);
  return s;
}

bool Bytes3(const ImageBytes& b, std::uint64_t at, const char* text) {
  return b.Matches(at, {static_cast<unsigned char>(text[0]), static_cast<unsigned char>(text[1]),
                        static_cast<unsigned char>(text[2])});
}

bool Pair(const ImageBytes& b, std::uint64_t at, int first, int second) { return b.Matches(at, {first, second}); }

// The first offset in [from, to) where the eight bytes of a USB device descriptor start
// (kDeviceDescriptorStart: 12 01 00 02 EF 02 01 40), or none.
std::optional<std::uint64_t> FindDescriptorStart(const ImageBytes& b, std::uint64_t from, std::uint64_t to) {
  for (std::uint64_t i = from; i < to && b.Holds(i, kDeviceDescriptorStart.size()); ++i) {
    if (std::equal(kDeviceDescriptorStart.begin(), kDeviceDescriptorStart.end(), b.data + i)) return i;
  }
  return std::nullopt;
}

// A code start that some boot code recognises (see the header comment).
bool HasCodeStart(const ImageBytes& b, char first) {
  if (b.At(0) == 0x89 && ((b.At(1) >> 4) == 1 || (b.At(1) >> 4) == 2)) return true;
  if (b.At(0) == 0x8A && (b.At(1) & 0x8E) == 0x0E) return true;
  if (Pair(b, 0, 0x95, 0x28) || Pair(b, 0x100, 0x95, 0x27)) return true;
  if (Pair(b, 0x100, 'C', 'Y') || Pair(b, 0x100, 'D', 'Z')) return true;
  if (Pair(b, 0x100, 0, 0) && Pair(b, 0x7100, 'C', 'Y')) return true;
  if ((b.At(2) == 0x41 || b.At(2) == 0x3E) && b.At(3) == 0xFF) return true;
  // The V302's own kind, from bytes the image holds: read past its end, the erased flash
  // (0xFF) would make any file shorter than 11 bytes look like one.
  if (first == 'j' && b.Holds(0x06, 5) && ClassifyImage(b.data, b.size) == 'j') return true;
  if (first == 'l' && FindDescriptorStart(b, 0, 0x4000)) return true;
  return false;
}

// Whether the current code copy of a code table lies wholly in the image (true when the
// image has no such table, or is an extension-only image whose copies lie on the device).
bool CodeCopyInside(const ImageBytes& b) {
  std::uint64_t base = 0;
  if (!Pair(b, 0, 0x95, 0x28)) {
    if (!((b.At(2) == 0x41 || b.At(2) == 0x3E) && b.At(3) == 0xFF && Pair(b, 0x1000, 0x95, 0x28))) return true;
    base = 0x1000;
  }
  const int current = b.At(base + 7);
  if (current == 0xFF && b.size <= base + kV412ExtArea) return true;  // extension only
  const std::uint32_t entry_size = ClassifyImage(b.data, b.size) == 't' ? 48 : 44;
  const std::uint64_t entry = base + 0x0C + std::uint64_t{entry_size} * static_cast<std::uint64_t>(current == 0xFF ? 0 : current);
  if (!b.Holds(entry + 4, 4)) return false;
  const std::uint64_t copy = base + b.Be32(entry + 4);
  if (!b.Holds(copy + kCodeHeaderCodeLength, 4)) return false;  // the copy's header is not in the image
  return b.Holds(copy, b.Be32(copy + kCodeHeaderCodeLength));
}

// The V412 form of a buffer (see the header comment): 0, 1, 2 or 3; a failure otherwise.
HRESULT V412Form(const std::uint8_t* data, std::size_t size, std::uint8_t* form) {
  std::uint8_t raw = 0;
  const HRESULT hr = GetFWType(data, &raw, size, kImageKindUnknown);
  if (hr != S_OK) return hr;
  const char kind = ClassifyImage(data, size);
  if (kind == 'q') {
    *form = raw;
    return S_OK;
  }
  if (kind == 's' || kind == 't') {
    if (raw == kFormUnrecognised) return E_INVALIDARG;
    *form = (raw & 1) != 0 ? 1 : 0;
    return S_OK;
  }
  return E_NOTIMPL;
}

}  // namespace

std::string FactoryModeMarkerPath() { return MarkerPathFrom(Profile(SettingsPath()).Snapshot()); }

const std::vector<std::uint8_t>& V309BuiltInBootLoader() {
  static const std::vector<std::uint8_t> loader = [] {
    std::vector<std::uint8_t> b(kBootLoaderSize, 0xFF);
    // 8051: LJMP 0x2000, the code behind the loader area.
    b[0] = 0x02;
    b[1] = 0x20;
    b[2] = 0x00;
    // The loader's USB device descriptor.
    const std::uint8_t descriptor[18] = {0x12, 0x01, 0x00, 0x02, 0xEF, 0x02, 0x01, 0x40,
                                         static_cast<std::uint8_t>(kMakerVendorId & 0xFF),
                                         static_cast<std::uint8_t>(kMakerVendorId >> 8),
                                         static_cast<std::uint8_t>(kV309ProductId & 0xFF),
                                         static_cast<std::uint8_t>(kV309ProductId >> 8),
                                         0xF1, 0xBE, 0x00, 0x00, 0x00, 0x01};
    std::copy(std::begin(descriptor), std::end(descriptor), b.begin() + 0x100);
    static constexpr char kText[] = "Flashwright built-in V309 boot loader";
    std::copy(std::begin(kText), std::end(kText), b.begin() + 0x200);  // with its zero byte
    b[0x1FFC] = static_cast<std::uint8_t>(kBootLoaderMinW1 >> 8);
    b[0x1FFD] = static_cast<std::uint8_t>(kBootLoaderMinW1 & 0xFF);
    b[0x1FFE] = static_cast<std::uint8_t>(kBootLoaderMinW2 >> 8);
    b[0x1FFF] = static_cast<std::uint8_t>(kBootLoaderMinW2 & 0xFF);
    return b;
  }();
  return loader;
}

namespace {

// The arguments of one call, in their order.
struct DownloadArgs {
  const std::uint8_t* image = nullptr;
  std::uint32_t size = 0;
  std::uint8_t flash_type = 0;
  std::uint32_t secure_value1 = 0;
  std::uint32_t secure_value2 = 0;
  std::uint8_t* state = nullptr;
  std::uint8_t* percent = nullptr;
  bool restart = false;
  bool whole_flash = false;
  ProgressCallback callback = nullptr;
  const DownloadOptionList* options = nullptr;
  const std::atomic<bool>* cancel = nullptr;
};

// One call of camera::Download_FW.
class DownloadJob {
 public:
  DownloadJob(camera& cam, const DownloadArgs& args) : cam_(cam), args_(args) {}

  HRESULT Run();
  // The checks of the image alone that Run makes before the camera is touched.
  HRESULT CheckImage();

 private:
  // ---- the camera ----
  camera::kData* Hand() { return cam_.hand(); }
  HRESULT NoHand() {
    FW_ERR("hand is NULL\r\n");
    return E_POINTER;
  }
  HRESULT Read(std::uint16_t address, std::uint8_t* value) {
    camera::kData* hand = Hand();
    return hand == nullptr ? NoHand() : hand->ReadASICRegister(address, value);
  }
  HRESULT Write(std::uint16_t address, std::uint8_t value) {
    camera::kData* hand = Hand();
    return hand == nullptr ? NoHand() : hand->WriteASICRegister(address, value);
  }
  // Runs fn on the family object that serves the chip (its concrete type).
  template <class Fn>
  HRESULT Family(Fn&& fn) {
    camera::kData* hand = Hand();
    return hand == nullptr ? NoHand() : hand->Dispatch(std::forward<Fn>(fn));
  }
  static void Sleep(std::uint32_t ms) { CurrentClock().Sleep(ms); }
  // Detaches from the camera (the record goes, and with it the trace log's state).
  void Detach() {
    cam_.QuorvanCam_UnInit();
    camera::ReapplyLogSettings();
  }
  // Detach, pause, then up to `tries` openings by hub and port, `pause_ms` apart.
  HRESULT Reopen(int tries, std::uint32_t pause_ms, std::uint32_t after_detach_ms = kDetachPauseMs) {
    return cam_.ReopenByHubPort(info_, after_detach_ms, tries, pause_ms);
  }
  HRESULT TakeInfo();
  bool InfoIs(std::uint16_t vendor, std::uint16_t product) const {
    return info_.vendor_id == vendor && info_.product_id == product;
  }

  // ---- the image ----
  HRESULT PrepareImage();
  std::uint8_t* Image() { return work_.data() + offset_; }
  ImageBytes ImageView() const { return {work_.data() + offset_, length_}; }
  // A family download of the first `length` bytes of the image, with the caller's
  // arguments and the merged option list.
  DownloadRequest RequestFor(std::uint32_t length, bool restart) {
    DownloadRequest request;
    request.image = Image();
    request.length = length;
    request.flash_type = flash_type_;
    request.secure_value1 = args_.secure_value1;
    request.secure_value2 = args_.secure_value2;
    request.state = args_.state;
    request.percent = args_.percent;
    request.restart = restart;
    request.whole_flash = args_.whole_flash;
    request.callback = args_.callback;
    request.options = &options_;
    request.cancel = args_.cancel;
    return request;
  }
  // A refusal before anything was written.
  HRESULT Refuse(HRESULT hr) {
    if (args_.state != nullptr) *args_.state = kStateStopped;
    if (args_.percent != nullptr) *args_.percent = 100;
    return hr;
  }
  static HRESULT Traced(HRESULT hr) {
    if (hr != S_OK) FW_TRACE_FAILURE(hr);
    return hr;
  }

  // ---- the steps ----
  HRESULT DownloadModeOrProtection();
  HRESULT PrepareV305();
  HRESULT PrepareV561() { return cam_.ResetToROMBeforeDL(); }
  HRESULT PrepareV565();
  HRESULT PrepareV412(bool* done);
  HRESULT PrepareV309(bool* done);
  HRESULT DownloadLoop();
  HRESULT Rescue();
  HRESULT FlashUnlock() {
    FW_DBG("Unlock flash\r\n");
    return Traced(Family([&](auto& f) { return f.Flash_Unlock(flash_type_); }));
  }
  HRESULT ReadFlashType(std::uint8_t* type) {
    *type = 0;
    return cam_.Get_FlashType(type);
  }
  // V412: 0x6001 = 1 on chips t and z before a write of 0x20D8, then the write.
  HRESULT WriteBootMarker(std::uint8_t value);
  // Two zero bytes at flash address 0x100 through the SPI port (PortPageProgram).
  HRESULT ClearCodeHeader() {
    const std::uint8_t zeros[2] = {0, 0};
    return Family([&](auto& f) { return f.PortPageProgram(0x100, zeros, 2); });
  }
  // Writes [0, n) of data from flash address 0 with write-and-compare, up to three times.
  HRESULT WriteExtensionArea(const std::vector<std::uint8_t>& data, std::uint32_t n, const char* retry1,
                             const char* retry2);
  // V412: BurnExtSkipA5 after the extension code was written.
  HRESULT ApplyExtension();
  // V412: the re-enumeration of SleepMSEnum.
  HRESULT ReEnumerateV412();
  // V412 option 256: erase the device's shading table.
  HRESULT EraseShadingTable();
  // The raw SPI command of the rescue flow.
  HRESULT RawSpi(std::initializer_list<std::uint8_t> bytes, bool read);
  // V565: traces the re-enumeration kind (the low two bits of 0x20DD), then a second's
  // pause when the skip flag (0x20DC) is 1, else the re-enumeration (a re-open). `tag`
  // starts every text ("." for the one that option 8 asks for).
  HRESULT ReEnumerateV565(std::uint8_t kind, std::uint8_t skip, const char* tag);

  camera& cam_;
  DownloadArgs args_;
  DownloadSettings settings_;
  DownloadOptionList options_;
  std::vector<std::uint8_t> work_;
  std::uint32_t offset_ = 0;
  std::uint32_t length_ = 0;
  OSDeviceInfo info_;
  char first_ = 'd';
  char second_ = 'd';
  std::uint8_t flash_type_ = 0;
  std::uint8_t target_form_ = 0;  // V412: the image's form
};

HRESULT DownloadJob::TakeInfo() {
  if (Hand() == nullptr) return NoHand();
  OSDeviceInfo info;
  const HRESULT hr = cam_.Get_information_OS(&info);
  if (hr != S_OK) {
    FW_ERR("Cannot read the device information of the camera\r\n");
    return Traced(hr);
  }
  info_ = info;
  return S_OK;
}

HRESULT DownloadJob::Run() {
  if (args_.image == nullptr) return facade::MissingParameter();
  const camera::kData* hand = Hand();
  first_ = hand->FirstLetter();
  second_ = hand->SecondLetter();
  if (first_ == 'd') {
    // A record that never identified a chip is attached to no camera.
    FW_ERR("No camera is open (no chip identified)\r\n");
    return E_FAIL;
  }
  flash_type_ = args_.flash_type;
  settings_ = ReadDownloadSettings();
  options_ = MergeDownloadOptions(args_.options, cam_.BuiltInOptions());

  HRESULT hr = PrepareImage();
  if (hr != S_OK) return hr;

  // The device information: hub and port for every re-open.
  hr = TakeInfo();
  const bool reopens = first_ == 'k' || first_ == 'm' || first_ == 'l' || first_ == 'n' || first_ == 'q';
  if (hr != S_OK && reopens) return hr;

  hr = DownloadModeOrProtection();
  if (hr != S_OK) return hr;

  switch (first_) {
    case 'k':
      hr = PrepareV305();
      break;
    case 'm':
      hr = PrepareV561();
      break;
    case 'l': {
      bool done = false;
      hr = PrepareV309(&done);
      if (hr != S_OK || done) return hr;
      break;
    }
    case 'n':
      hr = PrepareV565();
      break;
    case 'q': {
      if (second_ == 'v') {
        FW_DBG("V412 DFU: no download through the extension unit, the preparation is skipped\r\n");
        break;
      }
      bool done = false;
      hr = PrepareV412(&done);
      if (hr != S_OK || done) return hr;
      break;
    }
    case 's':
      FW_PATCH("Trace 065\r\n");
      break;
    default:
      break;
  }
  if (hr != S_OK) return hr;
  return DownloadLoop();
}

HRESULT DownloadJob::CheckImage() {
  if (args_.image == nullptr) return facade::MissingParameter();
  const camera::kData* hand = Hand();
  if (hand == nullptr) return NoHand();
  first_ = hand->FirstLetter();
  second_ = hand->SecondLetter();
  return PrepareImage();
}

HRESULT DownloadJob::PrepareImage() {
  if (args_.size == 0) {
    FW_ERR("The image is empty\r\n");
    return Refuse(E_INVALIDARG);
  }
  // The work buffer: the image size plus 4096 bytes (FWDecryption makes it).
  std::uint32_t payload = 0;
  HRESULT hr = MyCoreExtBase::FWDecryption(args_.image, args_.size, &work_, &payload);
  if (hr == E_NOTIMPL) {
    offset_ = 0;
    length_ = args_.size;
  } else if (hr == S_OK) {
    offset_ = kContainerHeaderLength;
    length_ = payload;
    FW_DBG("Enciphered image: %u bytes of firmware in a container of %u bytes\r\n", length_, args_.size);
  } else {
    FW_ERR("[0x%X] The image container is damaged (its header or digest does not match)\r\n",
           static_cast<unsigned>(hr));
    return Refuse(hr);
  }
  if (length_ == 0) {
    FW_ERR("The image is empty\r\n");
    return Refuse(E_INVALIDARG);
  }

  const ImageBytes b = ImageView();
  if (!HasCodeStart(b, first_)) {
    FW_ERR("The image holds no firmware code start (not a firmware image, or enciphered with another key)\r\n");
    return Refuse(E_UNEXPECTED);
  }
  const char kind = ClassifyImage(b.data, b.size);
  if (!ImageKindFitsChip(b.data, b.size, kind, first_, KindNames::kImageModel)) {
    FW_ERR("The image is not for this chip (image kind %c, chip %c%c)\r\n", kind, first_, second_);
    return Refuse(E_UNEXPECTED);
  }
  if (!CodeCopyInside(b)) {
    FW_ERR("The image is cut short: its code copy runs past its end (%u bytes)\r\n", length_);
    return Refuse(E_UNEXPECTED);
  }
  // The V412's target form is a property of the image alone: an image without one is
  // refused here, before the preparation reads the device.
  if (first_ == 'q' && second_ != 'v') {
    FW_DBG("Check target type\r\n");
    if (V412Form(b.data, b.size, &target_form_) != S_OK || target_form_ > 3) {
      FW_ERR("Unknown FW type\n");
      return Refuse(E_UNEXPECTED);
    }
  }
  return S_OK;
}

HRESULT DownloadJob::DownloadModeOrProtection() {
  if (options_.Has(DownloadOptionList::kDownloadMode)) {
    std::uint8_t value = 0;
    switch (first_) {
      case 'k': case 'o': value = 4; break;
      case 'n': value = 8; break;
      case 'q': case 's': value = 1; break;
      default: break;
    }
    if (value == 0) return S_OK;
    HRESULT hr = Write(kRegDownloadMode1, value);
    if (hr == S_OK) hr = Write(kRegDownloadMode2, value);
    return hr;
  }
  const HRESULT answer = Family([](auto& f) { return f.CheckWriteProtected(); });
  if (answer != S_OK) {
    FW_ERR("Device is protected\r\n");
    return Refuse(E_FAIL);
  }
  return S_OK;
}

// ---- V305 -----------------------------------------------------------------------------

HRESULT DownloadJob::PrepareV305() {
  std::uint8_t product_class = 0;
  HRESULT hr = Read(kRegProductClass, &product_class);
  if (hr != S_OK) return hr;
  const auto rom_identity = [this] { return info_.vendor_id == kMakerVendorId && (info_.product_id >> 8) == 0x0B; };
  if (!rom_identity()) {
    if (product_class < 2) {
      hr = Family([](auto& f) { return f.ResetToROMBeforeDL(); });
      // The chip may leave the bus while it answers the write that restarts it.
      if (hr == HR_GEN_FAILURE) hr = S_OK;
      if (hr != S_OK) {
        Detach();
        return Traced(hr);
      }
      hr = Reopen(kOpenTries, kOpenPauseMs);
      if (hr != S_OK) return hr;
      // The camera came back in its ROM, possibly with another identity.
      hr = TakeInfo();
      if (hr != S_OK) return hr;
    } else {
      hr = cam_.ResetToROMBeforeDL();
      if (hr == S_OK) hr = TakeInfo();
      if (hr != S_OK) return hr;
    }
  }
  if (rom_identity()) {
    FW_DBG("Disable LPML1\r\n");
    std::uint8_t lpml1 = 0;
    hr = Read(kRegLpml1, &lpml1);
    if (hr == S_OK && lpml1 != 0) {
      hr = Write(kRegLpml1, 0);
      Sleep(10);
    }
  }
  return hr;
}

// ---- V565 -----------------------------------------------------------------------------

HRESULT DownloadJob::ReEnumerateV565(std::uint8_t kind, std::uint8_t skip, const char* tag) {
  static constexpr const char* kKinds[4] = {"C5\r\n", "C4\r\n", "C3\r\n", "C2\r\n"};
  FW_DBG("%s%s", tag, kKinds[kind & 3]);
  if (skip == 1) {
    FW_DBG("%sSKIP RE-ENUM\r\n", tag);
    Sleep(1000);
    return S_OK;
  }
  FW_DBG("%sRE-ENUM\r\n", tag);
  return Reopen(kV565OpenTries, kOpenPauseMs);
}

HRESULT DownloadJob::PrepareV565() {
  std::uint8_t flags = 0;
  std::uint8_t version = 0;
  std::uint8_t kind = 0;
  HRESULT hr = Read(kRegModeFlags, &flags);
  if (hr == S_OK) hr = Read(kRegProtectedVersion, &version);
  if (hr == S_OK) hr = Read(kRegReEnumKind, &kind);
  if (hr != S_OK) return hr;

  // 2. The one product whose write protection goes off and whose code header is cleared.
  if (InfoIs(0x03F0, 0x096D) && (info_.revision == 0x0011 || info_.revision == 0x0012)) {
    hr = cam_.SetSF_WProtect_OFF(flash_type_);
    if (hr != S_OK) return hr;
    hr = ClearCodeHeader();
    if (hr != S_OK) return hr;
    Sleep(100);
    hr = Write(kRegBootMarker, kMarkerApplyExt);
    if (hr != S_OK) return hr;
    FW_DBG(".RE-ENUM.\r\n");
    return Reopen(kV565OpenTries, kOpenPauseMs);
  }

  // 3. Option 8: the chip's download mode first.
  std::uint8_t skip = 0;
  hr = Read(kRegSkipReEnum, &skip);
  if (hr != S_OK) return hr;
  if (options_.Has(DownloadOptionList::kRemote)) {
    hr = Write(kRegModeFlags, kMarkerRunExt);
    if (hr != S_OK) return hr;
    Sleep(1000);
    hr = ReEnumerateV565(kind, skip, ".");
    if (hr != S_OK) return hr;
  }

  // 4.
  if (options_.Has(DownloadOptionList::kProtectedVersion)) version = 2;

  const ImageBytes b = ImageView();
  if ((flags & 0x01) != 0 || (version & 0x80) != 0) {
    // 5. A device running protected code.
    std::uint8_t form = 0;
    GetFWType(b.data, &form, b.size, 'k');
    if (form == 'S') {
      FW_ERR("Cannot download this FW to secureBIO device.\r\n");
      return Refuse(E_UNEXPECTED);
    }
    std::uint32_t code = 0;
    if (GetFWCodeOffset(b.data, b.size, &code) != S_OK) code = 0;
    const bool marked = Pair(b, 0x100, 'C', 'Y') && Pair(b, std::uint64_t{code} + 0x100, 'D', 'Z') &&
                        Bytes3(b, 0x6000, "PRO");
    if (!marked) {
      hr = Write(kRegModeFlags, kMarkerRunExt);
      if (hr != S_OK) return hr;
    } else {
      // The device's word at 0x6000: P, R, O in flash order (memory window) or reversed
      // (the 32-bit read gives the byte at the address as its most significant byte).
      std::uint8_t word[4] = {0, 0, 0, 0};
      camera::kData* hand = Hand();
      if (hand == nullptr) return NoHand();
      std::uint32_t value = 0;
      if (hand->ReadASICRegister32(0x806000, &value) == S_OK) {
        for (int i = 0; i < 4; ++i) word[i] = static_cast<std::uint8_t>(value >> (8 * i));
      } else {
        hr = hand->ReadMemoryWindow(0x6000, word, 4);
        if (hr != S_OK) return hr;
      }
      const bool in_order = word[0] == 'P' && word[1] == 'R' && word[2] == 'O';
      const bool reversed = word[3] == 'P' && word[2] == 'R' && word[1] == 'O';
      if (!in_order && !reversed) {
        FW_ERR("Cannot recognize device type");
        return Refuse(E_NOINTERFACE);
      }
      const std::uint8_t image_version = static_cast<std::uint8_t>(b.At(0x6003));
      if (version > image_version) {
        FW_ERR("Protected code version not match, cannot downgrades to this version\r\n");
        return Refuse(E_UNEXPECTED);
      }
      if (version == image_version) {
        hr = Write(kRegModeFlags, kMarkerRunExt);
        if (hr != S_OK) return hr;
      } else {
        if ((info_.vendor_id == 0x04F2 && (info_.product_id == 0xB6D2 || info_.product_id == 0xB6D6)) ||
            (info_.vendor_id == 0x174F && (info_.product_id == 0x118E || info_.product_id == 0x118F))) {
          hr = Write(kRegModeFlags, kMarkerRunExt);
          if (hr == S_OK) hr = Reopen(kV565OpenTries, kOpenPauseMs);
          if (hr != S_OK) return hr;
        }
        hr = Write(kRegBootMarker, kMarkerNormal);
        if (hr != S_OK) return hr;
      }
    }
  } else {
    // 6. An unprotected device takes no protected image.
    if (Pair(b, 0x100, 'D', 'Z')) {
      FW_ERR("Cannot download binary to current device\n");
      return Refuse(E_NOINTERFACE);
    }
    hr = Write(kRegBootMarker, kMarkerNormal);
    if (hr != S_OK) return hr;
  }

  // 7. The re-enumeration.
  if (settings_.no_re_enum != 1) {
    hr = ReEnumerateV565(kind, skip, "");
    if (hr != S_OK) {
      FW_DBG("NO RE-ENUM\r\n");
      Sleep(1000);
      return hr;  // no camera is left to download to
    }
  }

  // 8.
  hr = Write(kRegAfterReEnum, 1);
  if (hr != S_OK) return hr;
  std::uint8_t type = 0;
  if (ReadFlashType(&type) == S_OK && type != 0) flash_type_ = type;
  return S_OK;
}

// ---- V412 -----------------------------------------------------------------------------

HRESULT DownloadJob::WriteBootMarker(std::uint8_t value) {
  if (second_ == 't' || second_ == 'z') {
    const HRESULT hr = Write(kRegSecureWrite, 1);
    if (hr != S_OK) return hr;
  }
  return Write(kRegBootMarker, value);
}

HRESULT DownloadJob::ReEnumerateV412() {
  if (settings_.sleep_ms_enum == 0) return S_OK;
  Sleep(500);
  FW_DBG("Re-enum device\r\n");
  return Reopen(kOpenTries, kOpenPauseMs, static_cast<std::uint32_t>(settings_.sleep_ms_enum));
}

HRESULT DownloadJob::ApplyExtension() {
  if (settings_.burn_ext_skip_a5 != 1) return S_OK;
  FW_DBG("Set 0xA5 to applicate ext code\r\n");
  HRESULT hr = WriteBootMarker(kMarkerApplyExt);
  if (hr != S_OK) return hr;
  Sleep(200);
  FW_DBG("Re-enum device\r\n");
  return Reopen(kOpenTries, kOpenPauseMs, static_cast<std::uint32_t>(settings_.sleep_ms_enum));
}

HRESULT DownloadJob::WriteExtensionArea(const std::vector<std::uint8_t>& data, std::uint32_t n, const char* retry1,
                                        const char* retry2) {
  const std::uint32_t type = flash_type_ == 0 ? 0x55 : flash_type_;
  HRESULT hr = E_FAIL;
  for (int attempt = 0; attempt < kWriteTries; ++attempt) {
    if (attempt == 1) FW_WRN("%s", retry1);
    if (attempt == 2) FW_WRN("%s", retry2);
    hr = Family([&](auto& f) {
      HRESULT r = f.UpdateFlashCommand(type);
      if (r == S_OK) r = f.WriteAndCompare(data.data(), n, 0, n, true, true, nullptr);
      return r;
    });
    if (hr == S_OK) return S_OK;
  }
  // The code header goes, so that the chip starts in its ROM.
  FW_ERR("The extension area could not be written\r\n");
  ClearCodeHeader();
  return Traced(hr);
}

HRESULT DownloadJob::EraseShadingTable() {
  std::uint32_t custom = 0;
  if (Family([&](auto& f) { return f.GetDeviceCustomSector(&custom); }) != S_OK) return S_OK;
  std::vector<std::uint8_t> sector(kSectorSize, 0xFF);
  const std::uint32_t shading = custom / kSectorSize + 1;
  HRESULT hr = Family([&](auto& f) { return f.Upload_Sector(sector.data(), shading, flash_type_); });
  if (hr != S_OK) return Traced(hr);
  if (std::memcmp(sector.data(), "GLEV", 4) != 0) return S_OK;
  FW_DBG("Erasing shading tbl @ 0x%X\r\n", (custom + kSectorSize) / kSectorSize);
  return Family([&](auto& f) { return f.EraseSector((custom + kSectorSize) / kSectorSize); });
}

HRESULT DownloadJob::PrepareV412(bool* done) {
  FW_DBG("Trace 062\r\n");

  // 2. The device's first 16 KiB.
  FW_DBG("Read sector 0\r\n");
  std::vector<std::uint8_t> device(kV412DeviceRead, 0xFF);
  for (std::uint32_t s = 0; s < kV412DeviceRead / kSectorSize; ++s) {
    const HRESULT hr = Family([&](auto& f) { return f.Upload_Sector(device.data() + s * kSectorSize, s, flash_type_); });
    if (hr != S_OK) return Traced(hr);
  }

  // 3. The device's form.
  FW_DBG("Check device type\r\n");
  std::uint8_t device_form = 0;
  const HRESULT device_classified = V412Form(device.data(), device.size(), &device_form);
  if (options_.Has(DownloadOptionList::kNormalOnly) || settings_.free_ext) {
    FW_DBG("Free Ext version, set to normal.\r\n");
    device_form = 0;
  } else if (device_classified != S_OK || device_form > 3) {
    FW_DBG("Normal mode\r\n");
    device_form = 0;
  }

  // 4. The image's form (classified with the other image checks).
  const std::uint8_t target = target_form_;
  FW_DBG("Device form %u, target form %u\r\n", device_form, target);

  // 5. Product and signature checks, unless the factory-mode marker is there.
  if (!FileExists(settings_.factory_marker)) {
    std::uint8_t marker = 0;
    std::uint8_t sub_type = 0;
    HRESULT hr = Read(kRegFamilyMarker, &marker);
    if (hr == S_OK) hr = Read(kRegSubType, &sub_type);
    std::uint8_t variant = second_ == 'u' ? 0x80 : 0x00;
    if (hr == S_OK && !(marker == 0x3E && sub_type == 0)) hr = Read(kRegVariant, &variant);
    if (hr != S_OK) {
      FW_ERR("%X Check product type fail\r\n", static_cast<unsigned>(hr));
      return hr;
    }
    if ((variant & 0x80) == 0) {
      if (target != 0) {
        const HRESULT signature = CheckImageSignature(Image(), length_);
        if (signature != S_OK) {
          if (target == 2) {
            FW_DBG("** EXT ONLY.\r\n");
          } else if (target == 3) {
            FW_ERR("*** IF ***\r\n");
            if (settings_.fw_validation) return Refuse(signature);
          } else {
            FW_ERR("IF !!\r\n");
            return Refuse(signature);
          }
        }
      }
    } else if (const HRESULT signature = CheckImageSignature(Image(), length_); signature != S_OK) {
      FW_ERR("*!*!*\r\n");
      if (settings_.fw_validation) return Refuse(signature);
    }
  } else {
    FW_DBG("Factory mode: no product and signature checks\r\n");
  }

  // 6. A device in Ext secure mode must carry its pre-signature.
  if (device_form == 3) {
    FW_DBG("Ext scure mode\r\n");
    const ImageBytes d{device.data(), device.size()};
    int current = d.At(7);
    if (current == 0xFF) current = 0;
    const std::uint32_t address = d.Be32(0x0C + 44 * static_cast<std::uint64_t>(current) + 4);
    FW_DBG("codeCurr = %d\r\n", current);
    FW_DBG("Dump codeCurr address @0x%X check presig\r\n", address);
    std::vector<std::uint8_t> sector(kSectorSize, 0xFF);
    const HRESULT hr =
        Family([&](auto& f) { return f.Upload_Sector(sector.data(), address / kSectorSize, flash_type_); });
    if (hr != S_OK) return Traced(hr);
    if (sector[0x100] == 0x95 && sector[0x101] == 0x27) {
      FW_DBG("preSig valid\r\n");
    } else {
      FW_DBG("preSig not found, device code Ext only\r\n");
      device_form = 2;
    }
  }

  // 7. By the device's form.
  bool extension_update = false;
  HRESULT hr = S_OK;
  if (device_form == 0) {
    if (target == 1) {
      FW_ERR("Cannot write secure FW to non-secure project.\r\n");
      FW_ERR("you cannot pass\r\n");
      return Refuse(E_NOINTERFACE);
    }
    FW_DBG("Device is normal mode, set 0x5A\r\n");
    hr = WriteBootMarker(kMarkerNormal);
    if (hr != S_OK) return hr;
    Sleep(300);
    hr = ReEnumerateV412();
    if (hr != S_OK) return hr;
    hr = FlashUnlock();
    if (hr != S_OK) return hr;
    if (target == 3) {
      FW_DBG("Target type is secure\r\n");
      std::vector<std::uint8_t> ext(kV412ExtArea, 0xFF);
      std::copy_n(Image(), std::min(length_, kV412ExtArea), ext.begin());
      ext[7] = 0xFF;
      std::fill(ext.begin() + 24, ext.begin() + 56, 0xFF);
      hr = WriteExtensionArea(ext, kV412ExtArea, "[CAUTION] retry 1\r\n", "[CAUTION] retry 2\r\n");
      if (hr != S_OK) return hr;
      hr = ApplyExtension();
      if (hr != S_OK) return hr;
      FW_DBG("Set 0x78 to Ext\r\n");
      hr = WriteBootMarker(kMarkerRunExt);
      if (hr != S_OK) return hr;
      Sleep(200);
    }
    // (Target form 1 was refused above, so the answer 222, "Cannot download secure code
    // without ext.", cannot be reached here.)
  } else {
    if ((device_form == 1 || device_form == 3) && target == 0) {
      FW_ERR("Cannot write nonsecure FW to secure project.\r\n");
      FW_ERR("you cannot pass\r\n");
      return Refuse(E_NOINTERFACE);
    }
    extension_update = true;
  }

  if (extension_update) {
    // 8. The extension update.
    if (target == 2 || target == 3) {
      const std::uint32_t image_version = ImageView().Be32(2);
      if (Be32(device.data() + 2) >= image_version && !settings_.free_ext) {
        FW_DBG("Skip downgrade EXT\r\n");
        FW_DBG("Skip update Ext\r\n");
      } else {
        if (settings_.free_ext) {
          FW_DBG("Free Ext version\r\n");
          FW_DBG("Free Ext mode, always update Ext\r\n");
        }
        FW_DBG("Update Ext code\r\n");
        FW_DBG("Update Ext");
        FW_DBG("Set 0x5A\r\n");
        hr = WriteBootMarker(kMarkerNormal);
        if (hr != S_OK) return hr;
        hr = ReEnumerateV412();
        if (hr != S_OK) return hr;
        Sleep(300);
        hr = FlashUnlock();
        if (hr != S_OK) return hr;
        FW_DBG("Keep prefix and update ext\r\n");
        const ImageBytes b = ImageView();
        std::uint32_t end = kV412ExtArea;
        if (const std::uint32_t first_copy = b.Be32(0x0C + 4);
            first_copy != 0 && first_copy % kSectorSize == 0 && first_copy <= kV412ExtArea) {
          end = first_copy;
        }
        std::vector<std::uint8_t> merged(device.begin(), device.begin() + end);
        std::copy_n(Image() + 2, 4, merged.begin() + 2);
        for (std::uint32_t i = kV412TableEnd; i < end; ++i) merged[i] = i < length_ ? Image()[i] : 0xFF;
        FW_DBG("Write prefix and ext 0 ~ 0x%X\r\n", end);
        hr = WriteExtensionArea(merged, end, "[CAUTION] retry 1*\r\n", "[CAUTION] retry 2*\r\n");
        if (hr != S_OK) return hr;
        if (settings_.burn_ext_skip_a5 == 1) {
          FW_DBG("Set 0xA5\r\n");
          hr = WriteBootMarker(kMarkerApplyExt);
          if (hr != S_OK) return hr;
          Sleep(1000);
          hr = Reopen(kOpenTries, kOpenPauseMs, static_cast<std::uint32_t>(settings_.sleep_ms_enum));
          if (hr != S_OK) return hr;
        }
      }
    }
    // 9.
    if (target == 2) {
      FW_DBG("Extension only: the download ends here\r\n");
      *done = true;
      if (args_.state != nullptr) *args_.state = kStateFinished;
      if (args_.percent != nullptr) *args_.percent = 100;
      return S_OK;
    }
    FW_DBG("Set 0x78 to Ext.\r\n");
    hr = WriteBootMarker(kMarkerRunExt);
    if (hr != S_OK) return hr;
  }

  // 10.
  Sleep(1000);
  hr = FlashUnlock();
  if (hr != S_OK) return hr;
  if (options_.Has(DownloadOptionList::kCleanShading)) {
    hr = EraseShadingTable();
    if (hr != S_OK) return hr;
  }
  return S_OK;
}

// ---- V309 module ---------------------------------------------------------------------

HRESULT DownloadJob::PrepareV309(bool* done) {
  ModuleLetters letters;  // P, P, '`'
  std::uint16_t rd = 0;
  std::uint16_t d1 = 0;
  std::uint16_t d2 = 0;

  // 2. The module's boot loader, from a dump of its first 0x3000 bytes.
  std::vector<std::uint8_t> dump(kModuleDump, 0xFF);
  HRESULT hr = Family([&](auto& f) { return f.BasicUploadMCM(dump.data(), 0, kModuleDump, nullptr); });
  if (hr != S_OK) return Traced(hr);
  {
    const ImageBytes d{dump.data(), dump.size()};
    if (const auto at = FindDescriptorStart(d, 0, kBootLoaderSize)) {
      rd = d.Le16(*at + 12);
      if (d.Le16(*at + 8) != 0 || d.Le16(*at + 10) != 0 || rd != 0) {
        d1 = d.Be16(0x1FFC);
        d2 = d.Be16(0x1FFE);
      }
    }
  }
  FW_DBG("Device BLD: Rd 0x%X, D1 0x%X, D2 0x%X\r\n", rd, d1, d2);

  // 3. Does the image carry the module's code?
  // The image's serial-flash share: its bytes from 0x10000 on (image offset x + 0x10000 is
  // flash address x), when the image carries the module's code.
  bool has_upper = false;
  {
    const ImageBytes b = ImageView();
    bool found = false;
    for (std::uint64_t from = 0; from < kBootLoaderSize;) {
      const auto at = FindDescriptorStart(b, from, kBootLoaderSize);
      if (!at) break;
      if (b.Holds(*at, 14) && b.Le16(*at + 8) == kMakerVendorId && b.Le16(*at + 10) == kV309ProductId &&
          b.Le16(*at + 12) > kBootLoaderRevisionAbove) {
        found = true;
        break;
      }
      from = *at + 1;
    }
    has_upper = found && length_ > 0x10000;
    if (!found && !FindDescriptorStart(b, kBootLoaderSize, 0x4000)) {
      FW_DBG("A plain image for the module\r\n");
      return S_OK;  // the download loop
    }
  }

  // 4. The serial flash's share of the image.
  std::uint8_t type = 0;
  ReadFlashType(&type);
  if (type == 0x55) type = 0;
  if (type != 0 && has_upper) {
    const bool old_module = InfoIs(kMakerVendorId, kV309ProductId) && info_.revision <= kOldModuleRevisionMax;
    if (!old_module) {
      if (length_ >= 0x10000 + 0xF000) {
        const std::uint8_t* upper = Image() + 0x10000;
        hr = Family([&](auto& f) { return f.WriteRange(upper, type, 0xE000, 0xF000, nullptr, nullptr, nullptr); });
        if (hr == S_OK) {
          FW_DBG("update flash ok\r\n");
        } else {
          FW_ERR("update flash fail! [0x%X]\r\n", static_cast<unsigned>(hr));
        }
      } else {
        FW_DBG("The image holds no flash share at 0x1E000, skip\r\n");
      }
    }
  }

  // 5. Into the module's download mode, and back.
  std::uint8_t module = 0;
  std::uint8_t boot_loader = 0;
  Read(kRegModule, &module);
  const bool boot_loader_read = Read(kRegBootLoaderControl, &boot_loader) == S_OK;
  {
    camera::kData* hand = Hand();
    if (hand == nullptr) return NoHand();
    const std::uint8_t on = 1;
    hr = hand->pExt->SetProperty(XU_ISP_ENABLE, 1, &on);
    if (hr != S_OK) return Traced(hr);
  }
  hr = Reopen(kOpenTries, kOpenPauseMs);
  if (hr != S_OK) return Refuse(hr);
  if (args_.state != nullptr) *args_.state = kStateModule;
  if (args_.percent != nullptr) *args_.percent = 0;
  hr = TakeInfo();
  if (hr != S_OK) return hr;
  letters = ModuleLetters{};

  // 6. The target: an image that carries a boot loader ("JEX" at 0x2000).
  std::uint16_t w1 = 0;
  std::uint16_t w2 = 0;
  if (Bytes3(ImageView(), 0x2000, "JEX")) {
    letters.target = 'Q';
    const ImageBytes b = ImageView();
    w1 = b.Be16(0x1FFC);
    w2 = b.Be16(0x1FFE);
    if (w1 < kBootLoaderMinW1 || w2 < kBootLoaderMinW2) {
      FW_DBG("The image's boot loader is older than 0x%X/0x%X: the built-in one replaces it\r\n", kBootLoaderMinW1,
             kBootLoaderMinW2);
      const std::vector<std::uint8_t>& loader = V309BuiltInBootLoader();
      std::copy(loader.begin(), loader.end(), Image());
      w1 = kBootLoaderMinW1;
      w2 = kBootLoaderMinW2;
    }
    if (w1 < d1) {
      FW_DBG("Binary BLD < Device BLD");
    } else if (w2 > d2) {
      FW_DBG("Binary BLD > Device BLD");
      letters.target = 'R';
    } else {
      FW_DBG("Binary BLD <= Device BLD");
    }
  }

  // 7. The source: what the module runs now.
  const auto loader_identity = [this] {
    return InfoIs(kMakerVendorId, kV309ProductId) && info_.revision > kBootLoaderRevisionAbove;
  };
  if (InfoIs(kMakerVendorId, kModuleRomProduct) && info_.revision == kModuleRomRevision) {
    FW_DBG("Source is ROM");
    letters.boot = 'a';
    letters.source = 'P';
  } else if (loader_identity()) {
    if (w1 < d1) {
      letters.source = 'Q';
      FW_DBG("Binary BLD < Device BLD");
    } else if (w2 <= d2) {
      letters.source = 'R';
      FW_DBG("Binary BLD <= Device BLD");
    } else {
      letters.source = 'Q';
      FW_DBG("Binary BLD > Device BLD");
    }
  }

  // 8.
  if (letters.target == 'R' && letters.source == 'Q') {
    FW_DBG("old BLD to new BLD, just set 0x4f 0 and download full mcm code.");
    hr = Write(kRegBootLoaderControl, 0);
  } else if (boot_loader_read) {
    hr = Write(kRegBootLoaderControl, boot_loader);
  }
  if (hr != S_OK) return hr;

  // 9. The boot loader first.
  FW_DBG("t = 0x%X , s = 0x%X", letters.target, letters.source);
  if ((letters.target == 'Q' && letters.source == 'P') || (letters.target == 'R' && letters.source == 'Q')) {
    FW_DBG("upgrade...");
    const DownloadRequest request = RequestFor(std::min(length_, kBootLoaderSize), true);
    letters.extension = false;
    hr = Hand() == nullptr ? NoHand() : Hand()->core032F->Download_FW_Module(request, letters);
    if (hr != S_OK) return Traced(hr);
    Sleep(1000);
    hr = Reopen(kOpenTries, kOpenPauseMs);
    if (hr != S_OK) return hr;
    hr = TakeInfo();
    if (hr != S_OK) return hr;
    if (loader_identity()) {
      letters.source = rd < info_.revision ? 'Q' : 'R';
    } else {
      letters.source = 'P';
    }
    Sleep(100);
  }

  // 10. The whole image behind the boot loader: the operation's result.
  FW_DBG("upgrade EXT.");
  if (args_.state != nullptr) *args_.state = kStateModule;
  if (args_.percent != nullptr) *args_.percent = 0;
  const DownloadRequest request = RequestFor(length_, args_.restart);
  letters.extension = true;
  *done = true;
  if (Hand() == nullptr) return NoHand();
  return Traced(Hand()->core032F->Download_FW_Module(request, letters));
}

// ---- the download loop and the rescue ----------------------------------------------------

HRESULT DownloadJob::DownloadLoop() {
  int counter = kRetries;
  HRESULT hr = S_OK;
  for (;;) {
    FW_DBG("===== INVOKE FUNCTION : Download_FW =====\r\n");
    const DownloadRequest request = RequestFor(length_, args_.restart);
    hr = Family([&](auto& f) { return f.Download_FW(request); });
    FW_DBG("=========================================\r\n");
    if (hr == S_OK) return S_OK;
    FW_TRACE_FAILURE(hr);
    // The caller stopped it: no retry, no rescue.
    if (hr == kOperationAborted) return hr;

    if (first_ == 'm' && counter-- >= 0) {
      FW_WRN(" !!! Download FAIL, retry !!! \r\n");
      if (args_.restart) {
        const HRESULT opened = Reopen(kOpenTries, kRetryOpenPauseMs);
        if (opened != S_OK) {
          FW_ERR(" !!! Retry FAIL, Device lost !!! \r\n");
          return opened;
        }
      }
      continue;
    }
    if (flash_type_ == kRescueFlashType && counter >= 1) {
      const HRESULT rescued = Rescue();
      if (rescued != S_OK) return rescued;
      counter = 0;
      continue;
    }
    return hr;
  }
}

HRESULT DownloadJob::RawSpi(std::initializer_list<std::uint8_t> bytes, bool read) {
  HRESULT hr = Write(kRegPortSetting, 0);
  if (hr == S_OK) hr = Write(kRegPortControl, 0x10);
  for (const std::uint8_t b : bytes) {
    if (hr == S_OK) hr = Write(kRegPortData, b);
  }
  if (hr == S_OK) hr = Write(kRegPortCount, read ? 1 : 0);
  if (hr == S_OK) hr = Write(kRegPortControl, 1);
  if (hr != S_OK) return hr;
  Sleep(100);
  if (read) {
    std::uint8_t value = 0;
    hr = Read(kRegPortData, &value);
    if (hr != S_OK) return hr;
    FW_DBG("\t===> Get XBYTE[0x2C24] = 0x%X \r\n", value);
  }
  return S_OK;
}

HRESULT DownloadJob::Rescue() {
  FW_DBG("Perform rescue flow.\r\n");
  HRESULT hr = S_OK;
  if (args_.restart) {
    hr = Reopen(kOpenTries, kRetryOpenPauseMs);
    if (hr != S_OK) {
      FW_ERR(" !!! Rescue FAIL, Device lost !!! \r\n");
      return hr;
    }
  }
  hr = TakeInfo();
  if (hr != S_OK) return hr;

  const auto reopen = [&] {
    HRESULT r = Reopen(kOpenTries, kRetryOpenPauseMs);
    if (r == S_OK) r = TakeInfo();
    if (r != S_OK) FW_ERR(" !!! Rescue FAIL, Device lost !!! \r\n");
    return r;
  };
  if (first_ == 'q') {
    hr = Write(kRegSecureWrite, 1);
    if (hr == S_OK) hr = Write(kRegBootMarker, kMarkerNormal);
    if (hr != S_OK) return hr;
    Sleep(200);
    hr = reopen();
    if (hr == S_OK) hr = Write(kRegDownloadMode1, 1);
    if (hr == S_OK) hr = Write(kRegDownloadMode2, 1);
    if (hr != S_OK) return hr;
  } else if (first_ == 'n' && !InfoIs(kMakerVendorId, kV565RomProduct)) {
    const std::pair<std::uint16_t, std::uint8_t> steps[3] = {
        {kRegBootMarker, kMarkerNormal}, {kRegModeFlags, kMarkerRunExt}, {kRegBootMarker, kMarkerNormal}};
    bool in_rom = false;
    for (const auto& [address, value] : steps) {
      hr = Write(address, value);
      if (hr == S_OK) hr = reopen();
      if (hr != S_OK) return hr;
      if (InfoIs(kMakerVendorId, kV565RomProduct)) {
        in_rom = true;
        break;
      }
    }
    if (!in_rom) {
      FW_ERR(" !!! Rescue FAIL, operation fail !!! \r\n");
      return E_FAIL;
    }
    hr = Write(kRegDownloadMode1, 8);
    if (hr == S_OK) hr = Write(kRegDownloadMode2, 8);
    if (hr != S_OK) return hr;
  }

  // The serial flash's own recovery, through the raw SPI port.
  struct Command {
    const char* text;
    std::initializer_list<std::uint8_t> bytes;
    bool read;
  };
  const Command commands[] = {
      {"**Checking Status Register.\r\n", {0x05}, true},
      {"**Checking Status Register 2.\r\n", {0x35}, true},
      {"** 66.\r\n", {0x66}, false},
      {"** 3C.\r\n", {0x3C}, false},
      {"** C3.\r\n", {0xC3}, false},
      {"** 06.\r\n", {0x06}, false},
      {"** 0100.\r\n", {0x01, 0x00}, false},
      {"** 06.\r\n", {0x06}, false},
      {"** 3100.\r\n", {0x31, 0x00}, false},
      {"** 66\r\n", {0x66}, false},
      {"** 99\r\n", {0x99}, false},
      {"**Checking Status Register.\r\n", {0x05}, true},
      {"**Checking Status Register 2.\r\n", {0x35}, true},
  };
  for (const Command& c : commands) {
    FW_DBG("%s", c.text);
    hr = RawSpi(c.bytes, c.read);
    if (hr != S_OK) return hr;
  }
  return S_OK;
}

}  // namespace

HRESULT camera::CheckDownloadImage(std::span<const std::uint8_t> image) {
  const DownloadArgs call{.image = image.data(), .size = static_cast<std::uint32_t>(image.size())};
  return DownloadJob(*this, call).CheckImage();
}

HRESULT camera::Download_FW(const std::uint8_t* image, std::uint32_t size, std::uint8_t flash_type,
                            std::uint32_t secure_value1, std::uint32_t secure_value2, std::uint8_t* state,
                            std::uint8_t* percent, std::uint32_t restart, std::uint32_t whole_flash,
                            ProgressCallback callback, const DownloadOptionList* options) {
  // The trace log may have been reset with a record since the application installed its
  // callback (a detach, a camera that did not come back).
  ReapplyLogSettings();
  const OverrideArg args[] = {static_cast<const void*>(image),
                              std::int64_t{size},
                              std::int64_t{flash_type},
                              std::int64_t{secure_value1},
                              std::int64_t{secure_value2},
                              static_cast<void*>(state),
                              static_cast<void*>(percent),
                              std::int64_t{restart},
                              std::int64_t{whole_flash},
                              reinterpret_cast<const void*>(callback),
                              static_cast<const void*>(options)};
  const DownloadArgs call{.image = image,
                          .size = size,
                          .flash_type = flash_type,
                          .secure_value1 = secure_value1,
                          .secure_value2 = secure_value2,
                          .state = state,
                          .percent = percent,
                          .restart = restart != 0,
                          .whole_flash = whole_flash != 0,
                          .callback = callback,
                          .options = options,
                          .cancel = cancel_};
  const HRESULT hr = facade::Run(*this, kName, args, [&] { return DownloadJob(*this, call).Run(); });
  // The custom-data item of camera::ReworkFW serves one download only, whatever its end.
  builtin_options_.Remove(DownloadOptionList::kCustomData);
  FW_PATCH("OUT Download_FW()\r\n");
  return hr;
}

}  // namespace fw
