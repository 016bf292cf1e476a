// The controller's indirect port to its USB PHY registers, 0x2542..0x2546 (see
// VirtualChip.h).
#include "sim/VirtualChip.h"

namespace fw::sim {
namespace {

constexpr std::uint16_t kPhyCommand = 0x2542;
constexpr std::uint16_t kPhyAddressLow = 0x2543;
constexpr std::uint16_t kPhyAddressHigh = 0x2544;
constexpr std::uint16_t kPhyDataLow = 0x2545;
constexpr std::uint16_t kPhyDataHigh = 0x2546;

constexpr std::uint8_t kTakeAddress = 4;
constexpr std::uint8_t kReadPhy = 1;
constexpr std::uint8_t kDone = 0x80;

}  // namespace

bool VirtualChip::PhyRead(std::uint16_t address, std::uint8_t& value) {
  if (address == kPhyCommand) {
    value = phy_command_;
    return true;
  }
  return false;  // address and data registers read what they hold
}

bool VirtualChip::PhyWrite(std::uint16_t address, std::uint8_t value) {
  switch (address) {
    case kPhyCommand:
      if (value == 0) {
        phy_command_ = 0;
        return true;
      }
      if (phy_command_ != 0) return true;  // not idle: the command is lost
      phy_command_ = value;
      if (value == kTakeAddress) {
        phy_address_ = static_cast<std::uint16_t>(registers_[kPhyAddressLow] | (registers_[kPhyAddressHigh] << 8));
        phy_command_ |= kDone;
      } else if (value == kReadPhy && phy_address_) {
        const std::uint16_t data = phy_[*phy_address_];
        registers_[kPhyDataLow] = static_cast<std::uint8_t>(data);
        registers_[kPhyDataHigh] = static_cast<std::uint8_t>(data >> 8);
        phy_command_ |= kDone;
      }
      return true;
    case kPhyDataLow:
    case kPhyDataHigh:
      return true;  // read-only
    default:
      return false;
  }
}

}  // namespace fw::sim
