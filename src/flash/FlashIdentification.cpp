// The flash catalogue and extension-file members of MyCoreExtBase: identification of a
// flash by the bytes it returned, size and name of a code, the extension list and its
// search, and the command-class patch of an image.
#include <algorithm>
#include <filesystem>
#include <system_error>
#include <vector>

#include "devlink/CDebugMessage.h"
#include "families/CoreInterface.h"
#include "flash/MyCoreExtBase.h"
#include "platform/Paths.h"
#include "platform/Profile.h"

namespace fw {

namespace {

constexpr HRESULT kOpenFailed = 110;  // ERROR_OPEN_FAILED: no extension list given
constexpr std::uint32_t kUndefinedSize = 0x20000;
// The caller's name buffer holds 30 characters with the terminator.
constexpr std::size_t kNameChars = 29;
// Text buffers of the extension file's fields (characters kept, as the reads cut them).
constexpr std::size_t kRecordNameChars = 259;
constexpr std::size_t kByteFieldChars = 3;
constexpr std::size_t kSizeFieldChars = 7;

// The command keys of an extension file, in command-set order.
constexpr const char* kCommandKeys[] = {"READ",        "FAST_READ",  "RDSR",         "WREN",        "WRDI",
                                        "SECTOR_ERASE", "BLOCK_ERASE", "CHIP_ERASE",  "PAGE_PROGRAM", "AAI_PROGRAM",
                                        "EWSR",        "WRSR",       "PP32"};
static_assert(std::size(kCommandKeys) == std::tuple_size_v<FlashCommandSet>);

// A text cut to at most n bytes without splitting a UTF-8 character.
std::string CutText(std::string text, std::size_t n) {
  if (text.size() <= n) return text;
  while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
  text.resize(n);
  return text;
}

// A value as the fixed-size read of the original sees it: up to the first NUL (the
// deciphered file ends in zero padding, which a last line without a line break keeps),
// at most n characters.
std::string FieldText(const ProfileSnapshot& ini, const char* section, const char* key, const char* def, std::size_t n) {
  std::string text = ini.GetString(section, key, def);
  text.resize(std::min(text.find('\0'), text.size()));
  if (text.size() > n) text.resize(n);
  return text;
}

std::uint8_t ByteField(const ProfileSnapshot& ini, const char* section, const char* key, const char* def) {
  return static_cast<std::uint8_t>(ParseHexField(FieldText(ini, section, key, def, kByteFieldChars)) & 0xFF);
}

// The image byte that announces a command class, by class and chip letter.
struct ClassPatch {
  std::size_t offset;
  std::uint8_t value[8];  // for classes 0, 1, 2, 3, 4, 5, 6, 10
};
constexpr ClassPatch kPatchFG = {0xC006, {0, 1, 4, 5, 6, 3, 7, 0}};
constexpr ClassPatch kPatchH = {0x501F, {0, 1, 4, 5, 6, 3, 7, 0}};
constexpr ClassPatch kPatchI = {0x6010, {1, 2, 5, 6, 7, 4, 8, 1}};
constexpr ClassPatch kPatchJKM = {0x0002, {4, 1, 2, 9, 10, 8, 5, 0x46}};

const ClassPatch* PatchFor(char first_letter) {
  switch (first_letter) {
    case 'f':
    case 'g': return &kPatchFG;
    case 'h': return &kPatchH;
    case 'i': return &kPatchI;
    case 'j':
    case 'k':
    case 'm': return &kPatchJKM;
    default: return nullptr;
  }
}

}  // namespace

std::uint8_t MyCoreExtBase::Get_FlashType_By_ID(const std::array<std::uint8_t, 3>& id, std::uint8_t opcode) {
  static constexpr const char* kName = "MyCoreExtBase::Get_FlashType_By_ID";
  FW_TRACE_IN(kName);
  std::uint8_t code = LookUpFlashId(id, opcode);

  sf_id = id;
  CoreInterface* const record = owner != this ? owner : nullptr;
  if (record != nullptr) record->sf_id = id;

  if (code == kFlashTypeUnknown) {
    if (!extension_list || extension_list->Empty()) {
      GetListAndDecrypt(&extension_list);
      if (record != nullptr) record->extension_list = extension_list;
    }
    ExtensionFlashRecord found;
    if (ExtensionFlashCommandExplore(id[0], id[1], id[2], &found, &extension_list) == S_OK) code = kFlashTypeCustom;
  }
  // The marker identification always means the custom flash; other 30 64 xx replies keep
  // what the catalogue and the files gave.
  if (id[0] == kMarkerFlashId[0] && id[1] == kMarkerFlashId[1] && id[2] == kMarkerFlashId[2]) {
    code = kFlashTypeCustom;
  }
  FW_TRACE_OUT(kName, code);
  return code;
}

HRESULT MyCoreExtBase::GetFlashSizeAndName(std::uint32_t code, std::uint32_t* size, std::string* name) {
  static constexpr const char* kName = "MyCoreExtBase::GetFlashSizeAndName";
  FW_TRACE_IN(kName);
  if (size == nullptr) {
    FW_ERR("Parameter is NULL\r\n");
    return E_INVALIDARG;
  }
  if (code <= 0xFF) {
    const FlashCatalogueEntry* entry = FindFlashCatalogueEntry(static_cast<std::uint8_t>(code));
    if (entry != nullptr && *entry->name != '\0') {
      if (name != nullptr) *name = CutText(entry->name, kNameChars);
      *size = entry->size;
      return S_OK;
    }
  }
  if (name != nullptr) *name = "UNDEFINED";
  *size = kUndefinedSize;
  if (code != kFlashTypeUnknown && code != kFlashTypeCustom) return E_NOINTERFACE;

  // Unknown or custom flash: the extension file that describes the stored identification.
  if (sf_id[0] == 0 || sf_id[1] == 0) {
    const HRESULT hr = ReadSF_ID(&sf_id);
    if (hr != S_OK) return hr;
  }
  if (!extension_list || extension_list->Empty()) GetListAndDecrypt(&extension_list);
  ExtensionFlashRecord record;
  const HRESULT hr = ExtensionFlashCommandExplore(sf_id[0], sf_id[1], sf_id[2], &record, &extension_list);
  if (hr != S_OK) return hr;
  *size = record.flash_size;
  if (name != nullptr) *name = CutText("*" + record.name, kNameChars);
  return S_OK;
}

int MyCoreExtBase::CHKInputFlashType(std::uint32_t code) {
  if ((code & 0xFF) <= kFlashTypeCustom) return 1;
  FW_DBG("CHKInputFlashType error.");
  return 0;
}

HRESULT MyCoreExtBase::GetListAndDecrypt(ExtensionList* list) {
  FW_TRACE_IN("MyCoreExtBase::GetListAndDecrypt");
  if (list == nullptr) return S_OK;
  if (!*list) *list = std::make_shared<DecipheredExtensions>();

  // Files in directory order of the original are not reproducible here; name order
  // makes the first match of a search the same on every machine.
  std::vector<std::filesystem::path> files;
  std::error_code error;
  const std::filesystem::path folder = JoinPath(ProgramFolder(), "extension");
  for (std::filesystem::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
    const std::string file_name = it->path().filename().string();
    std::error_code type_error;
    if (file_name.empty() || file_name[0] == '.' || it->is_directory(type_error)) continue;
    files.push_back(it->path());
  }
  std::sort(files.begin(), files.end());

  for (const std::filesystem::path& path : files) {
    const std::string stem = path.stem().string();
    const std::string extension = path.extension().string();
    if (stem.empty() || extension.find("dat") == std::string::npos || !FileExists(path.string())) continue;
    (*list)->Add(path.string());  // a file that fails to decipher is skipped
  }
  return S_OK;
}

HRESULT MyCoreExtBase::ExtensionFlashCommandExplore(std::uint8_t b1, std::uint8_t b2, std::uint8_t b3,
                                                    ExtensionFlashRecord* record, ExtensionList* list) {
  if (record == nullptr) {
    FW_ERR("Parameter is NULL\r\n");
    return E_INVALIDARG;
  }
  *record = ExtensionFlashRecord{};
  record->id = kMarkerFlashId;
  record->name = "xUnknown Flashx";
  record->commands.fill(0);

  if (list == nullptr || !*list) return kOpenFailed;
  if ((*list)->Empty()) return E_NOTIMPL;
  for (const std::string& path : (*list)->Paths()) {
    ReadExtensionFlashIni(path, record);
    if (record->id[0] == b1 && record->id[1] == b2 && record->id[2] == b3) return S_OK;
  }
  return E_NOINTERFACE;
}

HRESULT MyCoreExtBase::ReadExtensionFlashIni(const std::string& path, ExtensionFlashRecord* record) {
  FW_TRACE_IN("MyCoreExtBase::ReadExtensionFlashIni");
  if (record == nullptr) {
    FW_ERR("Parameter is NULL\r\n");
    return E_INVALIDARG;
  }
  ReadExtensionFlashRecord(Profile(path).Snapshot(), record);  // one read for all the fields
  return S_OK;
}

void MyCoreExtBase::ReadExtensionFlashRecord(const ProfileSnapshot& ini, ExtensionFlashRecord* record) {
  record->name = CutText(FieldText(ini, "EXTENSION_TYPE", "NAME", "Unknown Flash", kRecordNameChars), kRecordNameChars);
  if (ini.GetInt("EXTENSION_TYPE", "CUSTOM_FLASH", 0) != 1) {
    record->id = kMarkerFlashId;
    return;
  }
  record->id = {ByteField(ini, "FLASH_ID", "MANU_ID", "30"), ByteField(ini, "FLASH_ID", "INSTRUCTION", "64"),
                ByteField(ini, "FLASH_ID", "DEVICE_ID", "78")};
  for (std::size_t i = 0; i < record->commands.size(); ++i) {
    record->commands[i] = ByteField(ini, "FLASH_COMMAND", kCommandKeys[i], "0");
  }
  record->status_register_count =
      static_cast<std::uint32_t>(ini.GetInt("OTHERS", "REGISTER_STATUS_COUNT", 1));
  record->flash_size = ParseHexField(FieldText(ini, "OTHERS", "FLASH_SIZE", "20000", kSizeFieldChars));
}

int MyCoreExtBase::ChangeSFType(std::uint8_t* image, std::size_t image_length, std::uint32_t code) {
  if (Profile(JoinPath(ProgramFolder(), "setting.ini")).GetInt("SETTING", "ChangeSFType", 0) == 0) return 1;
  const ClassPatch* patch = PatchFor(FirstLetter());
  if (patch == nullptr) return 1;
  const int command_class = GetCommandSetClass(code);
  const int index = command_class == kCommandSetClassCustom ? 7 : command_class;
  if (index < 0 || index > 7) return 1;
  // The image may be shorter than the patch place (a small image on a chip whose table
  // sits further in): nothing is written outside it.
  if (image == nullptr || patch->offset >= image_length) {
    FW_ERR("ChangeSFType: image too short for offset 0x%zX\r\n", patch->offset);
    return 1;
  }
  image[patch->offset] = patch->value[index];
  return 1;
}

}  // namespace fw
