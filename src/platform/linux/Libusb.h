// The one way the program calls libusb-1.0: a table of the library's functions that the
// USB DFU backend and the usbfs route of the camera requests both use. The product takes
// RealLibusb(), the library itself; a test puts a table of doubles in its place.
#pragma once

#include <libusb.h>

namespace fw {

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
  // A device node the caller opened itself (usbfs), and the kernel driver of an interface.
  int (*wrap_sys_device)(libusb_context* context, intptr_t fd, libusb_device_handle** handle);
  int (*detach_kernel_driver)(libusb_device_handle* handle, int interface_number);
  int (*attach_kernel_driver)(libusb_device_handle* handle, int interface_number);
};

const LibusbApi& RealLibusb();

}  // namespace fw
