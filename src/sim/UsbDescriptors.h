// USB descriptors as a device sends them: building the device, string and hub
// descriptors of the simulated devices, and reading back what a configuration descriptor
// says about its video function (the VideoControl interface and its terminals and units).
//
// Only the USB 2.0 and USB Video Class 1.x layouts are involved; every multi-byte field is
// little-endian, GUIDs lie in the mixed-endian Windows layout (Guid::ToBytes).
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Guid.h"
#include "platform/UsbStrings.h"
#include "platform/UsbVideo.h"
#include "platform/VideoFrames.h"

namespace fw::sim {

struct DeviceDescriptorFields {
  std::uint16_t bcd_usb = 0x0200;
  std::uint8_t device_class = 0;
  std::uint8_t device_subclass = 0;
  std::uint8_t device_protocol = 0;
  std::uint8_t max_packet_size0 = 64;
  std::uint16_t vendor_id = 0;
  std::uint16_t product_id = 0;
  std::uint16_t bcd_device = 0;
  std::uint8_t i_manufacturer = 0;
  std::uint8_t i_product = 0;
  std::uint8_t i_serial_number = 0;
  std::uint8_t num_configurations = 1;
};

std::array<std::uint8_t, 18> BuildDeviceDescriptor(const DeviceDescriptorFields& fields);
// Nullopt when the bytes are not an 18-byte device descriptor.
std::optional<DeviceDescriptorFields> ParseDeviceDescriptor(std::span<const std::uint8_t> bytes);

// String descriptors: platform/UsbStrings.h.

// A terminal or unit of the VideoControl interface.
struct VcEntity {
  std::uint8_t id = 0;                // bTerminalID / bUnitID
  std::uint8_t subtype = 0;           // kVcInputTerminal ... kVcEncodingUnit
  std::uint16_t terminal_type = 0;    // terminals only (0x0201 camera, 0x0101 USB streaming)
  Guid extension_code;                // extension units only
  std::vector<std::uint8_t> controls; // extension units only: bmControls
};

struct VideoFunction {
  std::uint8_t control_interface = 0;  // bInterfaceNumber of the VideoControl interface
  std::vector<VcEntity> entities;      // in descriptor order
};

// The first VideoControl interface of a configuration descriptor with its terminals and
// units; nullopt when the configuration has none. Walks the descriptors by their length
// bytes and stops at a malformed one.
std::optional<VideoFunction> FindVideoFunction(std::span<const std::uint8_t> configuration);

// The frame formats of the first VideoStreaming interface, in descriptor order: each
// frame descriptor of an MJPEG format (MJPG) or of an uncompressed format whose GUID
// names YUY2 or NV12, with its size and default frame interval. Formats of other kinds
// are passed over; a malformed descriptor ends the walk.
std::vector<FrameFormat> FindStreamingFormats(std::span<const std::uint8_t> configuration);

// Appends a 16-bit or 32-bit little-endian value.
void PutLe16(std::vector<std::uint8_t>& out, std::uint16_t value);
void PutLe32(std::vector<std::uint8_t>& out, std::uint32_t value);

}  // namespace fw::sim
