/*
 * Carries out the per-camera jobs of the tool: firmware download, flash erase, flash dump, version
 * query, image check and a repeated-download stress test, each on a Target. The download, erase
 * and dump entries run a worker inside WithProgress, log the worker's text, and store the
 * AppResult in target->result. Download and erase take one of two paths. One uses the camera
 * object's register and flash calls. The other, chosen by ThroughDfu, uses the DFU channel, which
 * is serialized by a process-wide mutex and whose handle is dropped after use. Strings planned for
 * burning go into a copy of the image, and their counters are committed only after a successful
 * download.
 */
#include "app/OperationRunner.h"

#include <cstdio>
#include <filesystem>
#include <mutex>

#include "app/ImageChecks.h"
#include "app/ImageFile.h"
#include "app/KeepData.h"
#include "app/PowerCheck.h"
#include "app/ProgressRoute.h"
#include "families/DownloadOptions.h"
#include "image/ImageLayout.h"
#include "platform/Clock.h"
#include "platform/ErrorText.h"
#include "platform/Files.h"
#include "platform/Paths.h"
#include "platform/Profile.h"

namespace fw::app {

namespace {

// Converts byte offsets into the sector indices that Upload_Sector and Erase_Sector take, and
// sizes the sector buffers. For example, offset 0x5123 lies in sector 5, at 0x123 within it.
constexpr std::uint32_t kSectorSize = 4096;
constexpr std::uint8_t kDefaultFlashType = 44;  // ',' : the type used when none is known
// Marker file in the program folder. When it is present, FamilyQChecks stops after the register
// 0x04AA step and skips the chip and VID/PID checks.
constexpr const char* kFactoryModeMarker = "ZRNX_factory_mode.txt";
constexpr const char* kProtectedText = "\r\n *** This device is protected *** \r\n";

// Device identities that get chip register 0x04AA set to 1 before a family-q download,
// and product id pairs of one vendor that the family-q identity check treats as equal.
// Configuration of an installation; none in this one.
struct DeviceIdentity {
  // vid, pid and bcd are compared with the device's vendor_id, product_id and revision, and sub
  // with its sub_version. An entry whose vid is 0 is never matched.
  std::uint16_t vid, pid, bcd, sub;
};
constexpr DeviceIdentity kRegister04AADevices[] = {{0, 0, 0, 0}};
struct ProductPair {
  // pid_a and pid_b count as the same product in either order. This holds only when both the
  // image's and the device's vendor id equal vid.
  std::uint16_t vid, pid_a, pid_b;
};
constexpr ProductPair kEqualProducts[] = {{0, 0, 0}};

// The text of a string the string services took as it was given back from the image.
using ImageStringReader = HRESULT (camera::*)(std::span<const std::uint8_t>, std::string*);
using ImageStringWriter = HRESULT (camera::*)(std::vector<std::uint8_t>*, const std::string&, std::uint8_t, bool);

}  // namespace

// The ProgressRoute for target and listener_ lives exactly as long as body runs. It is destroyed
// after body's result has been taken.
template <typename Body>
AppResult OperationRunner::WithProgress(Target* target, Body body) {
  ProgressRoute route(target, &listener_);
  return body();
}

// Does nothing without a status callback. Otherwise it sends the code as "[0x%08X] " followed by
// its system text and a newline; the 32-byte buffer holds the 13-character prefix.
void OperationRunner::Post(HRESULT code) {
  if (!app_.status) return;
  char text[32];
  std::snprintf(text, sizeof text, "[0x%08X] ", static_cast<unsigned>(code));
  app_.status(text + SystemText(code) + "\n");
}

// Returns Dump.bin, or Dump-<tag>.bin when the target has a tag, in the program folder. Slashes in
// the tag become underscores so the tag cannot add folders; for example, tag "a/b" gives
// "Dump-a_b.bin".
std::string OperationRunner::DumpPath(const Target& target) const {
  std::string name = "Dump.bin";
  if (!target.tag.empty()) {
    std::string tag = target.tag;
    for (char& c : tag) {
      if (c == '/' || c == '\\') c = '_';
    }
    name = "Dump-" + tag + ".bin";
  }
  return JoinPath(app_.settings.program_folder, name);
}

// Takes the high nibble of register 0x2509. For families n, q and s it also ORs in register
// 0x250C. For example, 0x2509 reading 0x31 gives 3, so the camera counts as previewing. Any
// non-zero value logs the stop-preview message and returns true.
bool OperationRunner::Previewing(Target* target) {
  std::uint8_t value = 0;
  target->cam->GetASICRegister(0x2509, &value);
  std::uint8_t streaming = value >> 4;
  const char family = target->device.family;
  if (family == 'n' || family == 'q' || family == 's') {
    std::uint8_t more = 0;
    target->cam->GetASICRegister(0x250C, &more);
    streaming |= more;
  }
  if (streaming == 0) return false;
  app_.log.Append("Fail, please stop preview first.\r\n");
  return true;
}

// Returns success at once for unprotected flash. Protected flash fails unless unlocksf is set. In
// that case one family-dependent unlock value is written to registers 0x2041 and 0x2043, and
// protection is checked again 50 ms later.
AppResult OperationRunner::CheckProtection(Target* target) {
  camera& cam = *target->cam;
  if (cam.CheckWriteProtected() != 1) return kSuccess;
  app_.log.Append(kProtectedText);
  if (!app_.settings.unlocksf) return kDeviceProtected;
  app_.log.Append("Try unlock for you ");
  const char family = target->device.family;
  // Families k and o use 4, family n uses 8, and every other family uses 1.
  const std::uint32_t unlock = family == 'k' || family == 'o' ? 4 : family == 'n' ? 8 : 1;
  cam.SetASICRegister(0x2041, unlock);
  cam.SetASICRegister(0x2043, unlock);
  CurrentClock().Sleep(50);
  if (cam.CheckWriteProtected() == 1) {
    app_.log.Append("FAIL\r\n");
    return kDeviceProtected;
  }
  app_.log.Append("OK\r\n");
  return kSuccess;
}

// Stores the result in target->result before logging. A failure line is logged three times.
AppResult OperationRunner::RunDownload(Target* target) {
  const AppResult result = Download(target);
  target->result = result;
  if (result == kSuccess) {
    app_.log.Append("Download Success\r\n");
  } else {
    for (int i = 0; i < 3; ++i) app_.log.Append("[Caution] Download Failed !!\r\n");
  }
  return result;
}

// The checks run in a fixed order, and each returns its own AppResult before the download worker
// starts. The order is: device match, AC power, a camera of either kind, a loaded image,
// cancellation, then the DFU or camera path.
AppResult OperationRunner::Download(Target* target) {
  const ToolSettings& s = app_.settings;
  if (s.find_device_in_set == 1 && !target->matched) {
    app_.log.Append("\r\n\t*** This device not match ***\r\n");
    return kDeviceNotMatch;
  }
  // Power messages are shown unless the app runs silently. The notebook option shows them even
  // then.
  const bool show_power_messages = !app_.Silent() || app_.options.notebook;
  const AppResult power = CheckPowerForUpdate(s.checkac, app_.system, show_power_messages, app_.message);
  if (power != kSuccess) return power;
  if (s.freeflash) app_.log.Append("*Free flash type\r\n");
  // Without any camera there is nothing to download to, whatever the image.
  if (target->cam == nullptr && target->dfu == nullptr) {
    app_.log.Append("No Camera\r\n");
    return kDeviceNotFound;
  }
  if (!target->image.loaded) {
    app_.log.Append("Fail, please load binary first.\r\n");
    WriteShopFloorReturnFile(s, target->shop_floor, kFwLoadFail);
    return kFwLoadFail;
  }
  // An abort asked for before the camera is touched ends here, on either path.
  if (Cancelled()) return AbortedUntouched();
  // On the DFU path the camera object is uninitialised before the DFU download runs. The worker's
  // text reaches the log only in silent mode.
  if (ThroughDfu(*target)) {
    if (target->cam != nullptr) target->cam->QuorvanCam_UnInit();
    app_.log.Append("Start DFU FW\r\n");
    std::string text;
    const AppResult result = WithProgress(target, [&] { return DfuDownloadBody(target, &text); });
    if (app_.Silent()) app_.log.Append(text);
    return result;
  }
  camera& cam = *target->cam;
  std::uint32_t flash_size = 0;
  // An unknown flash size stops the download unless freeflash is set. Then it goes on with
  // whatever size came back.
  if (cam.Get_FlashSize(target->device.flash_type, &flash_size) != S_OK && !s.freeflash) {
    app_.log.Append("Fail, unknown flash size.\r\n");
    return kFlashSizeUnknown;
  }
  const std::vector<std::uint8_t>& image = target->image.bytes;
  const char family = target->device.family;
  // Families q and s need room for CodeCopiesNeed(image) unless romburn is set. Every family then
  // needs flash_size of at least the image size. For example, 0x40000 bytes of flash against a
  // 0x50000-byte image fails. Freeflash with a size of 0 skips this check.
  if ((family == 'q' || family == 's') && !s.romburn && flash_size < CodeCopiesNeed(image)) {
    app_.log.Append("Fail, flash size too small...\r\n");
    return kFlashTooSmall;
  }
  if (flash_size < image.size() && !(s.freeflash && flash_size == 0)) {
    app_.log.Append("Fail, flash size too small.\r\n");
    return kFlashTooSmall;
  }
  // A protection failure is also written to the shop-floor return file.
  if (const AppResult protection = CheckProtection(target); protection != kSuccess) {
    WriteShopFloorReturnFile(s, target->shop_floor, protection);
    return protection;
  }
  if (Previewing(target)) return kDevicePreviewing;
  // Missing shop-floor input is fatal only when rework is off and some string is set to burn.
  if (ReadShopFloorInput(s, &target->shop_floor) == kNoShopFloorInput && !s.rework && s.AnyBurn()) {
    app_.log.Printf("%d %s\r\n", kNoShopFloorInput, ResultName(kNoShopFloorInput));
    return kNoShopFloorInput;
  }
  // With no ask callback, go_on is false. An image that seems meant for another IC then aborts as
  // if the user had declined.
  if (!ImageFitsChip(image, ApplicationImageKind(image), family)) {
    app_.log.Append("it seems bin file not match IC\r\n");
    const bool go_on = app_.ask && app_.ask("It seems that the bincode is NOT for the IC\nDo you really want to download?");
    if (!go_on) {
      app_.log.Append("Abort\r\n");
      WriteShopFloorReturnFile(s, target->shop_floor, kFwLoadFail);
      return kUserAbort;
    }
  }
  if (family == 'q') {
    if (const AppResult q = FamilyQChecks(target); q != kSuccess) return q;
  }
  // Cancellation is checked again after all the checks, just before the worker starts.
  if (Cancelled()) return AbortedUntouched();
  target->progress = 0;
  app_.log.Append("Start Download FW\r\n");
  std::string text;
  const AppResult result = WithProgress(target, [&] { return DownloadBody(target, &text); });
  if (app_.Silent()) app_.log.Append(text);
  return result;
}

AppResult OperationRunner::AbortedUntouched() {
  app_.log.Append("The camera was left untouched: nothing was written to it.\r\n");
  return kUserAbort;
}

// Runs the family-q steps in order: optional register 0x04AA write, factory-mode bypass, chip
// register read, ROM-code bypass, then the image's VID/PID against the device's.
AppResult OperationRunner::FamilyQChecks(Target* target) {
  camera& cam = *target->cam;
  const SelectedDevice& d = target->device;
  // Every matching identity writes 1 to register 0x04AA. This happens even when the factory-mode
  // marker later ends the checks.
  for (const DeviceIdentity& id : kRegister04AADevices) {
    if (id.vid != 0 && id.vid == d.info.vendor_id && id.pid == d.info.product_id && id.bcd == d.info.revision &&
        id.sub == d.sub_version) {
      cam.SetASICRegister(0x04AA, 1);
    }
  }
  if (FileExists(JoinPath(app_.settings.program_folder, kFactoryModeMarker))) return kSuccess;
  std::uint8_t chip = 0;
  if (cam.GetASICRegister(0x20A1, &chip) != S_OK) {
    app_.log.Append("Cannot recognize this chip.\r\n");
    return kUnknownIc;
  }
  // A ROM-code device has the maker's vendor id, product id 0x0Bxx and revision 0x0100; for
  // example, product id 0x0B12 qualifies. Either this or bit 7 of the chip register skips the
  // identity check.
  const bool rom_code = d.info.vendor_id == kMakerVendorId && (d.info.product_id & 0xFF00) == 0x0B00 &&
                        d.info.revision == 0x0100;
  if ((chip & 0x80) != 0 || rom_code) return kSuccess;
  camera::ImageSummary summary;
  if (cam.Get_information_BIN(&summary, target->image.bytes) != S_OK) {
    app_.log.Append("Unknown firmware binary\r\n");
    return kFwLoadFail;
  }
  bool same = summary.vendor_id == d.info.vendor_id && summary.product_id == d.info.product_id;
  // A table pair can make a mismatched product id count as equal. It cannot make a plain mismatch
  // of a different vendor count as equal.
  for (const ProductPair& pair : kEqualProducts) {
    const bool pair_ids = (summary.product_id == pair.pid_a && d.info.product_id == pair.pid_b) ||
                          (summary.product_id == pair.pid_b && d.info.product_id == pair.pid_a);
    if (pair.vid != 0 && summary.vendor_id == pair.vid && d.info.vendor_id == pair.vid && pair_ids) same = true;
  }
  if (!same) {
    app_.log.Append("Cannot download firmware to this device, VID/PID not match.\r\n");
    return kDeviceNotMatch;
  }
  return kSuccess;
}

// Reads the keep-data ranges from the settings profile. For each range it reads the flash sector
// holding its start and copies the range's bytes into the image at the same offset, so the
// download writes back what the flash held. For example, start 0x5100 and length 0x20 read sector
// 5 and copy its bytes 0x100..0x11F. An invalid entry, named in bad, fails the step after the
// listed ranges are copied.
AppResult OperationRunner::KeepDataIntoImage(Target* target, std::vector<std::uint8_t>* image, std::string* text) {
  std::vector<KeepDataRange> ranges;
  std::string bad;
  const bool valid = ReadKeepDataRanges(Profile(app_.settings.settings_path).Snapshot(), &ranges, &bad);
  for (const KeepDataRange& range : ranges) {
    std::vector<std::uint8_t> sector(kSectorSize, 0xFF);
    // A range that runs past the image's end is not read. It yields E_INVALIDARG, which is posted
    // and stops the download.
    const HRESULT hr = range.start + range.length > image->size()
                           ? E_INVALIDARG
                           : target->cam->Upload_Sector(sector.data(), range.start / kSectorSize,
                                                        target->device.flash_type);
    if (hr != S_OK) {
      Post(hr);
      *text += "Keep specify data fail, stop \r\n";
      return kDownloadFail;
    }
    std::copy_n(sector.begin() + range.start % kSectorSize, range.length, image->begin() + range.start);
  }
  if (!valid) {
    app_.log.Printf("[%s] is no range within one sector.\r\n", bad.c_str());
    *text += "Keep specify data fail, stop \r\n";
    return kDownloadFail;
  }
  return kSuccess;
}

// Prepares the working image (rework, shading, keep data, strings), then either writes one string
// or downloads the image. FinishDownload handles the result on both paths.
AppResult OperationRunner::DownloadBody(Target* target, std::string* text) {
  const ToolSettings& s = app_.settings;
  if (target->cam == nullptr || target->cam->hand() == nullptr) {
    *text += "No Camera\r\n";
    return kDeviceNotFound;
  }
  camera& cam = *target->cam;
  const char family = target->device.family;
  std::uint8_t flash_type = target->device.flash_type;
  // Family l takes flash type 0 or 'U' as 0. Any other family with an unknown type 0 falls back to
  // kDefaultFlashType and logs a warning.
  if (family == 'l' && (flash_type == 0 || flash_type == 'U')) {
    flash_type = 0;
  } else if (flash_type == 0) {
    app_.log.Append("[WARNING] Unknown flash type! \r\n");
    *text += "[WARNING] Unknown flash type! \r\n";
    flash_type = kDefaultFlashType;
  }
  // Family q reads flash sector 0 and needs its code-table header to match the image's. Otherwise
  // nothing is written.
  if (family == 'q') {
    std::vector<std::uint8_t> sector(kSectorSize, 0xFF);
    if (cam.Upload_Sector(sector.data(), 0, flash_type) != S_OK) {
      *text += "Cannot read device information, stop. \r\n";
      return kUnknownError;
    }
    if (!SameCodeTableHeader(sector, target->image.bytes)) {
      *text += "** Cannot download FW to this device, please contact vendor.\r\n";
      return kUnknownError;
    }
  }
  // Loads the image from image_path into target again. All later edits go to the copy named image,
  // not to target->image.bytes.
  if (!LoadImageFile(app_, target->image_path, target)) return kFwLoadFail;
  std::vector<std::uint8_t> image = target->image.bytes;
  const bool whole_flash = s.EraseWholeFlash();
  DownloadOptionList options;

  if (s.rework) {
    app_.log.Append("Rework : ON.\r\n");
    if (s.keep_sn) {
      app_.log.Append("Keep SN.\r\n");
      // ReworkFW runs with step 0, then step 1, on the working image. Their failures are only
      // logged and the download goes on.
      for (std::uint8_t step = 0; step < 2; ++step) {
        const HRESULT hr = cam.ReworkFW(&image, flash_type, step);
        if (Failed(hr)) app_.log.Printf("[0x%X] %s\r\n", static_cast<unsigned>(hr), SystemText(hr).c_str());
      }
      if (family == 'n') options.Add(DownloadOptionList::kCustomData, CustomDataBlock(image, kCustomDataFromRework));
    } else {
      app_.log.Append("Clean SN.\r\n");
    }
  }
  if (s.keep_hash) options.Add(DownloadOptionList::kKeepHash);
  // Shading table: without rework it is cleaned. With rework and no keep_auto_shading it is
  // cleaned too. Otherwise family n asks Download_FW to keep it, and other families copy the
  // device's table into a copy of the image that is used only if that copy succeeded.
  if (!s.rework) {
    app_.log.Append("Normal clean Shading Tbl.\r\n");
    options.Add(DownloadOptionList::kCleanShading);
  } else if (!s.keep_auto_shading) {
    options.Add(DownloadOptionList::kCleanShading);
    app_.log.Append("Clean Shading Tbl.\r\n");
  } else {
    app_.log.Append("Keep Shading Tbl.\r\n");
    if (family == 'n') {
      options.Add(DownloadOptionList::kKeepShading);
    } else {
      std::vector<std::uint8_t> kept = image;
      if (cam.KeepDeviceShadingTable(&kept, flash_type) != S_OK) {
        app_.log.Append("Keep shading table fail, skip.\r\n");
      } else {
        image = std::move(kept);
      }
    }
  }
  // Keep-data bytes go in after the shading step. The shop-floor input is read again afterwards,
  // and that result is not checked.
  if (const AppResult keep = KeepDataIntoImage(target, &image, text); keep != kSuccess) return keep;
  ReadShopFloorInput(s, &target->shop_floor);

  // A serial is passed on only when one was given in the options.
  const std::optional<std::string> serial =
      app_.options.serial_given ? std::optional<std::string>(app_.options.serial) : std::nullopt;
  const std::optional<std::string> shop_floor_text =
      target->shop_floor ? std::optional<std::string>(target->shop_floor->text) : std::nullopt;
  StringPlan plan;
  std::vector<StringKind> written;
  HRESULT outcome = S_OK;
  // The last point before the camera's flash is written.
  if (Cancelled()) return AbortedUntouched();
  // Serial-only mode writes one string straight to the device and downloads no firmware.
  if (s.download_sn_only) {
    outcome = WriteSerialOnly(target, &plan, serial, shop_floor_text, &written);
  } else {
    if (s.AnyBurn()) {
      // Planned strings go into a copy that replaces the image only when the plan and every write
      // succeed. Otherwise written is emptied, so FinishDownload commits no counter.
      plan = PlanStrings(s, serial, shop_floor_text, &app_.counters, app_.rules);
      std::vector<std::uint8_t> updated = image;
      if (plan.result == kSuccess && WriteStringsIntoImage(target, plan, &updated, &written)) {
        app_.log.Append("Update string.\r\n");
        image = std::move(updated);
        if (family == 'n') options.Add(DownloadOptionList::kCustomData, CustomDataBlock(image, kCustomDataFromStrings));
      } else {
        app_.log.Append(plan.message);
        app_.log.Append("Update string fail, skip.\r\n");
        written.clear();
      }
    }
    if (s.shop_floor) options.Add(DownloadOptionList::kShopFloor);
    std::uint8_t state = 0;
    std::uint8_t percent = 0;
    // The camera sees this runner's cancel flag only while Download_FW runs. Afterwards the flag
    // is cleared from the camera.
    cam.SetCancelFlag(cancel_);
    // whole_flash passes 1 to erase the entire flash instead of 0. ReportPercent receives the
    // progress.
    outcome = cam.Download_FW(image.data(), static_cast<std::uint32_t>(image.size()), flash_type, 0, 0, &state,
                              &percent, 0, whole_flash ? 1 : 0, ReportPercent, &options);
    cam.SetCancelFlag(nullptr);
  }
  return FinishDownload(target, outcome, plan, written, text);
}

}  // namespace fw::app

namespace fw::app {

namespace {

// The order in which WriteStringsIntoImage writes the planned strings into the image.
constexpr StringKind kImageOrder[] = {StringKind::kManufacturer, StringKind::kSerialNumber, StringKind::kProduct,
                                      StringKind::kSn};
// The serial-number record holds at most 126 characters, and fewer than 2 are not written.
constexpr std::size_t kSnMin = 2;
constexpr std::size_t kSnMax = 126;
// USB strings the string services give back: at most 32 characters.
constexpr std::size_t kDeviceStringMax = 32;

const char* KindName(StringKind kind) {
  switch (kind) {
    case StringKind::kManufacturer: return "iManufacturer";
    case StringKind::kProduct: return "iProduct";
    case StringKind::kSerialNumber: return "iSerialNumber";
    case StringKind::kSn: return "SN";
  }
  return "";
}

}  // namespace

// Writes each planned string, in kImageOrder, into the image and records it in written. The SN
// takes 2 to 126 characters. The other kinds take 1 to 32 characters and are read back and
// compared after writing. The first failure returns false, leaving the image partly changed; the
// caller then drops that copy.
bool OperationRunner::WriteStringsIntoImage(Target* target, const StringPlan& plan, std::vector<std::uint8_t>* image,
                                            std::vector<StringKind>* written) {
  camera& cam = *target->cam;
  for (const StringKind kind : kImageOrder) {
    const auto& text = plan.texts[static_cast<std::size_t>(kind)];
    if (!text) continue;
    HRESULT hr = S_OK;
    if (kind == StringKind::kSn) {
      // The whole text is written (a count below its length would cut it, one below 2
      // would write nothing and still answer success).
      if (text->size() < kSnMin || text->size() > kSnMax) {
        app_.log.Printf("%s \"%s\" must have %zu to %zu characters.\r\n", KindName(kind), text->c_str(), kSnMin,
                        kSnMax);
        return false;
      }
      // The length check keeps the count within uint8_t: at most 126.
      hr = cam.SetFWSNString(image, *text, static_cast<std::uint8_t>(text->size()));
    } else {
      ImageStringWriter write = &camera::SetFWManufacturerString;
      ImageStringReader read = &camera::GetFWManufacturerString;
      if (kind == StringKind::kSerialNumber) {
        write = &camera::SetFWSerialNumberString;
        read = &camera::GetFWSerialNumberString;
      } else if (kind == StringKind::kProduct) {
        write = &camera::SetFWProductString;
        read = &camera::GetFWProductString;
      }
      if (text->empty() || text->size() > kDeviceStringMax) {
        app_.log.Printf("%s \"%s\" must have 1 to %zu characters.\r\n", KindName(kind), text->c_str(),
                        kDeviceStringMax);
        return false;
      }
      hr = (cam.*write)(image, *text, static_cast<std::uint8_t>(text->size()), false);
      std::string back;
      // The read-back catches a text the image did not take exactly as given. The log shows what
      // the image reads instead.
      if (hr == S_OK && ((cam.*read)(*image, &back) != S_OK || back != *text)) {
        app_.log.Printf("%s \"%s\" does not fit the image (it reads \"%s\").\r\n", KindName(kind), text->c_str(),
                        back.c_str());
        return false;
      }
    }
    if (hr != S_OK) {
      app_.log.Printf("[0x%X] %s\r\n", static_cast<unsigned>(hr), SystemText(hr).c_str());
      return false;
    }
    written->push_back(kind);
  }
  return true;
}

// Plans the strings, then picks the first kind whose burn flag is set, in the order manufacturer,
// serial number, SN; product is not offered here. It checks that string's length, resets the
// camera to ROM (E_NOTIMPL is accepted), and writes the string straight to the device.
HRESULT OperationRunner::WriteSerialOnly(Target* target, StringPlan* plan, const std::optional<std::string>& serial,
                                         const std::optional<std::string>& shop_floor_text,
                                         std::vector<StringKind>* written) {
  const ToolSettings& s = app_.settings;
  camera& cam = *target->cam;
  *plan = PlanStrings(s, serial, shop_floor_text, &app_.counters, app_.rules);
  if (plan->result != kSuccess) {
    app_.log.Append(plan->message);
    app_.log.Append("Update string fail, skip.\r\n");
    return E_FAIL;
  }
  StringKind kind = StringKind::kManufacturer;
  if (s.String(StringKind::kManufacturer).burn) {
    kind = StringKind::kManufacturer;
  } else if (s.String(StringKind::kSerialNumber).burn) {
    kind = StringKind::kSerialNumber;
  } else if (s.String(StringKind::kSn).burn) {
    kind = StringKind::kSn;
  } else {
    app_.log.Append("No string to write: no burn flag is set.\r\n");
    return E_INVALIDARG;
  }
  // Relies on PlanStrings having given a text for the chosen kind once the plan succeeded.
  const std::string& text = *plan->texts[static_cast<std::size_t>(kind)];
  const std::size_t low = kind == StringKind::kSn ? kSnMin : 1;
  const std::size_t high = kind == StringKind::kSn ? kSnMax : kDeviceStringMax;
  if (text.size() < low || text.size() > high) {
    app_.log.Printf("%s \"%s\" must have %zu to %zu characters.\r\n", KindName(kind), text.c_str(), low, high);
    return E_INVALIDARG;
  }
  HRESULT hr = cam.ResetToROMBeforeDL();
  if (Failed(hr) && hr != E_NOTIMPL) return hr;
  const auto length = static_cast<std::uint8_t>(text.size());
  switch (kind) {
    case StringKind::kManufacturer: hr = cam.SetManufacturerString(text, length, false); break;
    case StringKind::kSerialNumber: hr = cam.SetSerialNumberString(text, length, false); break;
    default: hr = cam.SetSNString(text, length); break;
  }
  if (hr == S_OK) written->push_back(kind);
  return hr;
}

// Turns the download outcome into the final result. Along the way it commits counters, resets the
// camera and reopens it, and writes the shop-floor return file. Progress is left at 95.
AppResult OperationRunner::FinishDownload(Target* target, HRESULT outcome, const StringPlan& plan,
                                          const std::vector<StringKind>& written, std::string* text) {
  const ToolSettings& s = app_.settings;
  camera& cam = *target->cam;
  // S_OK gives kSuccess, kOperationAborted gives kUserAbort, and any other HRESULT gives
  // kDownloadFail.
  AppResult result = outcome == S_OK ? kSuccess : outcome == kOperationAborted ? kUserAbort : kDownloadFail;
  // A counter moves on once its string is in the camera, and before anything else can
  // go wrong: the number is spent.
  if (outcome == S_OK) {
    for (const StringKind kind : written) {
      std::string message;
      // A failed commit does not stop the others; each one that fails sets kUpdateStringFail. A
      // later reopen failure replaces that result with kDeviceNotFound.
      if (!CommitString(plan, kind, &app_.counters, app_.rules, &message)) {
        app_.log.Append(message);
        app_.log.Printf("The counter of %s could not move on: the next camera would get the same number.\r\n",
                        KindName(kind));
        result = kUpdateStringFail;
      }
    }
  }
  if (outcome == S_OK) {
    app_.log.Append("Reset device\r\n");
    cam.Reset();
  } else {
    app_.log.Append("Skip reset device\r\n");
  }
  CurrentClock().Sleep(100);
  Post(outcome);
  // The shop-floor input is deleted whatever the outcome.
  DeleteShopFloorInput(s, target->shop_floor);
  if (outcome == S_OK) {
    // The camera restarts with its new code: it must come back where it was.
    const HRESULT back = cam.ReopenByHubPort(target->device.info, 2000, 10, 500);
    if (back == S_OK) {
      OSDeviceInfo info;
      cam.Get_information_OS(&info);
      app_.log.Printf("Re-open : Vid=0x%.4X, Pid=0x%.4X, Bcd=0x%.4X\r\n", info.vendor_id, info.product_id,
                      info.revision);
    } else {
      app_.log.Append("The camera did not come back after its restart.\r\n");
      result = kDeviceNotFound;
    }
    *text += "Download Success\r\n";
    app_.log.Append("Download progress finished\r\n");
  } else {
    *text += "Download Failed\r\n";
    if (outcome == kOperationAborted) {
      app_.log.Append("The camera was left half-written: download again to rescue it.\r\n");
    }
    if (outcome == CO_E_NOT_SUPPORTED) app_.log.Append("** You can't downgrade FW\r\n");
    if (outcome == 13) app_.log.Append("** Invalid firmware!\r\n");
    app_.log.Append("Download progress finished\r\n");
  }
  // The return file gets the final result, including counter and reopen failures.
  WriteShopFloorReturnFile(s, target->shop_floor, result);
  target->progress = 95;
  return result;
}

// Checks for cancellation before either path. The camera path also checks for preview and logs the
// worker's text. The DFU path uninitialises any camera object and logs the text only when run from
// the command line.
AppResult OperationRunner::RunErase(Target* target) {
  app_.log.Append("Start Erase Flash\r\n");
  if (Cancelled()) return AbortedUntouched();
  AppResult result = kSuccess;
  std::string text;
  if (!ThroughDfu(*target)) {
    if (Previewing(target)) {
      result = kDevicePreviewing;
    } else {
      target->progress = 0;
      result = WithProgress(target, [&] { return EraseBody(target, &text); });
      app_.log.Append(text);
    }
    target->result = result;
    app_.log.Append(result == kSuccess ? "Erase OK\r\n" : "Erase Fail\r\n");
    return result;
  }
  if (target->cam != nullptr) target->cam->QuorvanCam_UnInit();
  app_.log.Append("Start DFU FW\r\n");
  result = WithProgress(target, [&] { return DfuEraseBody(target, &text); });
  target->result = result;
  if (result == kSuccess) {
    app_.log.Append("Erase Success\r\n");
  } else {
    for (int i = 0; i < 3; ++i) app_.log.Append("[Caution] Erase Failed !!\r\n");
  }
  if (app_.options.command_line) app_.log.Append(text);
  return result;
}

// Unlocks and erases the flash sector by sector from 0 upward. It resets the camera at the end
// whenever it gets past the flash-size check, whether the erase succeeded, failed or was
// cancelled.
AppResult OperationRunner::EraseBody(Target* target, std::string* text) {
  const ToolSettings& s = app_.settings;
  if (target->cam == nullptr || target->cam->hand() == nullptr) {
    *text += "No Camera\r\n";
    WriteShopFloorReturnFile(s, target->shop_floor, kDeviceNotFound);
    return kDeviceNotFound;
  }
  camera& cam = *target->cam;
  // Protected flash goes through CheckProtection's unlock attempt. Only a failed unlock stops the
  // erase.
  if (cam.CheckWriteProtected() == 1) {
    if (CheckProtection(target) != kSuccess) return kDeviceProtected;
    WriteShopFloorReturnFile(s, target->shop_floor, kDeviceProtected);
  }
  HRESULT hr = cam.ResetToROMBeforeDL();
  if (hr != S_OK && hr != E_NOTIMPL) {
    Post(hr);
    *text += "Erase fail.\r\n";
    WriteShopFloorReturnFile(s, target->shop_floor, kDeviceNotFound);
    return kDeviceNotFound;
  }
  const std::uint8_t flash_type = target->device.flash_type;
  std::uint32_t size = 0;
  // A size of 0 is refused, because the loop would erase nothing and still report success.
  if (cam.Get_FlashSize(flash_type, &size) != S_OK || size == 0) {
    // Without a size nothing would be erased: no erase, not a success.
    app_.log.Append("Fail, unknown flash size.\r\n");
    return kFlashSizeUnknown;
  }
  // The whole flash is counted in sectors; for example, 0x40000 bytes gives 64. With romburn and
  // no whole-flash erase, only the image's sectors are counted, rounded up. For example, a
  // 10000-byte image gives (10000 + 4095) / 4096 = 3.
  std::uint32_t count = size / kSectorSize;
  if (s.romburn && !s.EraseWholeFlash()) {
    count = static_cast<std::uint32_t>((target->image.bytes.size() + kSectorSize - 1) / kSectorSize);
  }
  app_.log.Printf("Erase %u\r\n", count);
  // Before the first register write of the erase: an abort leaves the camera untouched.
  if (Cancelled()) return AbortedUntouched();
  const char family = target->device.family;
  if (family == 'n') {
    std::uint8_t value = 0;
    // Family n with bit 7 of register 0x20D9 set leaves out the last 8 of the counted sectors. For
    // example, 64 becomes 56, so sectors 56..63 are not erased.
    if (cam.GetASICRegister(0x20D9, &value) == S_OK && (value & 0x80) != 0 && count >= 8) count -= 8;
  } else if (family == 'q' || family == 's') {
    // Families q and s get 0x5A written to register 0x20D8, then a 500 ms wait before the unlock.
    cam.SetASICRegister(0x20D8, 0x5A);
    CurrentClock().Sleep(500);
  }
  AppResult result = kSuccess;
  hr = cam.SetSF_WProtect_OFF(flash_type);
  if (Failed(hr)) {
    Post(hr);
    *text += "Flash unlock fail! stop. \r\n";
    result = kFlashUnlockFail;
  } else {
    // 100 / count is integer division before the 0.5 is added. For example, 64 sectors give step
    // 1.5, so sector 40 reports 60 percent.
    const double step = static_cast<double>(100 / count) + 0.5;
    for (std::uint32_t sector = 0; sector < count; ++sector) {
      // Checked before each sector. A cancel at sector 0 reports nothing erased; a later cancel
      // reports a half-erased flash.
      if (Cancelled()) {
        app_.log.Append(sector == 0 ? "\r\nThe camera was left untouched: nothing was erased.\r\n"
                                    : "\r\nThe camera was left half-erased: erase or download again.\r\n");
        result = kUserAbort;
        break;
      }
      hr = cam.Erase_Sector(sector, flash_type);
      if (hr != S_OK) {
        // A sector that did not erase fails the erase.
        Post(hr);
        app_.log.Printf("\r\nErase sector %u fail [0x%X] %s\r\n", sector, static_cast<unsigned>(hr),
                        SystemText(hr).c_str());
        result = kEraseFail;
        break;
      }
      app_.log.Append(".");
      if (sector != 0 && sector % 100 == 0) app_.log.Printf("%u\r\n", sector);
      ReportPercent(static_cast<int>(sector * step));
    }
    app_.log.Append("\r\n");
  }
  *text += "Flash erase finished!\r\n";
  cam.Reset();
  return result;
}

// DFU is used when there is no camera object, the camera has no handle, or a DFU handle is
// present. A DFU handle therefore wins even when the camera is open.
bool OperationRunner::ThroughDfu(const Target& target) {
  return target.cam == nullptr || target.cam->hand() == nullptr || target.dfu != nullptr;
}

namespace {

// The DFU interface serves one operation at a time in a process.
std::mutex g_dfu_mutex;

// The erase request of the DFU channel: the flash size in units of 128 KB (1 Mbit), 2 for
// a size it cannot be.
std::string DfuEraseName(std::uint32_t flash_size) {
  // Counts the flash size in 0x20000-byte units. For example, 0x40000 gives 2 and 0x100000 gives
  // 8. Sizes below 0x20000 or above 0x11FFFF give 2.
  const std::uint32_t units = flash_size < 0x20000 || flash_size > 0x11FFFF ? 2 : flash_size / 0x20000;
  return "lrn68fvqhqdfyq" + std::to_string(units);
}

}  // namespace

// Loads the image again and hands DFU_Download the image file's path, not the bytes. Keep-data and
// string edits therefore play no part here. The handle is finalized under the mutex and then
// dropped.
AppResult OperationRunner::DfuDownloadBody(Target* target, std::string* text) {
  if (target->dfu == nullptr) {
    *text += "No DFU Camera\r\n";
    return kDeviceNotFound;
  }
  if (!LoadImageFile(app_, target->image_path, target)) return kFwLoadFail;
  int outcome = 0;
  {
    std::lock_guard lock(g_dfu_mutex);
    outcome = DFU_Download(target->dfu, target->image.path.c_str());
    app_.log.Printf("0x%X : %s\r\n", static_cast<unsigned>(outcome), DfuResultName(outcome));
    DFU_Finalize(target->dfu);
  }
  // The finalized handle is cleared so it is not used again.
  target->dfu = nullptr;
  Post(outcome);
  DeleteShopFloorInput(app_.settings, target->shop_floor);
  AppResult result = kSuccess;
  if (outcome == DFU_OK) {
    *text += "Download Success\r\n";
  } else {
    *text += "Download Failed\r\n";
    // DFU_ERROR_NOT_FOUND gives kDeviceNotFound; any other failure gives kDownloadFail.
    result = outcome == DFU_ERROR_NOT_FOUND ? kDeviceNotFound : kDownloadFail;
    if (outcome == DFU_ERROR_INVALID_FIRMWARE) app_.log.Append("** Invalid firmware!\r\n");
  }
  app_.log.Append("Download progress finished\r\n");
  target->progress = 95;
  return result;
}

// Sends the size-derived erase request through the same DFU_Download call, under the same mutex.
// The handle is finalized and dropped as in a download.
AppResult OperationRunner::DfuEraseBody(Target* target, std::string* text) {
  if (target->dfu == nullptr) {
    *text += "No DFU Camera\r\n";
    return kDeviceNotFound;
  }
  const std::string request = DfuEraseName(target->device.flash_size);
  app_.log.Append("Erase...\r\n");
  ReportPercent(0);
  int outcome = 0;
  {
    std::lock_guard lock(g_dfu_mutex);
    outcome = DFU_Download(target->dfu, request.c_str());
    app_.log.Printf("0x%X : %s\r\n", static_cast<unsigned>(outcome), DfuResultName(outcome));
    DFU_Finalize(target->dfu);
  }
  target->dfu = nullptr;
  AppResult result = kSuccess;
  if (outcome == DFU_OK) {
    *text += "Erase Success\r\n";
  } else {
    *text += "Erase Failed\r\n";
    result = outcome == DFU_ERROR_NOT_FOUND ? kDeviceNotFound : kEraseFail;
  }
  app_.log.Append("Download progress finished\r\n");
  Post(result);
  return result;
}

AppResult OperationRunner::RunDump(Target* target) {
  app_.log.Append("Start Dump Flash\r\n");
  AppResult result = kSuccess;
  // Preview is checked only for an open camera. Without one, DumpBody reports that no camera was
  // found.
  if (target->cam != nullptr && target->cam->hand() != nullptr && Previewing(target)) {
    result = kDevicePreviewing;
  } else {
    target->progress = 0;
    std::string text;
    result = WithProgress(target, [&] { return DumpBody(target, &text); });
    app_.log.Append(text);
  }
  target->result = result;
  app_.log.Append(result == kSuccess ? "Dump OK\r\n" : "Dump Fail\r\n");
  return result;
}

// Finds the flash type and size, with fallbacks. It reads sector 0 first, then the whole flash
// through Upload_FW. The first size bytes are saved to DumpPath, and the return file gets the
// result.
AppResult OperationRunner::DumpBody(Target* target, std::string* text) {
  if (target->cam == nullptr || target->cam->hand() == nullptr) {
    *text += "No Camera\r\n";
    return kDeviceNotFound;
  }
  camera& cam = *target->cam;
  std::uint8_t flash_type = 0;
  if (cam.Get_FlashType(&flash_type) != S_OK || flash_type == 0) {
    *text += "Unknown flash type! \r\n";
    app_.log.Append("[WARNING] Unknown flash type! \r\n");
    flash_type = kDefaultFlashType;
  }
  std::uint32_t size = 0;
  if (cam.Get_FlashSize(flash_type, &size) != S_OK) {
    app_.log.Append("Unknown flash size, dump 2Mbit \r\n");
    // 0x40000 bytes, the 2 Mbit the log line names.
    size = 0x40000;
  }
  app_.log.Printf("FW Uploading...(%.1f KB) \r\n", static_cast<double>(size) / 1024.0);
  // The buffer is never smaller than 64 KB. For example, a size of 0x40000 gives 0x40000 bytes,
  // and only size bytes are saved.
  std::vector<std::uint8_t> flash(std::max<std::uint32_t>(size, 65536), 0);
  AppResult result = kSuccess;
  HRESULT hr = cam.Upload_Sector(flash.data(), 0, flash_type);
  if (hr != S_OK) {
    Post(hr);
    *text += "upload FW fail.\r\n";
    result = kDumpFail;
  } else {
    // The dump size is set only while Upload_FW runs and is put back to 0 afterwards.
    SetDumpSize(size);
    hr = cam.Upload_FW(flash, flash_type, size, ReportDumpAddress);
    SetDumpSize(0);
    app_.log.Append("\r\n");
    if (hr != S_OK) {
      *text += "upload FW fail.\r\n";
      result = kDumpFail;
    } else if (WriteWholeFile(DumpPath(*target), std::span<const std::uint8_t>(flash.data(), size)) == S_OK) {
      app_.log.Append("Save to Dump.bin ok\r\n");
    } else {
      *text += "Cannot open Dump.bin.\r\n";
      result = kDumpFail;
    }
  }
  target->progress = 0;
  Post(hr);
  WriteShopFloorReturnFile(app_.settings, target->shop_floor, result);
  return result;
}

AppResult OperationRunner::RunVersion(Target* target, std::string* out) {
  // Scripts read the file rather than the exit status: a query that fails leaves no file,
  // so that the version of a camera of an earlier run is never taken for this one's.
  static constexpr const char* kVersionFile = "fw_version.txt";
  std::error_code ignored;
  if (target->cam == nullptr || target->cam->hand() == nullptr) {
    std::filesystem::remove(kVersionFile, ignored);
    // A failed query removes any file left by an earlier run.
    return target->result = kDeviceNotFound;
  }
  char text[16];
  // The revision as four hex digits; for example, 0x0105 gives "0105\n". The same text goes to out
  // and to the file.
  std::snprintf(text, sizeof text, "%04X\n", target->device.info.revision);
  *out = text;
  std::string error;
  if (WriteWholeFile(kVersionFile, std::string_view(text), &error) != S_OK) {
    app_.log.Append(error + "\r\n");
    std::filesystem::remove(kVersionFile, ignored);
    return target->result = kUnknownError;
  }
  return target->result = kSuccess;
}

// Needs the image file to exist and to load into a scratch Target. It then opens a separate camera
// object by the image's VID/PID and compares the device's revision and sub-version with the
// image's. target->cam is not used.
AppResult OperationRunner::RunCheck(Target* target, const std::string& image_path) {
  if (!FileExists(ResolveImageName(app_.settings, image_path))) return target->result = kFwLoadFail;
  Target check;
  if (!LoadImageFile(app_, image_path, &check)) return target->result = kFwLoadFail;
  camera cam;
  if (cam.QuorvanCam_Init_ID(check.image.summary.vendor_id, check.image.summary.product_id) != S_OK) {
    return target->result = kDeviceNotFound;
  }
  OSDeviceInfo info;
  std::uint8_t sub[2] = {0, 0};
  if (cam.Get_information_OS(&info) != S_OK || cam.GetSubVersion(sub) != S_OK) {
    return target->result = kDeviceInfoUnreadable;
  }
  // The device's two sub-version bytes, first byte high, as the selection shows them and as
  // the image summary holds its version.
  const std::uint16_t sub_version = static_cast<std::uint16_t>(sub[0] << 8 | sub[1]);
  // Both equal gives kAlreadyUpToDate. Otherwise the result is kDeviceProtected for protected
  // flash, or kSuccess.
  if (info.revision == check.image.summary.revision && sub_version == check.image.summary.version) {
    return target->result = kAlreadyUpToDate;
  }
  return target->result = cam.CheckWriteProtected() == 1 ? kDeviceProtected : kSuccess;
}

AppResult OperationRunner::RunStressTest(Target* target, int rounds, const std::atomic<bool>& cancel) {
  // From its start on, every line of the log also goes to StressTest.txt.
  app_.log.SetStressFile(true);
  app_.log.Append("Stress test start\r\n");
  AppResult result = kSuccess;
  // No camera object, a disabled setting, or no rounds each end the test before any download.
  if (target->cam == nullptr) {
    result = kDeviceNotFound;
  } else if (!app_.settings.stress_test) {
    app_.log.Append("Stress test is not enabled ([SETTING] StressTest=1).\r\n");
    result = kUnknownError;
  } else if (rounds <= 0) {
    app_.log.Append("Stress test without rounds.\r\n");
    result = kUnknownError;
  }
  // Cancellation is checked only between rounds. A round's download finishes once started, apart
  // from its own cancel checks.
  for (int round = 0; result == kSuccess && round < rounds && !cancel; ++round) {
    if (round_listener_) round_listener_(round + 1, rounds);
    app_.log.Printf("######## Stress Test %d / %d ########\r\n", round + 1, rounds);
    RunDownload(target);
    // A negative delay setting counts as 0. The extra 1000 ms wait follows every round.
    CurrentClock().Sleep(static_cast<std::uint32_t>(std::max(app_.settings.stress_delay_ms, 0)));
    // The log is cleared after every 50th round; for example, after round index 49.
    if ((round + 1) % 50 == 0) app_.log.Clear();
    CurrentClock().Sleep(1000);
    // The first failed download stops the test, and its result becomes the test's result.
    if (target->result != kSuccess) {
      app_.log.Printf("Error occured in stress test, stop. [0x%X] %s\r\n", static_cast<unsigned>(target->result),
                      SystemText(target->result).c_str());
      result = target->result;
    }
  }
  target->result = result;
  app_.log.Append(result == kSuccess ? "Stress test finished ok\r\n" : "Stress test finished fail\r\n");
  return result;
}

}  // namespace fw::app
