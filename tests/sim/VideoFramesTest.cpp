// The frames of the bench's cameras: the formats their streaming descriptors declare, the
// test picture with the camera's identity, and a stream that ends with its camera.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "SimTestHelpers.h"
#include "platform/sim/SimNames.h"
#include "sim/TestPicture.h"

namespace fw::test {
namespace {

class VideoFramesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    backend_ = OneCameraBench(DefaultCameraConfig());
    ASSERT_NE(backend_, nullptr);
    camera_ = backend_->Bench().Cameras().front();
    path_ = SimDevicePath(backend_->Bench(), *camera_);
  }
  std::uint8_t VideoStatus() { return camera_->Chip().PeekRegister(0x2509); }

  std::unique_ptr<SimBackend> backend_;
  sim::VirtualCamera* camera_ = nullptr;
  std::string path_;
};

TEST_F(VideoFramesTest, FormatsAreThoseOfTheStreamingDescriptors) {
  std::vector<FrameFormat> formats;
  ASSERT_EQ(backend_->Frames().Formats(path_, &formats), S_OK);
  ASSERT_EQ(formats.size(), 2u);
  EXPECT_EQ(formats[0].kind, FrameKind::kMjpg);
  EXPECT_EQ(formats[0].width, 1280);
  EXPECT_EQ(formats[0].height, 720);
  EXPECT_DOUBLE_EQ(formats[0].FrameRate(), 1e7 / 333333);
  EXPECT_EQ(formats[1].kind, FrameKind::kYuy2);
  EXPECT_EQ(formats[1].width, 640);
  EXPECT_EQ(formats[1].height, 480);
  EXPECT_EQ(backend_->Frames().Formats(path_ + "x", &formats), HR_NO_SUCH_DEVICE);
}

// A decoded frame is the test picture of the camera's identity; a YUY2 frame is its
// conversion; the square moves from frame to frame.
TEST_F(VideoFramesTest, FramesShowTheCamerasIdentityAndMove) {
  std::vector<FrameFormat> formats;
  ASSERT_EQ(backend_->Frames().Formats(path_, &formats), S_OK);
  std::unique_ptr<FrameStream> stream;
  ASSERT_EQ(backend_->Frames().Start(path_, formats[0], &stream), S_OK);
  VideoFrame first, second;
  ASSERT_EQ(stream->Read(&first), S_OK);
  ASSERT_EQ(stream->Read(&second), S_OK);
  EXPECT_EQ(first.kind, FrameKind::kRgb32);
  EXPECT_EQ(second.sequence, 1u);
  ASSERT_EQ(first.bytes.size(), 1280u * 720 * 4);

  const std::vector<std::string> lines = {"2F1D:0B05", "Port_#0004.Hub_#0001", "cam"};
  EXPECT_EQ(SimLocation(backend_->Bench(), *camera_), lines[1]);
  std::vector<std::uint8_t> expected(first.bytes.size());
  sim::DrawTestPicture(lines, 0, 1280, 720, expected.data(), 1280 * 4);
  EXPECT_EQ(first.bytes, expected);
  EXPECT_NE(second.bytes, expected);  // the square has moved on
  // Another identity is another picture.
  sim::DrawTestPicture(std::vector<std::string>{"2F1D:0B06", lines[1], lines[2]}, 0, 1280, 720, expected.data(), 1280 * 4);
  EXPECT_NE(first.bytes, expected);
  stream.reset();

  ASSERT_EQ(backend_->Frames().Start(path_, formats[1], &stream), S_OK);
  VideoFrame yuy2;
  ASSERT_EQ(stream->Read(&yuy2), S_OK);
  EXPECT_EQ(yuy2.kind, FrameKind::kYuy2);
  EXPECT_EQ(yuy2.stride, 640 * 2);
  // The first bar is 75 % white: Y 181, no colour.
  EXPECT_EQ(yuy2.bytes[0], 181);
  EXPECT_EQ(yuy2.bytes[1], 128);
  EXPECT_EQ(yuy2.bytes[3], 128);

  FrameFormat other = formats[1];
  other.width = 320;
  EXPECT_EQ(backend_->Frames().Start(path_, other, &stream), E_INVALIDARG);
}

// The chip reports the running video in 0x2509; the stream ends for good when the camera
// leaves the bus, and a camera that runs no firmware does not stream.
TEST_F(VideoFramesTest, StreamRunsWhileTheCameraStays) {
  std::vector<FrameFormat> formats;
  ASSERT_EQ(backend_->Frames().Formats(path_, &formats), S_OK);
  std::unique_ptr<FrameStream> stream, second;
  ASSERT_EQ(backend_->Frames().Start(path_, formats[0], &stream), S_OK);
  EXPECT_EQ(VideoStatus() >> 4, 1);
  EXPECT_EQ(backend_->Frames().Start(path_, formats[0], &second), HR_NOT_READY);  // one stream at a time
  EXPECT_EQ(stream->Stop(), S_OK);
  EXPECT_EQ(VideoStatus() >> 4, 0);
  VideoFrame frame;
  EXPECT_EQ(stream->Read(&frame), E_ABORT);

  ASSERT_EQ(backend_->Frames().Start(path_, formats[0], &stream), S_OK);
  camera_->Unplug(1000);
  EXPECT_EQ(stream->Read(&frame), HR_NO_SUCH_DEVICE);
  backend_->Bench().Clock().Advance(1000);
  ASSERT_TRUE(camera_->Present());
  EXPECT_EQ(stream->Read(&frame), HR_NO_SUCH_DEVICE);  // back, but as a new enumeration
  EXPECT_EQ(stream->Stop(), HR_NO_SUCH_DEVICE);
  EXPECT_EQ(VideoStatus() >> 4, 0);

  auto blank = OneCameraBench(DefaultCameraConfig(), true);
  ASSERT_NE(blank, nullptr);
  const std::string rom_path = SimDevicePath(blank->Bench(), *blank->Bench().Cameras().front());
  EXPECT_EQ(blank->Frames().Start(rom_path, formats[0], &stream), HR_GEN_FAILURE);
}

}  // namespace
}  // namespace fw::test
