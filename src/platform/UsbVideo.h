// Numbers of the USB and USB Video Class descriptors that the product, the Linux backend
// and the simulator all read or build, and the two GUIDs of the vendor extension unit.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/Guid.h"

namespace fw {

// Descriptor types.
inline constexpr std::uint8_t kDeviceDescriptorType = 1;
inline constexpr std::uint8_t kConfigurationDescriptorType = 2;
inline constexpr std::uint8_t kStringDescriptorType = 3;
inline constexpr std::uint8_t kInterfaceDescriptorType = 4;
inline constexpr std::uint8_t kEndpointDescriptorType = 5;
inline constexpr std::uint8_t kInterfaceAssociationType = 11;
inline constexpr std::uint8_t kCsInterfaceType = 0x24;
inline constexpr std::uint8_t kCsEndpointType = 0x25;

inline constexpr std::size_t kDeviceDescriptorLength = 18;
inline constexpr std::uint16_t kLanguageEnglishUs = 0x0409;

// Classes and subclasses.
inline constexpr std::uint8_t kVideoClass = 0x0E;
inline constexpr std::uint8_t kVideoControlSubclass = 1;
inline constexpr std::uint8_t kVideoStreamingSubclass = 2;
inline constexpr std::uint8_t kHubClass = 9;

// VideoControl interface descriptor subtypes.
inline constexpr std::uint8_t kVcHeader = 1;
inline constexpr std::uint8_t kVcInputTerminal = 2;
inline constexpr std::uint8_t kVcOutputTerminal = 3;
inline constexpr std::uint8_t kVcSelectorUnit = 4;
inline constexpr std::uint8_t kVcProcessingUnit = 5;
inline constexpr std::uint8_t kVcExtensionUnit = 6;
inline constexpr std::uint8_t kVcEncodingUnit = 7;

// Offset of guidExtensionCode in an extension unit descriptor.
inline constexpr std::size_t kExtensionUnitGuidOffset = 4;

// The vendor extension unit carries one of these GUIDs (tried in this order).
// {63610682-5070-49AB-B8CC-B3855E8D221D}
inline constexpr Guid kExtensionUnitGuid1{
    0x63610682, 0x5070, 0x49AB, {0xB8, 0xCC, 0xB3, 0x85, 0x5E, 0x8D, 0x22, 0x1D}};
// {7D5A1D99-5B32-428B-8CAD-671B8A65F37A}
inline constexpr Guid kExtensionUnitGuid2{
    0x7D5A1D99, 0x5B32, 0x428B, {0x8C, 0xAD, 0x67, 0x1B, 0x8A, 0x65, 0xF3, 0x7A}};

}  // namespace fw
