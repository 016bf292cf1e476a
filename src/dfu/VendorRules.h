// The two values of the vendor's DFU firmware that this tool must reproduce, kept here
// and nowhere else so that the values of a real firmware can replace them:
//
// - The handshake token. Before a device is detached the tool reads two key bytes with
//   the standard-type device request 0x1A (IN, wValue 0x80) and answers request 0x1B
//   (OUT, wValue 0x80) with a one-byte token in wIndex. Rule: token = key0 XOR key1 XOR
//   0xA5, rotated left by one bit. A device that does not know the requests stalls them;
//   the download goes on without the handshake.
// - The device binding value of an update image of variant '>' (header bytes 0x100 to
//   0x103, big-endian): the device's run-time vendor id in the upper 16 bits and product
//   id in the lower 16 bits, XOR 0x3E3E3E3E. The firmware refuses an update image whose
//   binding value is not its own, so an update built for one camera model cannot be
//   written into another.
#pragma once

#include <cstdint>

namespace fw::dfu {

std::uint8_t HandshakeToken(std::uint8_t key0, std::uint8_t key1);
std::uint32_t DeviceBindingValue(std::uint16_t vendor_id, std::uint16_t product_id);

}  // namespace fw::dfu
