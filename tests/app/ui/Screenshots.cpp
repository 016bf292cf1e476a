// Pictures of the operator's windows for the documentation, rendered offscreen on a
// simulated bench: the main window after a download that succeeded and after one that
// failed verification, the register window after a read, the history window, the String
// Rule dialog and the preview. scripts/screenshots.sh runs it at 100% and 200% scale
// (QT_SCALE_FACTOR), in light and dark mode.
//
// FW_SCREENSHOT_DIR names the folder for the pictures, FW_SCREENSHOT_NAME the suffix of
// their names (e.g. "100-light"); FW_SCREENSHOT_DARK=1 runs the windows in dark mode.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QListWidget>
#include <QPixmap>
#include <QPushButton>
#include <QThread>
#include <cstdlib>
#include <functional>
#include <memory>

#include "WindowBench.h"
#include "app/LaunchOptions.h"
#include "app/ToolSettings.h"
#include "app/ui/CHistoryDlg.h"
#include "app/ui/CRegrw.h"
#include "app/ui/FlashwrightDlg.h"
#include "app/ui/PreviewDlg.h"
#include "app/ui/StringRuleDlg.h"
#include "platform/Paths.h"

namespace fw::test {
namespace {

class Screenshots : public WindowBenchTest {
 protected:
  void WaitFor(const std::function<bool()>& done) {
    ASSERT_TRUE(ProcessUntil(done));
    // Let queued reports and repaints land.
    for (int i = 0; i < 20; ++i) QApplication::processEvents(QEventLoop::AllEvents, 5);
  }
  void WaitIdle() {
    WaitFor([this] { return !window_->Running() && !app_->Busy(); });
  }

  void Save(QWidget* widget, const char* what) {
    ASSERT_NE(widget, nullptr) << what;
    const QString name = QStringLiteral("%1/%2-%3.png").arg(dir_, QString::fromLatin1(what), suffix_);
    ASSERT_TRUE(widget->grab().save(name)) << name.toStdString();
    std::printf("wrote %s\n", name.toLocal8Bit().constData());
  }

  QString dir_;
  QString suffix_;
};

TEST_F(Screenshots, EveryWindow) {
  const char* dir = std::getenv("FW_SCREENSHOT_DIR");
  ASSERT_TRUE(dir != nullptr && *dir != '\0') << "FW_SCREENSHOT_DIR names the folder for the pictures";
  dir_ = QString::fromLocal8Bit(dir);
  const char* suffix = std::getenv("FW_SCREENSHOT_NAME");
  suffix_ = suffix != nullptr && *suffix != '\0' ? QString::fromLocal8Bit(suffix) : QStringLiteral("100-light");
  ASSERT_TRUE(QDir().mkpath(dir_));
  const char* dark = std::getenv("FW_SCREENSHOT_DARK");

  // A camera whose flash reads one bit wrong (it fails verification) and a sound one.
  LoadExampleCameras({"kk", "jj"}, "FlipByte=1000:04");
  const std::string settings = JoinPath(ProgramFolder(), app::kSettingsFileName);
  app::WriteSettingInt(settings, "SETTING", "DarkMode", dark != nullptr && std::string(dark) == "1" ? 1 : 0);
  app::WriteSettingInt(settings, "SETTING", "ShowSubVersion", 1);
  app::WriteSettingInt(settings, "SETTING", "ShowString", 1);
  system_.private_kb = 48213;

  OpenWindow();
  window_->resize(window_->sizeHint().expandedTo(QSize(900, 560)));
  WaitIdle();
  auto* list = window_->findChild<QListWidget*>(QStringLiteral("1014"));
  ASSERT_NE(list, nullptr);

  // The sound camera: a download to its green end.
  list->setCurrentRow(1);
  WaitIdle();
  window_->LoadImageFile(QString::fromStdString(Image("jj")));
  window_->StartDownload();
  WaitIdle();
  Save(window_.get(), "main-success");

  // The camera that fails verification: red.
  list->setCurrentRow(0);
  WaitIdle();
  window_->LoadImageFile(QString::fromStdString(Image("kk")));
  window_->StartDownload();
  WaitIdle();
  Save(window_.get(), "main-failure");

  // The register window after a read of the chip's identification register.
  emit window_->RegisterWindowRequested();
  auto* regrw = window_->findChild<ui::CRegrw*>();
  ASSERT_NE(regrw, nullptr);
  regrw->findChild<QLineEdit*>(QStringLiteral("1007"))->setText(QStringLiteral("20A1"));
  regrw->findChild<QPushButton*>(QStringLiteral("1066"))->click();
  WaitFor([regrw] { return !regrw->AccessRunning(); });
  Save(regrw, "register");

  emit window_->HistoryWindowRequested();
  Save(window_->findChild<ui::CHistoryDlg*>(), "history");

  emit window_->StringRuleDialogRequested();
  WaitFor([this] { return window_->findChild<ui::StringRuleDlg*>() != nullptr; });
  auto* rules = window_->findChild<ui::StringRuleDlg*>();
  Save(rules, "string-rule");
  rules->reject();

  // The preview of the sound camera, laid over the log window.
  list->setCurrentRow(1);
  WaitIdle();
  window_->LoadImageFile(QString::fromStdString(Image("jj")));
  static_cast<QPushButton*>(window_->Control(1024))->click();
  auto* preview = window_->findChild<ui::CPreviewDlg*>(QStringLiteral("132"));
  ASSERT_NE(preview, nullptr);
  WaitFor([preview] { return !preview->WorkerRunning(); });
  ASSERT_TRUE(preview->Previewing()) << app_->log().Text();
  // A few frames of the stream.
  QElapsedTimer frames;
  frames.start();
  while (frames.elapsed() < 300) QApplication::processEvents(QEventLoop::AllEvents, 20);
  Save(window_.get(), "preview");
  preview->Toggle();
  WaitFor([preview] { return !preview->Previewing(); });
}

}  // namespace
}  // namespace fw::test
