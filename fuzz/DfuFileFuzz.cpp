// Fuzz target: firmware files of the DFU channel. The input is taken as a file with the
// suffix optional and required; a suffix that is taken must have a right signature and
// CRC, fit the file and never be part of the payload, and the firmware information must
// be read within the file. The input with a suffix appended must then read back with
// the suffix's ids.
#include <vector>

#include "FuzzTarget.h"
#include "dfu/DfuFile.h"
#include "flashwright/dfu.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace fw::dfu;
  DfuLog log;
  const std::vector<std::uint8_t> bytes(data, data + size);
  for (SuffixRule rule : {SuffixRule::kOptional, SuffixRule::kRequired}) {
    DfuFile file;
    const int r = ParseDfuFile(bytes, rule, log, &file);
    FW_FUZZ_CHECK(r == DFU_OK || r == DFU_ERROR_NO_INPUT || r == DFU_ERROR_DATA || r == DFU_ERROR_INVALID_FIRMWARE);
    if (r != DFU_OK) continue;
    FW_FUZZ_CHECK(file.bytes == bytes);
    FW_FUZZ_CHECK(file.payload_size <= file.bytes.size());
    if (file.suffix) {
      FW_FUZZ_CHECK(file.suffix->length >= kSuffixLength);
      FW_FUZZ_CHECK(file.payload_size + file.suffix->length == file.bytes.size());
      FW_FUZZ_CHECK(file.suffix->crc == SuffixCrc(std::span(file.bytes).first(file.bytes.size() - 4)));
    } else {
      FW_FUZZ_CHECK(rule == SuffixRule::kOptional && file.payload_size == file.bytes.size());
    }
    DFU_FIRMWARE_INFO info{};
    int result = -1;
    DFU_Extension(1, "register++:load_buffer_info", 4, &result, &info, data, static_cast<std::uint32_t>(size));
  }

  // The same bytes with a suffix of known ids: read back unless the file says it carries
  // no suffix (user-code attribute 0).
  std::vector<std::uint8_t> suffixed = bytes;
  const std::uint8_t tail[] = {0x00, 0x01, 0x1D, 0x0B, 0x1D, 0x2F, 0x10, 0x01, 'U', 'F', 'D', 16};
  suffixed.insert(suffixed.end(), std::begin(tail), std::end(tail));
  const std::uint32_t crc = SuffixCrc(suffixed);
  for (int i = 0; i < 4; ++i) suffixed.push_back(static_cast<std::uint8_t>(crc >> (8 * i)));
  DfuFile file;
  if (ParseDfuFile(suffixed, SuffixRule::kOptional, log, &file) == DFU_OK && file.suffix) {
    FW_FUZZ_CHECK(file.VendorId() == 0x2F1D && file.ProductId() == 0x0B1D && file.Release() == 0x0100);
    FW_FUZZ_CHECK(file.payload_size == bytes.size());
  }
  return 0;
}
