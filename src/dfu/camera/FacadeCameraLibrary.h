// The camera library of the DFU engine over this system's camera facade: the engine
// reaches the camera's video function through `camera` directly instead of loading a
// module by name.
#pragma once

#include <memory>

#include "camera/camera.h"
#include "dfu/CameraLibrary.h"

namespace fw::dfu {

class FacadeCameraLibrary final : public CameraLibrary {
 public:
  int Open(std::uint16_t vendor_id, std::uint16_t product_id) override;
  int Read64Bytes(std::uint16_t address, std::array<std::uint8_t, 64>* record) override;
  int ReadRegister(std::uint16_t address, std::uint8_t* value) override;
  void Close() override;

 private:
  std::unique_ptr<camera> camera_;
};

}  // namespace fw::dfu
