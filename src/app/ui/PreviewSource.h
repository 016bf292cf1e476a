// Where the preview window's video comes from. The backend decides: one that makes the
// frames itself offers them through the frame seam (platform/VideoFrames.h) and
// FramePreviewSource pulls them; otherwise the system's capture stack streams the camera
// through Qt Multimedia (CameraPreviewSource), opened at the node the backend names for
// the camera (VideoInputs::CaptureNode). The window sees neither: it gets Started, the
// frames as images, and DeviceLost.
//
// Each source opens the capture output's formats of the kinds YUY2, MJPG, NV12 and the
// uncompressed RGB kinds, and streams the configured entry of that list (the first).
#pragma once

#include <QImage>
#include <QObject>
#include <QString>
#include <memory>
#include <string>

#include "platform/Result.h"
#include "platform/VideoFrames.h"

namespace fw::ui {

class PreviewSource : public QObject {
  Q_OBJECT
 public:
  using QObject::QObject;
  // Starts the camera's video; Started follows through the event loop with S_OK or the
  // failure code and its explanation.
  virtual void Start(const std::string& device_path) = 0;
  // Stops the video: S_OK, or why the stop failed (HR_NO_SUCH_DEVICE: the camera was gone).
  virtual HRESULT Stop() = 0;
  // The format streamed (valid after a successful start).
  virtual FrameFormat Format() const = 0;

 signals:
  void Started(int result, const QString& error);
  void FrameArrived(const QImage& frame);
  // The camera left while it streamed; the stream has ended.
  void DeviceLost();
};

// The source the installed backend offers.
std::unique_ptr<PreviewSource> MakePreviewSource(QObject* parent = nullptr);

// The frames of the frame seam, read at the format's frame rate.
class FramePreviewSource final : public PreviewSource {
  Q_OBJECT
 public:
  FramePreviewSource(VideoFrames& frames, QObject* parent = nullptr);
  ~FramePreviewSource() override;
  void Start(const std::string& device_path) override;
  HRESULT Stop() override;
  FrameFormat Format() const override;

 private:
  void ReadFrame();
  struct State;
  std::unique_ptr<State> state_;
};

// The system's capture stack through Qt Multimedia. The camera is lost when the system no
// longer lists it; a capture error with the camera still listed is recorded on the
// debugger channel ("ERROR during capture, error code=%08x") and leaves the preview be.
class CameraPreviewSource final : public PreviewSource {
  Q_OBJECT
 public:
  explicit CameraPreviewSource(QObject* parent = nullptr);
  ~CameraPreviewSource() override;
  void Start(const std::string& device_path) override;
  HRESULT Stop() override;
  FrameFormat Format() const override;
  // Starts on the capture node itself (what Start does once the backend has named it).
  void StartOnNode(const QString& node);

 private:
  void Fail(HRESULT result, const QString& error);
  // Whether the system still lists the camera streamed.
  bool Listed() const;
  void LoseDevice();
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace fw::ui
