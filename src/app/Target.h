// The state of one camera an operation works on: its facade object (owned by the device
// list), what the selection learnt of it, the image chosen and loaded for it, its
// shop-floor input, its progress and its result. A run on several cameras at once has one
// Target per camera, each touched by its own worker only.
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/AppResult.h"
#include "app/ShopFloor.h"
#include "camera/camera.h"
#include "flashwright/dfu.h"

namespace fw::app {

// The selected camera's details (the labels and fields of the window).
struct SelectedDevice {
  OSDeviceInfo info;
  std::uint16_t sub_version = 0;
  char family = 0;              // the chip family letter
  std::uint8_t flash_type = 0;  // flash type code
  bool flash_type_failed = false;
  std::uint32_t flash_size = 0;
  std::string flash_name;
  std::uint8_t register_20a1 = 0;
  std::uint8_t register_2051 = 0;
  std::string manufacturer;
  std::string product;
  std::string serial_number;
  int device_row = -1;          // the DEVICE row chosen
};

// An image read from its file and identified.
struct LoadedImage {
  std::string path;
  std::vector<std::uint8_t> bytes;
  camera::ImageSummary summary;
  bool loaded = false;
};

struct Target {
  camera* cam = nullptr;  // null: no camera handle
  DFU_HANDLE* dfu = nullptr;  // the camera's open DFU context, when it has one
  int list_position = -1;
  SelectedDevice device;
  bool matched = false;   // the selection found it may receive the image
  std::string image_path; // the image chosen for it
  LoadedImage image;
  std::optional<ShopFloorInput> shop_floor;
  AppResult result = kSuccess;
  std::atomic<int> progress{0};
  // The camera's name in the log and the result files of a run on several cameras.
  std::string tag;
};

}  // namespace fw::app
