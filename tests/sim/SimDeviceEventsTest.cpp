// The bench's device notifications: cameras plugged in and out, and a camera that leaves
// and comes back by itself (a restart), are reported in order as the host reports them;
// nothing is reported after a subscriber has left.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "SimTestHelpers.h"
#include "TestSupport.h"
#include "platform/Files.h"

namespace fw::test {
namespace {

// What a subscriber received, waited for with a time-out (delivery is on the seam's thread).
class Received {
 public:
  DeviceEvents::Callback Callback() {
    return [this](DeviceChange change) {
      std::lock_guard lock(mutex_);
      changes_.push_back(change);
      cv_.notify_all();
    };
  }
  std::vector<DeviceChange> WaitFor(std::size_t count, std::chrono::milliseconds most = std::chrono::seconds(10)) {
    std::unique_lock lock(mutex_);
    cv_.wait_for(lock, most, [&] { return changes_.size() >= count; });
    return changes_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<DeviceChange> changes_;
};

constexpr DeviceChange kIn = DeviceChange::kArrival;
constexpr DeviceChange kOut = DeviceChange::kRemoval;

TEST(SimDeviceEventsTest, PlugUnplugAndRestartAreReportedInOrder) {
  TempDir dir;
  WriteFileText(dir.File("bench.ini"),
                "[Controller 0]\n"
                "[Camera a]\nHub=HCD0\nPort=1\nChip=qt\nProductId=0B19\nFlash=GD25Q80CTIG\nRequestUs=0\nByteUs=0\n"
                "[Camera late]\nHub=HCD0\nPort=2\nChip=qt\nProductId=0B1A\nFlash=GD25Q80CTIG\nPlugged=0\n");
  std::unique_ptr<SimBackend> backend;
  std::string error;
  ASSERT_EQ(SimBackend::Load(dir.File("bench.ini"), nullptr, &backend, &error), S_OK) << error;
  sim::Bench& bench = backend->Bench();
  sim::VirtualCamera& a = *bench.Camera("a");
  sim::VirtualCamera& late = *bench.Camera("late");
  // A camera not plugged in at start is not there until it is plugged.
  EXPECT_FALSE(late.Present());
  std::vector<VideoInput> inputs;
  ASSERT_EQ(backend->Inputs().Enumerate(&inputs), S_OK);
  EXPECT_EQ(inputs.size(), 1u);

  Received received;
  ScopedDeviceEvents subscription;
  ASSERT_EQ(subscription.Subscribe(backend->Platform().events, received.Callback()), S_OK);
  late.Plug();
  late.Plug();  // already there: nothing new
  a.Unplug();
  a.Plug();
  // A camera that drops off the bus on a request and comes back on its own, as after a
  // restart: its return is seen by the next look at it once its time away is over.
  a.VanishAtRequest(1, 1500);
  ASSERT_EQ(backend->Inputs().Enumerate(&inputs), S_OK);
  std::unique_ptr<KsControl> control;
  ASSERT_EQ(backend->Inputs().Open(inputs[0].device_path, &control, nullptr), S_OK);
  const XuClient xu{control.get(), kExtensionUnitGuid1, 3};
  std::vector<std::uint8_t> data;
  EXPECT_EQ(xu.Get(3, 1, &data), HR_NO_SUCH_DEVICE);
  EXPECT_FALSE(a.Present());
  bench.Clock().Advance(1500);
  EXPECT_TRUE(a.Present());
  EXPECT_EQ(received.WaitFor(5), (std::vector<DeviceChange>{kIn, kOut, kIn, kOut, kIn}));

  subscription.Reset();
  late.Unplug();
  EXPECT_EQ(received.WaitFor(6, std::chrono::milliseconds(200)).size(), 5u);
}

}  // namespace
}  // namespace fw::test
