// The preview window on a simulated bench, driven offscreen through the main window's
// "Preview" button: the camera's test picture over the log window, the worker's lines on
// virtual time, the stop, a camera lost while it streams, a camera that cannot stream,
// and the system's capture stack when the backend makes no frames itself.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QElapsedTimer>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QThread>
#include <functional>
#include <memory>
#include <optional>
#include <regex>

#include "WindowBench.h"
#include "app/LaunchOptions.h"
#include "app/ui/FlashwrightDlg.h"
#include "app/ui/PreviewDlg.h"
#include "app/ui/PreviewSource.h"
#include "platform/Backend.h"
#include "platform/sim/SimNames.h"
#include "sim/TestPicture.h"

namespace fw::test {
namespace {

using ui::CFlashwrightDlg;
using ui::CPreviewDlg;

class PreviewDlgTest : public WindowBenchTest {
 protected:
  void OpenWindow() {
    WindowBenchTest::OpenWindow();
    window_->resize(900, 600);
  }

  // Runs the window's events until `done` holds (at most 20 s).
  static bool RunUntil(const std::function<bool()>& done) { return ProcessUntil(done, 20000); }

  // Presses "Preview"; the preview window, whose results are collected in finished_.
  CPreviewDlg* PressPreview() {
    static_cast<QPushButton*>(window_->Control(1024))->click();
    CPreviewDlg* preview = window_->findChild<CPreviewDlg*>(QStringLiteral("132"));
    EXPECT_NE(preview, nullptr);
    if (preview != nullptr && finished_connection_ == QMetaObject::Connection()) {
      finished_connection_ =
          QObject::connect(preview, &CPreviewDlg::Finished, [this](int result) { finished_.push_back(result); });
    }
    return preview;
  }
  // Waits for the preview worker to end with its result.
  void WaitForWorker(CPreviewDlg* preview) {
    EXPECT_TRUE(RunUntil([&] { return !finished_.empty() && !preview->WorkerRunning(); })) << app_->log().Text();
  }
  QRect LogRect() {
    QWidget* log = window_->Control(1000);
    return QRect(log->mapTo(window_.get(), QPoint(0, 0)), log->size());
  }
  // The log from "Start Preview" on.
  std::string PreviewLog() {
    const std::string text = app_->log().Text();
    const std::size_t at = text.find("Start Preview");
    return at == std::string::npos ? "" : text.substr(at);
  }

  std::vector<int> finished_;
  QMetaObject::Connection finished_connection_;
};

TEST_F(PreviewDlgTest, ShowsTheCamerasPictureOverTheLogUntilPressedAgain) {
  LoadExampleCameras({"jj", "nn"});
  OpenWindow();
  ASSERT_FALSE(window_->Control(1024)->isVisible());  // hidden unless [PREVIEW] Preview=1
  ASSERT_TRUE(window_->Control(1024)->isEnabled()) << app_->log().Text();
  const std::uint64_t slept = clock().SleptMs();
  CPreviewDlg* preview = PressPreview();
  ASSERT_NE(preview, nullptr);
  WaitForWorker(preview);
  EXPECT_EQ(PreviewLog(), "Start Preview\r\nPreview ok\r\nPreview finished\r\n");
  EXPECT_EQ(clock().SleptMs() - slept, 5100u);
  EXPECT_EQ(preview->Result(), app::kSuccess);
  EXPECT_EQ(app_->result(), app::kSuccess);

  // The video goes on over the log window, which it follows.
  EXPECT_TRUE(preview->Previewing());
  EXPECT_TRUE(preview->isVisible());
  EXPECT_EQ(preview->geometry(), LogRect());
  window_->resize(1000, 700);
  QApplication::processEvents();
  EXPECT_EQ(preview->geometry(), LogRect());

  // The frames are the first camera's test picture (its first format: 1280 x 720), and
  // they move.
  ASSERT_TRUE(RunUntil([&] { return !preview->Frame().isNull(); }));
  const QImage first = preview->Frame().copy();
  ASSERT_EQ(first.size(), QSize(1280, 720));
  sim::VirtualCamera& camera = *bench().Cameras()[0];
  const sim::UsbIdentity identity = camera.Identity();
  char ids[16];
  std::snprintf(ids, sizeof ids, "%04X:%04X", identity.vendor_id, identity.product_id);
  const std::vector<std::string> lines = {ids, SimLocation(bench(), camera), camera.Label()};
  QImage expected(1280, 720, QImage::Format_RGB32);
  sim::DrawTestPicture(lines, 0, 1280, 720, expected.bits(), static_cast<int>(expected.bytesPerLine()));
  // Bars and identity lines (above the moving square) are the camera's.
  const sim::TestPictureLayout layout = sim::LayoutTestPicture(1280, 720);
  EXPECT_EQ(first.copy(0, 0, 1280, layout.marker_top), expected.copy(0, 0, 1280, layout.marker_top));
  ASSERT_TRUE(RunUntil([&] { return preview->Frame() != first; }));

  // The chip reports the running video: a download is refused meanwhile.
  window_->LoadImageFile(QString::fromStdString(Image("jj")));
  window_->StartDownload();
  ASSERT_TRUE(RunUntil([&] { return !window_->Running() && !app_->Busy(); }));
  EXPECT_EQ(app_->result(), app::kDevicePreviewing) << app_->log().Text();
  EXPECT_NE(app_->log().Text().find("Fail, please stop preview first.\r\n"), std::string::npos);

  static_cast<QPushButton*>(window_->Control(1024))->click();
  EXPECT_FALSE(preview->Previewing());
  EXPECT_FALSE(preview->isVisible());
  EXPECT_EQ(preview->OutcomeText(), "No. 1 OK");
  EXPECT_EQ(camera.Chip().PeekRegister(0x2509) >> 4, 0);
  // Drawn in green at (10, 10).
  const QImage drawn = preview->grab().toImage();
  bool green = false;
  for (int y = 10; y < 60 && !green; ++y) {
    for (int x = 10; x < 100 && !green; ++x) green = drawn.pixel(x, y) == 0xFF00FF00u;
  }
  EXPECT_TRUE(green);
}

TEST_F(PreviewDlgTest, CameraUnpluggedWhileStreamingIsDeviceLost) {
  LoadExampleCameras({"jj"});
  OpenWindow();
  EXPECT_FALSE(window_->Control(1024)->isVisible());
  // The operator's button, when the settings ask for it.
  WriteSettings("[PREVIEW]\nPreview=1\n");
  window_->findChild<QAction*>(QStringLiteral("32783"))->trigger();  // "&Reload setting"
  EXPECT_TRUE(window_->Control(1024)->isVisible());
  CPreviewDlg* preview = PressPreview();
  ASSERT_NE(preview, nullptr);
  WaitForWorker(preview);
  ASSERT_TRUE(preview->Previewing()) << app_->log().Text();

  sim_camera().Unplug();
  ASSERT_TRUE(RunUntil([&] { return !preview->Previewing() && !window_->Running() && !app_->Busy(); }));
  EXPECT_EQ(preview->Result(), app::kDeviceLost);
  EXPECT_EQ(finished_, (std::vector<int>{app::kSuccess, app::kDeviceLost}));
  // The camera list may note the camera's leaving first; the preview's line comes once.
  const std::string log = PreviewLog();
  EXPECT_EQ(log.rfind("Start Preview\r\nPreview ok\r\nPreview finished\r\n", 0), 0u) << log;
  EXPECT_NE(log.find("\r\nDevice lost\r\n"), std::string::npos) << log;
  EXPECT_EQ(log.find("Device lost"), log.rfind("Device lost"));
  EXPECT_FALSE(preview->isVisible());
  EXPECT_EQ(preview->OutcomeText(), "No. 1 FAILED.");
}

// A camera whose flash holds no firmware runs its ROM, which streams nothing.
TEST_F(PreviewDlgTest, CameraThatCannotStreamFailsWithItsCode) {
  std::string camera = ExampleCamera("jj", 1);
  camera = std::regex_replace(camera, std::regex("Image=[^\n]*\n"), "");
  LoadBench("[Controller 0]\nPorts=4\n" + camera);
  OpenWindow();
  const std::uint64_t slept = clock().SleptMs();
  CPreviewDlg* preview = PressPreview();
  ASSERT_NE(preview, nullptr);
  WaitForWorker(preview);
  EXPECT_EQ(PreviewLog(), "Start Preview\r\nPreview fail\r\n");
  EXPECT_EQ(clock().SleptMs() - slept, 500u);
  EXPECT_EQ(preview->Result(), HR_GEN_FAILURE);
  EXPECT_EQ(app_->result(), HR_GEN_FAILURE);
  EXPECT_FALSE(preview->isVisible());
  EXPECT_FALSE(preview->Previewing());
  EXPECT_NE(preview->LastError().indexOf("0x8007001F"), -1) << preview->LastError().toStdString();
}

// A backend without frames of its own leaves the stream to the system's capture stack,
// which knows no node of a bench camera; and a node the system does not list fails the
// start with a text that names it.
TEST_F(PreviewDlgTest, SystemCaptureStackFailsCleanlyWithoutTheCamerasNode) {
  LoadExampleCameras({"jj"});
  PlatformBackend without_frames = backend_->Platform();
  without_frames.frames = nullptr;
  SetActiveBackend(without_frames);
  OpenWindow();
  CPreviewDlg* preview = PressPreview();
  ASSERT_NE(preview, nullptr);
  WaitForWorker(preview);
  EXPECT_EQ(PreviewLog(), "Start Preview\r\nPreview fail\r\n");
  EXPECT_EQ(preview->Result(), E_NOINTERFACE);
  EXPECT_NE(preview->LastError().indexOf("capture node"), -1) << preview->LastError().toStdString();

  ui::CameraPreviewSource source;
  std::optional<std::pair<int, QString>> started;
  QObject::connect(&source, &ui::PreviewSource::Started,
                   [&](int result, const QString& error) { started.emplace(result, error); });
  source.StartOnNode(QStringLiteral("/nonexistent/video99"));
  ASSERT_TRUE(RunUntil([&] { return started.has_value(); }));
  EXPECT_EQ(started->first, HR_NO_SUCH_DEVICE);
  EXPECT_NE(started->second.indexOf("/nonexistent/video99"), -1) << started->second.toStdString();
}

}  // namespace
}  // namespace fw::test
