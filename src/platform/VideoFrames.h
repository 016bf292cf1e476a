// Frames of a video input, for the live preview.
//
// A backend that makes the frames itself (the simulated bench) offers this interface
// (PlatformBackend::frames). A backend whose cameras the system's capture stack streams
// (the Linux backend: video4linux, opened by the window's multimedia library) offers none;
// the preview then opens the node VideoInputs::CaptureNode names. Frames come as plain
// buffers, so that nothing below the window needs a graphics library.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/Result.h"

namespace fw {

// The sample kinds a camera's capture output offers.
enum class FrameKind { kYuy2, kMjpg, kNv12, kRgb32, kRgb24 };

struct FrameFormat {
  FrameKind kind = FrameKind::kYuy2;
  int width = 0;
  int height = 0;
  std::uint32_t interval_100ns = 333333;  // frame interval, 100 ns units

  // Frames per second: 10 000 000 / frame interval.
  double FrameRate() const { return interval_100ns == 0 ? 0.0 : 1e7 / interval_100ns; }
};

// One decoded frame: RGB32 (4 bytes a pixel, B G R X: the little-endian word 0xXXRRGGBB)
// or YUY2 (4 bytes for two pixels: Y0 U Y1 V). `stride` is the byte distance of two rows.
struct VideoFrame {
  FrameKind kind = FrameKind::kRgb32;
  int width = 0;
  int height = 0;
  int stride = 0;
  std::uint64_t sequence = 0;  // 0 for the first frame of a stream
  std::vector<std::uint8_t> bytes;
};

// A running stream; destroying it stops the stream.
class FrameStream {
 public:
  virtual ~FrameStream() = default;
  virtual const FrameFormat& Format() const = 0;
  // The next frame, into `frame` (its buffer is reused). HR_NO_SUCH_DEVICE once the device
  // has left the bus (also for a restart: the stream does not come back with it).
  virtual HRESULT Read(VideoFrame* frame) = 0;
  // Stops the stream; HR_NO_SUCH_DEVICE when the device was gone already. Further reads
  // fail with E_ABORT.
  virtual HRESULT Stop() = 0;
};

class VideoFrames {
 public:
  virtual ~VideoFrames() = default;
  // The capture output's formats, in the device's order. HR_NO_SUCH_DEVICE for a device
  // that is not present, E_NOINTERFACE for an input without a capture output.
  virtual HRESULT Formats(const std::string& device_path, std::vector<FrameFormat>* formats) = 0;
  // Starts streaming in one of those formats. Fails as Formats does, with E_INVALIDARG for
  // a format the device does not offer, and with HR_GEN_FAILURE when the device does not
  // stream (no firmware running).
  virtual HRESULT Start(const std::string& device_path, const FrameFormat& format,
                        std::unique_ptr<FrameStream>* stream) = 0;
};

}  // namespace fw
