// The DFU channel's USB seam over libusb-1.0. The libusb calls go through the program's
// table of the library's functions (platform/linux/Libusb.h) so that a test can put a
// double in place of the library; the product uses RealLibusb(), the library itself.
#pragma once

#include <map>
#include <memory>

#include "dfu/UsbBackend.h"
#include "platform/linux/Libusb.h"

namespace fw::dfu {

class LibusbBackend final : public UsbBackend {
 public:
  explicit LibusbBackend(const LibusbApi& api = RealLibusb()) : api_(api) {}
  ~LibusbBackend() override;
  LibusbBackend(const LibusbBackend&) = delete;
  LibusbBackend& operator=(const LibusbBackend&) = delete;

  int Init() override;
  int ListDevices(std::vector<UsbDeviceEntry>* devices) override;
  int Open(const UsbDeviceEntry& device, std::unique_ptr<UsbDeviceHandle>* handle) override;

 private:
  void ForgetDevices();

  const LibusbApi& api_;
  libusb_context* context_ = nullptr;
  // The devices of the last listing, referenced until the next one.
  std::map<std::uint64_t, libusb_device*> devices_;
};

}  // namespace fw::dfu
