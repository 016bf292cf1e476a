// The built-in SPI command sets and the loading of a set into the controller: the twelve
// opcodes go slot by slot through selectors 7 (slot) and 8 (opcode), the program-mode
// byte through selector 16, and the length query of selector 15 closes the load (the
// controller then reports its data-block length).
#include "flash/FlashCommandSet.h"

#include "devlink/CDebugMessage.h"
#include "families/CoreInterface.h"
#include "flash/FlashCatalogue.h"
#include "flash/MyCoreExtBase.h"

namespace fw {
namespace {

// Slot order: READ, FAST_READ, RDSR, WREN, WRDI, SECTOR_ERASE, BLOCK_ERASE, CHIP_ERASE,
// PAGE_PROGRAM, AAI_PROGRAM, EWSR, WRSR, then the program-mode byte PP32.
constexpr FlashCommandSet kDefaultSet = {0x03, 0x0B, 0x05, 0x06, 0x04, 0x20, 0xD8,
                                         0xC7, 0x02, 0xFF, 0xFF, 0x01, 0x00};
// SST parts: no fast read, 32 KiB block erase 52, chip erase 60, auto-address-increment
// program AF with EWSR 50; mode 1 makes the controller program that way.
constexpr FlashCommandSet kSstSet = {0x03, 0xFF, 0x05, 0x06, 0x04, 0x20, 0x52,
                                     0x60, 0x02, 0xAF, 0x50, 0x01, 0x01};
// Parts whose 4 KiB erase is D7.
constexpr FlashCommandSet kClass2Set = {0x03, 0x0B, 0x05, 0x06, 0x04, 0xD7, 0xD8,
                                        0xC7, 0x02, 0xFF, 0xFF, 0x01, 0x00};
// Parts without a chip-erase command.
constexpr FlashCommandSet kClass5Set = {0x03, 0x0B, 0x05, 0x06, 0x04, 0x20, 0xD8,
                                        0xFF, 0x02, 0xFF, 0xFF, 0x01, 0x00};
// 32-byte-page parts: mode 2 makes the controller program the split halves of each
// 64-byte group (see core::WriteMX32Sector).
constexpr FlashCommandSet kClass6Set = {0x03, 0x0B, 0x05, 0x06, 0x04, 0x20, 0xD8,
                                        0xC7, 0x02, 0xFF, 0xFF, 0x01, 0x02};

constexpr std::uint8_t kSlotMode = 12;  // index of PP32 in a FlashCommandSet

// Loads slots 1 to 12 (selector 7 the slot, selector 8 its opcode). A failure at slot k
// is traced and returned, leaving slots 1 to k - 1 loaded.
HRESULT LoadSlots(ExtensionChannel& channel, const FlashCommandSet& set) {
  for (std::uint8_t slot = 1; slot <= kFlashCommandSlots; ++slot) {
    HRESULT hr = channel.SetProperty(XU_SF_SLOT, 1, &slot);
    if (hr == S_OK) hr = channel.SetProperty(XU_SF_OPCODE, 1, &set[slot - 1]);
    if (hr != S_OK) {
      FW_TRACE_FAILURE(hr);
      return hr;
    }
  }
  return S_OK;
}

}  // namespace

int GetCommandSetClass(std::uint32_t flash_type) {
  const std::uint8_t type = static_cast<std::uint8_t>(flash_type);
  if (type >= 70 && type <= 73) return 6;
  if (type == 74) return 1;
  if (type >= 75 && type <= 77) return 2;
  if (type == 78) return 5;
  if (type >= 79 && type <= 83) return 3;
  if (type == 84) return 4;
  if (type == kFlashTypeCustom) return kCommandSetClassCustom;
  return 0;
}

const FlashCommandSet& BuiltInCommandSet(int command_class) {
  switch (command_class) {
    case 1:
      return kSstSet;
    case 2:
      return kClass2Set;
    case 5:
      return kClass5Set;
    case 6:
      return kClass6Set;
    default:  // 0, 3, 4 (same bytes) and every other class
      return kDefaultSet;
  }
}

HRESULT core::SetFlashInstruction(std::uint32_t flash_type) {
  FW_DBG("Set Flash instruction command\r\n");
  if (const HRESULT check = CheckInputs(); check != S_OK) return check;
  const FlashCommandSet& set = BuiltInCommandSet(GetCommandSetClass(flash_type));
  HRESULT hr = LoadSlots(*pExt, set);
  if (hr != S_OK) return hr;
  // The mode byte's answer is not checked: controllers without the control ignore it.
  pExt->SetProperty(XU_SF_MODE, 1, &set[kSlotMode]);
  std::uint32_t length = 0;
  hr = pExt->GetPropertySize(XU_SF_DATA, &length);
  FW_DBG("Set Flash instruction command\r\n");
  return hr;
}

HRESULT MyCoreExtBase::UpdateFlashCommand(std::uint32_t flash_type, ExtensionList* list) {
  if (const HRESULT check = CheckInputs(); check != S_OK) return check;
  const int command_class = GetCommandSetClass(flash_type);
  // The custom flash gets a copy of the default set; the default set never changes.
  FlashCommandSet set = BuiltInCommandSet(command_class);
  if (command_class == kCommandSetClassCustom) {
    if (list == nullptr) {
      // The device's own list, filled once (filling appends, so a second fill would only
      // decipher the same files again); the owning record shares it.
      list = &extension_list;
      if (!extension_list || extension_list->Empty()) {
        GetListAndDecrypt(list);
        if (owner != nullptr && static_cast<MyCoreExtBase*>(owner) != this) owner->extension_list = extension_list;
      }
    }
    ExtensionFlashRecord record;
    if (ExtensionFlashCommandExplore(sf_id[0], sf_id[1], sf_id[2], &record, list) != S_OK) {
      FW_DBG("Unknown flash type and extension not found, use default command.\r\n");
    } else if (record.id == kMarkerFlashId) {
      // A record that describes no part: refuse it before touching the controller.
      return static_cast<HRESULT>(ERROR_INVALID_PARAMETER);
    } else {
      // READ stays 03; FAST_READ .. PP32 come from the file.
      for (std::size_t i = 1; i < set.size(); ++i) set[i] = record.commands[i];
    }
  }

  FW_PATCH("Update flash command\r\n");
  HRESULT hr = LoadSlots(*pExt, set);
  if (hr != S_OK) return hr;
  FW_PATCH("Update special command for SST\r\n");
  pExt->SetProperty(XU_SF_MODE, 1, &set[kSlotMode]);
  FW_PATCH("Get XU 0x%02X length\r\n", static_cast<unsigned>(XU_SF_DATA));
  std::uint32_t length = 0;
  hr = pExt->GetPropertySize(XU_SF_DATA, &length);
  if (hr != S_OK) {
    FW_TRACE_FAILURE(hr);
    return hr;
  }
  return S_OK;
}

HRESULT MyCoreExtBase::ReadSF_ID(std::array<std::uint8_t, 3>* id) {
  // The families read the identification themselves (Get_FlashType, ReadSF_Method); this
  // base answers the marker of the custom flash and says it cannot read.
  if (id == nullptr) {
    FW_ERR("Parameter is NULL\r\n");
    return E_INVALIDARG;
  }
  *id = kMarkerFlashId;
  return E_NOTIMPL;
}

}  // namespace fw
