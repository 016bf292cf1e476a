// The virtual controller's hooks to its secure engine (sim/SecureEngine.h): register
// 0x6000 and the engine's way to the flash.
#include "sim/VirtualChip.h"

namespace fw::sim {

bool VirtualChip::SecureRead(std::uint16_t address, std::uint8_t& value) {
  if (!secure_ || address != SecureEngine::kControlRegister) return false;
  value = secure_->ReadControl();
  return true;
}

bool VirtualChip::SecureWrite(std::uint16_t address, std::uint8_t value) {
  if (!secure_ || address != SecureEngine::kControlRegister) return false;
  secure_->WriteControl(value, SecureFlash());
  return true;
}

SecureEngine::Flash VirtualChip::SecureFlash() {
  SecureEngine::Flash flash;
  flash.read = [this](std::uint32_t address, std::span<std::uint8_t> out) { ReadBytes(address, out); };
  flash.program = [this](std::uint32_t address, std::span<const std::uint8_t> data) {
    return ProgramBytes(address, data);
  };
  flash.erase_sector = [this](std::uint32_t address) { return EraseSector(address); };
  flash.size = flash_.Part().size;
  return flash;
}

}  // namespace fw::sim
