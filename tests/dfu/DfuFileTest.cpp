// Firmware files: the suffix made independently (Python's zlib) is read; a corrupted one
// counts as absent; the firmware information of the interface.
#include <gtest/gtest.h>

#include "DfuTestBench.h"
#include "dfu/DfuFile.h"

namespace fw::test {
namespace {

const std::string kSuffixed = std::string(FW_DFU_FIXTURES) + "/suffixed.bin";

TEST(DfuFile, IndependentSuffixIsReadAndCorruptionMakesItAbsent) {
  dfu::DfuLog log;
  dfu::DfuFile file;
  ASSERT_EQ(dfu::LoadDfuFile(kSuffixed, dfu::SuffixRule::kRequired, log, &file), DFU_OK);
  EXPECT_EQ(file.VendorId(), 0x2F1D);
  EXPECT_EQ(file.ProductId(), 0x0B1D);
  EXPECT_EQ(file.Release(), 0x0100);
  EXPECT_EQ(file.payload_size, 0x3000u);

  DFU_FIRMWARE_INFO info{};
  ASSERT_EQ(DFU_Load_Firmware_Info(nullptr, kSuffixed.c_str(), &info), DFU_OK);
  EXPECT_EQ(info.firmware_version, 0x0207);
  EXPECT_EQ(info.code_length, 0x1000u);
  EXPECT_EQ(info.suffix_crc, 0xD92BE272u);

  for (std::size_t at : {std::size_t{0x100}, std::size_t{0x3000 + 4}, std::size_t{0x3000 + 13}}) {
    SCOPED_TRACE(at);
    std::vector<std::uint8_t> bytes = ReadFileBytes(kSuffixed);
    bytes[at] ^= 0x01;
    ASSERT_EQ(dfu::ParseDfuFile(bytes, dfu::SuffixRule::kOptional, log, &file), DFU_OK);
    EXPECT_FALSE(file.suffix);
    EXPECT_EQ(file.VendorId(), dfu::kNoId);
    EXPECT_EQ(file.payload_size, bytes.size());
    EXPECT_EQ(dfu::ParseDfuFile(bytes, dfu::SuffixRule::kRequired, log, &file), DFU_ERROR_INVALID_FIRMWARE);
  }
}

// User-code attribute 0: the file has no suffix by design, even when its tail looks like
// one; it is downloaded whole.
TEST(DfuFile, AttributeZeroMeansNoSuffix) {
  std::vector<std::uint8_t> bytes = ReadFileBytes(kSuffixed);
  bytes[0x212B] = 0;
  AppendSuffix(&bytes, 0x2F1D, 0x0B1D);
  dfu::DfuLog log;
  dfu::DfuFile file;
  ASSERT_EQ(dfu::ParseDfuFile(bytes, dfu::SuffixRule::kOptional, log, &file), DFU_OK);
  EXPECT_FALSE(file.suffix);
  EXPECT_EQ(file.payload_size, bytes.size());
}

}  // namespace
}  // namespace fw::test
