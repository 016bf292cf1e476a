// A camera that takes its firmware over the USB Device Firmware Upgrade protocol
// (DFU 1.1), as a device that follows the standard does, with no leniency:
//
// - Run-time mode: the device enumerates with its run-time identity and a DFU interface
//   of protocol 1. DETACH moves appIDLE to appDETACH; a USB reset within the detach time
//   (the smaller of the request's wValue and wDetachTimeOut) sends it to DFU mode; a
//   device with bitWillDetach leaves the bus on DETACH by itself. Without a reset in time
//   appDETACH falls back to appIDLE. GETSTATUS / GETSTATE answer in run-time mode unless
//   the device is configured without them; every other class request stalls.
// - DFU mode: the device re-enumerates (after its restart time, at a new bus address)
//   with its DFU-mode identity and a DFU interface of protocol 2, and runs the DFU 1.1
//   state machine: a request that its state does not allow stalls and moves the device to
//   dfuERROR (status errSTALLEDPKT); in dfuERROR only GETSTATUS, GETSTATE and CLRSTATUS
//   are answered. DNLOAD blocks must be numbered in sequence (wrapping at 65535), carry at
//   most wTransferSize bytes and fit the memory. After each block the first GETSTATUS
//   starts the write (dfuDNBUSY for the announced poll timeout) and any request before
//   that time is over stalls; the zero-length DNLOAD starts the manifestation (dfuMANIFEST
//   for its poll timeout, stalling any request meanwhile), after which a manifestation-
//   tolerant device returns to dfuIDLE through dfuMANIFEST-SYNC and any other one waits
//   in dfuMANIFEST-WAIT-RESET for a USB reset. UPLOAD reads the memory in sequence and
//   a short frame ends it. bitCanDnload / bitCanUpload clear: those requests stall.
// - A USB reset in DFU mode starts the firmware when it is valid (the device re-
//   enumerates in run-time mode) and otherwise stays in DFU mode in dfuERROR with
//   errFIRMWARE. The firmware is invalid from the first DNLOAD until a manifestation
//   completes, and after the memory was erased.
// - What the firmware does with a downloaded image, at manifestation: an image that
//   starts with the erase header (01 F3, variant, check byte right) erases as much memory
//   as the image is long; one with the update header (03 E8) writes the data that follows
//   its first 8 KiB into the sector the header names (data that starts with the custom
//   sector's marker VORN) or into the sectors after it (any other data, the calibration
//   area), and for variant '>' only when the header carries the device's binding value;
//   any other image is the firmware, written from address 0. A header whose check byte
//   or binding is wrong fails the manifestation with errFILE.
// - DfuSe (bcdDFUVersion 0x011A): DNLOAD of block 0 carries the commands (set address,
//   erase page, mass erase), blocks from 2 write at the address pointer + (block - 2) x
//   wTransferSize into erased memory only (errCHECK_ERASED otherwise); UPLOAD of blocks
//   from 2 reads likewise; the zero-length DNLOAD leaves DFU mode through the
//   manifestation. The memory layout is the DFU interface's string ("@name/0xaddr/N*SSKg").
// - The vendor handshake: request 0x1A (IN, standard, device) answers two key bytes;
//   request 0x1B (OUT) with the token in wIndex is accepted when the token is the one the
//   firmware derives from the key (the configured rule), and stalls otherwise; a device
//   without the handshake stalls both.
//
// Every request counts (control transfers and USB resets, from 1); a fault can be set on
// any request number: a transfer error, a stall, an error status (the device reports
// errWRITE and goes to dfuERROR), or the device leaving the bus (it comes back after its
// restart time in the mode it was in). The device keeps the list of requests it saw.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <vector>

#include "platform/UsbDfu.h"
#include "sim/UsbDevice.h"

namespace fw::sim {

struct DfuDeviceConfig {
  UsbIdentity runtime;   // identity in run-time mode
  UsbIdentity dfu_mode;  // identity in DFU mode
  std::uint8_t attributes = kDfuCanDownload | kDfuCanUpload | kDfuManifestationTolerant;
  std::uint16_t detach_timeout_ms = 1000;
  std::uint16_t transfer_size = 1024;
  std::uint16_t dfu_version = kDfuVersion11;  // kDfuSeVersion: the device speaks DfuSe
  std::uint8_t max_packet_size0 = 64;
  std::uint32_t memory_size = 512 * 1024;
  std::uint32_t block_poll_ms = 5;       // poll timeout announced for each block
  std::uint32_t manifest_ms = 1500;      // time the manifestation takes
  std::uint32_t runtime_poll_ms = 0;     // poll timeout announced in run-time mode
  bool runtime_status = true;            // GETSTATUS / GETSTATE answered in run-time mode
  std::uint32_t restart_ms = 1500;       // time off the bus when the device re-enumerates
  bool start_in_dfu_mode = false;
  // The DfuSe memory layout (the DFU interface's string in DFU mode).
  std::string dfuse_layout = "@SPI Flash /0x00000000/128*004Kg";
  // The vendor handshake: the key the device answers and the token its firmware derives
  // from it; without a rule the device has no handshake.
  std::array<std::uint8_t, 2> handshake_key{0x5A, 0xC3};
  std::uint8_t (*token_rule)(std::uint8_t key0, std::uint8_t key1) = nullptr;
  // The binding value that update images of variant '>' must carry for this device.
  std::uint32_t (*binding_rule)(std::uint16_t vendor_id, std::uint16_t product_id) = nullptr;
};

enum class DfuFault { kTransferError, kStall, kErrorStatus, kVanish };

// One request as the device saw it.
struct DfuRequestRecord {
  bool reset = false;  // a USB reset rather than a control transfer
  std::uint8_t request_type = 0;
  std::uint8_t request = 0;
  std::uint16_t value = 0;
  std::uint16_t index = 0;
  std::uint16_t length = 0;
  std::uint8_t state_before = 0;
  std::array<std::uint8_t, 4> head{};  // the first data bytes of a host-to-device request
};

class DfuDevice final : public UsbDevice {
 public:
  DfuDevice(std::string label, VirtualClock& clock, const DfuDeviceConfig& config);

  const DfuDeviceConfig& Config() const { return config_; }
  // What the device's firmware expects of the vendor handshake and of update images.
  void SetFirmwareRules(std::uint8_t (*token_rule)(std::uint8_t, std::uint8_t),
                        std::uint32_t (*binding_rule)(std::uint16_t, std::uint16_t));

  // The bus address of the current enumeration (a new one after each return).
  std::uint8_t Address();
  bool InDfuMode();
  std::uint8_t State();
  std::uint8_t Status();
  bool FirmwareValid();
  // How many handshakes the device accepted (over every enumeration).
  std::uint32_t HandshakesAccepted();

  // The memory (flash) behind the firmware.
  std::vector<std::uint8_t> Memory();
  void SetMemory(std::span<const std::uint8_t> bytes);  // from address 0, the rest erased

  // Requests seen so far (counted from 1) and the records of them.
  std::uint32_t RequestCount();
  std::vector<DfuRequestRecord> Requests();
  void ClearRequests();
  // Fault on request number n (as counted by RequestCount).
  void SetFault(std::uint32_t request_number, DfuFault fault);
  void ClearFaults();

  // The backend's view: requests through an interface opened at `generation`. Results
  // are libusb's numbers (bytes transferred, or a negative UsbResult).
  int Control(std::uint32_t generation, std::uint8_t request_type, std::uint8_t request, std::uint16_t value,
              std::uint16_t index, std::span<std::uint8_t> data);
  int ResetPort(std::uint32_t generation);
  // Selecting an alternate setting of an interface (the DFU interface has one, 0).
  int SetAltSetting(std::uint32_t generation, int interface_number, int alt_setting);

  HRESULT KsRequest(std::uint32_t generation, const KspNode& request, void* data, std::uint32_t length,
                    std::uint32_t* bytes_returned) override;

  // The interface number of the DFU interface.
  static constexpr std::uint8_t kDfuInterface = 0;

 protected:
  void OnReturnLocked() override;

 private:
  int ClassRequestLocked(std::uint8_t request_type, std::uint8_t request, std::uint16_t value,
                         std::span<std::uint8_t> data);
  int RuntimeRequestLocked(std::uint8_t request, std::uint16_t value, std::span<std::uint8_t> data);
  int DfuRequestLocked(std::uint8_t request, std::uint16_t value, std::span<std::uint8_t> data);
  int VendorRequestLocked(std::uint8_t request_type, std::uint8_t request, std::uint16_t value,
                          std::uint16_t index, std::span<std::uint8_t> data);
  int StatusAnswerLocked(std::span<std::uint8_t> data);
  int BusyAnswerLocked(std::span<std::uint8_t> data, std::uint8_t state, std::uint32_t ms);
  int DownloadLocked(std::uint16_t block, std::span<const std::uint8_t> data);
  int DfuSeCommandLocked(std::span<const std::uint8_t> data);
  int UploadLocked(std::uint16_t block, std::span<std::uint8_t> data);
  int StallLocked();  // stalls and moves a DFU-mode device to dfuERROR
  void FailLocked(std::uint8_t status);
  void AdvanceTimeLocked();
  void Manifest();
  void Enumerate();
  bool DfuSe() const { return config_.dfu_version == kDfuSeVersion; }

  DfuDeviceConfig config_;
  std::vector<std::uint8_t> memory_;
  bool dfu_mode_ = false;
  bool return_in_dfu_mode_ = false;
  std::uint8_t state_ = kAppIdle;
  std::uint8_t status_ = kDfuStatusOk;
  std::uint32_t poll_ms_ = 0;         // poll timeout of the last status answer
  std::uint64_t busy_until_ = 0;      // end of dfuDNBUSY / dfuMANIFEST
  std::uint64_t detach_until_ = 0;    // end of appDETACH
  bool firmware_valid_ = true;
  std::uint32_t handshakes_accepted_ = 0;
  std::uint8_t address_ = 1;
  // The download under way.
  std::uint32_t next_block_ = 0;
  bool block_pending_ = false;
  bool manifested_ = false;            // the firmware acted on the image of this download
  std::vector<std::uint8_t> pending_;  // the last block, written when dfuDNBUSY starts
  std::vector<std::uint8_t> staged_;   // plain DFU: the image, applied at manifestation
  std::uint32_t dfuse_pointer_ = 0;
  std::uint32_t pending_block_ = 0;
  // The upload under way.
  std::uint32_t upload_offset_ = 0;
  std::uint32_t next_upload_block_ = 0;
  // Requests and faults.
  std::uint32_t request_count_ = 0;
  std::vector<DfuRequestRecord> requests_;
  std::map<std::uint32_t, DfuFault> faults_;
};

}  // namespace fw::sim
