/*
 * Chooses and runs the preview's video source. MakePreviewSource returns a source that pulls
 * frames from the backend when the backend offers them, and otherwise one that streams the camera
 * through Qt Multimedia. Both sources report the outcome of a start through Started, deliver
 * pictures as QImage through FrameArrived, and announce a vanished camera with DeviceLost. Each
 * keeps its mutable parts in a private State. Start calls Stop first, so a restart always tears
 * down the previous stream or camera before it opens a new one.
 */
#include "app/ui/PreviewSource.h"

#include <QCamera>
#include <QCameraDevice>
#include <QMediaCaptureSession>
#include <QMediaDevices>
#include <QTimer>
#include <QVideoFrame>
#include <QVideoFrameFormat>
#include <QVideoSink>
#include <algorithm>
#include <cmath>
#include <cstring>
#include <optional>

#include "platform/Backend.h"
#include "platform/DebugOutput.h"
#include "platform/ErrorText.h"

namespace fw::ui {

namespace {

// The kind of a capture format the preview takes; nullopt for the others.
std::optional<FrameKind> KindOf(QVideoFrameFormat::PixelFormat format) {
  // The eight 32-bit RGB byte orders all map to kRgb32. Any format not listed gives nullopt, so
  // StartOnNode skips it and goes on to the device's next format.
  switch (format) {
    case QVideoFrameFormat::Format_YUYV: return FrameKind::kYuy2;
    case QVideoFrameFormat::Format_Jpeg: return FrameKind::kMjpg;
    case QVideoFrameFormat::Format_NV12: return FrameKind::kNv12;
    case QVideoFrameFormat::Format_ARGB8888:
    case QVideoFrameFormat::Format_XRGB8888:
    case QVideoFrameFormat::Format_BGRA8888:
    case QVideoFrameFormat::Format_BGRX8888:
    case QVideoFrameFormat::Format_ABGR8888:
    case QVideoFrameFormat::Format_XBGR8888:
    case QVideoFrameFormat::Format_RGBA8888:
    case QVideoFrameFormat::Format_RGBX8888: return FrameKind::kRgb32;
    default: return std::nullopt;
  }
}

QString Explain(HRESULT result, const QString& what) {
  // %08X pads to eight uppercase hex digits, so a result of 0x5 gives "what [0x00000005] "
  // followed by the system's text for that code.
  return what + QString::asprintf(" [0x%08X] ", static_cast<unsigned>(result)) + QString::fromStdString(SystemText(result));
}

}  // namespace

std::unique_ptr<PreviewSource> MakePreviewSource(QObject* parent) {
  // The frame source keeps a reference to the backend's VideoFrames, so that object must outlive
  // the returned source.
  if (VideoFrames* frames = ActiveBackend().frames) return std::make_unique<FramePreviewSource>(*frames, parent);
  return std::make_unique<CameraPreviewSource>(parent);
}

// ---- frames of the frame seam ----

struct FramePreviewSource::State {
  explicit State(VideoFrames& f) : frames(f) {}
  VideoFrames& frames;
  // The stream is null whenever no stream runs; ReadFrame and Stop both test it.
  std::unique_ptr<FrameStream> stream;
  FrameFormat format;
  // One buffer is reused by every read, so a picture that is emitted must not keep pointing into
  // it.
  VideoFrame frame;
  QTimer timer;  // a display's period: real time, also on a virtual clock
};

FramePreviewSource::FramePreviewSource(VideoFrames& frames, QObject* parent)
    : PreviewSource(parent), state_(std::make_unique<State>(frames)) {
  // Each timeout reads one frame. The timer runs only after a successful Start.
  connect(&state_->timer, &QTimer::timeout, this, &FramePreviewSource::ReadFrame);
}

FramePreviewSource::~FramePreviewSource() { Stop(); }

void FramePreviewSource::Start(const std::string& device_path) {
  Stop();
  std::vector<FrameFormat> formats;
  HRESULT result = state_->frames.Formats(device_path, &formats);
  QString error;
  if (result == S_OK) {
    // The device's first listed format is the one streamed.
    state_->format = formats.front();
    result = state_->frames.Start(device_path, state_->format, &state_->stream);
  }
  if (result != S_OK) {
    error = Explain(result, QStringLiteral("The camera's video cannot be started:"));
  } else {
    // The period is round(1000 / rate) ms, with the rate floored at 1 and the period at 1 ms. For
    // example, 30 fps gives 33 ms, 0.5 fps is treated as 1 fps and gives 1000 ms, and 5000 fps
    // rounds to 0 and is raised to 1 ms.
    state_->timer.start(std::max(1, static_cast<int>(std::lround(1000.0 / std::max(1.0, state_->format.FrameRate())))));
  }
  // Queued, so Started reaches receivers after Start has returned, on success and on failure
  // alike, as the camera source's start does. The result and the error are captured by value.
  QMetaObject::invokeMethod(this, [this, result, error] { emit Started(result, error); }, Qt::QueuedConnection);
}

HRESULT FramePreviewSource::Stop() {
  // Stop can be called repeatedly: without a stream it answers S_OK, and otherwise it returns the
  // stream's own Stop result and drops the stream even when that stop failed.
  state_->timer.stop();
  if (!state_->stream) return S_OK;
  const HRESULT result = state_->stream->Stop();
  state_->stream.reset();
  return result;
}

FrameFormat FramePreviewSource::Format() const { return state_->format; }

void FramePreviewSource::ReadFrame() {
  if (!state_->stream) return;
  VideoFrame& frame = state_->frame;
  const HRESULT result = state_->stream->Read(&frame);
  // The timer is halted so that no further reads follow and DeviceLost is emitted once. The stream
  // itself stays until Stop.
  if (result == HR_NO_SUCH_DEVICE) {
    state_->timer.stop();
    emit DeviceLost();
    return;
  }
  // Any other failed read drops this tick only; the next timeout tries again.
  if (result != S_OK) return;
  if (frame.kind == FrameKind::kRgb32) {
    // A picture of its own: the receiver paints it later, when the next frame may already
    // be read into this buffer.
    emit FrameArrived(
        QImage(frame.bytes.data(), frame.width, frame.height, frame.stride, QImage::Format_RGB32).copy());
    return;
  }
  // YUY2: Qt's own conversion.
  QVideoFrame video(QVideoFrameFormat(QSize(frame.width, frame.height), QVideoFrameFormat::Format_YUYV));
  // If the Qt frame cannot be mapped, this frame is dropped.
  if (!video.map(QVideoFrame::WriteOnly)) return;
  for (int y = 0; y < frame.height; ++y) {
    // Rows are copied one by one because the two strides may differ, and the copy length is the
    // smaller of the two so that neither row is overrun.
    std::memcpy(video.bits(0) + static_cast<std::ptrdiff_t>(y) * video.bytesPerLine(0),
                frame.bytes.data() + static_cast<std::ptrdiff_t>(y) * frame.stride,
                static_cast<std::size_t>(std::min(frame.stride, video.bytesPerLine(0))));
  }
  video.unmap();
  emit FrameArrived(video.toImage());
}

// ---- the system's capture stack ----

struct CameraPreviewSource::State {
  QMediaDevices devices;
  QMediaCaptureSession session;
  QVideoSink sink;
  std::unique_ptr<QCamera> camera;
  // The device id of the running start, which Listed compares against.
  QByteArray id;
  FrameFormat format;
  bool started = false;  // Started was emitted for the running start
};

CameraPreviewSource::CameraPreviewSource(QObject* parent)
    : PreviewSource(parent), state_(std::make_unique<State>()) {
  // The sink is attached once for the source's life. Frames are forwarded only while a camera is
  // held, so a frame that arrives after Stop is dropped.
  state_->session.setVideoSink(&state_->sink);
  connect(&state_->sink, &QVideoSink::videoFrameChanged, this, [this](const QVideoFrame& frame) {
    if (state_->camera) emit FrameArrived(frame.toImage());
  });
  // A camera that leaves the system leaves its list of video inputs.
  connect(&state_->devices, &QMediaDevices::videoInputsChanged, this, [this] {
    // videoInputsChanged fires on any change to the list. It counts as a loss only after Started
    // was emitted and when the id is gone; before that point, camera errors take the start-failure
    // path.
    if (state_->camera && state_->started && !Listed()) LoseDevice();
  });
}

CameraPreviewSource::~CameraPreviewSource() { Stop(); }

void CameraPreviewSource::Start(const std::string& device_path) {
  Stop();
  const PlatformBackend backend = ActiveBackend();
  std::string node;
  const HRESULT result =
      backend.inputs != nullptr ? backend.inputs->CaptureNode(device_path, &node) : HR_NO_SUCH_DEVICE;
  if (result != S_OK) {
    // Fail reports through the same queued Started that a successful start would use.
    Fail(result, Explain(result, QStringLiteral("The system has no capture node for this camera:")));
    return;
  }
  StartOnNode(QString::fromStdString(node));
}

void CameraPreviewSource::StartOnNode(const QString& node) {
  // StartOnNode is public, so it stops any earlier camera itself.
  Stop();
  const QList<QCameraDevice> inputs = QMediaDevices::videoInputs();
  const auto device = std::find_if(inputs.begin(), inputs.end(), [&](const QCameraDevice& d) {
    // The node matches either the device's id bytes or its description.
    return d.id() == node.toUtf8() || d.description() == node;
  });
  if (device == inputs.end()) {
    Fail(HR_NO_SUCH_DEVICE, QStringLiteral("No video input of the system is %1 (%2 found).").arg(node).arg(inputs.size()));
    return;
  }
  std::optional<QCameraFormat> chosen;
  // The first format, in the device's order, that KindOf accepts is taken, and later formats are
  // not considered. The format fields are filled before the camera is created.
  for (const QCameraFormat& f : device->videoFormats()) {
    if (const auto kind = KindOf(f.pixelFormat())) {
      chosen = f;
      state_->format.kind = *kind;
      state_->format.width = f.resolution().width();
      state_->format.height = f.resolution().height();
      state_->format.interval_100ns =
          f.maxFrameRate() > 0 ? static_cast<std::uint32_t>(std::lround(1e7 / f.maxFrameRate())) : 0;
      break;
    }
  }
  if (!chosen) {
    Fail(E_NOINTERFACE, QStringLiteral("%1 offers no YUY2, MJPG, NV12 or RGB format.").arg(device->description()));
    return;
  }
  state_->id = device->id();
  state_->camera = std::make_unique<QCamera>(*device);
  state_->camera->setCameraFormat(*chosen);
  // Started(S_OK) is emitted only on the first activation after a start; Stop resets the flag.
  connect(state_->camera.get(), &QCamera::activeChanged, this, [this](bool active) {
    if (active && !state_->started) {
      state_->started = true;
      emit Started(S_OK, QString());
    }
  });
  connect(state_->camera.get(), &QCamera::errorOccurred, this, [this](QCamera::Error, const QString& text) {
    // Before Started an error is a start failure. After it, the error is a loss if the id has left
    // the list, and otherwise it is only logged.
    if (!state_->started) {
      Fail(HR_GEN_FAILURE, QStringLiteral("The camera's video cannot be started: %1").arg(text));
    } else if (!Listed()) {
      LoseDevice();
    } else {
      // The capture stopped with the camera still there: recorded, as an aborted capture.
      DebuggerOutput(QString::asprintf("ERROR during capture, error code=%08x", static_cast<unsigned>(HR_GEN_FAILURE))
                         .toStdString());
    }
  });
  // The camera is attached to the session before it starts, so its frames reach the sink.
  state_->session.setCamera(state_->camera.get());
  state_->camera->start();
}

bool CameraPreviewSource::Listed() const {
  const QList<QCameraDevice> inputs = QMediaDevices::videoInputs();
  // Only the id is compared here, whereas StartOnNode also accepts a description.
  return std::any_of(inputs.begin(), inputs.end(), [&](const QCameraDevice& d) { return d.id() == state_->id; });
}

void CameraPreviewSource::LoseDevice() {
  // Stop runs before the signal, so receivers see a stopped source and may call Start again.
  Stop();
  emit DeviceLost();
}

void CameraPreviewSource::Fail(HRESULT result, const QString& error) {
  Stop();
  QMetaObject::invokeMethod(this, [this, result, error] { emit Started(result, error); }, Qt::QueuedConnection);
}

HRESULT CameraPreviewSource::Stop() {
  // The flag is cleared first so that the next start emits Started again.
  state_->started = false;
  if (!state_->camera) return S_OK;
  state_->session.setCamera(nullptr);
  // Possibly called from the camera's own signal: it goes once that has returned.
  QCamera* camera = state_->camera.release();
  // The old camera's later signals no longer reach this source.
  camera->disconnect(this);
  camera->stop();
  // Deferred deletion, because Stop can run inside this camera's own errorOccurred handler
  // (through Fail or LoseDevice), where deleting the sender would destroy it in the middle of its
  // emission.
  camera->deleteLater();
  return S_OK;
}

FrameFormat CameraPreviewSource::Format() const { return state_->format; }

}  // namespace fw::ui
