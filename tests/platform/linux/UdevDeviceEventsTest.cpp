// The Linux device notifications: which udev events count as a camera arriving or
// leaving, and a monitor that starts, and stops at once however quiet the bus is.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

#include "platform/ErrorText.h"
#include "platform/linux/UdevDeviceEvents.h"

namespace fw {
namespace {

TEST(UdevDeviceEventsTest, OnlyAddAndRemoveOfCaptureNodesAndCameraInterfacesCount) {
  using C = std::optional<DeviceChange>;
  const C in = DeviceChange::kArrival;
  const C out = DeviceChange::kRemoval;
  struct Case {
    UdevEventFields event;
    C expected;
  };
  const Case cases[] = {
      {{"add", "video4linux", "", "video0", ""}, in},
      {{"remove", "video4linux", "", "video1", ""}, out},
      {{"change", "video4linux", "", "video0", ""}, std::nullopt},
      {{"bind", "usb", "usb_interface", "1-2:1.0", "14/1/0"}, std::nullopt},
      {{"add", "video4linux", "", "v4l-subdev0", ""}, std::nullopt},
      {{"add", "video4linux", "", "radio0", ""}, std::nullopt},
      {{"add", "usb", "usb_interface", "1-2:1.0", "14/1/0"}, in},     // video control
      {{"remove", "usb", "usb_interface", "1-2:1.1", "14/2/0"}, out},  // video streaming
      {{"add", "usb", "usb_interface", "1-4:1.0", "254/1/2"}, in},    // DFU mode
      {{"add", "usb", "usb_interface", "1-4:1.0", "254/2/0"}, std::nullopt},  // not DFU
      {{"add", "usb", "usb_interface", "1-3:1.0", "3/1/1"}, std::nullopt},    // a keyboard
      {{"add", "usb", "usb_interface", "1-3:1.0", "141/0/0"}, std::nullopt},  // not "14/"
      {{"add", "usb", "usb_device", "1-2", ""}, std::nullopt},  // its interfaces count instead
      {{"add", "sound", "", "card1", ""}, std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ClassifyUdevEvent(c.event), c.expected)
        << c.event.action << " " << c.event.subsystem << " " << c.event.sysname << " " << c.event.interface;
  }
}

TEST(UdevDeviceEventsTest, MonitorStartsAndStopsPromptly) {
  UdevDeviceEvents events;
  for (int round = 0; round < 2; ++round) {
    ScopedDeviceEvents subscription;
    const HRESULT hr = subscription.Subscribe(&events, [](DeviceChange) {});
    ASSERT_EQ(hr, S_OK) << SystemText(hr);
    const auto start = std::chrono::steady_clock::now();
    subscription.Reset();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
  }
}

// A monitor that cannot be made (here: no file descriptor left for its socket) is a
// failure with the system's reason, and nothing is subscribed.
TEST(UdevDeviceEventsTest, MonitorThatCannotBeMadeFailsWithTheSystemsReason) {
  UdevDeviceEvents events;
  // Once with descriptors to spare, which also lets the sanitizers' runtime read what it
  // needs before none are left.
  {
    ScopedDeviceEvents first;
    ASSERT_EQ(first.Subscribe(&events, [](DeviceChange) {}), S_OK);
  }
  rlimit saved{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
  // The lowest free descriptor is the number of the next one: no room from it on.
  const int next = dup(0);
  ASSERT_GE(next, 0);
  close(next);
  rlimit tight = saved;
  tight.rlim_cur = static_cast<rlim_t>(next);
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &tight), 0);
  ScopedDeviceEvents subscription;
  const HRESULT hr = subscription.Subscribe(&events, [](DeviceChange) {});
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &saved), 0);
  EXPECT_EQ(hr, MakeErrnoResult(EMFILE));
  EXPECT_EQ(SystemText(hr), ErrnoText(EMFILE));
  EXPECT_FALSE(subscription.Active());
}

}  // namespace
}  // namespace fw
