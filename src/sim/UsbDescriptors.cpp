/*
 * Encodes and decodes USB descriptor layouts. The builders write little-endian fields. The readers
 * walk a configuration descriptor one descriptor at a time by its bLength byte and stop at the
 * first length below 2 or running past the end, so a truncated capture yields what came before the
 * damage. FindVideoFunction and FindStreamingFormats each track which interface they are inside,
 * because class-specific descriptors only mean something under the interface that precedes them.
 */
#include "sim/UsbDescriptors.h"

namespace fw::sim {

// Low byte first; PutLe32 writes two such halves, the low half first.
void PutLe16(std::vector<std::uint8_t>& out, std::uint16_t value) {
  out.push_back(static_cast<std::uint8_t>(value));
  out.push_back(static_cast<std::uint8_t>(value >> 8));
}

void PutLe32(std::vector<std::uint8_t>& out, std::uint32_t value) {
  PutLe16(out, static_cast<std::uint16_t>(value));
  PutLe16(out, static_cast<std::uint16_t>(value >> 16));
}

namespace {

std::uint16_t Le16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | p[1] << 8); }

// Decodes one UTF-8 sequence; malformed input gives U+FFFD and consumes one byte.
}  // namespace

// bLength is fixed at 18, and each 16-bit field is split low byte first at the offsets
// ParseDeviceDescriptor reads.
std::array<std::uint8_t, 18> BuildDeviceDescriptor(const DeviceDescriptorFields& f) {
  return {18,
          kDeviceDescriptorType,
          static_cast<std::uint8_t>(f.bcd_usb),
          static_cast<std::uint8_t>(f.bcd_usb >> 8),
          f.device_class,
          f.device_subclass,
          f.device_protocol,
          f.max_packet_size0,
          static_cast<std::uint8_t>(f.vendor_id),
          static_cast<std::uint8_t>(f.vendor_id >> 8),
          static_cast<std::uint8_t>(f.product_id),
          static_cast<std::uint8_t>(f.product_id >> 8),
          static_cast<std::uint8_t>(f.bcd_device),
          static_cast<std::uint8_t>(f.bcd_device >> 8),
          f.i_manufacturer,
          f.i_product,
          f.i_serial_number,
          f.num_configurations};
}

std::optional<DeviceDescriptorFields> ParseDeviceDescriptor(std::span<const std::uint8_t> b) {
  // Bytes past the 18th are ignored, so a device descriptor followed by its configuration still
  // parses.
  if (b.size() < 18 || b[0] != 18 || b[1] != kDeviceDescriptorType) return std::nullopt;
  DeviceDescriptorFields f;
  f.bcd_usb = Le16(&b[2]);
  f.device_class = b[4];
  f.device_subclass = b[5];
  f.device_protocol = b[6];
  f.max_packet_size0 = b[7];
  f.vendor_id = Le16(&b[8]);
  f.product_id = Le16(&b[10]);
  f.bcd_device = Le16(&b[12]);
  f.i_manufacturer = b[14];
  f.i_product = b[15];
  f.i_serial_number = b[16];
  f.num_configurations = b[17];
  return f;
}

std::vector<FrameFormat> FindStreamingFormats(std::span<const std::uint8_t> config) {
  // VideoStreaming descriptor subtypes.
  constexpr std::uint8_t kVsUncompressedFormat = 0x04, kVsUncompressedFrame = 0x05, kVsMjpegFormat = 0x06,
                         kVsMjpegFrame = 0x07;
  std::vector<FrameFormat> formats;
  std::optional<FrameKind> kind;  // of the format whose frames follow (nullopt: passed over)
  bool in_streaming = false;
  std::size_t i = 0;
  while (i + 2 <= config.size()) {
    const std::size_t length = config[i];
    if (length < 2 || i + length > config.size()) break;
    const std::uint8_t* d = &config[i];
    // Offsets 5 and 6 of an interface descriptor hold its class and subclass. Alternate settings
    // of the streaming interface are again streaming and keep the walk going; the first
    // non-streaming interface after them ends it.
    if (d[1] == kInterfaceDescriptorType && length >= 9) {
      const bool streaming = d[5] == kVideoClass && d[6] == kVideoStreamingSubclass;
      if (in_streaming && !streaming) break;  // the first streaming interface ends
      in_streaming = streaming;
    } else if (d[1] == kCsInterfaceType && in_streaming && length >= 3) {
      const std::uint8_t subtype = d[2];
      if (subtype == kVsMjpegFormat) {
        kind = FrameKind::kMjpg;
      } else if (subtype == kVsUncompressedFormat && length >= 21) {
        // guidFormat starts with the four-character code.
        const std::string_view fourcc(reinterpret_cast<const char*>(&d[5]), 4);
        // An uncompressed format with any other code clears kind, so its frame descriptors are
        // skipped.
        kind = fourcc == "YUY2" ? std::optional(FrameKind::kYuy2)
               : fourcc == "NV12" ? std::optional(FrameKind::kNv12)
                                  : std::nullopt;
      } else if ((subtype == kVsUncompressedFrame || subtype == kVsMjpegFrame) && length >= 26 && kind) {
        FrameFormat format;
        format.kind = *kind;
        format.width = Le16(&d[5]);
        format.height = Le16(&d[7]);
        // The default interval at offset 21 is in 100 ns units and is read as two 16-bit halves;
        // for example, 333333 is 30 frames a second.
        format.interval_100ns = Le16(&d[21]) | std::uint32_t{Le16(&d[23])} << 16;
        formats.push_back(format);
      }
    }
    i += length;
  }
  return formats;
}

std::optional<VideoFunction> FindVideoFunction(std::span<const std::uint8_t> config) {
  std::optional<VideoFunction> function;
  std::size_t i = 0;
  while (i + 2 <= config.size()) {
    const std::size_t length = config[i];
    if (length < 2 || i + length > config.size()) break;
    const std::uint8_t* d = &config[i];
    const std::uint8_t type = d[1];
    if (type == kInterfaceDescriptorType && length >= 9) {
      if (function) {
        // Another interface: the VideoControl interface (with its alternate settings) ends.
        if (d[2] != function->control_interface) break;
      } else if (d[5] == kVideoClass && d[6] == kVideoControlSubclass) {
        function.emplace();
        function->control_interface = d[2];
      }
    } else if (type == kCsInterfaceType && function && length >= 4) {
      VcEntity entity;
      entity.subtype = d[2];
      entity.id = d[3];
      switch (entity.subtype) {
        case kVcInputTerminal:
        case kVcOutputTerminal:
          if (length >= 6) {
            // wTerminalType follows the id, at offset 4.
            entity.terminal_type = Le16(&d[4]);
            function->entities.push_back(entity);
          }
          break;
        case kVcSelectorUnit:
        case kVcProcessingUnit:
        case kVcEncodingUnit:
          function->entities.push_back(entity);
          break;
        case kVcExtensionUnit:
          // bUnitID, guidExtensionCode, bNumControls, bNrInPins, baSourceID(p),
          // bControlSize, bmControls(n), iExtension.
          if (length >= 24) {
            entity.extension_code = Guid::FromBytes(&d[4]);
            // Offset 20 (bNumControls) is not used. Offset 21 is the pin count p, and bControlSize
            // follows the p source ids: with p = 1 it sits at 23 and the bitmap starts at 24.
            const std::size_t pins = d[21];
            const std::size_t control_size_at = 22 + pins;
            if (control_size_at < length) {
              const std::size_t n = d[control_size_at];
              // A bitmap that would run past bLength leaves controls empty, but the unit is still
              // recorded.
              if (control_size_at + 1 + n <= length) {
                entity.controls.assign(d + control_size_at + 1, d + control_size_at + 1 + n);
              }
            }
            function->entities.push_back(entity);
          }
          break;
        default:
          break;
      }
    }
    i += length;
  }
  return function;
}

}  // namespace fw::sim
