// A device test fixture: a simulated bench installed as the platform backend on a virtual
// clock, with a program folder of its own, and one camera opened through the product's
// own opening (camera::QuorvanCam_Init_IC).
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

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
  // Loads a bench file where it lies (its images are taken from its folder) and installs it.
  void LoadBenchFile(const std::string& path);
  // A bench of one camera with this chip code and flash part on port 1 of controller 0;
  // extra lines are added to its section (for example "BlockLength=64").
  void LoadOneCamera(const std::string& chip_code, const std::string& flash_part, const std::string& extra = "");
  // Opens the first camera whose chip letter is `letter` ('e' any) through the product.
  void Open(char letter = 'e');

  // The requests the camera saw since the last call (or since opening), one text each:
  // "s13 1000" (a set of up to 4 bytes with its little-endian value), "s15 [4096]" (a
  // longer set), "g15 [1024]" (a get), "l15" (a length query). `from` drops those before
  // the first request whose text starts with it.
  std::vector<std::string> Trail(const std::string& from = "");
  void StartTrail();
  static std::string Describe(const sim::XuRequest& request);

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
