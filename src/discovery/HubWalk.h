// The hub-port walk: finds one of the maker's cameras on a given port of a given hub by
// walking the USB host controllers and hubs of the active backend (ActiveBackend().hubs),
// and reads its device descriptor and strings straight from the hub.
//
// Every root hub of the machine's host controllers is tried in order until the device is
// found; each root hub is walked port by port, recursing into every hub found on a port. On the wanted port (of a
// hub whose name, '#' turned into '\' and lower-cased, contains the wanted hub id) the
// device is one of ours when its configuration descriptor holds a vendor extension unit
// (class-specific interface descriptor 0x24, subtype 6) with one of the two vendor GUIDs.
// Failed hub requests are not retried: a port whose request fails counts as empty, a
// controller or hub that cannot be opened is passed by.
//
// The walk keeps its state (wanted values, found flag, answer) in the call, so walks may
// run on several threads at once.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>

#include "platform/Result.h"

namespace fw {

// Strings read from the device are kept up to this many bytes of 8-bit (UTF-8) text.
inline constexpr std::size_t kWalkStringSize = 64;

struct HubPortQuery {
  std::uint8_t port = 0;
  // 0 and 0 accept any of our cameras.
  std::uint16_t vendor_id = 0;
  std::uint16_t product_id = 0;
  // The hub instance id of OSDeviceInfo; empty: any hub.
  std::string hub_id;
};

struct HubPortAnswer {
  bool found = false;
  std::uint16_t vendor_id = 0;
  std::uint16_t product_id = 0;
  std::uint16_t revision = 0;
  std::string manufacturer;  // each at most kWalkStringSize bytes, cut on a character boundary
  std::string product;
  std::string serial_number;
  std::array<std::uint8_t, 18> device_descriptor{};  // of the device found
};

// Whether a configuration descriptor holds a vendor extension unit with one of the two
// vendor GUIDs. A descriptor that runs past the end stops the walk.
bool HasVendorExtensionUnit(std::span<const std::uint8_t> configuration);

// 1 when a matching device was found (the answer is filled), 0 when not (the answer is
// empty); E_NOINTERFACE when no hub backend is installed.
HRESULT FindDeviceOnHubPort(const HubPortQuery& query, HubPortAnswer* answer);

}  // namespace fw
