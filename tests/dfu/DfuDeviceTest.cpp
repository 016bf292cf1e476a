// The simulated DFU device is as strict as a device that follows the standard: requests
// its state does not allow stall and leave it in dfuERROR until CLRSTATUS.
#include <gtest/gtest.h>

#include <array>

#include "DfuTestBench.h"

namespace fw::test {
namespace {

struct Host {
  sim::DfuDevice& device;
  std::uint32_t generation;
  int Out(std::uint8_t request, std::uint16_t value, std::vector<std::uint8_t> data = {}) {
    return device.Control(generation, kDfuRequestOut, request, value, 0, data);
  }
  int Status(DfuStatus* status) {
    std::array<std::uint8_t, kDfuStatusLength> bytes{};
    const int r = device.Control(generation, kDfuRequestIn, kDfuGetStatus, 0, 0, bytes);
    *status = ParseDfuStatus(bytes);
    return r;
  }
};

TEST(DfuDevice, RequestsOutsideTheirStateStallIntoDfuError) {
  sim::DfuDeviceConfig config = StandardDfuConfig();
  config.start_in_dfu_mode = true;
  config.block_poll_ms = 20;
  ScopedVirtualClock clock;
  struct Case {
    const char* name;
    void (*setup)(Host&, VirtualClock&);
    std::uint8_t request;
    std::uint16_t length;
  };
  const Case cases[] = {
      {"zero-length DNLOAD in dfuIDLE", [](Host&, VirtualClock&) {}, kDfuDnload, 0},
      {"CLRSTATUS outside dfuERROR", [](Host&, VirtualClock&) {}, kDfuClrStatus, 0},
      {"DETACH in DFU mode", [](Host&, VirtualClock&) {}, kDfuDetach, 0},
      {"a request while the block is written",
       [](Host& h, VirtualClock&) {
         DfuStatus s;
         h.Out(kDfuDnload, 0, std::vector<std::uint8_t>(64, 1));
         h.Status(&s);  // dfuDNBUSY for 20 ms
       },
       kDfuDnload, 64},
      {"a block out of sequence",
       [](Host& h, VirtualClock& c) {
         DfuStatus s;
         h.Out(kDfuDnload, 0, std::vector<std::uint8_t>(64, 1));
         h.Status(&s);
         c.Sleep(s.poll_timeout_ms);
         h.Status(&s);  // dfuDNLOAD-IDLE
       },
       kDfuDnload, 64},  // sent again as block 0
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    sim::DfuDevice device("dfu", clock.clock(), config);
    Host host{device, device.Generation()};
    c.setup(host, clock.clock());
    EXPECT_EQ(host.Out(c.request, 0, std::vector<std::uint8_t>(c.length, 2)), kUsbErrorPipe);
    EXPECT_EQ(device.State(), kDfuError);
    EXPECT_EQ(host.Out(kDfuAbort, 0), kUsbErrorPipe);  // dfuERROR answers only status requests
    EXPECT_EQ(host.Out(kDfuClrStatus, 0), 0);
    EXPECT_EQ(device.State(), kDfuIdle);
  }
}

// A detach without a reset in its window falls back to run-time operation.
TEST(DfuDevice, DetachWindowClosesWithoutAReset) {
  ScopedVirtualClock clock;
  sim::DfuDevice device("dfu", clock.clock(), StandardDfuConfig());
  Host host{device, device.Generation()};
  ASSERT_EQ(host.Out(kDfuDetach, 500), 0);
  EXPECT_EQ(device.State(), kAppDetach);
  clock.clock().Advance(600);
  EXPECT_EQ(device.State(), kAppIdle);
  EXPECT_EQ(device.ResetPort(host.generation), 0);
  EXPECT_FALSE(device.InDfuMode());
}

// The run-time poll timeout a device announces is capped: a detach does not wait hours.
TEST(DfuDevice, RuntimePollTimeoutIsCapped) {
  sim::DfuDeviceConfig config = StandardDfuConfig();
  config.runtime_poll_ms = 0xFFFFFF;
  DfuBench bench(config);
  ASSERT_EQ(bench.Initialize(), DFU_OK);
  bench.clock().ResetSlept();
  EXPECT_EQ(DFU_Detach(&bench.handle()), 0);
  EXPECT_EQ(bench.clock().SleptMs(), 1000u);
  bench.clock().Advance(2000);
  EXPECT_TRUE(bench.device().InDfuMode());
}

}  // namespace
}  // namespace fw::test
