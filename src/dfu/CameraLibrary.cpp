#include "dfu/CameraLibrary.h"

#include <atomic>

namespace fw::dfu {

namespace {
std::atomic<CameraLibrary*> g_library{nullptr};
}

CameraLibrary* ActiveCameraLibrary() { return g_library.load(); }
void SetCameraLibrary(CameraLibrary* library) { g_library.store(library); }

CameraSession::CameraSession(std::uint16_t vendor_id, std::uint16_t product_id) {
  CameraLibrary* library = ActiveCameraLibrary();
  if (library != nullptr && library->Open(vendor_id, product_id) == 0) opened_ = library;
}

CameraSession::~CameraSession() {
  if (opened_ != nullptr) opened_->Close();
}

}  // namespace fw::dfu
