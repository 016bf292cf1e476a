// A virtual camera: a USB video device built on our camera controller, with its serial
// flash, its vendor extension unit and the bus behaviour around them.
//
// Enumeration. The camera enumerates as a composite device (interface association) with
// a UVC 1.0 video function: a VideoControl interface (header, camera terminal, processing
// unit, the vendor extension unit, USB streaming output terminal, status interrupt
// endpoint) at interface MI and a VideoStreaming interface (MJPEG and YUY2, bulk) at MI+1;
// interfaces below MI are vendor-specific placeholders, as on a camera whose video
// function is not the first. The extension unit carries one of the two vendor GUIDs and
// the bench's unit id; its bmControls list exactly the selectors the chip has. Strings:
// 1 manufacturer, 2 product, 3 serial number (an empty text gets no index).
//
// Requests. An extension-unit request (KspNode + buffer, the KsControl form) is served in
// this order:
//   1. an interface opened before the camera last left the bus, or a camera off the bus:
//      HR_NO_SUCH_DEVICE (0x800701B1);
//   2. a pending "vanish at request N" fault: the camera leaves the bus, HR_NO_SUCH_DEVICE;
//      a "fail from request N" fault that is due: its code;
//   3. bus time is charged (BusTiming);
//   4. flags with neither or both of GET and SET: E_INVALIDARG; a request without
//      KSPROPERTY_TYPE_TOPOLOGY, or to another node, or with another property set:
//      HR_SET_NOT_FOUND (0x80070492); a selector the unit does not list:
//      HR_NOT_FOUND (0x80070490);
//   5. while the chip is still booting after a return to the bus (the first
//      CameraConfig::boot_not_ready requests that get this far): not-ready (0x80070015);
//   6. injected failures of the selector, then injected not-ready answers (0x80070015);
//      neither reaches the chip;
//   7. a get with length 0 is the length query: HR_MORE_DATA (0x800700EA) with the
//      length in bytes_returned, or S_OK with 0 bytes while the control has no length yet
//      (selector 15 before a command table is in force); other gets and sets go to
//      VirtualChip::XuGet/XuSet;
//   8. a reset the chip asks for (VirtualChip::TakeResetRequest) takes the camera off the
//      bus for the restart delay. On its return the flash part is power-cycled, the chip
//      restarts (VirtualChip::Restart) and, when it comes up in ROM mode and the bench gave
//      a ROM identity, the camera enumerates with that identity; otherwise with its own.
//      A camera whose firmware keeps its strings in flash (CameraConfig::string_sector)
//      and that starts its firmware reports the strings that sector holds (FlashStrings).
//      Any other return to the bus (an unplugged camera plugged back, a vanish that
//      ends) is the same power-up.
// Every request is recorded (Requests()) with what it carried and its result. The bytes of
// requests longer than kRecordedShort bytes are kept until the recorder holds
// kRecordedLongBytes of them (ClearRequests starts over); later long requests keep their
// length only, so that a long session does not pile up every block it moved.
//
// The USB form (ControlTransfer, what the Linux uvcvideo driver and usbfs send): UVC class
// requests to the VideoControl interface, wIndex = unit id << 8 | interface, wValue =
// selector << 8: GET_CUR, SET_CUR, GET_LEN (two bytes, the length query) and GET_INFO (one
// byte: bit 0 the control takes gets, bit 1 sets) to the extension unit are served in the
// order above, a request to another unit or interface as one to another node. A request
// that fails stalls (EPIPE) and leaves its reason in the request error code
// (VC_REQUEST_ERROR_CODE_CONTROL, GET_CUR to unit 0, answered without recording): 1 not
// ready, 2 wrong state (access denied), 5 another unit, 6 a control the unit does not
// list, 7 a request or length the control does not take, 0xFF any other failure. A camera
// gone answers ENODEV; a failure code of HR_TIMEOUT (a camera that does not answer) lets
// the transfer time out (ETIMEDOUT, after the caller's time-out on the virtual clock).
//
// Fault counts: "request N of a selector" counts, from the moment the fault is set, the
// requests of that selector (gets, sets and length queries) that reach the unit (step 6).
// "Vanish at request N" and "fail from request N" count, from the moment they are set,
// every request that reaches the camera while it is on the bus (step 2). "Vanish now" is UsbDevice::Unplug.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/Guid.h"
#include "sim/SpiNorFlash.h"
#include "sim/UsbDevice.h"
#include "sim/VirtualChip.h"

namespace fw::sim {

struct CameraConfig {
  std::array<char, 2> chip_code{'k', 'k'};
  UsbIdentity identity;
  // What the camera enumerates as while its chip runs in ROM mode (nullopt: its own).
  std::optional<UsbIdentity> rom_identity;
  int guid_choice = 1;       // 1: kExtensionUnitGuid1, 2: kExtensionUnitGuid2
  std::uint8_t unit_id = 3;  // the extension unit's bUnitID (the topology node id), 1..255
  FlashPart flash_part;
  std::optional<std::uint32_t> block_length;  // selector-15 block length (nullopt: the chip's own)
  std::optional<std::uint32_t> dfu_packet;    // selector-10 packet size (nullopt: the chip's own)
  BusTiming timing;
  // Requests answered not-ready after every return to the bus, while the controller boots.
  int boot_not_ready = 3;
  // The flash's WP# pin held low (asserted).
  bool wp_asserted = false;
  // The chip is fused for secure images: it reports one in 0x20D9 bit 7 after every start.
  bool secure = false;
  // Where the firmware keeps the custom sector ("VORN") from which it reports its USB
  // strings (nullopt: the firmware reports the identity's strings). See FlashStrings.
  std::optional<std::uint32_t> string_sector;
};

// A get, a set, a length query, or (over USB only) an info query (GET_INFO).
enum class XuRequestKind { kGet, kSet, kLength, kInfo };

struct XuRequest {
  XuRequestKind kind = XuRequestKind::kGet;
  Guid set;
  std::uint32_t selector = 0;
  std::uint32_t node = 0;
  // The buffer length handed over (get, set), or the length the query reported.
  std::uint32_t length = 0;
  std::vector<std::uint8_t> data;  // the bytes sent (set) or received (successful get), see above
  HRESULT result = S_OK;
};

class VirtualCamera final : public UsbDevice {
 public:
  static constexpr std::uint32_t kAnySelector = 0;
  static constexpr std::size_t kRecordedShort = 64;
  static constexpr std::size_t kRecordedLongBytes = 1u << 20;

  // Fails on an unusable configuration (guid choice, unit id, flash part without a size):
  // nullptr, with E_INVALIDARG in *result when given.
  static std::unique_ptr<VirtualCamera> Create(std::string label, const CameraConfig& config, VirtualClock& clock,
                                               HRESULT* result = nullptr);
  ~VirtualCamera() override;

  VirtualChip& Chip() { return *chip_; }
  SpiNorFlash& Flash() { return *flash_; }
  const CameraConfig& Config() const { return config_; }
  const Guid& XuGuid() const;
  std::uint8_t UnitId() const { return config_.unit_id; }

  // Powers the chip up as if the camera had just been plugged in (after the bench put the
  // initial flash content in place): the chip restarts and the camera takes the identity
  // of the mode it comes up in. Changes nothing about presence or generation.
  void PowerOn();

  HRESULT KsRequest(std::uint32_t generation, const KspNode& request, void* data, std::uint32_t length,
                    std::uint32_t* bytes_returned) override;
  // The same requests in their USB form (see the header comment).
  int ControlTransfer(std::uint32_t generation, const UsbSetup& setup, std::uint8_t* data, std::uint32_t timeout_ms,
                      std::uint16_t* transferred) override;

  // Video. While the host streams, the firmware sends the camera's test picture
  // (sim/TestPicture.h) and the chip reports the running video engine in the high nibble
  // of register 0x2509 (1), which a restart clears with every other register. One stream
  // at a time. StartVideo fails with HR_NO_SUCH_DEVICE off the bus, HR_GEN_FAILURE while
  // the chip runs no firmware (ROM or extension code: nothing drives the sensor), and
  // HR_NOT_READY while a stream runs; on success `generation` is the enumeration the
  // stream belongs to.
  HRESULT StartVideo(std::uint32_t* generation);
  // Whether the stream started at `generation` still runs: false once the camera has left
  // the bus (a stream does not survive a restart or an unplug).
  bool VideoRunning(std::uint32_t generation);
  // Ends that stream (nothing when it ended with the camera leaving the bus).
  void StopVideo(std::uint32_t generation);

  // A copy of the whole flash content, taken between requests.
  std::vector<std::uint8_t> FlashSnapshot();

  // Faults.
  // Request `n` (1-based) of `selector` answers `code`.
  void FailRequest(std::uint32_t selector, int n, HRESULT code);
  // Every request of `selector` answers `code`.
  void FailAlways(std::uint32_t selector, HRESULT code);
  // The next `count` requests of `selector` (kAnySelector: of any selector) answer
  // HR_NOT_READY.
  void NotReady(std::uint32_t selector, int count);
  // Request `n` (1-based, any selector) finds the camera gone: it leaves the bus and comes
  // back after `back_after_ms` (kForever: only Plug brings it back).
  void VanishAtRequest(int n, std::uint64_t back_after_ms = kForever);
  // From request `n` (1-based, any selector) on, every request answers `code` without
  // reaching the chip: a camera that stops working.
  void FailFromRequest(int n, HRESULT code);
  // Set request `n` (1-based) of `selector` reaches the chip with its first data byte XOR
  // `mask` (a transfer error nothing caught).
  void CorruptRequest(std::uint32_t selector, int n, std::uint8_t mask);
  // Selector-15 gets that cover flash address `address` read it back XOR `mask`.
  void FlipReadBack(std::uint32_t address, std::uint8_t mask);
  void ClearFaults();

  // The request recorder.
  std::vector<XuRequest> Requests();
  void ClearRequests();

 private:
  struct Fault {
    std::uint32_t selector;
    int at;         // the request number it answers; 0: every request
    int seen;       // requests of the selector since the fault was set
    HRESULT code;
  };
  struct NotReadyFault {
    std::uint32_t selector;
    int remaining;
  };
  struct Flip {
    std::uint32_t address;
    std::uint8_t mask;
  };
  struct Corruption {
    std::uint32_t selector;
    int at;
    int seen;
    std::uint8_t mask;
  };

  VirtualCamera(std::string label, const CameraConfig& config, VirtualClock& clock);
  void EnumerateAsLocked(const UsbIdentity& identity);
  // The strings the firmware reports from its custom sector at CameraConfig::string_sector,
  // replacing those of `identity`. The sector counts when it starts with "VORN"; the
  // string of each of iManufacturer, iProduct and iSerialNumber (its device descriptor's
  // bytes 0x8E to 0x90; index 1 to 4) is the descriptor the index's slot-table entry
  // (0x40 + 6 x (index - 1)) names by its address (bytes 2 to 5, low 20 bits), or the
  // index's slot 0x80 + 64 x index when that address lies at or below the sector's start
  // or in its header area (below 0xC0). A string whose descriptor is not well formed keeps
  // the identity's text.
  void ApplyFlashStringsLocked(UsbIdentity* identity);
  void OnReturnLocked() override;
  // The flash and the chip power up; `booting` makes the first requests not-ready.
  void PowerUpLocked(bool booting);
  // Serves an extension-unit request of either form. `refused` is the answer to a
  // request the unit cannot take at all (flags, node, property set, request code), given
  // once the request has reached the camera and cost its bus time.
  HRESULT ServeLocked(std::uint32_t generation, HRESULT refused, std::uint32_t selector, XuRequestKind kind,
                      void* data, std::uint32_t length, std::uint32_t* bytes_returned, XuRequest* record);

  CameraConfig config_;
  std::unique_ptr<SpiNorFlash> flash_;
  std::unique_ptr<VirtualChip> chip_;
  std::vector<std::uint8_t> controls_;  // the extension unit's bmControls
  std::uint8_t control_count_ = 0;

  std::vector<Fault> faults_;
  std::vector<NotReadyFault> not_ready_;
  std::vector<Flip> flips_;
  std::vector<Corruption> corruptions_;
  int boot_not_ready_left_ = 0;
  int fail_from_ = 0;  // 0: none
  int fail_from_seen_ = 0;
  HRESULT fail_from_code_ = S_OK;
  int vanish_at_ = 0;  // 0: none
  int vanish_seen_ = 0;
  std::uint64_t vanish_back_after_ms_ = kForever;

  std::uint32_t video_generation_ = 0;  // the enumeration whose stream runs (0: none)
  std::uint32_t flash_address_ = 0;  // where the next selector-15 block lies, as the chip counts it
  std::uint8_t request_error_ = 0;   // the request error code of the last USB request to the unit
  std::uint8_t control_interface_ = 0;  // the VideoControl interface it enumerates with
  std::vector<XuRequest> requests_;
  std::size_t recorded_long_bytes_ = 0;  // bytes of long requests kept in requests_
  // Whether the recorder keeps the bytes of a request of n bytes (and counts them).
  bool KeepsBytes(std::size_t n);
};

// Builds the configuration descriptor of a camera (see the header comment).
std::vector<std::uint8_t> BuildCameraConfiguration(std::uint8_t interface_number, const Guid& xu_guid,
                                                   std::uint8_t unit_id, std::span<const std::uint8_t> xu_controls,
                                                   std::uint8_t xu_control_count);

}  // namespace fw::sim
