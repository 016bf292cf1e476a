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
#include "platform/UsbVideo.h"
#include "platform/linux/LinuxKs.h"
#include "sim/UsbDescriptors.h"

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

// ---- Lengths the driver does not keep: over usbfs ------------------------------------------

// A camera whose firmware answers GET_LEN of selector 22 with 64 and of 23 with 3 but takes
// any length on GET_CUR and SET_CUR, as firmware serving two uses of one control does. It
// notes every class request it took; a SET_CUR of 8 bytes stalls as "not ready".
class TwoLengthCamera final : public sim::UsbDevice {
 public:
  explicit TwoLengthCamera(VirtualClock& clock) : UsbDevice("two", clock) {
    sim::DeviceDescriptorFields fields;
    fields.vendor_id = 0x2F1D;
    fields.product_id = 0x0B99;
    sim::UsbIdentity identity;
    identity.product_id = 0x0B99;
    const std::uint8_t controls[] = {0x00, 0x00, 0x60};  // selectors 22 and 23
    std::lock_guard lock(mutex_);
    SetEnumerationLocked(identity, sim::BuildDeviceDescriptor(fields),
                         sim::BuildCameraConfiguration(0, kExtensionUnitGuid1, 3, controls, 2), {});
  }

  HRESULT KsRequest(std::uint32_t, const KspNode&, void*, std::uint32_t, std::uint32_t*) override {
    return HR_SET_NOT_FOUND;
  }

  int ControlTransfer(std::uint32_t, const sim::UsbSetup& setup, std::uint8_t* data, std::uint32_t,
                      std::uint16_t* transferred) override {
    *transferred = 0;
    const auto selector = static_cast<std::uint8_t>(setup.value >> 8);
    if (setup.request == UVC_GET_CUR && setup.index == 0 && selector == UVC_VC_REQUEST_ERROR_CODE_CONTROL) {
      data[0] = error_;
      *transferred = 1;
      return 0;
    }
    if (setup.index != (3 << 8 | 0)) return EPIPE;
    const char* kind = "";
    switch (setup.request) {
      case UVC_GET_LEN: kind = "len"; data[0] = selector == 22 ? 64 : 3; data[1] = 0; break;
      case UVC_GET_INFO: kind = "info"; data[0] = UVC_CONTROL_CAP_GET | UVC_CONTROL_CAP_SET; break;
      case UVC_GET_CUR: kind = "get"; std::fill(data, data + setup.length, selector); break;
      case UVC_SET_CUR: kind = "set"; break;
      default: return EPIPE;
    }
    if (setup.request == UVC_SET_CUR && setup.length == 8) {
      error_ = 1;
      return EPIPE;
    }
    seen.push_back(std::string(kind) + " " + std::to_string(selector) +
                   (setup.request == UVC_GET_CUR || setup.request == UVC_SET_CUR ? " " + std::to_string(setup.length)
                                                                                 : ""));
    *transferred = setup.length;
    return 0;
  }

  std::vector<std::string> seen;

 private:
  std::uint8_t error_ = 0;
};

class UvcLengthTest : public ::testing::Test {
 protected:
  void SetUp() override {
    openers_.video_node = [this](std::unique_ptr<UvcXuTransport>* node) { return driver_.OpenNode(1, node); };
    openers_.usb_device = [this](std::unique_ptr<UsbfsTransport>* usb) { return driver_.OpenUsbfs(1, usb); };
  }
  void Open() {
    const auto device = camera_.DeviceDescriptor();
    std::vector<std::uint8_t> descriptors(device.begin(), device.end());
    const auto configuration = camera_.ConfigurationDescriptor();
    descriptors.insert(descriptors.end(), configuration.begin(), configuration.end());
    LinuxKsTopology topology(ParseVideoControlUnits(descriptors, 0, 0));
    ASSERT_EQ(OpenLinuxKsControl(topology.ExtensionUnits(), openers_, &control_), S_OK);
    xu_ = XuClient{control_.get(), kExtensionUnitGuid1, 3};
  }

  VirtualClock clock_;
  TwoLengthCamera camera_{clock_};
  sim::UvcDriver driver_{camera_};
  UvcCameraOpeners openers_;
  std::unique_ptr<KsControl> control_;
  XuClient xu_;
};

TEST_F(UvcLengthTest, ALengthTheDriverDoesNotKeepGoesOverUsbfsWithTheDriverDetachedUntilTheControlCloses) {
  Open();
  std::vector<std::uint8_t> data;
  ASSERT_EQ(xu_.Set(22, std::vector<std::uint8_t>(64, 0xFF)), S_OK);
  ASSERT_EQ(xu_.Get(23, 3, &data), S_OK);
  EXPECT_EQ(camera_.seen, (std::vector<std::string>{"len 22", "info 22", "set 22 64", "len 23", "info 23", "get 23 3"}));
  EXPECT_TRUE(driver_.Bound());

  // The 4-byte dump address: refused by the driver (ENOBUFS), sent over usbfs with the
  // driver detached; from then on every request goes that way, at any length.
  camera_.seen.clear();
  ASSERT_EQ(xu_.Set(22, {0x00, 0x02, 0x00, 0x00}), S_OK);
  EXPECT_FALSE(driver_.Bound());
  ASSERT_EQ(xu_.Get(23, 512, &data), S_OK);
  EXPECT_EQ(data, std::vector<std::uint8_t>(512, 23));
  ASSERT_EQ(xu_.Get(23, 3, &data), S_OK);
  ASSERT_EQ(xu_.Set(22, std::vector<std::uint8_t>(64, 0xFF)), S_OK);
  std::uint32_t length = 0;
  ASSERT_EQ(xu_.Length(22, &length), HR_MORE_DATA);
  EXPECT_EQ(length, 64u);
  EXPECT_EQ(camera_.seen, (std::vector<std::string>{"set 22 4", "get 23 512", "get 23 3", "set 22 64", "len 22"}));
  // A stall over usbfs is explained as the driver explains it.
  EXPECT_EQ(xu_.Set(22, std::vector<std::uint8_t>(8)), HR_NOT_READY);

  // Closing gives the interface back to uvcvideo, so that the camera streams again.
  control_.reset();
  EXPECT_TRUE(driver_.Bound());
}

TEST_F(UvcLengthTest, WithoutAccessToTheUsbDeviceTheRequestFailsAndTheDriverStays) {
  openers_.usb_device = [](std::unique_ptr<UsbfsTransport>*) { return EACCES; };
  Open();
  ASSERT_EQ(xu_.Set(22, std::vector<std::uint8_t>(64, 0xFF)), S_OK);
  EXPECT_EQ(xu_.Set(22, {0x00, 0x02, 0x00, 0x00}), E_ACCESSDENIED);
  EXPECT_TRUE(driver_.Bound());
  ASSERT_EQ(xu_.Set(22, std::vector<std::uint8_t>(64, 0xFF)), S_OK);  // the driver still serves the camera
}

}  // namespace
}  // namespace fw::test
