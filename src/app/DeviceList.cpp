/*
 * Builds the list of attached cameras and inspects one entry to fill a Target before an operation.
 * Refresh opens each camera the finder counts, keeps one entry per vendor/product pair, attaches a
 * DFU context when one opens, and falls back to cameras seen only through DFU when none is found.
 * A location option limits the list to that one camera. Select walks entries from a position:
 * Inspect reads identity, chip family, flash type and descriptors, then ChooseImage picks and
 * loads the image. The list owns the cameras and DFU contexts, while a Target only points into
 * them.
 */
#include "app/DeviceList.h"

#include <algorithm>

#include "app/DeviceMatch.h"
#include "app/ImageFile.h"
#include "app/ProgressRoute.h"
#include "platform/Clock.h"
#include "platform/Paths.h"

namespace fw::app {

namespace {

constexpr const char* kSeparator = "=========================================\r\n";
constexpr const char* kNotMatch = "\r\n\t*** This device not match ***\r\n";

}  // namespace

DfuContext::~DfuContext() {
  // Finalize runs only when Initialize succeeded.
  if (open) DFU_Finalize(&handle);
}

bool DfuContext::Open(std::uint16_t vendor_id, std::uint16_t product_id, std::uint16_t release) {
  open = DFU_Initialize(&handle, vendor_id, product_id, release) == DFU_OK;
  if (open) handle.progress = ReportDfu;
  return open;
}

std::size_t DeviceList::Refresh() {
  // With a location option, only the camera at that location is opened, skipping the waits and the
  // DFU fallback below.
  if (!app_.options.location.empty()) {
    RefreshAtLocation(app_.options.location);
    return cameras_.size();
  }
  // Only the first refresh waits 500 ms before counting; later ones count at once.
  if (!refreshed_once_) CurrentClock().Sleep(500);
  refreshed_once_ = true;
  CloseAll();
  std::int32_t count = 0;
  m_cam_finder::Howmany_Quorvan_Camera(&count, 200);
  // A zero count is retried once after 500 ms.
  if (count == 0) {
    CurrentClock().Sleep(500);
    m_cam_finder::Howmany_Quorvan_Camera(&count, 200);
  }
  count = std::min<std::int32_t>(count, kMaxListedCameras);
  for (std::int32_t i = 0; i < count; ++i) {
    ListedCamera entry;
    entry.cam = std::make_unique<camera>();
    if (entry.cam->QuorvanCam_Init_IC('e', i) != S_OK || entry.cam->Get_information_OS(&entry.info) != S_OK) {
      // A camera that fails to open or report is marked by a single backtick, without a line end.
      app_.log.Append("`");
      continue;
    }
    // One entry per composite camera: its other interfaces are passed over.
    const bool other_interface = std::any_of(cameras_.begin(), cameras_.end(), [&](const ListedCamera& c) {
      return c.info.vendor_id == entry.info.vendor_id && c.info.product_id == entry.info.product_id &&
             c.info.interface != entry.info.interface;
    });
    if (other_interface) {
      app_.log.Append("`");
      continue;
    }
    entry.name = entry.info.friendly_name;
    entry.dfu = std::make_unique<DfuContext>();
    // An entry whose DFU context fails to open is still listed, just without DFU.
    if (!entry.dfu->Open(entry.info.vendor_id, entry.info.product_id)) entry.dfu.reset();
    cameras_.push_back(std::move(entry));
  }
  if (cameras_.empty()) {
    app_.log.Append("Can't find Quorvanex Camera.\r\n");
    // DFU-only cameras are searched only when no normal camera was found.
    ListDfuCameras();
    return cameras_.size();
  }
  app_.log.Append(kSeparator);
  app_.log.Printf("%d Quorvanex camera found.\r\n", static_cast<int>(cameras_.size()));
  return cameras_.size();
}

std::optional<std::size_t> DeviceList::PositionOf(const std::string& location) const {
  if (location.empty()) return std::nullopt;
  for (std::size_t i = 0; i < cameras_.size(); ++i) {
    // DFU-only entries have no cam, so they never match a location.
    if (cameras_[i].cam != nullptr && cameras_[i].info.location == location) return i;
  }
  return std::nullopt;
}

void DeviceList::RefreshAtLocation(const std::string& location) {
  CloseAll();
  ListedCamera entry;
  entry.cam = std::make_unique<camera>();
  // On failure, the list stays empty after CloseAll.
  if (entry.cam->QuorvanCam_Init_Location(location.c_str()) != S_OK ||
      entry.cam->Get_information_OS(&entry.info) != S_OK) {
    app_.log.Append("Can't find Quorvanex Camera.\r\n");
    return;
  }
  cameras_.push_back(std::move(entry));
  app_.log.Append(kSeparator);
  app_.log.Append("Quorvanex camera found.\r\n");
}

void DeviceList::ListDfuCameras() {
  DFU_DEVICE_LIST list{};
  if (DFU_GetList(&list) != DFU_OK) return;
  // These entries have no cam, which sends Inspect to InspectDfu, and their names start with "*".
  // Contexts that fail to open are skipped. The limit kMaxListedCameras also applies here.
  for (int i = 0; i < list.count && cameras_.size() < kMaxListedCameras; ++i) {
    ListedCamera entry;
    entry.dfu = std::make_unique<DfuContext>();
    if (!entry.dfu->Open(list.vendor_ids[i], list.product_ids[i], list.releases[i])) continue;
    entry.info.vendor_id = list.vendor_ids[i];
    entry.info.product_id = list.product_ids[i];
    entry.info.revision = list.releases[i];
    entry.name = std::string("*") + list.alt_names[i];
    cameras_.push_back(std::move(entry));
  }
  if (!cameras_.empty()) app_.log.Printf("%d Quorvanex DFU camera found.\r\n", static_cast<int>(cameras_.size()));
}

bool DeviceList::InspectDfu(std::size_t position, Target* target) {
  ListedCamera& entry = cameras_[position];
  // Only the list's identity fields are known for a DFU entry. Every other device field stays as
  // reset, including those matching reads.
  target->device = SelectedDevice{};
  target->device.info = entry.info;
  app_.log.Printf("*Choose %d (DFU) : %s \r\n\tVid=0x%.4X, Pid=0x%.4X, Bcd=0x%.4X\r\n\r\n", static_cast<int>(position),
                  entry.name.c_str(), entry.info.vendor_id, entry.info.product_id, entry.info.revision);
  CurrentClock().Sleep(100);
  ChooseImage(target);
  if (!target->matched) {
    app_.log.Append(kNotMatch);
    target->result = kDeviceNotMatch;
    return false;
  }
  return true;
}

void DeviceList::Select(std::size_t position, Target* target, bool choose_next) {
  // With choose_next false, only one entry is tried. Otherwise, failing entries pass to the next
  // until the list ends. A failed search leaves the Target describing the last entry inspected.
  for (; position < cameras_.size(); ++position) {
    if (Inspect(position, target)) return;
    if (!choose_next || position + 1 >= cameras_.size()) break;
    app_.log.Append("\tChoose next.\r\n");
  }
}

bool DeviceList::Inspect(std::size_t position, Target* target) {
  ListedCamera& entry = cameras_[position];
  // The Target points at objects owned by this list entry, and matched is reset so a stale match
  // cannot pass.
  target->cam = entry.cam.get();
  target->dfu = entry.dfu ? &entry.dfu->handle : nullptr;
  target->list_position = static_cast<int>(position);
  target->matched = false;
  if (target->cam == nullptr) return InspectDfu(position, target);
  camera& cam = *entry.cam;
  SelectedDevice& device = target->device;
  device = SelectedDevice{};
  if (cam.Get_information_OS(&device.info) != S_OK) {
    if (app_.status) app_.status("Get device information fail.");
    return false;
  }
  std::uint8_t sub[2] = {0, 0};
  cam.GetSubVersion(sub);
  // The two bytes form the value high byte first; {0x12, 0x34} gives 0x1234.
  device.sub_version = static_cast<std::uint16_t>(sub[0] << 8 | sub[1]);
  app_.log.Printf("Choose %d : %s \r\n\tVid=0x%.4X, Pid=0x%.4X, Bcd=0x%.4X, Sub=0x%.4X, Port=%d, MI=%02d\r\n\r\n",
                  static_cast<int>(position), device.info.friendly_name.c_str(), device.info.vendor_id,
                  device.info.product_id, device.info.revision, device.sub_version, device.info.port,
                  device.info.interface);

  CurrentClock().Sleep(100);
  char family = 0;
  // A failed read is retried up to five more times, 100 ms apart, stopping at the first success.
  if (cam.Get_ASICType(&family) != S_OK) {
    CurrentClock().Sleep(100);
    app_.log.Append("*IC type fail, retry.\r\n");
    for (int retry = 0; retry < 5; ++retry) {
      CurrentClock().Sleep(100);
      if (cam.Get_ASICType(&family) == S_OK) {
        app_.log.Append(" retry ok\r\n");
        break;
      }
    }
  }
  device.family = family;
  // These two families only produce warnings, and inspection goes on; the family below is refused.
  if (family == 'd' || family == 'e') {
    for (int i = 0; i < 5; ++i) app_.log.Append("[WARNING] *Cannot recognize this IC. \r\n");
    app_.log.Append("\r\n");
  }
  CurrentClock().Sleep(100);
  if (family == 'r') {
    app_.log.Append("*Cannot support this DSP.\r\n");
    return false;
  }
  // register_2051 is one of the values ChooseImage matches on.
  cam.GetASICRegister(0x20A1, &device.register_20a1);
  cam.GetASICRegister(0x2051, &device.register_2051);
  ReadFlashType(cam, &device);
  cam.Get_FlashTypeName(device.flash_type, &device.flash_name);
  app_.log.Printf("\t%s\r\n", device.flash_name.c_str());
  cam.GetDescriptorString(&device.manufacturer, &device.product, &device.serial_number);

  ChooseImage(target);
  if (!target->matched) {
    app_.log.Append(kNotMatch);
    target->result = kDeviceNotMatch;
    return false;
  }
  // An interface 2 camera is dropped after matching when skip_mi02 is 1. Clearing matched makes an
  // /all worker report kDeviceNotMatch.
  if (app_.settings.skip_mi02 == 1 && device.info.interface == 2) {
    app_.log.Append("\t*Skip MI02\r\n");
    target->matched = false;
    return false;
  }
  return true;
}

void DeviceList::ReadFlashType(camera& cam, SelectedDevice* device) {
  if (app_.settings.sf_type != 0) {
    // A configured flash type that maps to 0 falls back to asking the camera.
    device->flash_type = FlashTypeFromSetting(app_.settings.sf_type);
    if (device->flash_type != 0) return;
  }
  HRESULT hr = cam.Get_FlashType(&device->flash_type);
  if (hr != S_OK) app_.log.Append("*GetFlashType fail, retry.\r\n");
  CurrentClock().Sleep(30);
  // Up to two retries, 200 ms apart, while the read fails or returns type 0. The flash size is
  // read only after a successful read.
  for (int retry = 0; retry < 2 && (hr != S_OK || device->flash_type == 0); ++retry) {
    CurrentClock().Sleep(200);
    hr = cam.Get_FlashType(&device->flash_type);
    if (hr == S_OK && device->flash_type != 0) app_.log.Append(" retry ok\r\n");
  }
  if (hr != S_OK) {
    device->flash_type_failed = true;
    app_.log.Append("*GetFlashType retry fail!! please re-open tool or re-plugin device\r\n");
  } else {
    cam.Get_FlashSize(device->flash_type, &device->flash_size);
  }
}

void DeviceList::ChooseImage(Target* target) {
  // Without matching against the device set, every camera is accepted with the start-up image. The
  // load's outcome is left in the Target.
  if (app_.settings.find_device_in_set != 1) {
    target->matched = true;
    target->image_path = app_.image_path;
    LoadImageFile(app_, target->image_path, target);
    return;
  }
  const SelectedDevice& device = target->device;
  const DeviceMatch match = MatchDeviceRow(app_.settings.devices, device.info.vendor_id, device.info.product_id,
                                           device.info.revision, device.register_2051);
  for (int i = 0; i < match.near_misses; ++i) app_.log.Append(" *");
  // Without a matching row, matched stays false, and the caller logs the mismatch.
  if (match.row < 0) return;
  target->matched = true;
  target->device.device_row = match.row;
  target->image_path = ResolveImageName(app_.settings, app_.settings.devices[static_cast<std::size_t>(match.row)].image);
  // A missing image still leaves matched true, so Select accepts the camera, but its result is
  // kFwLoadFail.
  if (!FileExists(target->image_path)) {
    target->result = kFwLoadFail;
    app_.log.Printf("Cannot open : %s\r\n", target->image_path.c_str());
    return;
  }
  LoadImageFile(app_, target->image_path, target);
}

}  // namespace fw::app
