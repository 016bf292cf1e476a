#include "dfu/linux/LibusbBackend.h"

#include <cstring>

namespace fw::dfu {

namespace {

class LibusbHandle final : public UsbDeviceHandle {
 public:
  LibusbHandle(const LibusbApi& api, libusb_device_handle* handle) : api_(api), handle_(handle) {}
  ~LibusbHandle() override { api_.close(handle_); }
  LibusbHandle(const LibusbHandle&) = delete;
  LibusbHandle& operator=(const LibusbHandle&) = delete;

  int Control(const ControlSetup& setup, std::span<std::uint8_t> data, std::uint32_t timeout_ms) override {
    if (data.size() > 0xFFFF) return kUsbErrorInvalidParam;
    return api_.control_transfer(handle_, setup.request_type, setup.request, setup.value, setup.index, data.data(),
                                 static_cast<uint16_t>(data.size()), timeout_ms);
  }
  int ClaimInterface(int interface_number) override { return api_.claim_interface(handle_, interface_number); }
  int ReleaseInterface(int interface_number) override { return api_.release_interface(handle_, interface_number); }
  int SetAltSetting(int interface_number, int alt_setting) override {
    return api_.set_interface_alt_setting(handle_, interface_number, alt_setting);
  }
  int Reset() override { return api_.reset_device(handle_); }
  int StringAscii(std::uint8_t index, std::string* text) override {
    unsigned char buffer[256] = {};
    const int r = api_.get_string_descriptor_ascii(handle_, index, buffer, sizeof buffer - 1);
    text->assign(r > 0 ? reinterpret_cast<const char*>(buffer) : "", r > 0 ? static_cast<std::size_t>(r) : 0);
    return r;
  }

 private:
  const LibusbApi& api_;
  libusb_device_handle* handle_;
};

}  // namespace

const LibusbApi& RealLibusb() {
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
  };
  return kApi;
}

LibusbBackend::~LibusbBackend() {
  ForgetDevices();
  if (context_ != nullptr) api_.exit(context_);
}

void LibusbBackend::ForgetDevices() {
  for (auto& [reference, device] : devices_) api_.unref_device(device);
  devices_.clear();
}

int LibusbBackend::Init() {
  if (context_ != nullptr) return LIBUSB_SUCCESS;
  return api_.init(&context_);
}

int LibusbBackend::ListDevices(std::vector<UsbDeviceEntry>* devices) {
  devices->clear();
  if (const int r = Init(); r < 0) return r;
  ForgetDevices();
  libusb_device** list = nullptr;
  const ssize_t count = api_.get_device_list(context_, &list);
  if (count < 0) return static_cast<int>(count);
  for (ssize_t i = 0; i < count; ++i) {
    libusb_device* device = list[i];
    libusb_device_descriptor d{};
    if (api_.get_device_descriptor(device, &d) < 0) continue;
    UsbDeviceEntry entry;
    entry.bus = api_.get_bus_number(device);
    entry.address = api_.get_device_address(device);
    static_assert(sizeof d == 18, "the device descriptor as it is on the wire");
    std::memcpy(entry.device_descriptor.data(), &d, sizeof d);  // little-endian fields, as sent
    for (uint8_t c = 0; c < d.bNumConfigurations; ++c) {
      libusb_config_descriptor* config = nullptr;
      if (api_.get_config_descriptor(device, c, &config) < 0 || config == nullptr) continue;
      // Rebuild the wire form from the parsed tree: configuration, then per interface and
      // alternate setting the interface descriptor and its extra (class) descriptors, where
      // the DFU functional descriptor stands. Endpoint descriptors are left out: the DFU
      // channel uses the default pipe only.
      std::vector<std::uint8_t> bytes = {9, LIBUSB_DT_CONFIG, 0, 0, config->bNumInterfaces,
                                         config->bConfigurationValue, config->iConfiguration,
                                         config->bmAttributes, config->MaxPower};
      for (int n = 0; n < config->bNumInterfaces; ++n) {
        const libusb_interface& interface = config->interface[n];
        for (int a = 0; a < interface.num_altsetting; ++a) {
          const libusb_interface_descriptor& alt = interface.altsetting[a];
          const std::uint8_t desc[] = {9, LIBUSB_DT_INTERFACE, alt.bInterfaceNumber, alt.bAlternateSetting,
                                       alt.bNumEndpoints, alt.bInterfaceClass, alt.bInterfaceSubClass,
                                       alt.bInterfaceProtocol, alt.iInterface};
          bytes.insert(bytes.end(), std::begin(desc), std::end(desc));
          if (alt.extra != nullptr && alt.extra_length > 0) bytes.insert(bytes.end(), alt.extra, alt.extra + alt.extra_length);
        }
      }
      bytes[2] = static_cast<std::uint8_t>(bytes.size());
      bytes[3] = static_cast<std::uint8_t>(bytes.size() >> 8);
      entry.configurations.push_back(std::move(bytes));
      api_.free_config_descriptor(config);
    }
    entry.reference = static_cast<std::uint64_t>(i);
    devices_[entry.reference] = api_.ref_device(device);
    devices->push_back(std::move(entry));
  }
  api_.free_device_list(list, 1);
  return LIBUSB_SUCCESS;
}

int LibusbBackend::Open(const UsbDeviceEntry& entry, std::unique_ptr<UsbDeviceHandle>* handle) {
  handle->reset();
  const auto it = devices_.find(entry.reference);
  if (it == devices_.end()) return LIBUSB_ERROR_NO_DEVICE;
  libusb_device_handle* raw = nullptr;
  const int r = api_.open(it->second, &raw);
  if (r < 0) return r;
  *handle = std::make_unique<LibusbHandle>(api_, raw);
  return LIBUSB_SUCCESS;
}

}  // namespace fw::dfu
