#include "dfu/UsbBackend.h"

#include <atomic>
#include <memory>
#include <mutex>

#include "dfu/linux/LibusbBackend.h"

namespace fw::dfu {

namespace {
std::atomic<UsbBackend*> g_installed{nullptr};
}

UsbBackend* ActiveUsbBackend() {
  if (UsbBackend* installed = g_installed.load()) return installed;
  static std::once_flag once;
  static std::unique_ptr<LibusbBackend> libusb;
  std::call_once(once, [] { libusb = std::make_unique<LibusbBackend>(); });
  return libusb.get();
}

void SetUsbBackend(UsbBackend* backend) { g_installed.store(backend); }

}  // namespace fw::dfu
