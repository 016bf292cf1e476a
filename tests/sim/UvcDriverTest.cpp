// The uvcvideo driver double over a virtual camera: the kernel's rules for extension-unit
// requests, checked by the errno each request answers and by the requests that reached
// the camera.
#include "sim/UvcDriver.h"

#include <gtest/gtest.h>
#include <linux/usb/video.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "SimTestHelpers.h"

namespace fw::test {
namespace {

using sim::XuRequestKind;

std::string Describe(const sim::XuRequest& r) {
  const char* kind = r.kind == XuRequestKind::kLength ? "len"
                     : r.kind == XuRequestKind::kInfo ? "info"
                     : r.kind == XuRequestKind::kGet  ? "get"
                                                      : "set";
  return std::string(kind) + " " + std::to_string(r.selector);
}

class UvcDriverTest : public ::testing::Test {
 protected:
  void SetUp() override {
    backend_ = OneCameraBench(DefaultCameraConfig());
    ASSERT_TRUE(backend_);
    camera_ = backend_->Bench().Cameras().front();
    driver_ = std::make_unique<sim::UvcDriver>(*camera_);
    ASSERT_EQ(driver_->OpenNode(camera_->Generation(), &node_), 0);
    camera_->ClearRequests();
  }

  std::vector<std::string> Seen() {
    std::vector<std::string> seen;
    for (const auto& r : camera_->Requests()) seen.push_back(Describe(r));
    camera_->ClearRequests();
    return seen;
  }
  int Query(std::uint8_t selector, std::uint8_t query, std::vector<std::uint8_t>* data, std::uint8_t unit = 3) {
    return node_->Query(unit, selector, query, static_cast<std::uint16_t>(data->size()), data->data());
  }
  std::uint64_t Tick() { return backend_->Bench().Clock().TickMs(); }

  std::unique_ptr<SimBackend> backend_;
  sim::VirtualCamera* camera_ = nullptr;
  std::unique_ptr<sim::UvcDriver> driver_;
  std::unique_ptr<UvcXuTransport> node_;
};

TEST_F(UvcDriverTest, AControlIsSetUpOnFirstUseAndKeepsItsLengthAndInfo) {
  std::vector<std::uint8_t> address{0xFF, 0x20};
  EXPECT_EQ(Query(2, UVC_SET_CUR, &address), 0);
  EXPECT_EQ(Seen(), (std::vector<std::string>{"len 2", "info 2", "set 2"}));
  EXPECT_EQ(Query(2, UVC_SET_CUR, &address), 0);
  EXPECT_EQ(Seen(), (std::vector<std::string>{"set 2"}));

  // Refused by the driver before the camera sees them.
  struct Case {
    const char* what;
    std::uint8_t unit, selector, query;
    std::size_t size;
    int err;
  };
  const Case cases[] = {
      {"other length", 3, 2, UVC_SET_CUR, 4, ENOBUFS},
      {"get of a set-only control", 3, 2, UVC_GET_CUR, 2, EBADRQC},
      {"GET_LEN of 1 byte", 3, 2, UVC_GET_LEN, 1, ENOBUFS},
      {"unknown query", 3, 2, 0x99, 2, EINVAL},
      {"undeclared control", 3, 30, UVC_GET_CUR, 1, ENOENT},
      {"no such extension unit", 1, 2, UVC_SET_CUR, 2, ENOENT},
  };
  for (const Case& c : cases) {
    std::vector<std::uint8_t> data(c.size);
    EXPECT_EQ(Query(c.selector, c.query, &data, c.unit), c.err) << c.what;
  }
  EXPECT_TRUE(Seen().empty());

  // GET_LEN and GET_INFO go to the camera every time; GET_INFO of selector 2: set only.
  std::vector<std::uint8_t> length(2), info(1);
  EXPECT_EQ(Query(2, UVC_GET_LEN, &length), 0);
  EXPECT_EQ(length, (std::vector<std::uint8_t>{2, 0}));
  EXPECT_EQ(Query(2, UVC_GET_INFO, &info), 0);
  EXPECT_EQ(info[0], UVC_CONTROL_CAP_SET);
  std::vector<std::uint8_t> value(1);
  EXPECT_EQ(Query(3, UVC_GET_CUR, &value), 0);
  EXPECT_EQ(value[0], camera_->Chip().PeekRegister(0x20FF));
}

TEST_F(UvcDriverTest, AStallIsExplainedByTheCamerasRequestErrorCode) {
  std::vector<std::uint8_t> value(1);
  ASSERT_EQ(Query(3, UVC_GET_CUR, &value), 0);  // set up
  const std::pair<HRESULT, int> cases[] = {
      {HR_NOT_READY, EBUSY}, {E_ACCESSDENIED, EACCES}, {E_INVALIDARG, EINVAL}, {HR_GEN_FAILURE, EPIPE}};
  for (const auto& [code, err] : cases) {
    camera_->FailRequest(3, 1, code);
    value[0] = 0x5A;
    EXPECT_EQ(Query(3, UVC_GET_CUR, &value), err) << std::strerror(err);
    EXPECT_EQ(value[0], 0x5A);  // a failed get leaves the buffer alone
  }
}

TEST_F(UvcDriverTest, AFailedSetUpIsEnoentAndIsTriedAgainAtTheNextUse) {
  camera_->NotReady(sim::VirtualCamera::kAnySelector, 1);
  std::vector<std::uint8_t> value(1);
  EXPECT_EQ(Query(3, UVC_GET_CUR, &value), ENOENT);
  EXPECT_EQ(Seen(), (std::vector<std::string>{"len 3"}));
  EXPECT_EQ(Query(3, UVC_GET_CUR, &value), 0);
  EXPECT_EQ(Seen(), (std::vector<std::string>{"len 3", "info 3", "get 3"}));
}

TEST_F(UvcDriverTest, ACameraThatDoesNotAnswerTimesOutAfterTheControlTimeOut) {
  std::vector<std::uint8_t> value(1);
  ASSERT_EQ(Query(3, UVC_GET_CUR, &value), 0);
  camera_->FailFromRequest(1, HR_TIMEOUT);
  std::uint64_t start = Tick();
  EXPECT_EQ(Query(3, UVC_GET_CUR, &value), ETIMEDOUT);
  EXPECT_EQ(Tick() - start, kUvcControlTimeoutMs);
  // During the set-up of a control the driver reports the same as ENOENT.
  start = Tick();
  EXPECT_EQ(Query(5, UVC_GET_CUR, &value), ENOENT);
  EXPECT_EQ(Tick() - start, kUvcControlTimeoutMs);
}

TEST_F(UvcDriverTest, TheNodeGoesWithTheDeviceOrTheBinding) {
  std::vector<std::uint8_t> value(1);
  ASSERT_EQ(Query(3, UVC_GET_CUR, &value), 0);
  camera_->Unplug();
  EXPECT_EQ(Query(3, UVC_GET_CUR, &value), ENODEV);
  std::unique_ptr<UvcXuTransport> node;
  EXPECT_EQ(driver_->OpenNode(camera_->Generation(), &node), ENODEV);
  camera_->Plug();
  // The old node stays dead; a new one reaches the new enumeration, which sets up anew.
  EXPECT_EQ(Query(3, UVC_GET_CUR, &value), ENODEV);
  EXPECT_EQ(driver_->OpenNode(camera_->Generation() - 1, &node), ENODEV);
  ASSERT_EQ(driver_->OpenNode(camera_->Generation(), &node_), 0);
  // The camera boots after its return and is not ready for its first requests, which the
  // driver's set-up reports as ENOENT.
  for (int i = 0; i < camera_->Config().boot_not_ready; ++i) EXPECT_EQ(Query(3, UVC_GET_CUR, &value), ENOENT);
  Seen();
  EXPECT_EQ(Query(3, UVC_GET_CUR, &value), 0);
  EXPECT_EQ(Seen(), (std::vector<std::string>{"len 3", "info 3", "get 3"}));

  // Detached from the interface: no node; attached again: a new one, set up anew.
  driver_->Unbind();
  EXPECT_FALSE(driver_->Bound());
  EXPECT_EQ(Query(3, UVC_GET_CUR, &value), ENODEV);
  EXPECT_EQ(driver_->OpenNode(camera_->Generation(), &node), ENODEV);
  driver_->Bind();
  EXPECT_EQ(Query(3, UVC_GET_CUR, &value), ENODEV);
  ASSERT_EQ(driver_->OpenNode(camera_->Generation(), &node_), 0);
  EXPECT_EQ(Query(3, UVC_GET_CUR, &value), 0);
  EXPECT_EQ(Seen(), (std::vector<std::string>{"len 3", "info 3", "get 3"}));
}

}  // namespace
}  // namespace fw::test
