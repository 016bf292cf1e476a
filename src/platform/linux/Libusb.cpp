/*
 * Fills the table of libusb-1.0 functions that product code calls through with the library's own
 * functions, so a test can pass a table of doubles to the same callers.
 */
#include "platform/linux/Libusb.h"

namespace fw {

const LibusbApi& RealLibusb() {
  // Initialized once and shared by every caller. The entries are positional, so their order must
  // match the field order of LibusbApi.
  static const LibusbApi kApi = {
      libusb_init,
      libusb_exit,
      libusb_get_device_list,
      libusb_free_device_list,
      libusb_ref_device,
      libusb_unref_device,
      libusb_get_bus_number,
      libusb_get_device_address,
      libusb_get_device_descriptor,
      libusb_get_config_descriptor,
      libusb_free_config_descriptor,
      libusb_open,
      libusb_close,
      libusb_control_transfer,
      libusb_claim_interface,
      libusb_release_interface,
      libusb_set_interface_alt_setting,
      libusb_reset_device,
      libusb_get_string_descriptor_ascii,
      libusb_wrap_sys_device,
      libusb_detach_kernel_driver,
      libusb_attach_kernel_driver,
  };
  return kApi;
}

}  // namespace fw
