// The main window on a simulated bench, driven offscreen by the controls' object names:
// choosing a camera and an image, a download to its green or red end, and which controls
// can be used while idle and while the worker runs.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDropEvent>
#include <QElapsedTimer>
#include <QLabel>
#include <QListWidget>
#include <QMimeData>
#include <QPushButton>
#include <QThread>
#include <QTimer>
#include <QUrl>
#include <functional>
#include <memory>

#include <QLineEdit>
#include <QPlainTextEdit>

#include "WindowBench.h"
#include "app/ui/TextProgressBar.h"
#include "sim/VirtualCamera.h"

namespace fw::test {
namespace {

using ui::CFlashwrightDlg;
using FlashwrightDlgTest = WindowBenchTest;

TEST_F(FlashwrightDlgTest, ChosenCameraGetsTheDroppedImageAndTheBarTurnsGreen) {
  LoadExampleCameras({"jj", "nn"});
  OpenWindow();
  auto* list = Find<QListWidget>(1014);
  ASSERT_EQ(list->count(), 2);
  EXPECT_EQ(list->currentRow(), 0);
  EXPECT_EQ(Text(1031), "VID: 0x2F1D");
  EXPECT_EQ(window_->windowTitle(), "Quorvanex Flashwright v3.0.3.125");

  list->setCurrentRow(1);
  WaitUntilIdle();
  EXPECT_EQ(app_->selected().list_position, 1);
  const std::string pid = Text(1032).toStdString();

  Drop(Image("nn"));
  EXPECT_EQ(Find<QLineEdit>(1007)->text().toStdString(), Image("nn"));
  EXPECT_EQ("PID: " + Text(1036).toStdString(), pid);  // the image is for this camera

  Download();
  EXPECT_EQ(Bar()->text(), "Success");
  EXPECT_EQ(Bar()->BarColour(), 0x00FF00u);
  EXPECT_EQ(Bar()->value(), 100);
  EXPECT_TRUE(Holds(*bench().Cameras()[1], Image("nn"))) << app_->log().Text();
  EXPECT_FALSE(Holds(sim_camera(), Image("nn")));
  EXPECT_NE(Find<QPlainTextEdit>(1000)->toPlainText().indexOf("Download Success"), -1);
  // Idle again after the list was refreshed: the next camera can be worked.
  EXPECT_TRUE(Find(1020)->isEnabled());
  EXPECT_TRUE(Find(1014)->isEnabled());
  EXPECT_EQ(window_->windowTitle(), "Quorvanex Flashwright v3.0.3.125");
}

// The program's window run: the window opens on the bench's cameras and the run ends
// when it is closed, with the result of the start-up.
TEST_F(FlashwrightDlgTest, ProgramWindowRunEndsWhenTheWindowCloses) {
  LoadExampleCameras({"jj"});
  app::Application app(app::ParseLaunchOptions(std::vector<std::string>{"/nolock"}), system_, nullptr);
  int list_count = -1;
  bool was_visible = false;
  QTimer::singleShot(0, [&] {
    for (QWidget* widget : QApplication::topLevelWidgets()) {
      auto* window = qobject_cast<CFlashwrightDlg*>(widget);
      if (window == nullptr || !window->isVisible()) continue;
      was_visible = true;
      list_count = window->findChild<QListWidget*>("1014")->count();
      window->close();
    }
  });
  EXPECT_EQ(ui::RunMainWindow(app), app::kSuccess) << app.log().Text();
  EXPECT_TRUE(was_visible);
  EXPECT_EQ(list_count, 1);
}

TEST_F(FlashwrightDlgTest, FailingCameraTurnsTheBarRedWithItsResult) {
  LoadExampleCameras({"jj"}, "FailAlways=15:8007001F");
  OpenWindow();
  window_->LoadImageFile(QString::fromStdString(Image("jj")));
  Download();
  EXPECT_EQ(Bar()->text(), "Download fail");
  EXPECT_EQ(Bar()->BarColour(), 0xFF0000u);
  EXPECT_EQ(Bar()->TextColour(), 0xFFFFFFu);
  EXPECT_EQ(app_->result(), app::kDownloadFail);
  // A failure leaves the window usable for another try.
  EXPECT_TRUE(Find(1020)->isEnabled());
}

TEST_F(FlashwrightDlgTest, ControlsFollowTheCameraAndTheImage) {
  LoadExampleCameras({});
  OpenWindow();
  // No camera: nothing to choose and nothing to start.
  for (int id : {1014, 1015, 1018, 1019, 1020, 1072}) EXPECT_FALSE(Find(id)->isEnabled()) << id << app_->log().Text();
  EXPECT_EQ(Text(1031), "VID: ______");
  window_.reset();
  app_.reset();
  backend_.reset();

  LoadExampleCameras({"jj"});
  OpenWindow();
  // A camera but no image that can be read: everything but Download.
  for (int id : {1014, 1015, 1018, 1019, 1072}) EXPECT_TRUE(Find(id)->isEnabled()) << id;
  EXPECT_FALSE(Find(1020)->isEnabled());
  EXPECT_EQ(Text(1035), "______");

  window_->LoadImageFile(QString::fromStdString(dir_.File("missing.bin")));
  EXPECT_FALSE(Find(1020)->isEnabled());

  window_->LoadImageFile(QString::fromStdString(Image("jj")));
  EXPECT_TRUE(Find(1020)->isEnabled());
  EXPECT_EQ(Text(1035), "0x2F1D");
}

}  // namespace
}  // namespace fw::test
