// A device test fixture: a simulated bench installed as the platform backend on a virtual
// clock, with a program folder of its own, and one camera opened through the product's
// own opening (camera::QuorvanCam_Init_IC).
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "TestSupport.h"
#include "camera/camera.h"
#include "platform/sim/SimBackend.h"
#include "sim/VirtualCamera.h"

namespace fw::test {

class SimCameraFixture : public ::testing::Test {
 protected:
  ~SimCameraFixture() override;

  // Writes the bench text to the program folder, loads it and installs it.
  void LoadBench(const std::string& text);
  // A bench of one camera with this chip code and flash part on port 1 of controller 0;
  // extra lines are added to its section (for example "BlockLength=64").
  void LoadOneCamera(const std::string& chip_code, const std::string& flash_part, const std::string& extra = "");
  // Opens the first camera whose chip letter is `letter` ('e' any) through the product.
  void Open(char letter = 'e');

  sim::Bench& bench() { return backend_->Bench(); }
  // The bench's first camera.
  sim::VirtualCamera& sim_camera();
  camera& cam() { return *camera_; }
  camera::kData& record() { return *camera_->hand(); }
  VirtualClock& clock() { return clock_.clock(); }
  void WriteSettings(const std::string& text);

  TempDir dir_;
  ScopedProgramFolder folder_{dir_.path()};
  ScopedVirtualClock clock_;
  std::unique_ptr<SimBackend> backend_;
  std::unique_ptr<camera> camera_;
};

}  // namespace fw::test
