#include "dfu/sim/SimUsbBackend.h"

#include <algorithm>

#include "platform/UsbStrings.h"
#include "platform/UsbVideo.h"
#include "sim/UsbDescriptors.h"

namespace fw::dfu {

namespace {

constexpr std::uint64_t kRootHub = ~std::uint64_t{0};

class SimHandle final : public UsbDeviceHandle {
 public:
  SimHandle(sim::DfuDevice* device, std::uint32_t generation) : device_(device), generation_(generation) {}

  int Control(const ControlSetup& setup, std::span<std::uint8_t> data, std::uint32_t /*timeout_ms*/) override {
    return device_->Control(generation_, setup.request_type, setup.request, setup.value, setup.index, data);
  }
  int ClaimInterface(int interface_number) override { return Reachable(interface_number); }
  int ReleaseInterface(int interface_number) override { return Reachable(interface_number); }
  int SetAltSetting(int interface_number, int alt_setting) override {
    return device_->SetAltSetting(generation_, interface_number, alt_setting);
  }
  int Reset() override { return device_->ResetPort(generation_); }
  int StringAscii(std::uint8_t index, std::string* text) override {
    text->clear();
    if (device_->Generation() != generation_ || !device_->Present()) return kUsbErrorNoDevice;
    std::vector<std::uint8_t> descriptor;
    if (Failed(device_->GetDescriptor(kStringDescriptorType, index, kLanguageEnglishUs, &descriptor))) {
      return kUsbErrorPipe;
    }
    const auto utf8 = ParseStringDescriptor(descriptor);
    if (!utf8) return kUsbErrorIo;
    for (unsigned char c : *utf8) {
      if (c < 0x80) {
        text->push_back(static_cast<char>(c));
      } else if ((c & 0xC0) != 0x80) {
        text->push_back('?');  // one mark for each character beyond ASCII
      }
    }
    return static_cast<int>(text->size());
  }

 private:
  int Reachable(int interface_number) {
    if (device_->Generation() != generation_ || !device_->Present()) return kUsbErrorNoDevice;
    return interface_number == sim::DfuDevice::kDfuInterface ? kUsbSuccess : kUsbErrorNotFound;
  }

  sim::DfuDevice* device_;
  std::uint32_t generation_;
};

}  // namespace

int SimUsbBackend::ListDevices(std::vector<UsbDeviceEntry>* devices) {
  devices->clear();
  UsbDeviceEntry hub;
  hub.bus = 1;
  hub.address = 1;
  sim::DeviceDescriptorFields hub_fields;
  hub_fields.device_class = kHubClass;
  hub_fields.vendor_id = 0x1D6B;
  hub_fields.product_id = 0x0002;
  hub.device_descriptor = sim::BuildDeviceDescriptor(hub_fields);
  hub.reference = kRootHub;
  devices->push_back(hub);
  for (std::size_t i = 0; i < devices_.size(); ++i) {
    sim::DfuDevice* device = devices_[i];
    if (!device->Present()) continue;
    UsbDeviceEntry entry;
    entry.bus = 1;
    entry.address = static_cast<std::uint8_t>(device->Address() + 1);
    entry.device_descriptor = device->DeviceDescriptor();
    entry.configurations.push_back(device->ConfigurationDescriptor());
    entry.reference = i;
    devices->push_back(std::move(entry));
  }
  return kUsbSuccess;
}

int SimUsbBackend::Open(const UsbDeviceEntry& entry, std::unique_ptr<UsbDeviceHandle>* handle) {
  handle->reset();
  if (entry.reference >= devices_.size()) return kUsbErrorAccess;  // the root hub
  sim::DfuDevice* device = devices_[entry.reference];
  if (!device->Present() || static_cast<std::uint8_t>(device->Address() + 1) != entry.address) {
    return kUsbErrorNoDevice;
  }
  *handle = std::make_unique<SimHandle>(device, device->Generation());
  return kUsbSuccess;
}

}  // namespace fw::dfu
