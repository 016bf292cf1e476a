// The common base of the chip families: the flash catalogue, the extension files, the
// sector services and (later) the image model, and the links to the owning record.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "devlink/core.h"
#include "flash/ExtensionFiles.h"
#include "flash/FlashCatalogue.h"
#include "flash/Progress.h"

namespace fw {

class CoreInterface;

class MyCoreExtBase : public core {
 public:
  MyCoreExtBase();
  ~MyCoreExtBase() override;

  // The owning record's shared state and the record itself (null for a stand-alone
  // object).
  core* shared = nullptr;
  CoreInterface* owner = nullptr;

  // The last three identification bytes the flash returned, and the extension list.
  std::array<std::uint8_t, 3> sf_id{};
  ExtensionList extension_list;

  // --- Command sets (custom flash: class 10 from the matching extension record) ---
  // 87 when the matched record carries the marker identification.
  HRESULT UpdateFlashCommand(std::uint32_t flash_type, ExtensionList* list = nullptr);
  // Placeholder: stores the marker identification and answers E_NOTIMPL.
  HRESULT ReadSF_ID(std::array<std::uint8_t, 3>* id);

  // --- Catalogue and extension files ---
  std::uint8_t Get_FlashType_By_ID(const std::array<std::uint8_t, 3>& id, std::uint8_t opcode);
  // name: a 30-character buffer's worth (cut to 29 characters), may be null.
  HRESULT GetFlashSizeAndName(std::uint32_t code, std::uint32_t* size, std::string* name);
  static int CHKInputFlashType(std::uint32_t code);
  HRESULT GetListAndDecrypt(ExtensionList* list);
  HRESULT ExtensionFlashCommandExplore(std::uint8_t b1, std::uint8_t b2, std::uint8_t b3,
                                       ExtensionFlashRecord* record, ExtensionList* list);
  static HRESULT ReadExtensionFlashIni(const std::string& path, ExtensionFlashRecord* record);
  // Writes the flash's command class into an image when [SETTING] ChangeSFType is set; 1.
  int ChangeSFType(std::uint8_t* image, std::size_t image_length, std::uint32_t code);

  // --- Sector services ---
  HRESULT Upload_Sector(std::uint8_t* out, std::uint32_t sector, std::uint32_t flash_type);
  HRESULT BasicUploadMCM(std::uint8_t* data, std::uint32_t start, std::uint32_t end, ProgressCallback callback);
  HRESULT SectorEraseRange(std::uint32_t first, std::uint32_t end, ProgressCallback callback);
  HRESULT WriteAndCompare(const std::uint8_t* data, std::uint32_t length, std::uint32_t start, std::uint32_t end,
                          bool first_block_last, bool clear_on_fail, ProgressCallback callback);
  HRESULT CheckWriteProtected();
  HRESULT ClearImageHeader();
};

// The customisation layer every family derives from; adds no data.
class MyCoreExtBaseCustom : public MyCoreExtBase {
 public:
  ~MyCoreExtBaseCustom() override;
};

}  // namespace fw
