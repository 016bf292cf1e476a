// The libusb backend against a libusb-shaped double: the double answers the libusb calls
// the backend makes (device list, descriptors as libusb parses them, open and close,
// control transfers, claims, resets) from a simulated DFU device, so that the backend's
// handling of libusb's types and results is tested with a strict device behind it.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <memory>

#include "DfuTestBench.h"
#include "dfu/DfuEngine.h"
#include "dfu/linux/LibusbBackend.h"
#include "platform/UsbStrings.h"
#include "platform/UsbVideo.h"

// The library's opaque types, as the double has them.
struct libusb_context {
  int unused = 0;
};
struct libusb_device {
  fw::sim::DfuDevice* dfu = nullptr;  // null: the root hub
  std::uint8_t address = 0;
  int refs = 1;
};
struct libusb_device_handle {
  libusb_device* device = nullptr;
  std::uint32_t generation = 0;
};

namespace fw::test {
namespace {

// The configuration as libusb hands it out: a tree of interfaces and alternate settings,
// each with the class descriptors that follow it as its extra bytes.
struct ParsedConfig {
  libusb_config_descriptor config{};
  std::vector<libusb_interface> interfaces;
  std::vector<std::vector<libusb_interface_descriptor>> alts;
  std::vector<std::vector<std::uint8_t>> extras;
};

struct FakeUsb {
  int init_result = LIBUSB_SUCCESS;
  fw::sim::DfuDevice* device = nullptr;  // on the bus while present
  libusb_context context;
  int open_handles = 0;
  int live_devices = 0;
  std::vector<std::unique_ptr<libusb_device>> made;
  std::map<libusb_config_descriptor*, std::unique_ptr<ParsedConfig>> configs;
};
FakeUsb* g_usb = nullptr;

int Init(libusb_context** context) {
  if (g_usb->init_result < 0) return g_usb->init_result;
  *context = &g_usb->context;
  return LIBUSB_SUCCESS;
}
void Exit(libusb_context*) {}

libusb_device* Make(fw::sim::DfuDevice* dfu, std::uint8_t address) {
  g_usb->made.push_back(std::make_unique<libusb_device>(libusb_device{dfu, address, 1}));
  ++g_usb->live_devices;
  return g_usb->made.back().get();
}

ssize_t GetDeviceList(libusb_context*, libusb_device*** list) {
  std::vector<libusb_device*> devices = {Make(nullptr, 1)};
  if (g_usb->device != nullptr && g_usb->device->Present()) devices.push_back(Make(g_usb->device, g_usb->device->Address()));
  *list = new libusb_device*[devices.size() + 1];
  std::copy(devices.begin(), devices.end(), *list);
  (*list)[devices.size()] = nullptr;
  return static_cast<ssize_t>(devices.size());
}
void UnrefDevice(libusb_device* device) {
  if (--device->refs == 0) --g_usb->live_devices;
}
void FreeDeviceList(libusb_device** list, int unref) {
  for (libusb_device** d = list; *d != nullptr; ++d) {
    if (unref) UnrefDevice(*d);
  }
  delete[] list;
}
libusb_device* RefDevice(libusb_device* device) {
  ++device->refs;
  return device;
}
uint8_t BusNumber(libusb_device*) { return 1; }
uint8_t DeviceAddress(libusb_device* device) { return device->address; }

int DeviceDescriptor(libusb_device* device, libusb_device_descriptor* out) {
  std::array<std::uint8_t, 18> bytes{18, 1, 0, 2, 9, 0, 0, 64, 0x6B, 0x1D, 2, 0, 0, 1, 0, 0, 0, 1};
  if (device->dfu != nullptr) bytes = device->dfu->DeviceDescriptor();
  std::memcpy(out, bytes.data(), sizeof *out);
  return LIBUSB_SUCCESS;
}

int ConfigDescriptor(libusb_device* device, uint8_t index, libusb_config_descriptor** out) {
  if (device->dfu == nullptr || index != 0) return LIBUSB_ERROR_NOT_FOUND;
  const std::vector<std::uint8_t> bytes = device->dfu->ConfigurationDescriptor();
  auto parsed = std::make_unique<ParsedConfig>();
  parsed->config.bLength = 9;
  parsed->config.bDescriptorType = LIBUSB_DT_CONFIG;
  parsed->config.bConfigurationValue = bytes[5];
  parsed->extras.reserve(16);
  for (std::size_t at = 9; at + 2 <= bytes.size() && bytes[at] >= 2; at += bytes[at]) {
    if (bytes[at + 1] == LIBUSB_DT_INTERFACE) {
      libusb_interface_descriptor alt{};
      alt.bInterfaceNumber = bytes[at + 2];
      alt.bAlternateSetting = bytes[at + 3];
      alt.bInterfaceClass = bytes[at + 5];
      alt.bInterfaceSubClass = bytes[at + 6];
      alt.bInterfaceProtocol = bytes[at + 7];
      alt.iInterface = bytes[at + 8];
      if (parsed->alts.empty() || parsed->alts.back().front().bInterfaceNumber != alt.bInterfaceNumber) {
        parsed->alts.emplace_back();
      }
      parsed->alts.back().push_back(alt);
      parsed->extras.emplace_back();
    } else if (!parsed->extras.empty()) {
      parsed->extras.back().insert(parsed->extras.back().end(), bytes.begin() + static_cast<std::ptrdiff_t>(at),
                                   bytes.begin() + static_cast<std::ptrdiff_t>(at + bytes[at]));
    }
  }
  std::size_t extra = 0;
  for (auto& alts : parsed->alts) {
    for (auto& alt : alts) {
      alt.extra = parsed->extras[extra].data();
      alt.extra_length = static_cast<int>(parsed->extras[extra].size());
      ++extra;
    }
    parsed->interfaces.push_back({alts.data(), static_cast<int>(alts.size())});
  }
  parsed->config.bNumInterfaces = static_cast<std::uint8_t>(parsed->interfaces.size());
  parsed->config.interface = parsed->interfaces.data();
  *out = &parsed->config;
  g_usb->configs[*out] = std::move(parsed);
  return LIBUSB_SUCCESS;
}
void FreeConfig(libusb_config_descriptor* config) { g_usb->configs.erase(config); }

int Open(libusb_device* device, libusb_device_handle** handle) {
  if (device->dfu == nullptr) return LIBUSB_ERROR_ACCESS;
  if (!device->dfu->Present() || device->dfu->Address() != device->address) return LIBUSB_ERROR_NO_DEVICE;
  *handle = new libusb_device_handle{device, device->dfu->Generation()};
  ++g_usb->open_handles;
  return LIBUSB_SUCCESS;
}
void Close(libusb_device_handle* handle) {
  --g_usb->open_handles;
  delete handle;
}
int Control(libusb_device_handle* handle, uint8_t type, uint8_t request, uint16_t value, uint16_t index,
            unsigned char* data, uint16_t length, unsigned int) {
  return handle->device->dfu->Control(handle->generation, type, request, value, index, std::span(data, length));
}
int Claim(libusb_device_handle* handle, int number) {
  return handle->device->dfu->Generation() == handle->generation && number == 0 ? 0 : LIBUSB_ERROR_NOT_FOUND;
}
int Release(libusb_device_handle* handle, int number) { return Claim(handle, number); }
int SetAlt(libusb_device_handle* handle, int number, int alt) {
  return handle->device->dfu->SetAltSetting(handle->generation, number, alt);
}
int Reset(libusb_device_handle* handle) { return handle->device->dfu->ResetPort(handle->generation); }
int StringAscii(libusb_device_handle* handle, uint8_t index, unsigned char* data, int length) {
  std::vector<std::uint8_t> descriptor;
  if (Failed(handle->device->dfu->GetDescriptor(kStringDescriptorType, index, kLanguageEnglishUs, &descriptor))) {
    return LIBUSB_ERROR_PIPE;
  }
  const std::string text = ParseStringDescriptor(descriptor).value_or("");
  const int n = std::min<int>(static_cast<int>(text.size()), length - 1);
  std::memcpy(data, text.data(), static_cast<std::size_t>(n));
  data[n] = 0;
  return n;
}

const dfu::LibusbApi kFakeApi = {Init,          Exit,        GetDeviceList, FreeDeviceList,   RefDevice,
                                 UnrefDevice,   BusNumber,   DeviceAddress, DeviceDescriptor, ConfigDescriptor,
                                 FreeConfig,    Open,        Close,         Control,          Claim,
                                 Release,       SetAlt,      Reset,         StringAscii};

class LibusbBackendTest : public testing::Test {
 protected:
  LibusbBackendTest() { g_usb = &usb_; }
  ~LibusbBackendTest() override { g_usb = nullptr; }
  FakeUsb usb_;
};

TEST_F(LibusbBackendTest, DownloadThroughLibusbFollowsTheDeviceAcrossReEnumeration) {
  ScopedVirtualClock clock;
  sim::DfuDevice device("dfu", clock.clock(), StandardDfuConfig());
  usb_.device = &device;
  const std::uint8_t runtime_address = device.Address();
  {
    dfu::LibusbBackend backend(kFakeApi);
    dfu::DfuEngine engine(&backend, nullptr, nullptr);
    std::vector<dfu::DfuInterfaceInfo> interfaces;
    bool bus = false;
    ASSERT_EQ(engine.List(&interfaces, &bus), 0);
    EXPECT_TRUE(bus);
    ASSERT_EQ(interfaces.size(), 1u);
    EXPECT_FALSE(interfaces[0].dfu_mode);
    EXPECT_EQ(interfaces[0].functional.transfer_size, 1024);  // read from libusb's extra bytes
    EXPECT_EQ(interfaces[0].serial, "SN0001");

    ASSERT_EQ(engine.Select(0x2F1D, 0x0B1D, 0), DFU_OK);
    dfu::DfuFile file;
    file.bytes = MakeFirmware();
    file.payload_size = file.bytes.size();
    dfu::DfuFile copy = file;
    engine.SetFile(std::move(copy));
    engine.SetResetAfterDownload(false);
    ASSERT_EQ(engine.PerformDownload(), DFU_ERROR_INVALID_FIRMWARE);  // no ids: a filtered device refuses it
    AppendSuffix(&file.bytes, 0x2F1D, 0x0B1D);
    file.suffix = dfu::DfuSuffix{0x0100, 0x0B1D, 0x2F1D, 0x0110, 16, 0};
    engine.SetFile(std::move(file));
    ASSERT_EQ(engine.PerformDownload(), DFU_OK);
    EXPECT_NE(device.Address(), runtime_address);  // it came back in DFU mode at a new address
    EXPECT_TRUE(device.InDfuMode());
    const auto image = MakeFirmware();
    const auto memory = device.Memory();
    EXPECT_TRUE(std::equal(image.begin(), image.end(), memory.begin()));

    std::vector<std::uint8_t> uploaded;
    ASSERT_EQ(engine.UploadBuffer(&uploaded), DFU_OK);
    EXPECT_EQ(uploaded, memory);
  }
  // Every handle closed and every device reference given back.
  EXPECT_EQ(usb_.open_handles, 0);
  EXPECT_EQ(usb_.live_devices, 0);
  EXPECT_TRUE(usb_.configs.empty());
}

TEST_F(LibusbBackendTest, NoUsbIsTold) {
  {
    usb_.init_result = LIBUSB_ERROR_OTHER;
    dfu::LibusbBackend backend(kFakeApi);
    dfu::DfuEngine engine(&backend, nullptr, nullptr);
    std::vector<dfu::DfuInterfaceInfo> interfaces;
    EXPECT_EQ(engine.List(&interfaces), LIBUSB_ERROR_OTHER);
    EXPECT_EQ(engine.Select(0, 0, 0), LIBUSB_ERROR_OTHER);
  }
  usb_.init_result = LIBUSB_SUCCESS;
  dfu::LibusbBackend backend(kFakeApi);
  dfu::DfuEngine engine(&backend, nullptr, nullptr);
  std::vector<dfu::DfuInterfaceInfo> interfaces;
  bool bus = false;
  EXPECT_EQ(engine.List(&interfaces, &bus), 0);
  EXPECT_TRUE(bus);  // the root hub
  EXPECT_TRUE(interfaces.empty());
  EXPECT_EQ(engine.Select(0, 0, 0), DFU_ERROR_NOT_FOUND);
}

}  // namespace
}  // namespace fw::test
