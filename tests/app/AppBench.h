// The application on a simulated bench: a program folder of its own with setting.ini, a
// bench made of cameras of the example bench (examples/bench-images.ini, their images
// under examples/images), a fake power supply, and runs of the application as the
// command line would start them (a console that is no terminal: questions answer no).
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "SimCameraFixture.h"
#include "app/Application.h"
#include "platform/System.h"

namespace fw::test {

class FakeSystem : public System {
 public:
  PowerStatus Power() override { return status; }
  bool HardwareAddress(std::array<std::uint8_t, 6>*) override { return false; }
  bool RequestForcedRestart() override {
    ++restarts;
    return false;
  }
  std::uint64_t PrivateMemoryKb() override { return private_kb; }
  PowerStatus status;  // mains online, no battery: the power check passes
  int restarts = 0;
  std::uint64_t private_kb = 0;
};

class AppBenchTest : public SimCameraFixture {
 protected:
  AppBenchTest() { system_.status.ac_line_status = 1; system_.status.battery_flag = PowerStatus::kNoBattery; }

  // The example bench's section of a camera (by chip code), placed on `port`, with extra
  // lines (faults, another interface number).
  static std::string ExampleCamera(const std::string& chip, int port, const std::string& extra = "");
  // A bench of these example cameras, on ports 1, 2, ...
  void LoadExampleCameras(const std::vector<std::string>& chips, const std::string& extra_for_first = "");
  // A DEVICE table giving each example camera its own newer image.
  static std::string DeviceTableFor(const std::vector<std::string>& chips);
  static std::string Image(const std::string& chip);

  // Runs the application with these switches; the result (the exit code) and its log.
  app::AppResult Run(const std::vector<std::string>& args);
  std::string log_;
  FakeSystem system_;
};

}  // namespace fw::test
