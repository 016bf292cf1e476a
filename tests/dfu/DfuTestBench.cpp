#include "DfuTestBench.h"

#include <zlib.h>

#include <cstring>
#include <utility>

#include "dfu/UsbBackend.h"
#include "dfu/VendorRules.h"
#include "platform/ByteOrder.h"

namespace fw::test {

namespace {
std::vector<std::string> g_lines;
void Sink(const char* line) { g_lines.emplace_back(line); }
void Progress(const char*, std::uint64_t done, std::uint64_t total) {
  DfuBench::last_progress_done = done;
  DfuBench::last_progress_total = total;
}
}  // namespace

std::uint64_t DfuBench::last_progress_done = 0;
std::uint64_t DfuBench::last_progress_total = 0;

sim::DfuDeviceConfig StandardDfuConfig() {
  sim::DfuDeviceConfig config;
  config.runtime = {0x2F1D, 0x0B1D, 0x0100, 0, "Quorvan", "HD Camera", "SN0001", ""};
  config.dfu_mode = {0x2F1D, 0x0B2D, 0x0100, 0, "Quorvan", "HD Camera DFU", "SN0001", ""};
  config.token_rule = dfu::HandshakeToken;
  config.binding_rule = dfu::DeviceBindingValue;
  return config;
}

std::vector<std::uint8_t> MakeFirmware(char variant, std::size_t size) {
  std::vector<std::uint8_t> image(size, 0xFF);
  for (std::size_t i = 0x3000; i < 0x10000 && i < size; ++i) image[i] = static_cast<std::uint8_t>(i * 7 + 3);
  image[0] = 0x95;
  image[1] = 0x28;
  image[6] = 1;     // one code copy
  image[7] = 0xFF;  // current: copy 0
  image[0x0A] = static_cast<std::uint8_t>(variant);
  PutBe32(&image[0x0C + 4], 0x2000);  // copy 0 at 0x2000
  PutBe16(&image[0x2092], 0x1234);    // firmware version
  PutBe32(&image[0x2128], 1);         // user-code attribute
  PutBe32(&image[0x212C], 0x8000);    // code length
  PutBe32(&image[0x2138], 0x10000);   // custom sector
  if (size < 0x11000) return image;
  std::uint8_t* sector = &image[0x10000];
  std::memcpy(sector, "VORN", 4);
  sector[4] = 4;
  std::fill_n(sector + 0x40, 0x18, 0);
  const std::uint8_t descriptor[18] = {18, 1, 0, 2, 0xEF, 2, 1, 64, 0x1D, 0x2F, 0x1D, 0x0B, 0, 1, 1, 2, 3, 1};
  std::memcpy(sector + 0x80, descriptor, sizeof descriptor);
  const auto put = [&](int k, const char* text) {
    const std::size_t n = std::strlen(text);
    PutBe16(sector + 0x40 + 6 * (k - 1), static_cast<std::uint16_t>(2 * n + 2));
    PutBe32(sector + 0x42 + 6 * (k - 1), (0x10000 + 0x80 + 64 * k) | 0x800000);
    std::uint8_t* d = sector + 0x80 + 64 * k;
    d[0] = static_cast<std::uint8_t>(2 * n + 2);
    d[1] = 3;
    for (std::size_t i = 0; i < n; ++i) d[2 + 2 * i] = static_cast<std::uint8_t>(text[i]), d[3 + 2 * i] = 0;
  };
  put(1, "Quorvan");
  put(2, "HD Camera");
  put(3, "SN0001");
  return image;
}

void AppendSuffix(std::vector<std::uint8_t>* file, std::uint16_t vendor, std::uint16_t product, std::uint16_t release,
                  std::uint16_t dfu_version) {
  const std::uint16_t fields[] = {release, product, vendor, dfu_version};
  for (std::uint16_t v : fields) {
    file->push_back(static_cast<std::uint8_t>(v));
    file->push_back(static_cast<std::uint8_t>(v >> 8));
  }
  file->insert(file->end(), {'U', 'F', 'D', 16});
  const std::uint32_t crc = static_cast<std::uint32_t>(crc32(0, file->data(), static_cast<uInt>(file->size()))) ^ 0xFFFFFFFFu;
  for (int i = 0; i < 4; ++i) file->push_back(static_cast<std::uint8_t>(crc >> (8 * i)));
}

int FakeCameraLibrary::Open(std::uint16_t vendor, std::uint16_t product) {
  ++opens;
  open_ = vendor == vendor_id && product == product_id;
  return open_ ? 0 : 1;
}

int FakeCameraLibrary::Read64Bytes(std::uint16_t address, std::array<std::uint8_t, 64>* out) {
  if (!open_ || address != 0) return -1;
  *out = record;
  return 0;
}

int FakeCameraLibrary::ReadRegister(std::uint16_t address, std::uint8_t* value) {
  if (!open_ || address != 0x20A4) return -1;
  *value = variant_register;
  return 0;
}

DfuBench::DfuBench(const sim::DfuDeviceConfig& config)
    : device_(std::make_unique<sim::DfuDevice>("dfu", clock_.clock(), config)),
      backend_(std::make_unique<dfu::SimUsbBackend>(std::vector<sim::DfuDevice*>{device_.get()})) {
  dfu::SetUsbBackend(backend_.get());
  dfu::SetCameraLibrary(&camera_);
  g_lines.clear();
  handle_.log_sink = Sink;
  handle_.progress = Progress;
}

DfuBench::~DfuBench() {
  DFU_Finalize(&handle_);
  dfu::SetCameraLibrary(nullptr);
  dfu::SetUsbBackend(nullptr);
}

int DfuBench::Initialize(std::uint16_t vendor, std::uint16_t product) {
  return DFU_Initialize(&handle_, vendor, product, 0);
}

std::vector<std::string> DfuBench::TakeLog() { return std::exchange(g_lines, {}); }

bool DfuBench::Logged(const std::vector<std::string>& lines, const std::string& text) {
  for (const std::string& line : lines) {
    if (line.find(text) != std::string::npos) return true;
  }
  return false;
}

}  // namespace fw::test
