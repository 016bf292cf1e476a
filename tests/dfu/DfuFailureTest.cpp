// Identity matching, bad input and device faults: every failure ends with its result
// code, never success, and the device is left to recover by the standard requests.
#include <gtest/gtest.h>

#include <cstdio>

#include "DfuTestBench.h"
#include "dfu/DfuEngine.h"

namespace fw::test {
namespace {

int Download(DfuBench& bench, const std::vector<std::uint8_t>& file) {
  return DFU_Download_Buf(&bench.handle(), file.data(), static_cast<std::uint32_t>(file.size()));
}

TEST(DfuMatching, BuiltInBypassTakesThePairedFileIdentity) {
  sim::DfuDeviceConfig config = StandardDfuConfig();
  config.runtime.product_id = 0x2BAE;
  DfuBench bench(config);
  ASSERT_EQ(bench.Initialize(0x2F1D, 0x2BAE), DFU_OK);
  std::vector<std::uint8_t> file = MakeFirmware();
  AppendSuffix(&file, 0x2F1D, 0x2BA5);
  DfuBench::TakeLog();
  ASSERT_EQ(Download(bench, file), DFU_OK);
  const auto log = DfuBench::TakeLog();
  int vid = 0, pid = 0, bcd = 0;
  for (const auto& line : log) {
    vid += line.find(" [util] bypass vid : 0x2F1D -> 0x2F1D ") != std::string::npos;
    pid += line.find(" [util] bypass pid : 0x2BAE -> 0x2BA5 ") != std::string::npos;
    bcd += line.find(" [util] skip bcd : 0x0 -> 0x0 ") != std::string::npos;
  }
  EXPECT_EQ(vid, 1);
  EXPECT_EQ(pid, 1);
  EXPECT_EQ(bcd, 1);
  EXPECT_EQ(log.front().substr(0, 1), "[");
  EXPECT_EQ(log.front().substr(log.front().size() - 2), "\r\n");
}

TEST(DfuMatching, ExtendedListIsSearchedAndCopied) {
  DfuBench bench;
  ASSERT_EQ(bench.Initialize(0x2F1D, 0x0B1D), DFU_OK);
  {
    std::uint16_t device_side[4] = {0x2F1D, 0x0B1D, 0, 0};
    std::uint16_t file_side[4] = {0x2F1D, 0x7777, 0, 0};
    ASSERT_EQ(DFU_Extension(1, "register++:update_white_list", 3, 4, device_side, file_side), DFU_OK);
  }  // the arrays are gone: the list keeps its own copy
  std::vector<std::uint8_t> file = MakeFirmware();
  AppendSuffix(&file, 0x2F1D, 0x7777);
  EXPECT_EQ(Download(bench, file), DFU_OK);
  EXPECT_TRUE(DfuBench::Logged(DfuBench::TakeLog(), " [util] (EX) bypass pid : 0xB1D -> 0x7777 "));
  dfu::SetExtendedBypass({});
}

TEST(DfuMatching, FileWithoutIdsNeedsThePreCheck) {
  for (bool camera_takes_any : {false, true}) {
    SCOPED_TRACE(camera_takes_any);
    DfuBench bench;
    bench.camera().record[6] = camera_takes_any ? 1 : 0;
    ASSERT_EQ(bench.Initialize(0x2F1D, 0x0B1D), DFU_OK);
    const std::vector<std::uint8_t> file = MakeFirmware();  // no suffix: ids 0xFFFF
    const std::uint32_t before = bench.device().RequestCount();
    EXPECT_EQ(Download(bench, file), camera_takes_any ? DFU_OK : DFU_ERROR_INVALID_FIRMWARE);
    if (!camera_takes_any) {
      EXPECT_EQ(bench.device().RequestCount(), before);
      EXPECT_TRUE(DfuBench::Logged(DfuBench::TakeLog(), " [util] vendor ID not match"));
    }
  }
}

// Bad input is refused before the device sees a request.
TEST(DfuInput, BadInputIsRefusedBeforeTheDeviceIsTouched) {
  // A suffix whose CRC is right but whose bLength (8) is shorter than a suffix: a
  // deliberate lie, not a corruption.
  std::vector<std::uint8_t> lying = MakeFirmware();
  AppendSuffix(&lying, 0x2F1D, 0x0B1D);
  lying[lying.size() - 5] = 8;
  const std::uint32_t crc = dfu::SuffixCrc(std::span(lying).first(lying.size() - 4));
  for (int i = 0; i < 4; ++i) lying[lying.size() - 4 + i] = static_cast<std::uint8_t>(crc >> (8 * i));
  std::vector<std::uint8_t> other = MakeFirmware();
  AppendSuffix(&other, 0x2F1D, 0x0C0C);

  TempDir dir;
  WriteFileBytes(dir.File("empty.bin"), {});
  struct Case {
    const char* name;
    std::string path;
    std::vector<std::uint8_t> bytes;
    int expected;
  };
  const Case cases[] = {
      {"missing file", dir.File("missing.bin"), {}, DFU_ERROR_INVALID_FIRMWARE},
      {"empty file", dir.File("empty.bin"), {}, DFU_ERROR_NO_INPUT},
      {"suffix length lies", "", lying, DFU_ERROR_DATA},
      {"another identity", "", other, DFU_ERROR_INVALID_FIRMWARE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DfuBench bench;
    ASSERT_EQ(bench.Initialize(0x2F1D, 0x0B1D), DFU_OK);
    const std::uint32_t before = bench.device().RequestCount();
    const int r = c.path.empty() ? Download(bench, c.bytes) : DFU_Download(&bench.handle(), c.path.c_str());
    EXPECT_EQ(r, c.expected);
    EXPECT_EQ(bench.device().RequestCount(), before);
    EXPECT_FALSE(DfuBench::TakeLog().empty());
  }
}

TEST(DfuInterface, HandleLifecycle) {
  EXPECT_EQ(DFU_GetVersion(), 0x22050901u);
  DfuBench bench;
  EXPECT_EQ(bench.Initialize(0x1234, 0x5678), DFU_ERROR_NOT_FOUND);
  EXPECT_EQ(bench.handle().context, nullptr);
  EXPECT_EQ(DFU_Download(&bench.handle(), "x"), DFU_ERROR_ARGUMENT);
  EXPECT_EQ(DFU_Extension(1, "register:update_white_list", 1), static_cast<int>(0x80004002u));
  EXPECT_EQ(DFU_Extension(0, "register++:update_white_list", 1), DFU_ERROR_ARGUMENT);
  DFU_DEVICE_LIST list;
  EXPECT_EQ(DFU_GetList(&list), 0);
  ASSERT_EQ(list.count, 1);
  EXPECT_EQ(list.product_ids[0], 0x0B1D);
  EXPECT_STREQ(list.serial_numbers[0], "SN0001");
}

// A fault at each request of a download: a transfer error, a stall, an error status or a
// device that leaves the bus. The download fails with its code (or succeeds with the
// image whole where the protocol lets the step fail), and the next attempt on the same
// device succeeds.
TEST(DfuFaults, EveryRequestOfADownloadFailsCleanlyAndTheDeviceRecovers) {
  const std::vector<std::uint8_t> image = MakeFirmware('A', 0x6000);
  std::vector<std::uint8_t> file = image;
  AppendSuffix(&file, 0x2F1D, 0x0B1D);

  std::uint32_t total = 0;
  std::uint32_t first_dnload = 0;
  std::uint32_t completion = 0;  // the zero-length DNLOAD
  {
    DfuBench bench;
    ASSERT_EQ(bench.Initialize(0x2F1D, 0x0B1D), DFU_OK);
    const std::uint32_t before = bench.device().RequestCount();
    ASSERT_EQ(Download(bench, file), DFU_OK);
    total = bench.device().RequestCount() - before;
    const auto requests = bench.device().Requests();
    for (std::uint32_t i = before; i < requests.size(); ++i) {
      if (!requests[i].reset && requests[i].request == kDfuDnload && requests[i].request_type == kDfuRequestOut) {
        if (first_dnload == 0) first_dnload = i + 1 - before;
        if (requests[i].length == 0) completion = i + 1 - before;
      }
    }
  }
  ASSERT_GT(first_dnload, 0u);
  for (sim::DfuFault fault : {sim::DfuFault::kTransferError, sim::DfuFault::kStall, sim::DfuFault::kErrorStatus,
                              sim::DfuFault::kVanish}) {
    for (std::uint32_t n = 1; n <= total; ++n) {
      SCOPED_TRACE(testing::Message() << "fault " << static_cast<int>(fault) << " at request " << n);
      DfuBench bench;
      ASSERT_EQ(bench.Initialize(0x2F1D, 0x0B1D), DFU_OK);
      bench.device().SetMemory(std::vector<std::uint8_t>(0x6000, 0x00));
      bench.device().SetFault(bench.device().RequestCount() + n, fault);
      const int r = Download(bench, file);
      const auto memory = bench.device().Memory();
      if (r == DFU_OK) {
        // Only where the protocol lets a step fail (the handshake, the run-time status,
        // the detach after a finished download), and then with the image whole.
        EXPECT_TRUE(n < first_dnload || n > completion) << "a failed transfer was reported as success";
        EXPECT_EQ(std::vector<std::uint8_t>(memory.begin(), memory.begin() + 0x6000), image);
        continue;
      }
      EXPECT_TRUE(r == DFU_ERROR_PREPARE || r == DFU_ERROR_IO) << r;
      if (n >= first_dnload) {
        EXPECT_EQ(r, DFU_ERROR_IO);
      }
      bench.device().ClearFaults();
      bench.clock().Advance(5000);  // a device that left comes back
      DfuBench::TakeLog();
      const int again_result = Download(bench, file);
      if (again_result != DFU_OK) {
        for (const auto& line : DfuBench::TakeLog()) std::fprintf(stderr, "%s", line.c_str());
      }
      ASSERT_EQ(again_result, DFU_OK);
      const auto again = bench.device().Memory();
      EXPECT_EQ(std::vector<std::uint8_t>(again.begin(), again.begin() + 0x6000), image);
    }
  }
}

}  // namespace
}  // namespace fw::test
