// The common base of the chip families: the flash catalogue, the extension files, the
// sector services and (later) the image model, and the links to the owning record.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "devlink/core.h"
#include "flash/ExtensionFiles.h"
#include "flash/FlashCatalogue.h"
#include "flash/Progress.h"
#include "platform/Profile.h"

namespace fw {

class CoreInterface;
struct CustomSectorDevice;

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
  // The record of a deciphered extension text already parsed (what ReadExtensionFlashIni
  // does after reading the file).
  static void ReadExtensionFlashRecord(const ProfileSnapshot& ini, ExtensionFlashRecord* record);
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

  // --- Image model ---
  // The enciphered image container (image/ImageProtection.h). FWEncryption replaces *out
  // by the container of the payload and sets *length to the container's length;
  // FWDecryption replaces *out by length + 4096 bytes: the deciphered container (0; the
  // image is at offset 80, *payload_length bytes long), the data unchanged (E_NOTIMPL: a
  // plain image), or E_UNEXPECTED when the digest or the header does not fit.
  static HRESULT FWEncryption(const std::uint8_t* payload, std::uint32_t* length, std::vector<std::uint8_t>* out);
  static HRESULT FWDecryption(const std::uint8_t* data, std::uint32_t length, std::vector<std::uint8_t>* out,
                              std::uint32_t* payload_length = nullptr);
  // The SHA-256 digest of a secure image into out (32 bytes). An image of kind q without a
  // prefix attribute block gets one at `size`: the buffer must hold `capacity` >= size + 50
  // bytes then.
  static HRESULT SecureBIO_SHA_Reader(std::uint8_t* image, std::uint32_t size, std::uint8_t* out,
                                      std::size_t capacity);
  // Layouts and strings (image/ImageLayout.h, image/ImageStrings.h). The image lookups
  // themselves are free functions over buffers; these need the device.
  // A custom sector for a DFU-class chip (second letter v, or first letter s) from the
  // device's descriptor and strings; any other chip: "DFU only" and 0, sector untouched.
  HRESULT CreateCustomSector(std::uint8_t* sector, std::uint32_t address, const CustomSectorDevice* device);
  // The device's current iManufacturer / iSerialNumber byte (header-table chips j, k, m,
  // o; l from a dump; h and i from their fixed places); 0 without an index for others.
  HRESULT GetiManufacturerIndex(std::uint8_t* index, std::uint32_t flash_type);
  HRESULT GetiSerialNumberIndex(std::uint8_t* index, std::uint32_t flash_type);
  // The string base of the header-table chips (address unchanged for other chips).
  HRESULT GetDeviceStringBase(std::uint32_t* address);
  // The flash address of the string area (table entry `entry` of the header-table chips).
  HRESULT GetDeviceStringArea(std::uint32_t* address, std::uint32_t entry);
  // Reads the 4096-byte string area into out (at out + address when at_address is set;
  // out_size bytes must then hold it, else E_INVALIDARG) and reports its address.
  HRESULT ReadDeviceStringArea(std::uint8_t* out, std::size_t out_size, std::uint32_t flash_type, bool at_address,
                               std::uint32_t* address);
};

}  // namespace fw
