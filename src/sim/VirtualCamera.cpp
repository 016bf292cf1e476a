/*
 * Simulates a camera whose extension unit is served by a VirtualChip backed by SPI NOR flash, and
 * builds the USB descriptors around that unit. Requests reach it either as kernel-streaming
 * property requests (KsRequest) or as UVC class control transfers (ControlTransfer); both become
 * one XuRequest record, pass through ServeLocked and are appended to requests_. ServeLocked checks
 * reachability, injected vanishing and failures, refusals and scripted faults, in that order,
 * before calling the chip, which may then ask for a restart. Powering up restarts flash and chip
 * and re-enumerates, with the ROM identity or strings read from flash when they apply. mutex_
 * guards all state, and the methods ending in Locked expect it held.
 */
#include "sim/VirtualCamera.h"

#include <linux/usb/video.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <span>
#include <utility>

#include "platform/ByteOrder.h"
#include "platform/UsbStrings.h"

namespace fw::sim {

namespace {

// Highest selector the extension unit's bmControls can list.
constexpr std::uint32_t kMaxSelector = 32;

// The bmControls bitmap of the unit (bit s-1 for selector s) and the number of controls.
std::vector<std::uint8_t> ControlBitmap(const VirtualChip& chip, std::uint8_t* count) {
  std::vector<std::uint8_t> bits;
  *count = 0;
  // Only selectors the chip gives a length for are listed, and the vector grows only to the byte
  // of the highest one: selectors 1, 2, 3 and 9 give {0x07, 0x01} and a count of 4.
  for (std::uint32_t s = 1; s <= kMaxSelector; ++s) {
    if (!chip.XuLength(s)) continue;
    const std::size_t byte = (s - 1) / 8;
    if (bits.size() <= byte) bits.resize(byte + 1, 0);
    bits[byte] = static_cast<std::uint8_t>(bits[byte] | 1u << ((s - 1) % 8));
    ++*count;
  }
  return bits;
}

bool Listed(std::span<const std::uint8_t> bits, std::uint32_t selector) {
  // Selector 0 and selectors beyond the bitmap are never listed.
  if (selector < 1 || selector > bits.size() * 8) return false;
  return (bits[(selector - 1) / 8] >> ((selector - 1) % 8) & 1) != 0;
}

void Append(std::vector<std::uint8_t>& out, std::initializer_list<std::uint8_t> bytes) {
  out.insert(out.end(), bytes.begin(), bytes.end());
}

void SetLe16At(std::vector<std::uint8_t>& out, std::size_t at, std::size_t value) {
  // Writes the low byte first and drops anything above 16 bits.
  out[at] = static_cast<std::uint8_t>(value);
  out[at + 1] = static_cast<std::uint8_t>(value >> 8);
}

void PutFrame(std::vector<std::uint8_t>& out, std::uint8_t subtype, std::uint16_t width, std::uint16_t height,
              std::uint32_t bits_per_pixel) {
  constexpr std::uint32_t kInterval = 333333;  // 30 frames per second, in 100 ns units
  // 1280 x 720 at 16 bits per pixel gives 1,843,200 bytes, and the maximum bit rate of frame_bytes
  // * 8 * 30 (442,368,000) still fits in 32 bits.
  const std::uint32_t frame_bytes = static_cast<std::uint32_t>(width) * height * bits_per_pixel / 8;
  // The frame descriptor is 30 bytes: these 5, width and height 4, four 32-bit fields 16, the
  // interval type 1 and one interval 4.
  Append(out, {30, kCsInterfaceType, subtype, 1, 0});  // bFrameIndex 1, bmCapabilities
  PutLe16(out, width);
  PutLe16(out, height);
  PutLe32(out, frame_bytes * 8 * 5);   // dwMinBitRate (5 fps)
  PutLe32(out, frame_bytes * 8 * 30);  // dwMaxBitRate
  PutLe32(out, frame_bytes);           // dwMaxVideoFrameBufferSize
  PutLe32(out, kInterval);             // dwDefaultFrameInterval
  out.push_back(1);                    // bFrameIntervalType: one discrete interval
  PutLe32(out, kInterval);
}

}  // namespace

std::vector<std::uint8_t> BuildCameraConfiguration(std::uint8_t mi, const Guid& xu_guid, std::uint8_t unit_id,
                                                   std::span<const std::uint8_t> xu_controls,
                                                   std::uint8_t xu_control_count) {
  // Entity ids: the extension unit keeps the bench's id; the terminals and the processing
  // unit take the smallest ids left, in chain order.
  std::uint8_t ids[3];
  std::uint8_t next = 1;
  // Counts up from 1, skipping the unit's own id: unit_id 2 gives ids 1, 3, 4, and unit_id 5 gives
  // 1, 2, 3.
  for (std::uint8_t& id : ids) {
    if (next == unit_id) ++next;
    id = next++;
  }
  const std::uint8_t camera_terminal = ids[0], processing_unit = ids[1], output_terminal = ids[2];
  // The streaming interface comes right after the control interface; interfaces 0 to mi-1 are
  // vendor-class placeholders, so bNumInterfaces is mi + 2.
  const std::uint8_t streaming = static_cast<std::uint8_t>(mi + 1);

  std::vector<std::uint8_t> c;
  Append(c, {9, kConfigurationDescriptorType, 0, 0, static_cast<std::uint8_t>(mi + 2), 1, 0, 0x80, 250});
  for (std::uint8_t i = 0; i < mi; ++i) Append(c, {9, kInterfaceDescriptorType, i, 0, 0, 0xFF, 0, 0, 0});
  // Interface association of the video function.
  Append(c, {8, kInterfaceAssociationType, mi, 2, kVideoClass, 3, 0, 2});
  // VideoControl interface with its status endpoint.
  Append(c, {9, kInterfaceDescriptorType, mi, 0, 1, kVideoClass, kVideoControlSubclass, 0, 2});
  // The header's wTotalLength, at offset 5, covers every unit and terminal after it and is filled
  // in once they are all appended.
  const std::size_t header_at = c.size();
  Append(c, {13, kCsInterfaceType, kVcHeader, 0x00, 0x01, 0, 0});
  PutLe32(c, 48000000);  // dwClockFrequency
  Append(c, {1, streaming});
  // Camera terminal: no optical zoom, auto-exposure mode and priority, exposure time.
  Append(c, {18, kCsInterfaceType, kVcInputTerminal, camera_terminal, 0x01, 0x02, 0, 0, 0, 0, 0, 0, 0, 0, 3,
             0x0E, 0x00, 0x00});
  // Processing unit: brightness, contrast, hue, saturation, sharpness, gamma, white
  // balance, backlight compensation, gain, power-line frequency.
  Append(c, {11, kCsInterfaceType, kVcProcessingUnit, processing_unit, camera_terminal, 0, 0, 2, 0x7F, 0x17, 0});
  // The vendor extension unit.
  const auto guid = xu_guid.ToBytes();
  // 24 bytes of fixed fields, one bControlSize byte and the bitmap: a two-byte bitmap makes the
  // descriptor 27 bytes.
  c.push_back(static_cast<std::uint8_t>(24 + 1 + xu_controls.size()));
  Append(c, {kCsInterfaceType, kVcExtensionUnit, unit_id});
  c.insert(c.end(), guid.begin(), guid.end());
  // One input pin, sourced from the processing unit; the output terminal in turn takes the
  // extension unit as its source, closing the chain.
  Append(c, {xu_control_count, 1, processing_unit, static_cast<std::uint8_t>(xu_controls.size())});
  c.insert(c.end(), xu_controls.begin(), xu_controls.end());
  c.push_back(0);  // iExtension
  // USB streaming output terminal.
  Append(c, {9, kCsInterfaceType, kVcOutputTerminal, output_terminal, 0x01, 0x01, 0, unit_id, 0});
  SetLe16At(c, header_at + 5, c.size() - header_at);
  Append(c, {7, kEndpointDescriptorType, 0x83, 0x03, 16, 0, 8});
  Append(c, {5, kCsEndpointType, 0x03, 16, 0});

  // VideoStreaming interface: MJPEG 1280x720 and YUY2 640x480 at 30 fps, bulk endpoint.
  Append(c, {9, kInterfaceDescriptorType, streaming, 0, 1, kVideoClass, kVideoStreamingSubclass, 0, 0});
  const std::size_t input_header_at = c.size();
  Append(c, {15, kCsInterfaceType, 0x01, 2, 0, 0, 0x81, 0, output_terminal, 0, 0, 0, 1, 0, 0});
  Append(c, {11, kCsInterfaceType, 0x06, 1, 1, 1, 1, 0, 0, 0, 0});  // MJPEG format
  PutFrame(c, 0x07, 1280, 720, 16);
  Append(c, {27, kCsInterfaceType, 0x04, 2, 1});  // uncompressed format, YUY2
  Append(c, {0x59, 0x55, 0x59, 0x32, 0x00, 0x00, 0x10, 0x00, 0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71});
  Append(c, {16, 1, 0, 0, 0, 0});
  PutFrame(c, 0x05, 640, 480, 16);
  Append(c, {6, kCsInterfaceType, 0x0D, 1, 1, 4});  // colour matching: BT.709, BT.709, SMPTE 170M
  // The input header's wTotalLength sits at offset 4 and covers the formats, frames and
  // colour-matching descriptor.
  SetLe16At(c, input_header_at + 4, c.size() - input_header_at);
  Append(c, {7, kEndpointDescriptorType, 0x81, 0x02, 0x00, 0x02, 0});

  // Last of all, the configuration's own wTotalLength at offset 2 gets the full size.
  SetLe16At(c, 2, c.size());
  return c;
}

std::unique_ptr<VirtualCamera> VirtualCamera::Create(std::string label, const CameraConfig& config,
                                                     VirtualClock& clock, HRESULT* result) {
  // Rejects a GUID choice other than 1 or 2, unit id 0, an empty flash part, an interface number
  // above 30, or a ROM identity at another interface number. When a result pointer is given, it is
  // set in either case.
  const bool usable = (config.guid_choice == 1 || config.guid_choice == 2) && config.unit_id != 0 &&
                      config.flash_part.size != 0 && config.identity.interface_number <= 30 &&
                      (!config.rom_identity || config.rom_identity->interface_number == config.identity.interface_number);
  if (result != nullptr) *result = usable ? S_OK : E_INVALIDARG;
  if (!usable) return nullptr;
  return std::unique_ptr<VirtualCamera>(new VirtualCamera(std::move(label), config, clock));
}

VirtualCamera::VirtualCamera(std::string label, const CameraConfig& config, VirtualClock& clock)
    : UsbDevice(std::move(label), clock), config_(config) {
  // The flash comes before the chip, which is built on it; the bitmap is taken only after the chip
  // is configured, and the first enumeration runs under the lock.
  flash_ = std::make_unique<SpiNorFlash>(config_.flash_part, clock);
  chip_ = std::make_unique<VirtualChip>(config_.chip_code, *flash_, clock);
  chip_->SetSecureStatus(config_.secure);
  if (config_.block_length) chip_->SetBlockLength(*config_.block_length);
  if (config_.dfu_packet) chip_->SetDfuPacketSize(*config_.dfu_packet);
  controls_ = ControlBitmap(*chip_, &control_count_);
  SetTiming(config_.timing);
  std::lock_guard lock(mutex_);
  EnumerateAsLocked(config_.identity);
}

VirtualCamera::~VirtualCamera() = default;

// Create admits only choices 1 and 2, so any choice other than 2 means the first GUID.
const Guid& VirtualCamera::XuGuid() const { return config_.guid_choice == 2 ? kExtensionUnitGuid2 : kExtensionUnitGuid1; }

void VirtualCamera::EnumerateAsLocked(const UsbIdentity& identity) {
  std::map<std::uint8_t, std::string> strings;
  DeviceDescriptorFields fields;
  fields.device_class = 0xEF;  // miscellaneous: interface association
  fields.device_subclass = 2;
  fields.device_protocol = 1;
  fields.vendor_id = identity.vendor_id;
  fields.product_id = identity.product_id;
  fields.bcd_device = identity.revision;
  // An empty text gets no string entry, and its index field is left as it was.
  if (!identity.manufacturer.empty()) strings[fields.i_manufacturer = 1] = identity.manufacturer;
  if (!identity.product.empty()) strings[fields.i_product = 2] = identity.product;
  if (!identity.serial.empty()) strings[fields.i_serial_number = 3] = identity.serial;

  UsbIdentity shown = identity;
  if (shown.friendly_name.empty()) shown.friendly_name = shown.product.empty() ? "USB Video Device" : shown.product;
  std::vector<std::uint8_t> configuration =
      BuildCameraConfiguration(identity.interface_number, XuGuid(), config_.unit_id, controls_, control_count_);
  // Kept so ControlTransfer matches the low byte of wIndex against the interface of this
  // enumeration.
  control_interface_ = identity.interface_number;
  SetEnumerationLocked(shown, BuildDeviceDescriptor(fields), std::move(configuration), std::move(strings));
}

void VirtualCamera::PowerOn() {
  std::lock_guard lock(mutex_);
  PowerUpLocked(false);
}

// A return to the bus boots with booting set, so the configured run of not-ready answers applies
// there; PowerOn starts with none.
void VirtualCamera::OnReturnLocked() { PowerUpLocked(true); }

void VirtualCamera::PowerUpLocked(bool booting) {
  // Flash is power-cycled before the chip restarts, and the block length is applied again after
  // the restart.
  flash_->SetWriteProtectPin(config_.wp_asserted);
  flash_->PowerCycle();
  chip_->Restart();
  boot_not_ready_left_ = booting ? config_.boot_not_ready : 0;
  if (config_.block_length) chip_->SetBlockLength(*config_.block_length);
  // The ROM identity is used only in ROM mode and only when configured; flash strings are applied
  // only in firmware mode.
  const bool rom = chip_->Mode() == BootMode::kRom && config_.rom_identity.has_value();
  UsbIdentity identity = rom ? *config_.rom_identity : config_.identity;
  if (chip_->Mode() == BootMode::kFirmware && config_.string_sector) ApplyFlashStringsLocked(&identity);
  EnumerateAsLocked(identity);
  // A power-up puts the flash address followed for reads and writes back to 0.
  flash_address_ = 0;
}

void VirtualCamera::ApplyFlashStringsLocked(UsbIdentity* identity) {
  constexpr std::uint32_t kSector = 4096;
  constexpr std::uint32_t kIndexes = 0x8E;     // iManufacturer, iProduct, iSerialNumber
  constexpr std::uint32_t kSlotTable = 0x40;
  constexpr std::uint32_t kHeaderArea = 0xC0;
  const std::span<const std::uint8_t> flash = flash_->Contents();
  const std::uint64_t at = *config_.string_sector;
  // The whole sector must lie inside the flash and start with the four-byte marker; otherwise the
  // identity stays as configured.
  if (at + kSector > flash.size()) return;
  const std::span<const std::uint8_t> sector = flash.subspan(static_cast<std::size_t>(at), kSector);
  if (std::memcmp(sector.data(), "VORN", 4) != 0) return;
  std::string* const texts[] = {&identity->manufacturer, &identity->product, &identity->serial};
  for (std::uint32_t i = 0; i < 3; ++i) {
    const std::uint8_t index = sector[kIndexes + i];
    // Each of the three string indexes must be 1 to 4 and picks a 6-byte slot; the address is read
    // big-endian from slot bytes 2 to 5 and kept to 20 bits.
    if (index < 1 || index > 4) continue;
    const std::uint8_t* entry = &sector[kSlotTable + 6 * (index - 1u)];
    const std::uint32_t address = Be32(entry + 2) & 0xFFFFF;
    // An address inside the sector's header area falls back to a fixed place: index 2 then reads
    // at offset 0x80 + 128 = 0x100. Any other address is taken relative to the sector's start.
    std::uint64_t offset = address < at + kHeaderArea ? 0x80 + 64u * index : address - at;
    if (offset + 2 > kSector) continue;
    // The descriptor's first byte gives its length, clamped to what is left of the sector; a
    // string that does not parse leaves the text unchanged.
    const std::size_t length = std::min<std::size_t>(sector[static_cast<std::size_t>(offset)], kSector - offset);
    if (const auto text = ParseStringDescriptor(sector.subspan(static_cast<std::size_t>(offset), length))) {
      *texts[i] = *text;
    }
  }
}

HRESULT VirtualCamera::KsRequest(std::uint32_t generation, const KspNode& request, void* data, std::uint32_t length,
                                 std::uint32_t* bytes_returned) {
  if (bytes_returned != nullptr) *bytes_returned = 0;
  XuRequestKind kind = XuRequestKind::kGet;
  // A set is a set request; otherwise a zero-length buffer makes a length query and anything else
  // a get.
  if (request.Flags & KSPROPERTY_TYPE_SET) {
    kind = XuRequestKind::kSet;
  } else if (length == 0) {
    kind = XuRequestKind::kLength;
  }
  XuRequest record;
  record.kind = kind;
  record.set = request.Set;
  record.selector = request.Id;
  record.node = request.NodeId;
  record.length = kind == XuRequestKind::kLength ? 0 : length;

  std::lock_guard lock(mutex_);
  // Set data is recorded only while KeepsBytes allows it.
  if (kind == XuRequestKind::kSet && data != nullptr && KeepsBytes(length)) {
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    record.data.assign(bytes, bytes + length);
  }

  const bool get = (request.Flags & KSPROPERTY_TYPE_GET) != 0;
  const bool set = (request.Flags & KSPROPERTY_TYPE_SET) != 0;
  HRESULT refused = S_OK;
  // Both get and set, or neither, is invalid; the topology flag, the unit's node id and the unit's
  // GUID must all match, or the set is not found.
  if (get == set) {
    refused = E_INVALIDARG;
  } else if ((request.Flags & KSPROPERTY_TYPE_TOPOLOGY) == 0 || request.NodeId != config_.unit_id ||
             !(request.Set == XuGuid())) {
    refused = HR_SET_NOT_FOUND;
  }

  // A refused request still goes through ServeLocked, so it is recorded and may first meet the
  // reachability, vanish and fail-from checks.
  record.result = ServeLocked(generation, refused, request.Id, kind, data, length, bytes_returned, &record);
  requests_.push_back(std::move(record));
  return requests_.back().result;
}

namespace {

// The request error code a failed request leaves for VC_REQUEST_ERROR_CODE_CONTROL.
std::uint8_t RequestErrorOf(HRESULT hr) {
  if (hr == HR_NOT_READY) return 1;
  if (hr == HR_INVALID_DEVICE_STATE || hr == E_ACCESSDENIED) return 2;
  if (hr == HR_SET_NOT_FOUND) return 5;
  if (hr == HR_NOT_FOUND) return 6;
  if (hr == E_INVALIDARG) return 7;
  // Any result not listed gives 0xFF.
  return 0xFF;
}

}  // namespace

int VirtualCamera::ControlTransfer(std::uint32_t generation, const UsbSetup& setup, std::uint8_t* data,
                                   std::uint32_t timeout_ms, std::uint16_t* transferred) {
  *transferred = 0;
  // The entity is the high byte of wIndex and the selector the high byte of wValue; the low byte
  // of wIndex is the interface.
  const auto entity = static_cast<std::uint8_t>(setup.index >> 8);
  const auto selector = static_cast<std::uint8_t>(setup.value >> 8);
  std::lock_guard lock(mutex_);
  const bool our_interface = (setup.index & 0xFF) == control_interface_;

  // The request error code control is answered here without ServeLocked: it is not recorded and no
  // fault applies to it.
  if (setup.request_type == 0xA1 && setup.request == UVC_GET_CUR && entity == 0 &&
      selector == UVC_VC_REQUEST_ERROR_CODE_CONTROL) {
    if (!ReachableLocked(generation)) return ENODEV;
    ChargeRequestLocked(setup.length);
    // A wrong interface or length stalls without touching the stored code.
    if (!our_interface || setup.length != 1) return EPIPE;
    data[0] = request_error_;
    *transferred = 1;
    return 0;
  }

  XuRequestKind kind = XuRequestKind::kGet;
  std::uint8_t direction = 0xA1;
  std::uint16_t wanted = setup.length;  // the wLength the request must carry
  HRESULT refused = S_OK;
  // GET_CUR and SET_CUR accept any wLength here, leaving the length to the chip; GET_LEN must
  // carry 2, GET_INFO 1, and any other request is refused.
  switch (setup.request) {
    case UVC_GET_CUR: break;
    case UVC_SET_CUR: kind = XuRequestKind::kSet; direction = 0x21; break;
    case UVC_GET_LEN: kind = XuRequestKind::kLength; wanted = 2; break;
    case UVC_GET_INFO: kind = XuRequestKind::kInfo; wanted = 1; break;
    default: refused = E_INVALIDARG; break;
  }
  if (setup.request_type != direction || setup.length != wanted) refused = E_INVALIDARG;
  // Checked last, so a wrong entity or interface reports set-not-found even when direction or
  // length was also wrong.
  if (!our_interface || entity != config_.unit_id) refused = HR_SET_NOT_FOUND;

  XuRequest record;
  record.kind = kind;
  // A request to any other entity records an empty GUID.
  record.set = entity == config_.unit_id ? XuGuid() : Guid{};
  record.selector = selector;
  record.node = entity;
  record.length = kind == XuRequestKind::kLength ? 0 : setup.length;
  if (kind == XuRequestKind::kSet) record.data.assign(data, data + setup.length);
  std::uint32_t returned = 0;
  const bool length_query = kind == XuRequestKind::kLength;
  // GET_LEN passes no buffer: ServeLocked reports the length through returned, written out
  // little-endian below.
  const HRESULT hr = ServeLocked(generation, refused, selector, kind, length_query ? nullptr : data,
                                 length_query ? 0 : setup.length, &returned, &record);
  record.result = hr;
  requests_.push_back(std::move(record));

  // HR_MORE_DATA counts as success, since a length query reports a non-zero length that way;
  // success clears the request error code.
  if (hr == S_OK || hr == HR_MORE_DATA) {
    request_error_ = 0;
    if (length_query) {
      data[0] = static_cast<std::uint8_t>(returned);
      data[1] = static_cast<std::uint8_t>(returned >> 8);
    }
    *transferred = setup.length;
    return 0;
  }
  // A device that is gone leaves the stored error code as it was.
  if (hr == HR_NO_SUCH_DEVICE) return ENODEV;
  if (hr == HR_TIMEOUT) {
    // A timeout spends the caller's time-out on the virtual clock before failing.
    Clock().Advance(timeout_ms);
    return ETIMEDOUT;
  }
  request_error_ = RequestErrorOf(hr);
  return EPIPE;
}

HRESULT VirtualCamera::ServeLocked(std::uint32_t generation, HRESULT refused, std::uint32_t selector,
                                   XuRequestKind kind, void* data, std::uint32_t length, std::uint32_t* bytes_returned,
                                   XuRequest* record) {
  // Reachability, vanishing and fail-from are checked before ChargeRequestLocked runs, so the
  // requests they answer are not charged.
  if (!ReachableLocked(generation)) return HR_NO_SUCH_DEVICE;
  // The vanish counter counts every reachable request, refused ones included; on the n-th the
  // device leaves and the trigger disarms itself.
  if (vanish_at_ != 0 && ++vanish_seen_ == vanish_at_) {
    vanish_at_ = 0;
    LeaveLocked(vanish_back_after_ms_);
    return HR_NO_SUCH_DEVICE;
  }
  // From the n-th request on, each one fails with the code; seen is pinned at n so the count stops
  // growing.
  if (fail_from_ != 0 && ++fail_from_seen_ >= fail_from_) {
    fail_from_seen_ = fail_from_;
    return fail_from_code_;
  }
  ChargeRequestLocked(kind == XuRequestKind::kLength ? 2 : length);
  if (refused != S_OK) return refused;

  const auto control_length = chip_->XuLength(selector);
  // The selector needs both a chip length and a bit in the descriptor's bitmap.
  if (!control_length || !Listed(controls_, selector)) return HR_NOT_FOUND;
  // Each not-ready answer after a return to the bus uses up one of the booting count.
  if (boot_not_ready_left_ > 0) {
    --boot_not_ready_left_;
    return HR_NOT_READY;
  }

  // Every fault of the selector counts the request; the first one due answers it.
  std::optional<HRESULT> injected;
  // Example: FailRequest(7, 2, X) added before FailAlways(7, Y) gives Y to the first request on
  // selector 7 and X to the second, after which the one-shot fault is gone.
  for (auto it = faults_.begin(); it != faults_.end();) {
    if (it->selector == selector) {
      ++it->seen;
      if (it->at == 0 || it->seen == it->at) {
        if (!injected) injected = it->code;
        if (it->at != 0) {
          it = faults_.erase(it);
          continue;
        }
      }
    }
    ++it;
  }
  if (injected) return *injected;
  for (auto it = not_ready_.begin(); it != not_ready_.end(); ++it) {
    if (it->selector != kAnySelector && it->selector != selector) continue;
    // The first matching entry answers and counts down, and is erased at zero; the loop returns at
    // once after any match.
    if (--it->remaining <= 0) not_ready_.erase(it);
    return HR_NOT_READY;
  }

  HRESULT hr = S_OK;
  switch (kind) {
    case XuRequestKind::kInfo: {
      if (data == nullptr || length != 1) return E_INVALIDARG;
      auto* info = static_cast<std::uint8_t*>(data);
      *info = chip_->XuInfo(selector);
      if (bytes_returned != nullptr) *bytes_returned = 1;
      record->data.assign(info, info + 1);
      break;
    }
    case XuRequestKind::kLength: {
      if (bytes_returned == nullptr) return E_POINTER;
      const std::uint32_t reported = chip_->ReportedLength(selector);
      *bytes_returned = reported;
      record->length = reported;
      // A chip reporting length 0 gives S_OK; any other length comes back as HR_MORE_DATA.
      hr = reported == 0 ? S_OK : HR_MORE_DATA;
      break;
    }
    case XuRequestKind::kGet: {
      if (data == nullptr) return E_POINTER;
      std::span<std::uint8_t> bytes(static_cast<std::uint8_t*>(data), length);
      hr = chip_->XuGet(selector, bytes);
      if (hr == S_OK) {
        // Selector 15 reads are treated as flash reads at flash_address_: with the address at
        // 0x1000 and 64 bytes read, a flip at 0x1010 XORs bytes[16].
        if (selector == 15) {
          for (const Flip& flip : flips_) {
            if (flip.address >= flash_address_ && flip.address - flash_address_ < length) {
              bytes[flip.address - flash_address_] ^= flip.mask;
            }
          }
          if (chip_->BlockLength() == 4096) flash_address_ += length;  // the chip streams only 4 KiB blocks
        }
        if (bytes_returned != nullptr) *bytes_returned = length;
        if (KeepsBytes(bytes.size())) record->data.assign(bytes.begin(), bytes.end());
      }
      break;
    }
    case XuRequestKind::kSet: {
      if (data == nullptr && length != 0) return E_POINTER;
      std::span<const std::uint8_t> bytes(static_cast<const std::uint8_t*>(data), length);
      std::vector<std::uint8_t> corrupted;
      for (Corruption& c : corruptions_) {
        // seen counts only sets to this selector; the at-th one has its first byte XORed in a
        // copy, so the caller's buffer stays as it was, and an empty set is counted but not
        // changed.
        if (c.selector != selector || ++c.seen != c.at || bytes.empty()) continue;
        corrupted.assign(bytes.begin(), bytes.end());
        corrupted[0] ^= c.mask;
        bytes = corrupted;
      }
      hr = chip_->XuSet(selector, bytes);
      if (hr == S_OK) {
        if (selector == 14 && length == 4) {
          // Selector 14 with 4 bytes sets the flash address little-endian from the bytes the chip
          // took: {0x00, 0x10, 0x02, 0x00} gives 0x021000.
          flash_address_ = static_cast<std::uint32_t>(bytes[0] | bytes[1] << 8 | bytes[2] << 16) |
                           static_cast<std::uint32_t>(bytes[3]) << 24;
        } else if (selector == 15 && chip_->BlockLength() == 4096) {
          flash_address_ += length;
        }
        if (bytes_returned != nullptr) *bytes_returned = length;
      }
      break;
    }
  }

  // After a request the chip served, a pending restart makes the device leave for the restart
  // delay, while the request still returns its own result; the early returns above skip this
  // check.
  if (chip_->TakeResetRequest() == ResetRequest::kRestart) LeaveLocked(Timing().restart_delay_ms);
  return hr;
}

namespace {
constexpr std::uint16_t kVideoStatusRegister = 0x2509;
constexpr std::uint8_t kVideoRunning = 0x10;
}  // namespace

HRESULT VirtualCamera::StartVideo(std::uint32_t* generation) {
  std::lock_guard lock(mutex_);
  if (!PresentLocked()) return HR_NO_SUCH_DEVICE;
  if (chip_->Mode() != BootMode::kFirmware) return HR_GEN_FAILURE;
  // A second start is refused while the earlier video generation is still reachable; once the
  // device has re-enumerated, a new start is allowed.
  if (video_generation_ != 0 && ReachableLocked(video_generation_)) return HR_NOT_READY;
  video_generation_ = Generation();
  chip_->PokeRegister(kVideoStatusRegister, chip_->PeekRegister(kVideoStatusRegister) | kVideoRunning);
  if (generation != nullptr) *generation = video_generation_;
  return S_OK;
}

bool VirtualCamera::VideoRunning(std::uint32_t generation) {
  std::lock_guard lock(mutex_);
  return generation != 0 && generation == video_generation_ && ReachableLocked(generation);
}

void VirtualCamera::StopVideo(std::uint32_t generation) {
  std::lock_guard lock(mutex_);
  // Only the generation that started video stops it; the running bit is cleared only while that
  // enumeration is still reachable.
  if (generation == 0 || generation != video_generation_) return;
  video_generation_ = 0;
  if (ReachableLocked(generation)) {
    chip_->PokeRegister(kVideoStatusRegister, chip_->PeekRegister(kVideoStatusRegister) & ~kVideoRunning & 0xFF);
  }
}

std::vector<std::uint8_t> VirtualCamera::FlashSnapshot() {
  std::lock_guard lock(mutex_);
  const std::span<const std::uint8_t> contents = flash_->Contents();
  return {contents.begin(), contents.end()};
}

void VirtualCamera::FailRequest(std::uint32_t selector, int n, HRESULT code) {
  // A count below 1 is ignored; FailAlways uses 0 to mean every request.
  if (n < 1) return;
  std::lock_guard lock(mutex_);
  faults_.push_back({selector, n, 0, code});
}

void VirtualCamera::FailAlways(std::uint32_t selector, HRESULT code) {
  std::lock_guard lock(mutex_);
  faults_.push_back({selector, 0, 0, code});
}

void VirtualCamera::NotReady(std::uint32_t selector, int count) {
  if (count < 1) return;
  std::lock_guard lock(mutex_);
  not_ready_.push_back({selector, count});
}

void VirtualCamera::VanishAtRequest(int n, std::uint64_t back_after_ms) {
  std::lock_guard lock(mutex_);
  // A count below 1 disarms vanishing; the counter starts again from zero.
  vanish_at_ = n < 1 ? 0 : n;
  vanish_seen_ = 0;
  vanish_back_after_ms_ = back_after_ms;
}

void VirtualCamera::FailFromRequest(int n, HRESULT code) {
  std::lock_guard lock(mutex_);
  fail_from_ = n < 1 ? 0 : n;
  fail_from_seen_ = 0;
  fail_from_code_ = code;
}

void VirtualCamera::CorruptRequest(std::uint32_t selector, int n, std::uint8_t mask) {
  if (n < 1) return;
  std::lock_guard lock(mutex_);
  corruptions_.push_back({selector, n, 0, mask});
}

void VirtualCamera::FlipReadBack(std::uint32_t address, std::uint8_t mask) {
  std::lock_guard lock(mutex_);
  flips_.push_back({address, mask});
}

void VirtualCamera::ClearFaults() {
  std::lock_guard lock(mutex_);
  faults_.clear();
  not_ready_.clear();
  flips_.clear();
  corruptions_.clear();
  vanish_at_ = 0;
  fail_from_ = 0;
}

std::vector<XuRequest> VirtualCamera::Requests() {
  std::lock_guard lock(mutex_);
  return requests_;
}

void VirtualCamera::ClearRequests() {
  std::lock_guard lock(mutex_);
  requests_.clear();
  // Clearing the records also gives back the whole budget for long payloads.
  recorded_long_bytes_ = 0;
}

bool VirtualCamera::KeepsBytes(std::size_t n) {
  // Payloads up to kRecordedShort are always kept; longer ones are kept only while their running
  // total stays within kRecordedLongBytes, and each one kept counts against it.
  if (n <= kRecordedShort) return true;
  if (recorded_long_bytes_ + n > kRecordedLongBytes) return false;
  recorded_long_bytes_ += n;
  return true;
}

}  // namespace fw::sim
