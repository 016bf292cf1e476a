#include "flash/ExtensionFiles.h"

#include <cstdio>
#include <filesystem>
#include <system_error>

#include "devlink/CDebugMessage.h"
#include "platform/Files.h"
#include "platform/Paths.h"
#include "platform/Profile.h"

namespace fw {

namespace {

// The extension key of installations that name none ("Flashwright-Extension-01").
// Installations that want their own set [SETTING] ExtensionKey; files made for one key
// do not decipher with another.
constexpr Aes192Key kDefaultExtensionKey = {0x46, 0x6C, 0x61, 0x73, 0x68, 0x77, 0x72, 0x69, 0x67, 0x68, 0x74, 0x2D,
                                            0x45, 0x78, 0x74, 0x65, 0x6E, 0x73, 0x69, 0x6F, 0x6E, 0x2D, 0x30, 0x31};

// Prefix of the private folder that holds one listing's deciphered files.
constexpr const char* kFolderPrefix = "flashwright-ext-";

// The file name of a path (what follows its last separator).
std::string FileNameOf(const std::string& path) {
  const auto cut = path.find_last_of("/\\");
  return cut == std::string::npos ? path : path.substr(cut + 1);
}

}  // namespace

const Aes192Key& DefaultExtensionKey() { return kDefaultExtensionKey; }

Aes192Key ConfiguredExtensionKey() {
  bool malformed = false;
  const Aes192Key key =
      Aes192KeySetting(JoinPath(ProgramFolder(), "setting.ini"), "SETTING", "ExtensionKey", kDefaultExtensionKey, &malformed);
  if (malformed) FW_ERR("ExtensionKey of setting.ini is not 24 bytes of hex, the default key is used\r\n");
  return key;
}

std::optional<std::vector<std::uint8_t>> DecipherExtensionFile(std::vector<std::uint8_t> file, const Aes192Key& key) {
  file.resize((file.size() + kAesBlock - 1) / kAesBlock * kAesBlock, 0);
  const auto plain = Aes192CbcDecrypt(file, key);
  if (!plain) return std::nullopt;
  // Text mode of the original: every line feed goes out as carriage return, line feed.
  std::vector<std::uint8_t> text;
  text.reserve(plain->size() + plain->size() / 8);
  for (const std::uint8_t byte : *plain) {
    if (byte == 0x0A) text.push_back(0x0D);
    text.push_back(byte);
  }
  return text;
}

HRESULT ExtensionCipher(const std::string& source_path, const std::string& target_path, std::string* error) {
  std::vector<std::uint8_t> data;
  if (ReadWholeFile(source_path, kTextFile, &data, error) != S_OK) return 1;
  const auto text = DecipherExtensionFile(std::move(data), ConfiguredExtensionKey());
  if (!text) {
    if (error != nullptr) *error = "cannot decipher " + source_path;
    return 1;
  }
  return WriteWholeFile(target_path, *text, error) == S_OK ? 0 : 1;
}

std::optional<std::vector<std::uint8_t>> ExtensionPlainText(std::vector<std::uint8_t> file, const Aes192Key& key) {
  file.resize((file.size() + kAesBlock - 1) / kAesBlock * kAesBlock, 0);
  auto plain = Aes192CbcDecrypt(file, key);
  if (!plain) return std::nullopt;
  while (!plain->empty() && plain->back() == 0) plain->pop_back();
  if (plain->empty()) return std::nullopt;
  for (const std::uint8_t byte : *plain) {
    if (byte < 0x20 && byte != '\t' && byte != '\r' && byte != '\n') return std::nullopt;
  }
  return plain;
}

DecipheredExtensions::~DecipheredExtensions() {
  std::error_code ignored;
  for (const std::string& path : paths_) std::filesystem::remove(path, ignored);
  if (!folder_.empty()) std::filesystem::remove_all(folder_, ignored);
}

bool DecipheredExtensions::Add(const std::string& source_path, std::string* error) {
  const std::string name = FileNameOf(source_path);
  if (name.empty() || name == "." || name == "..") {
    if (error != nullptr) *error = source_path + " names no file";
    return false;
  }
  if (folder_.empty()) {
    std::string reason;
    folder_ = MakePrivateTempFolder(kFolderPrefix, &reason);
    if (folder_.empty()) {
      FW_ERR("Cannot create a private folder for extension files under %s: %s\r\n", TempFolder().c_str(),
             reason.c_str());
      if (error != nullptr) *error = "cannot create a private folder under " + TempFolder() + ": " + reason;
      return false;
    }
  }
  const std::string target = JoinPath(folder_, name);
  if (ExtensionCipher(source_path, target, error) != 0) {
    std::error_code ignored;
    std::filesystem::remove(target, ignored);
    // A file listed before keeps its place only when it still deciphers.
    std::erase(paths_, target);
    return false;
  }
  // Filling a list again rewrites a file it already holds; it is listed once.
  for (const std::string& path : paths_) {
    if (path == target) return true;
  }
  paths_.push_back(target);
  return true;
}

}  // namespace fw
