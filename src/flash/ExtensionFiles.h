// Flash extension files: enciphered INI files in the folder "extension" of the program
// folder, each describing a flash part the catalogue lacks (the custom flash, code 85).
//
// Files are deciphered into a private temporary folder of the process (created with
// mkdtemp, readable only by the user) and removed with the last list that holds them.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/Crypto.h"
#include "platform/Result.h"

namespace fw {

// The deciphered files of one listing, removed (with their folder) on destruction.
class DecipheredExtensions {
 public:
  DecipheredExtensions() = default;
  ~DecipheredExtensions();
  DecipheredExtensions(const DecipheredExtensions&) = delete;
  DecipheredExtensions& operator=(const DecipheredExtensions&) = delete;

  const std::vector<std::string>& Paths() const { return paths_; }
  bool Empty() const { return paths_.empty(); }

  // Deciphers one file into this listing's private folder; false when it fails, with the
  // reason in `error` (when given).
  bool Add(const std::string& source_path, std::string* error = nullptr);

 private:
  std::string folder_;  // created on the first Add
  std::vector<std::string> paths_;
};

// An ordered list of deciphered extension files, shared between a family object and its
// owning record. Null: no list was given; empty: the folder held no usable file.
using ExtensionList = std::shared_ptr<DecipheredExtensions>;

// The 24-byte key of extension files: [SETTING] ExtensionKey of setting.ini in the program
// folder (48 hex digits), else the default.
Aes192Key ConfiguredExtensionKey();
const Aes192Key& DefaultExtensionKey();

// Deciphers an extension file: zero-pads it to a multiple of 16, AES-192-CBC with a zero
// IV, writes every byte with 0x0A written as 0x0D 0x0A. 0, or 1 when a file cannot be
// read or written, with the reason in `error` (when given). The source is read as a text
// file (ReadWholeFile), the target replaced whole (WriteWholeFile).
HRESULT ExtensionCipher(const std::string& source_path, const std::string& target_path, std::string* error = nullptr);

// The deciphered file ExtensionCipher writes, from the file's bytes: nullopt only when the
// cipher library fails.
std::optional<std::vector<std::uint8_t>> DecipherExtensionFile(std::vector<std::uint8_t> file, const Aes192Key& key);

// The text of an extension file as `fwtool extension read` prints it: the file zero-padded
// and deciphered with `key`, its trailing zero bytes dropped. Nullopt when the cipher
// fails or the result is no text (a byte below 0x20 other than tab, CR and LF: the mark
// of a wrong key or a file that is no extension file) or is empty.
std::optional<std::vector<std::uint8_t>> ExtensionPlainText(std::vector<std::uint8_t> file, const Aes192Key& key);

}  // namespace fw
