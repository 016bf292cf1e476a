#include "dfu/VendorRules.h"

namespace fw::dfu {

std::uint8_t HandshakeToken(std::uint8_t key0, std::uint8_t key1) {
  const std::uint8_t mixed = key0 ^ key1 ^ 0xA5;
  return static_cast<std::uint8_t>((mixed << 1) | (mixed >> 7));
}

std::uint32_t DeviceBindingValue(std::uint16_t vendor_id, std::uint16_t product_id) {
  return ((std::uint32_t{vendor_id} << 16) | product_id) ^ 0x3E3E3E3Eu;
}

}  // namespace fw::dfu
