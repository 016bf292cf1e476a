// The DFU interface against a simulated DFU camera: downloads, uploads, erase and the
// device-image updates, with the requests the device saw.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdio>

#include "DfuTestBench.h"
#include "platform/ByteOrder.h"
#include "platform/Paths.h"

namespace fw::test {
namespace {

using sim::DfuRequestRecord;

std::vector<std::uint8_t> Prefix(const std::vector<std::uint8_t>& memory, std::size_t n) {
  return {memory.begin(), memory.begin() + static_cast<std::ptrdiff_t>(n)};
}

int Download(DfuBench& bench, const std::vector<std::uint8_t>& file) {
  return DFU_Download_Buf(&bench.handle(), file.data(), static_cast<std::uint32_t>(file.size()));
}

// DNLOAD requests that carried data, in order.
std::vector<DfuRequestRecord> DataBlocks(const std::vector<DfuRequestRecord>& requests) {
  std::vector<DfuRequestRecord> blocks;
  for (const DfuRequestRecord& r : requests) {
    if (!r.reset && r.request_type == kDfuRequestOut && r.request == kDfuDnload && r.length > 0) blocks.push_back(r);
  }
  return blocks;
}

TEST(DfuDownload, RuntimeCameraIsDetachedDownloadedAndUploadsWhatItGot) {
  DfuBench bench;
  ASSERT_EQ(bench.Initialize(0x2F1D, 0x0B1D), DFU_OK);
  EXPECT_STREQ(bench.handle().strings[2], "SN0001");
  std::vector<std::uint8_t> file = MakeFirmware();
  const std::size_t image_size = file.size();
  AppendSuffix(&file, 0x2F1D, 0x0B1D);

  ASSERT_EQ(Download(bench, file), DFU_OK);
  const auto log = DfuBench::TakeLog();
  EXPECT_TRUE(DfuBench::Logged(log, "Device really in Runtime Mode, send DFU detach request"));
  EXPECT_EQ(bench.device().HandshakesAccepted(), 1u);  // before the detach
  // The suffix never reaches the device; the image does, whole.
  EXPECT_EQ(Prefix(bench.device().Memory(), image_size), std::vector<std::uint8_t>(file.begin(), file.begin() + image_size));
  std::size_t sent = 0;
  for (const auto& block : DataBlocks(bench.device().Requests())) sent += block.length;
  EXPECT_EQ(sent, image_size);
  EXPECT_EQ(DfuBench::last_progress_done, image_size);
  // Reset after the download: the camera runs its firmware again.
  bench.clock().Advance(5000);
  EXPECT_FALSE(bench.device().InDfuMode());

  TempDir dir;
  // An output that cannot be created is refused before the device is touched.
  const std::uint32_t before = bench.device().RequestCount();
  EXPECT_EQ(DFU_Upload(&bench.handle(), dir.File("no/such/folder/up.bin").c_str()), DFU_ERROR_CANNOT_CREATE);
  EXPECT_EQ(DFU_Upload(&bench.handle(), dir.path().c_str()), DFU_ERROR_CANNOT_CREATE);
  EXPECT_EQ(bench.device().RequestCount(), before);
  ASSERT_EQ(DFU_Upload(&bench.handle(), dir.File("up.bin").c_str()), DFU_OK);
  const std::vector<std::uint8_t> uploaded = ReadFileBytes(dir.File("up.bin"));
  EXPECT_EQ(uploaded, bench.device().Memory());
  EXPECT_EQ(Prefix(uploaded, image_size), std::vector<std::uint8_t>(file.begin(), file.begin() + image_size));
}

// Manifestation lasts what the device announces; a device that is not manifestation
// tolerant is reset instead of being asked for its status.
TEST(DfuDownload, ManifestationWaitsTheAnnouncedTimeAndResetsAnIntolerantDevice) {
  for (bool tolerant : {true, false}) {
    SCOPED_TRACE(tolerant);
    sim::DfuDeviceConfig config = StandardDfuConfig();
    config.start_in_dfu_mode = true;
    config.manifest_ms = 2500;
    config.attributes = kDfuCanDownload | kDfuCanUpload | (tolerant ? kDfuManifestationTolerant : 0);
    DfuBench bench(config);
    ASSERT_EQ(bench.Initialize(), DFU_OK);
    bench.handle().reset_after_download = 0;
    const std::vector<std::uint8_t> image = MakeFirmware();
    std::vector<std::uint8_t> file = image;
    AppendSuffix(&file, 0x2F1D, 0x0B2D);
    ASSERT_EQ(Download(bench, file), DFU_OK);
    EXPECT_EQ(Prefix(bench.device().Memory(), image.size()), image);
    const auto requests = bench.device().Requests();
    // No request reached the device while it was manifesting (it would have stalled).
    for (const auto& r : requests) EXPECT_NE(r.state_before, kDfuManifest);
    EXPECT_EQ(requests.back().reset, !tolerant);
    bench.clock().Advance(5000);
    EXPECT_EQ(bench.device().InDfuMode(), tolerant);  // an intolerant device runs its new code
  }
}

// A device that detaches by itself is not reset; one without the vendor handshake stalls
// it and is downloaded all the same.
TEST(DfuDownload, SelfDetachingDeviceWithoutHandshake) {
  sim::DfuDeviceConfig config = StandardDfuConfig();
  config.attributes |= kDfuWillDetach;
  config.token_rule = nullptr;
  DfuBench bench(config);
  ASSERT_EQ(bench.Initialize(0x2F1D, 0x0B1D), DFU_OK);
  std::vector<std::uint8_t> file = MakeFirmware();
  AppendSuffix(&file, 0x2F1D, 0x0B1D);
  ASSERT_EQ(Download(bench, file), DFU_OK);
  EXPECT_TRUE(DfuBench::Logged(DfuBench::TakeLog(), "Not support get_fw_status("));
  const auto requests = bench.device().Requests();
  const auto detach = std::find_if(requests.begin(), requests.end(), [](const DfuRequestRecord& r) {
    return !r.reset && r.request_type == kDfuRequestOut && r.request == kDfuDetach;
  });
  ASSERT_TRUE(detach != requests.end() && detach + 1 != requests.end());
  EXPECT_FALSE(detach[1].reset);  // the next request already reaches the device in DFU mode
}

TEST(DfuDownload, DfuSeDeviceIsErasedByPageWrittenAndReadBack) {
  sim::DfuDeviceConfig config = StandardDfuConfig();
  config.dfu_version = kDfuSeVersion;
  config.start_in_dfu_mode = true;
  config.transfer_size = 2048;
  DfuBench bench(config);
  std::vector<std::uint8_t> old(config.memory_size, 0x00);
  bench.device().SetMemory(old);
  ASSERT_EQ(bench.Initialize(), DFU_OK);
  bench.handle().reset_after_download = 0;
  const std::vector<std::uint8_t> image = MakeFirmware();
  std::vector<std::uint8_t> file = image;
  AppendSuffix(&file, 0x2F1D, 0x0B2D);
  DfuBench::TakeLog();
  const int r = Download(bench, file);
  if (r != DFU_OK) {
    for (const auto& line : DfuBench::TakeLog()) std::fprintf(stderr, "%s", line.c_str());
  }
  ASSERT_EQ(r, DFU_OK);
  EXPECT_EQ(Prefix(bench.device().Memory(), image.size()), image);

  TempDir dir;
  ASSERT_EQ(DFU_Upload(&bench.handle(), dir.File("up.bin").c_str()), DFU_OK);
  const auto uploaded = ReadFileBytes(dir.File("up.bin"));
  ASSERT_EQ(uploaded.size(), config.memory_size);
  EXPECT_EQ(Prefix(uploaded, image.size()), image);
}

// A file whose suffix says DfuSe is not sent to a plain DFU device: it would store the
// DfuSe commands as firmware.
TEST(DfuDownload, DfuSeFileIsRefusedByAPlainDevice) {
  DfuBench bench;
  ASSERT_EQ(bench.Initialize(0x2F1D, 0x0B1D), DFU_OK);
  std::vector<std::uint8_t> file = MakeFirmware();
  AppendSuffix(&file, 0x2F1D, 0x0B1D, 0x0100, kDfuSeVersion);
  EXPECT_EQ(Download(bench, file), DFU_ERROR_INVALID_FIRMWARE);
  EXPECT_TRUE(DataBlocks(bench.device().Requests()).empty());
}

TEST(DfuDownload, EraseSendsTheHeaderImageOfTheRequestedSize) {
  struct Case {
    const char* request;
    std::uint16_t product;
    std::uint8_t variant_register;
    std::size_t bytes;
    std::uint8_t variant;
  };
  const Case cases[] = {
      {"lrn68fvqhqdfyq", 0x0B1D, 0, 512 * 1024, 'A'},       // by the device's ids
      {"lrn68fvqhqdfyq8", 0x0C00, 0x3E, 1024 * 1024, '>'},  // by the chip register
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.request);
    sim::DfuDeviceConfig config = StandardDfuConfig();
    config.runtime.product_id = c.product;
    config.memory_size = 1024 * 1024;
    DfuBench bench(config);
    bench.camera().product_id = c.product;
    bench.camera().variant_register = c.variant_register;
    bench.device().SetMemory(MakeFirmware());
    ASSERT_EQ(bench.Initialize(0x2F1D, c.product), DFU_OK);
    ASSERT_EQ(DFU_Download(&bench.handle(), c.request), DFU_OK);
    const auto blocks = DataBlocks(bench.device().Requests());
    std::size_t sent = 0;
    for (const auto& b : blocks) sent += b.length;
    EXPECT_EQ(sent, c.bytes);
    const std::array<std::uint8_t, 4> header = {0x01, 0xF3, c.variant, 0xFF};
    EXPECT_EQ(blocks.front().head, header);
    const auto memory = bench.device().Memory();
    EXPECT_TRUE(std::all_of(memory.begin(), memory.begin() + static_cast<std::ptrdiff_t>(c.bytes),
                            [](std::uint8_t b) { return b == 0xFF; }));
    EXPECT_FALSE(bench.device().FirmwareValid());
  }
}

TEST(DfuDownload, EraseOfAnUnknownVariantIsRefusedBeforeTheDeviceIsTouched) {
  sim::DfuDeviceConfig config = StandardDfuConfig();
  config.runtime.product_id = 0x0C00;
  DfuBench bench(config);
  bench.camera().product_id = 0x0C00;
  bench.camera().variant_register = 0x00;
  ASSERT_EQ(bench.Initialize(), DFU_OK);
  const std::uint32_t before = bench.device().RequestCount();
  EXPECT_EQ(DFU_Download(&bench.handle(), "lrn68fvqhqdfyq"), DFU_ERROR_INVALID_OPERATION);
  EXPECT_EQ(bench.device().RequestCount(), before);
}

std::string SlotText(const std::vector<std::uint8_t>& memory, std::uint32_t sector, int k) {
  const std::uint8_t* d = &memory[sector + 0x80 + 64 * k];
  std::string text;
  for (int i = 2; i < d[0]; i += 2) text.push_back(static_cast<char>(d[i]));
  EXPECT_EQ(Be16(&memory[sector + 0x40 + 6 * (k - 1)]), d[0]);
  return text;
}

TEST(DfuUpdate, StringsAreRewrittenInTheCustomSector) {
  for (char variant : {'A', '>'}) {
    SCOPED_TRACE(variant);
    DfuBench bench;
    bench.device().SetMemory(MakeFirmware(variant));
    ASSERT_EQ(bench.Initialize(0x2F1D, 0x0B1D), DFU_OK);
    ASSERT_EQ(DFU_Update_Strings(&bench.handle(), nullptr, "SERIAL-XYZ"), DFU_OK);
    auto memory = bench.device().Memory();
    EXPECT_EQ(SlotText(memory, 0x10000, 1), "Quorvan");
    EXPECT_EQ(SlotText(memory, 0x10000, 3), "SERIAL-XYZ");
    EXPECT_TRUE(bench.device().FirmwareValid());

    bench.clock().Advance(5000);  // the camera restarts with its firmware
    const std::string forty(40, 'M');
    ASSERT_EQ(DFU_Update_Strings(&bench.handle(), forty.c_str(), nullptr), DFU_OK);
    EXPECT_TRUE(DfuBench::Logged(DfuBench::TakeLog(), " string length 40 ---> 30"));
    memory = bench.device().Memory();
    EXPECT_EQ(SlotText(memory, 0x10000, 1), std::string(30, 'M'));
    EXPECT_EQ(SlotText(memory, 0x10000, 3), "SERIAL-XYZ");
    // Everything outside the custom sector is as it was.
    const auto firmware = MakeFirmware(variant);
    EXPECT_EQ(Prefix(memory, 0x10000), Prefix(firmware, 0x10000));
  }
}

TEST(DfuUpdate, CalibrationGoesToTheSectorsAfterTheCustomSector) {
  DfuBench bench;
  const auto firmware = MakeFirmware();
  bench.device().SetMemory(firmware);
  ASSERT_EQ(bench.Initialize(), DFU_OK);
  std::vector<std::uint8_t> data(2 * 4096 + 100);
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i ^ 0x5A);
  ASSERT_EQ(DFU_Update_Calibration_Data(&bench.handle(), data.data(), static_cast<std::uint32_t>(data.size())), DFU_OK);
  const auto memory = bench.device().Memory();
  EXPECT_EQ(std::vector<std::uint8_t>(memory.begin() + 0x11000, memory.begin() + 0x13000),
            std::vector<std::uint8_t>(data.begin(), data.begin() + 0x2000));
  EXPECT_EQ(memory[0x13000], firmware[0x13000]);  // the partial sector is not written
  EXPECT_EQ(Prefix(memory, 0x11000), Prefix(firmware, 0x11000));
}

// An update built with another camera's binding value is refused by a '>' device.
TEST(DfuUpdate, UpdateImageCarriesTheDeviceBinding) {
  sim::DfuDeviceConfig config = StandardDfuConfig();
  config.binding_rule = [](std::uint16_t, std::uint16_t) { return 0x12345678u; };
  DfuBench bench(config);
  bench.device().SetMemory(MakeFirmware('>'));
  ASSERT_EQ(bench.Initialize(), DFU_OK);
  EXPECT_EQ(DFU_Update_Strings(&bench.handle(), nullptr, "X"), DFU_ERROR_IO);
  EXPECT_EQ(SlotText(bench.device().Memory(), 0x10000, 3), "SN0001");
}

}  // namespace
}  // namespace fw::test

namespace fw::test {
namespace {

// More than 65536 blocks: the block number wraps to 0, as the device expects.
TEST(DfuDownload, BlockNumbersWrapAfter65535) {
  sim::DfuDeviceConfig config = StandardDfuConfig();
  config.start_in_dfu_mode = true;
  config.transfer_size = 64;
  config.block_poll_ms = 0;
  config.memory_size = 4608 * 1024;
  DfuBench bench(config);
  ASSERT_EQ(bench.Initialize(), DFU_OK);
  bench.handle().reset_after_download = 0;
  std::vector<std::uint8_t> image(65536 * 64 + 100);
  for (std::size_t i = 0; i < image.size(); ++i) image[i] = static_cast<std::uint8_t>(i / 64);
  std::vector<std::uint8_t> file = image;
  AppendSuffix(&file, 0x2F1D, 0x0B2D);
  ASSERT_EQ(DFU_Download_Buf(&bench.handle(), file.data(), static_cast<std::uint32_t>(file.size())), DFU_OK);
  const auto memory = bench.device().Memory();
  EXPECT_TRUE(std::equal(image.begin(), image.end(), memory.begin()));
}

// A device that does not announce bitCanDnload / bitCanUpload is not asked to do it.
TEST(DfuDownload, MissingCapabilitiesAreRespected) {
  for (std::uint8_t attributes : {std::uint8_t{kDfuCanUpload}, std::uint8_t{kDfuCanDownload}}) {
    SCOPED_TRACE(static_cast<int>(attributes));
    sim::DfuDeviceConfig config = StandardDfuConfig();
    config.start_in_dfu_mode = true;
    config.attributes = attributes | kDfuManifestationTolerant;
    DfuBench bench(config);
    ASSERT_EQ(bench.Initialize(), DFU_OK);
    std::vector<std::uint8_t> file = MakeFirmware();
    AppendSuffix(&file, 0x2F1D, 0x0B2D);
    TempDir dir;
    const int r = attributes == kDfuCanUpload
                      ? DFU_Download_Buf(&bench.handle(), file.data(), static_cast<std::uint32_t>(file.size()))
                      : DFU_Upload(&bench.handle(), dir.File("up.bin").c_str());
    EXPECT_EQ(r, DFU_ERROR_INVALID_OPERATION);
    for (const auto& request : bench.device().Requests()) {
      EXPECT_FALSE(request.request_type == kDfuRequestOut && request.request == kDfuDnload);
      EXPECT_FALSE(request.request_type == kDfuRequestIn && request.request == kDfuUpload);
    }
    EXPECT_FALSE(FileExists(dir.File("up.bin")));
  }
}

}  // namespace
}  // namespace fw::test
