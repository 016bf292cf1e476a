// fwtool encrypt / decrypt: wraps a firmware image into the enciphered image container
// and takes it out again, with the same code the product uses for images it is given.
#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "image/ImageProtection.h"
#include "platform/Crypto.h"
#include "tools/ToolCommand.h"

namespace fw::tool {

namespace {

constexpr std::string_view kEncryptName = "encrypt";
constexpr std::string_view kDecryptName = "decrypt";

// Shared tail of both usage texts, so the key lookup order and the container layout are described
// once for encrypt and decrypt.
constexpr const char* kKeyText =
    "The key is --key when given, else [SETTING] ImageKey of setting.ini in the program\n"
    "folder (--folder, else FLASHWRIGHT_FOLDER, else the folder of fwtool when it is\n"
    "writable, else ~/.local/share/flashwright), else the built-in default.\n"
    "\n"
    "The container is an 80-byte header (\"encrypt.\", the header length 80 and the image\n"
    "length as big-endian 32-bit numbers, the SHA-256 digest of the image, 32 bytes 0xFF)\n"
    "followed by the image and 0xFF up to a multiple of 16 bytes, enciphered as a whole\n"
    "with AES-192-CBC, zero IV, no padding:\n"
    "  openssl enc -d -aes-192-cbc -nopad -K <key> -iv 00000000000000000000000000000000\n";

const std::string kEncryptUsage =
    std::string(
        "usage: fwtool encrypt <image> <container> [--key <48 hex digits>] [--folder <dir>]\n"
        "\n"
        "Wraps a firmware image into an enciphered image container.\n"
        "\n") +
    kKeyText;

const std::string kDecryptUsage =
    std::string(
        "usage: fwtool decrypt <container> <image> [--key <48 hex digits>] [--folder <dir>]\n"
        "\n"
        "Takes the firmware image out of an image container (enciphered, or stored plain) after\n"
        "checking its digest. Fails for a plain image and for a container whose header or\n"
        "digest does not match.\n"
        "\n") +
    kKeyText;

// Both options take a value and are shared by encrypt and decrypt through Prepare.
constexpr OptionSpec kOptions[] = {{"key", true}, {"folder", true}};

// What Prepare hands to a verb: the two positional paths in order, the resolved key, and data,
// which starts empty and holds the whole source file once ReadInput succeeds; decrypt then reuses
// data as its working buffer.
struct Files {
  std::string source;
  std::string target;
  Aes192Key key;
  std::vector<std::uint8_t> data;
};

// Parses "<source> <target> [options]" and reads the source; nullopt with the exit code.
std::optional<Files> Prepare(const Args& raw, std::string_view name, std::ostream& err, int* exit_code) {
  std::string error;
  const auto args = ParseArgs(raw, kOptions, &error);
  if (!args) {
    *exit_code = Misuse(err, name, error);
    return std::nullopt;
  }
  // The source comes first and the target second for both verbs; one path or three paths are
  // misuse rather than a default.
  if (args->positionals.size() != 2) {
    *exit_code = Misuse(err, name, "needs exactly two files");
    return std::nullopt;
  }
  // The key comes from --key, else from ConfiguredImageKey; KeyOption is handed exit_code because
  // this early return sets none itself.
  const auto key = KeyOption(*args, name, err, exit_code, ConfiguredImageKey);
  if (!key) return std::nullopt;
  Files files{args->positionals[0], args->positionals[1], *key, {}};
  *exit_code = ReadInput(name, files.source, kImageFile, err, &files.data);
  if (*exit_code != kExitOk) return std::nullopt;
  return files;
}

int RunEncrypt(const Args& raw, std::ostream& out, std::ostream& err) {
  int exit_code = kExitOk;
  auto files = Prepare(raw, kEncryptName, err, &exit_code);
  if (!files) return exit_code;
  // The byte count is narrowed to 32 bits because the container header stores the image length as
  // a 32-bit number.
  auto length = static_cast<std::uint32_t>(files->data.size());
  std::vector<std::uint8_t> container;
  // The whole container, with its header, the image and the 0xFF fill, is built into container
  // with the key resolved by Prepare.
  if (EncipherImage(files->data.data(), &length, &container, files->key) != S_OK) {
    return Failure(err, kEncryptName, "cannot encipher " + files->source);
  }
  if (const int code = WriteOutput(kEncryptName, files->target, container, err); code != kExitOk) return code;
  // Both sizes are shown: with the layout in kKeyText, a 1000-byte image gives 80 + 1000 = 1080
  // bytes, filled to 1088, the next multiple of 16.
  out << "wrote " << files->target << " (" << container.size() << " bytes, image " << files->data.size() << " bytes)\n";
  return kExitOk;
}

int RunDecrypt(const Args& raw, std::ostream& out, std::ostream& err) {
  int exit_code = kExitOk;
  auto files = Prepare(raw, kDecryptName, err, &exit_code);
  if (!files) return exit_code;
  // Deciphered where it was read: the file's bytes and the padding of its last block.
  std::vector<std::uint8_t>& data = files->data;
  // The file length is kept before the resize so the decipher step still knows how many bytes came
  // from the file.
  const auto length = static_cast<std::uint32_t>(data.size());
  data.resize(ImageCipher::CipherLength(length), 0xFF);
  std::uint32_t image_length = 0;
  // On S_OK image_length holds the image length from the header; the other results are sorted
  // below into three messages.
  const HRESULT hr = DecipherImageInPlace(data, length, files->key, &image_length);
  // E_NOTIMPL is read as the header not being recognised, which a wrong key also produces, so the
  // message names both cases.
  if (hr == E_NOTIMPL) {
    return Failure(err, kDecryptName,
                   files->source + " is no image container (a plain image, or enciphered with another key)");
  }
  // E_FAIL means the cipher step itself failed, not that the data is wrong.
  if (hr == E_FAIL) return Failure(err, kDecryptName, "cannot decipher " + files->source + ": the cipher failed");
  // Any other failure is taken as a header or digest mismatch.
  if (hr != S_OK) {
    return Failure(err, kDecryptName,
                   files->source + " is damaged: its header or digest does not match (Invalid FW hash)");
  }
  // The image starts right after the header and runs for the length taken from the header, so the
  // trailing fill is not written out.
  const std::span<const std::uint8_t> image = std::span(data).subspan(kContainerHeaderLength, image_length);
  if (const int code = WriteOutput(kDecryptName, files->target, image, err); code != kExitOk) return code;
  out << "wrote " << files->target << " (" << image.size() << " bytes)\n";
  return kExitOk;
}

}  // namespace

// kEncryptUsage is defined earlier in this file, so it is constructed before this initializer
// takes its c_str(), and the pointer stays valid for the life of the program.
const Subcommand kEncryptCommand = {
    "encrypt",
    "wrap a firmware image into an enciphered image container",
    kEncryptUsage.c_str(),
    RunEncrypt,
};

const Subcommand kDecryptCommand = {
    "decrypt",
    "take the firmware image out of an image container, checking its digest",
    kDecryptUsage.c_str(),
    RunDecrypt,
};

}  // namespace fw::tool
