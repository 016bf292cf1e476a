// A simulated DFU camera on a virtual bus for the DFU tests: the device, the USB backend
// over it (installed as the active one), a virtual process clock, the log lines of the
// handle's sink, and a camera library double for the engine's pre-check and variant read.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "TestSupport.h"
#include "dfu/CameraLibrary.h"
#include "dfu/sim/SimUsbBackend.h"
#include "flashwright/dfu.h"
#include "sim/DfuDevice.h"

namespace fw::test {

// Run-time 2F1D:0B1D (an 'A' variant camera by its ids), DFU mode 2F1D:0B2D, plain DFU
// 1.1, manifestation tolerant, the vendor handshake.
sim::DfuDeviceConfig StandardDfuConfig();

// A firmware image of `size` bytes: a code table at 0 (variant, one code copy at 0x2000),
// the user-code attribute 1 at 0x2128, the custom sector at 0x10000 with the device's
// descriptor (string indexes 1, 2, 3) and a manufacturer and serial number when the image
// reaches that far.
std::vector<std::uint8_t> MakeFirmware(char variant = 'A', std::size_t size = 0x14000);

// Appends a DFU suffix (signature, length 16, CRC) with these ids.
void AppendSuffix(std::vector<std::uint8_t>* file, std::uint16_t vendor, std::uint16_t product,
                  std::uint16_t release = 0x0100, std::uint16_t dfu_version = 0x0110);

// The camera library double: a camera with these ids answers the pre-check record and
// register 0x20A4.
class FakeCameraLibrary final : public dfu::CameraLibrary {
 public:
  int Open(std::uint16_t vendor_id, std::uint16_t product_id) override;
  int Read64Bytes(std::uint16_t address, std::array<std::uint8_t, 64>* record) override;
  int ReadRegister(std::uint16_t address, std::uint8_t* value) override;
  void Close() override { open_ = false; }

  std::uint16_t vendor_id = 0x2F1D;
  std::uint16_t product_id = 0x0B1D;
  std::array<std::uint8_t, 64> record{};
  std::uint8_t variant_register = 0x41;
  int opens = 0;

 private:
  bool open_ = false;
};

class DfuBench {
 public:
  explicit DfuBench(const sim::DfuDeviceConfig& config = StandardDfuConfig());
  ~DfuBench();

  sim::DfuDevice& device() { return *device_; }
  VirtualClock& clock() { return clock_.clock(); }
  FakeCameraLibrary& camera() { return camera_; }
  // A handle with the log sink and progress callback, initialised for the device by ids
  // (0 = any); the result of DFU_Initialize.
  int Initialize(std::uint16_t vendor = 0, std::uint16_t product = 0);
  DFU_HANDLE& handle() { return handle_; }
  // The log lines since the last call, and whether one contains a text.
  static std::vector<std::string> TakeLog();
  static bool Logged(const std::vector<std::string>& lines, const std::string& text);
  static std::uint64_t last_progress_done, last_progress_total;

 private:
  ScopedVirtualClock clock_;
  std::unique_ptr<sim::DfuDevice> device_;
  std::unique_ptr<dfu::SimUsbBackend> backend_;
  FakeCameraLibrary camera_;
  DFU_HANDLE handle_{};
};

}  // namespace fw::test
