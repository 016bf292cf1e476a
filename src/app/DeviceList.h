// The list of attached cameras and the choice of one: filling the list from discovery
// (at most five, one entry per composite camera), selecting an entry (identity, chip
// family, flash part, strings, and the image the DEVICE table gives it), and the rules of
// the options /index and /location.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/AppContext.h"
#include "app/Target.h"
#include "camera/camera.h"

namespace fw::app {

inline constexpr std::size_t kMaxListedCameras = 5;

// A DFU context of the DFU interface, finalised when it goes.
struct DfuContext {
  DfuContext() = default;
  ~DfuContext();
  DfuContext(const DfuContext&) = delete;
  DfuContext& operator=(const DfuContext&) = delete;
  // Opens the first DFU interface of a device with these ids; false when there is none.
  bool Open(std::uint16_t vendor_id, std::uint16_t product_id, std::uint16_t release = 0);

  DFU_HANDLE handle{};
  bool open = false;
};

// One entry of the list: a camera (with the DFU context of its ids when it has one), or
// a camera that only enumerates in DFU mode.
struct ListedCamera {
  std::unique_ptr<camera> cam;  // null for a DFU-mode camera
  OSDeviceInfo info;
  std::unique_ptr<DfuContext> dfu;
  std::string name;  // the list text
};

class DeviceList {
 public:
  explicit DeviceList(AppContext& app) : app_(app) {}

  // Closes every camera and lists the attached ones again (the location variant when
  // the command line named a location). The number listed.
  std::size_t Refresh();
  void CloseAll() { cameras_.clear(); }

  std::size_t Count() const { return cameras_.size(); }
  ListedCamera& At(std::size_t position) { return cameras_[position]; }
  // The position of the camera at this location (OSDeviceInfo::location); none for an
  // empty location or when no listed camera is there.
  std::optional<std::size_t> PositionOf(const std::string& location) const;

  // Selects a list entry into `target`. A camera that does not match the DEVICE table,
  // or an interface 2 with SkipMI02, is passed over for the next entry when `choose_next`
  // (the list box does); the target then holds the entry chosen, or no camera. Result 30
  // when a camera did not match.
  void Select(std::size_t position, Target* target, bool choose_next = true);

 private:
  void RefreshAtLocation(const std::string& location);
  void ListDfuCameras();
  bool InspectDfu(std::size_t position, Target* target);
  // One entry's details and match; false when it is to be passed over.
  bool Inspect(std::size_t position, Target* target);
  void ReadFlashType(camera& cam, SelectedDevice* device);
  void ChooseImage(Target* target);

  AppContext& app_;
  std::vector<ListedCamera> cameras_;
  bool refreshed_once_ = false;
};

}  // namespace fw::app
