// How the DFU engine reaches a camera through its video function, before or after DFU
// work: the four entries of the camera facade it needs, behind a small interface so that
// the engine does not depend on the device library. The product installs an adapter over
// the facade (dfu/camera/FacadeCameraLibrary.h); without one the pre-check of a download
// and the variant read of an erase are skipped, as with a camera that cannot be opened.
#pragma once

#include <array>
#include <cstdint>

namespace fw::dfu {

class CameraLibrary {
 public:
  virtual ~CameraLibrary() = default;
  // Opens the first camera with these USB ids; 0 when opened.
  virtual int Open(std::uint16_t vendor_id, std::uint16_t product_id) = 0;
  // The named command "read_64_bytes" of the opened camera: 64 bytes of chip memory from
  // the address; 0 on success.
  virtual int Read64Bytes(std::uint16_t address, std::array<std::uint8_t, 64>* record) = 0;
  // A chip register of the opened camera; 0 on success.
  virtual int ReadRegister(std::uint16_t address, std::uint8_t* value) = 0;
  // Releases the opened camera.
  virtual void Close() = 0;
};

// The installed camera library, or null. The caller keeps ownership; nullptr uninstalls.
CameraLibrary* ActiveCameraLibrary();
void SetCameraLibrary(CameraLibrary* library);

// Opens a camera for the length of a scope and releases it at the end.
class CameraSession {
 public:
  CameraSession(std::uint16_t vendor_id, std::uint16_t product_id);
  ~CameraSession();
  CameraSession(const CameraSession&) = delete;
  CameraSession& operator=(const CameraSession&) = delete;
  // The library with the camera open, or null.
  CameraLibrary* Opened() const { return opened_; }

 private:
  CameraLibrary* opened_ = nullptr;
};

}  // namespace fw::dfu
