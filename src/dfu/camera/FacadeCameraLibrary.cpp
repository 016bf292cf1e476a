#include "dfu/camera/FacadeCameraLibrary.h"

#include <span>

namespace fw::dfu {

int FacadeCameraLibrary::Open(std::uint16_t vendor_id, std::uint16_t product_id) {
  camera_ = std::make_unique<camera>();
  const HRESULT hr = camera_->QuorvanCam_Init_ID(vendor_id, product_id);
  if (hr != S_OK) camera_.reset();
  return hr;
}

int FacadeCameraLibrary::Read64Bytes(std::uint16_t address, std::array<std::uint8_t, 64>* record) {
  if (!camera_ || record == nullptr) return E_POINTER;
  return camera_->O__O("read_64_bytes", {std::uint32_t{address}, std::span<std::uint8_t>(*record)});
}

int FacadeCameraLibrary::ReadRegister(std::uint16_t address, std::uint8_t* value) {
  return camera_ ? camera_->GetASICRegister(address, value) : E_POINTER;
}

void FacadeCameraLibrary::Close() {
  if (camera_) camera_->QuorvanCam_UnInit();
  camera_.reset();
}

}  // namespace fw::dfu
