#include "SimCameraFixture.h"

#include "discovery/Discovery.h"
#include "platform/Backend.h"

namespace fw::test {

SimCameraFixture::~SimCameraFixture() {
  camera_.reset();
  SetActiveBackend({});
  ClearCameraList();
}

void SimCameraFixture::LoadBench(const std::string& text) {
  WriteFileText(dir_.File("bench.ini"), text);
  std::string error;
  ASSERT_EQ(SimBackend::Load(dir_.File("bench.ini"), &clock_.clock(), &backend_, &error), S_OK) << error;
  SetActiveBackend({&backend_->Inputs(), &backend_->Devices(), &backend_->Hubs()});
}

void SimCameraFixture::LoadOneCamera(const std::string& chip_code, const std::string& flash_part,
                                     const std::string& extra) {
  LoadBench("[Controller 0]\n[Camera dut]\nHub=HCD0\nPort=1\nChip=" + chip_code + "\nProductId=0B99\nFlash=" +
            flash_part + "\n" + extra + (extra.empty() || extra.back() == '\n' ? "" : "\n"));
}

void SimCameraFixture::Open(char letter) {
  camera_ = std::make_unique<camera>();
  ASSERT_EQ(camera_->QuorvanCam_Init_IC(letter, 0), S_OK);
  ASSERT_NE(camera_->hand(), nullptr);
}

sim::VirtualCamera& SimCameraFixture::sim_camera() { return *bench().Cameras().front(); }

void SimCameraFixture::WriteSettings(const std::string& text) { WriteFileText(dir_.File("setting.ini"), text); }

}  // namespace fw::test
