/*
 * Builds benches for device tests, installs them as the active backend, and opens the product's
 * camera on them. It also turns the simulated camera's request log into short texts that tests
 * compare. Bench text is written into the test's own folder before it is loaded, and Trail
 * consumes the log it reads.
 */
#include "SimCameraFixture.h"

#include <algorithm>
#include <cstdio>

#include "discovery/Discovery.h"
#include "platform/Backend.h"

namespace fw::test {

SimCameraFixture::~SimCameraFixture() {
  // The camera is destroyed first, while the simulated backend is still installed; then the
  // backend is uninstalled and the discovery list cleared.
  camera_.reset();
  SetActiveBackend({});
  ClearCameraList();
}

void SimCameraFixture::LoadBench(const std::string& text) {
  WriteFileText(dir_.File("bench.ini"), text);
  LoadBenchFile(dir_.File("bench.ini"));
}

void SimCameraFixture::LoadBenchFile(const std::string& path) {
  std::string error;
  // ASSERT_EQ returns from this helper only: on failure the backend is not installed, and the
  // calling test goes on unless it checks for a fatal failure.
  ASSERT_EQ(SimBackend::Load(path, &clock_.clock(), &backend_, &error), S_OK) << error;
  SetActiveBackend(backend_->Platform());
}

void SimCameraFixture::LoadOneCamera(const std::string& chip_code, const std::string& flash_part,
                                     const std::string& extra) {
  // A non-empty extra gets a closing newline unless it already has one, so "BlockLength=64" ends
  // the section as a line of its own.
  LoadBench(bench_head_ + "[Controller 0]\n[Camera dut]\nHub=HCD0\nPort=1\nChip=" + chip_code + "\nProductId=0B99\nFlash=" +
            flash_part + "\n" + extra + (extra.empty() || extra.back() == '\n' ? "" : "\n"));
}

void SimCameraFixture::Open(char letter) {
  camera_ = std::make_unique<camera>();
  ASSERT_EQ(camera_->QuorvanCam_Init_IC(letter, 0), S_OK);
  ASSERT_NE(camera_->hand(), nullptr);
}

std::string SimCameraFixture::Describe(const sim::XuRequest& r) {
  char text[48];
  const unsigned selector = r.selector;
  if (r.kind == sim::XuRequestKind::kLength) {
    std::snprintf(text, sizeof text, "l%u", selector);
  } else if (r.kind == sim::XuRequestKind::kInfo) {
    std::snprintf(text, sizeof text, "i%u", selector);
  } else if (r.kind == sim::XuRequestKind::kSet && r.data.size() <= 4) {
    std::uint32_t value = 0;
    // Bytes are packed little-endian: a set of {0x00, 0x10} on selector 13 prints as "s13 1000".
    for (std::size_t i = 0; i < r.data.size(); ++i) value |= static_cast<std::uint32_t>(r.data[i]) << (8 * i);
    std::snprintf(text, sizeof text, "s%u %X", selector, static_cast<unsigned>(value));
  } else {
    std::snprintf(text, sizeof text, "%c%u [%u]", r.kind == sim::XuRequestKind::kSet ? 's' : 'g', selector,
                  static_cast<unsigned>(r.length));
  }
  return text;
}

std::vector<std::string> SimCameraFixture::Trail(const std::string& from) {
  std::vector<std::string> trail;
  for (const sim::XuRequest& r : sim_camera().Requests()) trail.push_back(Describe(r));
  // Clearing after reading makes the next Trail show only requests made since this one.
  sim_camera().ClearRequests();
  if (!from.empty()) {
    const auto it =
        std::find_if(trail.begin(), trail.end(), [&](const std::string& t) { return t.rfind(from, 0) == 0; });
    // rfind(from, 0) is a prefix test, so "s1" also matches "s13 1000"; when nothing matches, the
    // find gives end and the whole trail is erased.
    trail.erase(trail.begin(), it);
  }
  return trail;
}

void SimCameraFixture::StartTrail() { sim_camera().ClearRequests(); }

sim::VirtualCamera& SimCameraFixture::sim_camera() { return *bench().Cameras().front(); }

void SimCameraFixture::WriteSettings(const std::string& text) { WriteFileText(dir_.File("setting.ini"), text); }

}  // namespace fw::test
