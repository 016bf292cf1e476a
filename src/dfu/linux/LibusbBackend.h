// The DFU channel's USB seam over libusb-1.0. The libusb calls go through a table of
// function pointers (LibusbApi) so that a test can put a double in place of the library;
// the product uses RealLibusb(), the library itself.
#pragma once

#include <libusb.h>

#include <map>
#include <memory>

#include "dfu/UsbBackend.h"

namespace fw::dfu {

struct LibusbApi {
  int (*init)(libusb_context** context);
  void (*exit)(libusb_context* context);
  ssize_t (*get_device_list)(libusb_context* context, libusb_device*** list);
  void (*free_device_list)(libusb_device** list, int unref_devices);
  libusb_device* (*ref_device)(libusb_device* device);
  void (*unref_device)(libusb_device* device);
  uint8_t (*get_bus_number)(libusb_device* device);
  uint8_t (*get_device_address)(libusb_device* device);
  int (*get_device_descriptor)(libusb_device* device, libusb_device_descriptor* descriptor);
  int (*get_config_descriptor)(libusb_device* device, uint8_t index, libusb_config_descriptor** config);
  void (*free_config_descriptor)(libusb_config_descriptor* config);
  int (*open)(libusb_device* device, libusb_device_handle** handle);
  void (*close)(libusb_device_handle* handle);
  int (*control_transfer)(libusb_device_handle* handle, uint8_t request_type, uint8_t request, uint16_t value,
                          uint16_t index, unsigned char* data, uint16_t length, unsigned int timeout);
  int (*claim_interface)(libusb_device_handle* handle, int interface_number);
  int (*release_interface)(libusb_device_handle* handle, int interface_number);
  int (*set_interface_alt_setting)(libusb_device_handle* handle, int interface_number, int alt_setting);
  int (*reset_device)(libusb_device_handle* handle);
  int (*get_string_descriptor_ascii)(libusb_device_handle* handle, uint8_t index, unsigned char* data, int length);
};

const LibusbApi& RealLibusb();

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
