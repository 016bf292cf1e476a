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

namespace fw::sim {

// Descriptor types (USB 2.0 table 9-5) and the class-specific interface type of UVC.
inline constexpr std::uint8_t kDeviceDescriptorType = 1;
inline constexpr std::uint8_t kConfigurationDescriptorType = 2;
inline constexpr std::uint8_t kStringDescriptorType = 3;
inline constexpr std::uint8_t kInterfaceDescriptorType = 4;
inline constexpr std::uint8_t kEndpointDescriptorType = 5;
inline constexpr std::uint8_t kInterfaceAssociationType = 11;
inline constexpr std::uint8_t kCsInterfaceType = 0x24;
inline constexpr std::uint8_t kCsEndpointType = 0x25;

inline constexpr std::uint8_t kVideoClass = 0x0E;
inline constexpr std::uint8_t kVideoControlSubclass = 1;
inline constexpr std::uint8_t kVideoStreamingSubclass = 2;
inline constexpr std::uint8_t kHubClass = 9;

// VideoControl interface descriptor subtypes (UVC 1.5 table A-5).
inline constexpr std::uint8_t kVcHeader = 1;
inline constexpr std::uint8_t kVcInputTerminal = 2;
inline constexpr std::uint8_t kVcOutputTerminal = 3;
inline constexpr std::uint8_t kVcSelectorUnit = 4;
inline constexpr std::uint8_t kVcProcessingUnit = 5;
inline constexpr std::uint8_t kVcExtensionUnit = 6;
inline constexpr std::uint8_t kVcEncodingUnit = 7;

// US English, the one language of the simulated devices' strings.
inline constexpr std::uint16_t kLanguageEnglishUs = 0x0409;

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

// A string descriptor holding the UTF-16LE form of a UTF-8 text (cut to the 126 characters
// a descriptor can hold); and string descriptor 0, the list of language ids.
std::vector<std::uint8_t> BuildStringDescriptor(std::string_view utf8);
std::vector<std::uint8_t> BuildLanguageList(std::span<const std::uint16_t> languages);
// The text of a string descriptor, as UTF-8 (nullopt when it is none).
std::optional<std::string> ParseStringDescriptor(std::span<const std::uint8_t> bytes);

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

// Appends a 16-bit or 32-bit little-endian value.
void PutLe16(std::vector<std::uint8_t>& out, std::uint16_t value);
void PutLe32(std::vector<std::uint8_t>& out, std::uint32_t value);

}  // namespace fw::sim
