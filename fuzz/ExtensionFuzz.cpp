// Fuzz target: a flash extension file. The input is taken as the enciphered file (as the
// program deciphers it, and as fwtool checks it for text) and as the plain INI text; the
// record read from either must keep its fields within their limits.
#include <string_view>

#include "FuzzTarget.h"
#include "flash/ExtensionFiles.h"
#include "flash/MyCoreExtBase.h"

namespace {

void ReadRecord(std::string_view text) {
  fw::ExtensionFlashRecord record;
  fw::MyCoreExtBase::ReadExtensionFlashRecord(fw::ProfileSnapshot(text), &record);
  FW_FUZZ_CHECK(record.name.size() <= 259);
  FW_FUZZ_CHECK(record.flash_size <= 0xFFFFFFFu);  // at most seven hex digits are read
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace fw;
  const std::vector<std::uint8_t> file(data, data + size);
  if (const auto text = DecipherExtensionFile(file, DefaultExtensionKey())) {
    FW_FUZZ_CHECK(text->size() >= (size + 15) / 16 * 16);
    ReadRecord(std::string_view(reinterpret_cast<const char*>(text->data()), text->size()));
  }
  if (const auto plain = ExtensionPlainText(file, DefaultExtensionKey())) {
    FW_FUZZ_CHECK(!plain->empty() && plain->back() != 0);
  }
  ReadRecord(std::string_view(reinterpret_cast<const char*>(data), size));
  ParseHexField(std::string_view(reinterpret_cast<const char*>(data), size));
  return 0;
}
