// The register window's accesses through the application core, proven request by
// request: a PHY read that fails, or finds its camera gone, at any of its requests never
// gives a value, and the next read of the same port works.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "AppBench.h"
#include "app/RegisterAccess.h"
#include "sim/VirtualCamera.h"

namespace fw::test {
namespace {

class RegisterAccessTest : public AppBenchTest {
 protected:
  void SetUp() override {
    LoadExampleCameras({"jj"});
    sim_camera().Chip().PokePhy(0x0012, 0x1234);
    Open();
  }
  // A PHY read of 0x0012 that must give the value the port holds.
  void ExpectCleanRead() {
    std::uint16_t value = 0;
    ASSERT_EQ(app::ReadPhyRegister(cam(), 0x0012, &value), S_OK);
    EXPECT_EQ(value, 0x1234);
  }
};

TEST_F(RegisterAccessTest, PhyReadFailingAtAnyRequestGivesNoValueAndTheNextReadWorks) {
  StartTrail();
  ExpectCleanRead();
  const std::size_t requests = Trail().size();
  ASSERT_GE(requests, 8u);
  for (std::size_t i = 1; i <= requests; ++i) {
    SCOPED_TRACE("failing from request " + std::to_string(i));
    // The transfer fails from this request on (a retry meets the same failure) ...
    sim_camera().FailFromRequest(static_cast<int>(i), E_FAIL);
    std::uint16_t value = 0xBEEF;
    EXPECT_NE(app::ReadPhyRegister(cam(), 0x0012, &value), S_OK);
    EXPECT_EQ(value, 0xBEEF);
    // ... until it works again.
    sim_camera().FailFromRequest(0, S_OK);
    ExpectCleanRead();
  }
}

TEST_F(RegisterAccessTest, PhyReadWhoseCameraVanishesAtAnyRequestGivesNoValue) {
  StartTrail();
  ExpectCleanRead();
  const std::size_t requests = Trail().size();
  for (std::size_t i = 1; i <= requests; ++i) {
    SCOPED_TRACE("vanish at request " + std::to_string(i));
    sim_camera().VanishAtRequest(static_cast<int>(i), 100);
    std::uint16_t value = 0xBEEF;
    EXPECT_NE(app::ReadPhyRegister(cam(), 0x0012, &value), S_OK);
    EXPECT_EQ(value, 0xBEEF);
    // Back on the bus: opened again, its port answers.
    clock().Advance(200);
    Open();
    ExpectCleanRead();
  }
}

}  // namespace
}  // namespace fw::test
