// Flash extension files: enciphered INI files in the folder "extension" of the program
// folder, each describing a flash part the catalogue lacks (the custom flash, code 85).
//
// Files are deciphered into a private temporary folder of the process (created with
// mkdtemp, readable only by the user) and removed with the last list that holds them.
#pragma once

#include <memory>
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

  // Deciphers one file into this listing's private folder; false when it fails.
  bool Add(const std::string& source_path);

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
// opened or written.
HRESULT ExtensionCipher(const std::string& source_path, const std::string& target_path);

}  // namespace fw
