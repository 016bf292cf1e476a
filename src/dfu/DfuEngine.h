// The DFU transfer engine: one context per DFU handle. It finds DFU interfaces on the USB
// buses, sends a camera from run-time mode to DFU mode, and downloads, uploads and erases
// its memory with the USB DFU 1.1 requests (DfuSe 1.1a for devices whose DFU version is
// 0x011A), with the vendor's additions: the handshake before detaching, the identity
// matching with its bypass tables, and the generated erase and update images.
//
// Protocol rules the engine keeps:
// - every pause is the device's announced poll timeout (through the process clock); a
//   run-time poll timeout is capped at kRuntimePollCapMs, and the waits of one request
//   add up to at most kPollBudgetMs before the device counts as not answering;
// - manifestation waits the poll timeout the device announced; a manifestation-tolerant
//   device is then asked for its status until dfuIDLE, any other one is reset (it waits
//   for the reset and would stall a request);
// - a stall or dfuERROR during a transfer is cleared with CLRSTATUS and reported as a
//   failure; block numbers wrap at 65535; a short frame ends an upload; a device that
//   lacks bitCanDnload / bitCanUpload is not asked to do it;
// - DfuSe requests go only to a device that speaks DfuSe; the suffix is never sent.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "dfu/DfuFile.h"
#include "dfu/DfuLog.h"
#include "dfu/UsbBackend.h"
#include "flashwright/dfu.h"

namespace fw::dfu {

inline constexpr std::uint32_t kRuntimePollCapMs = 1000;
inline constexpr std::uint32_t kPollBudgetMs = 120000;
// The most an upload reads from a device that never ends it with a short frame.
inline constexpr std::uint32_t kMaxUploadBytes = 32u << 20;

// One side of a bypass entry: vendor id, product id, release, spare.
struct BypassIds {
  std::uint16_t vendor_id = 0;
  std::uint16_t product_id = 0;
  std::uint16_t release = 0;
  std::uint16_t spare = 0;
};
// A file identity that a device identity may take.
struct BypassEntry {
  BypassIds file;
  BypassIds device;
};
const std::vector<BypassEntry>& BuiltInBypass();
// The extended list, process-wide (installed by the update_white_list command).
void SetExtendedBypass(std::vector<BypassEntry> entries);
std::vector<BypassEntry> ExtendedBypass();

// One DFU interface found on a bus.
struct DfuInterfaceInfo {
  DfuFunctional functional;
  UsbDeviceEntry device;
  std::uint16_t vendor_id = 0;
  std::uint16_t product_id = 0;
  std::uint16_t release = 0;
  std::uint8_t configuration = 0;
  std::uint8_t interface_number = 0;
  std::uint8_t alt_setting = 0;
  std::uint8_t alt_name_index = 0;
  bool dfu_mode = false;          // protocol 2 (else run-time, protocol 1)
  bool select_alt_setting = false;  // the interface has several alternate settings
  std::uint8_t max_packet_size0 = 0;
  std::string alt_name;
  std::string serial;
};

// The DFU interfaces of a device list, in bus order (strings not read).
std::vector<DfuInterfaceInfo> FindDfuInterfaces(const std::vector<UsbDeviceEntry>& devices);

// Run once before the first call of the exported interface when set (the shared
// library's start: dfu/LibraryStart.cpp); null in programs that set the DFU channel up
// themselves.
extern void (*g_library_start)();

class DfuEngine {
 public:
  DfuEngine(UsbBackend* backend, DFU_LOG_SINK sink, DFU_PROGRESS progress);
  ~DfuEngine();
  DfuEngine(const DfuEngine&) = delete;
  DfuEngine& operator=(const DfuEngine&) = delete;

  DfuLog& Log() { return log_; }
  int LastUsbResult() const { return last_usb_result_; }

  // Lists every DFU interface, with the alternate-setting names and serial numbers read
  // from the devices. The backend's result (negative: no USB).
  int List(std::vector<DfuInterfaceInfo>* interfaces, bool* usb_bus_seen = nullptr);
  // Finds and opens the first DFU interface of a device with these ids (0 = any):
  // DFU_OK with the device's ids and strings 1-3, DFU_ERROR_NOT_FOUND, or the USB result
  // of a failed open.
  int Select(std::uint16_t vendor_id, std::uint16_t product_id, std::uint16_t release);
  const DfuInterfaceInfo& Selected() const { return selected_; }
  const std::array<std::string, 3>& SelectedStrings() const { return strings_; }

  void SetReenumerationDelay(std::int32_t seconds) { reenumeration_delay_s_ = seconds; }
  void SetResetAfterDownload(bool reset) { reset_after_download_ = reset; }
  // The file to download next.
  void SetFile(DfuFile file) { file_ = std::move(file); }
  const DfuFile& File() const { return file_; }

  // Opens the device, sends it to DFU mode when it is in run-time mode, claims the DFU
  // interface and brings it to dfuIDLE: 1 when ready. With stop_after_detach it returns
  // after the detach (the DETACH result) without waiting for the device.
  int Prepare(bool stop_after_detach);
  int PerformDownload();
  int Erase(std::uint32_t mbit);
  int UploadBuffer(std::vector<std::uint8_t>* image);
  // Upload for DFU_Upload: the memory, then detach and reset.
  int UploadAndReset(std::vector<std::uint8_t>* image);
  int Detach();
  int UpdateStrings(const std::string* manufacturer, const std::string* serial_number);
  int UpdateCalibration(std::span<const std::uint8_t> data);

 private:
  struct Found;
  int Matching();
  int OpenSelected(const DfuInterfaceInfo& interface);
  int Handshake();
  int Request(std::uint8_t request, std::uint16_t value, std::span<std::uint8_t> data,
              std::uint32_t timeout_ms = 5000);
  int GetStatus(DfuStatus* status);
  int ClearError();
  // GETSTATUS that counts dfuERROR or a bad status as a failure (cleared with CLRSTATUS).
  int GetStatusOk(DfuStatus* status, const char* phase);
  int SendBlocks(std::span<const std::uint8_t> payload, std::uint16_t* block);
  int WaitDownloadIdle();
  int Manifest(bool* device_reset);
  int DownloadPlain(std::span<const std::uint8_t> payload);
  int DownloadDfuSe(std::span<const std::uint8_t> payload, bool* device_reset);
  int DfuSeCommand(std::uint8_t command, std::optional<std::uint32_t> address);
  int UploadPlain(std::vector<std::uint8_t>* image);
  int UploadDfuSe(std::vector<std::uint8_t>* image);
  int DownloadImage(std::vector<std::uint8_t> image);
  int UpdateImage(const std::string* manufacturer, const std::string* serial_number,
                  std::span<const std::uint8_t> calibration);
  void Close();
  void Progress(const char* phase, std::uint64_t done, std::uint64_t total);
  int Usb(int result);  // keeps the last USB result

  UsbBackend* backend_;
  DfuLog log_;
  DFU_PROGRESS progress_;
  int last_usb_result_ = 0;
  std::int32_t reenumeration_delay_s_ = 0;
  bool reset_after_download_ = true;

  DfuInterfaceInfo selected_;
  std::array<std::string, 3> strings_;
  std::int32_t filter_vendor_ = -1;  // negative: any
  std::int32_t filter_product_ = -1;
  std::uint16_t runtime_vendor_ = 0;
  std::uint16_t runtime_product_ = 0;
  DfuFile file_;

  // The device opened for the operation under way.
  std::unique_ptr<UsbDeviceHandle> handle_;
  DfuInterfaceInfo open_;
  bool claimed_ = false;
  bool dfuse_ = false;
  std::uint32_t transfer_size_ = 0;
};

}  // namespace fw::dfu
