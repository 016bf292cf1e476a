// The main window on a simulated bench, driven offscreen by its controls' object names:
// the fixture the window's tests share.
#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QDropEvent>
#include <QElapsedTimer>
#include <QLabel>
#include <QMimeData>
#include <QPushButton>
#include <QThread>
#include <QUrl>
#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "AppBench.h"
#include "app/LaunchOptions.h"
#include "app/ui/FlashwrightDlg.h"
#include "app/ui/TextProgressBar.h"
#include "platform/Files.h"
#include "sim/VirtualCamera.h"

namespace fw::test {

using ui::CFlashwrightDlg;

inline bool Holds(sim::VirtualCamera& camera, const std::string& image_path) {
  const std::vector<std::uint8_t> image = ReadFileBytes(image_path);
  const std::vector<std::uint8_t> flash = camera.FlashSnapshot();
  return flash.size() >= image.size() && std::equal(image.begin(), image.end(), flash.begin());
}

class WindowBenchTest : public AppBenchTest {
 protected:
  ~WindowBenchTest() override {
    window_.reset();
    app_.reset();
  }

  // The application as a window starts it (by default no operation on the command line)
  // and its window.
  void OpenWindow(std::vector<std::string> args = {}) {
    args.push_back("/nolock");
    app_ = std::make_unique<app::Application>(app::ParseLaunchOptions(args), system_, nullptr);
    ASSERT_TRUE(app_->Open());
    window_ = std::make_unique<CFlashwrightDlg>(*app_);
    window_->show();
  }

  template <typename T = QWidget>
  T* Find(int id) {
    T* widget = window_->findChild<T*>(QString::number(id));
    EXPECT_NE(widget, nullptr) << id;
    return widget;
  }
  ui::TextProgressBar* Bar() { return Find<ui::TextProgressBar>(1013); }
  QString Text(int id) { return Find<QLabel>(id)->text(); }

  // Runs the window's events until `done` holds, also once the events pending then have
  // been handled (a queued report may start the next step), or until `limit_ms` of real
  // time have passed; whether it holds.
  static bool ProcessUntil(const std::function<bool()>& done, int limit_ms = 60000) {
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < limit_ms) {
      if (done()) {
        QApplication::processEvents();
        if (done()) return true;
        continue;
      }
      QApplication::processEvents(QEventLoop::AllEvents, 20);
      QThread::msleep(1);
    }
    return done();
  }

  // Runs the window's events until the worker is done and its reports are shown.
  void WaitUntilIdle() {
    ProcessUntil([this] { return !window_->Running() && !app_->Busy(); });
    ASSERT_FALSE(window_->Running()) << app_->log().Text();
  }

  // Drops a file on the window as a file manager does.
  void Drop(const std::string& path) {
    QMimeData data;
    data.setUrls({QUrl::fromLocalFile(QString::fromStdString(path))});
    QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(window_.get(), &enter);
    ASSERT_TRUE(enter.isAccepted());
    QDropEvent drop(QPointF(10, 10), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(window_.get(), &drop);
    ASSERT_TRUE(drop.isAccepted());
  }

  // Presses Download and checks that the list and the buttons are locked while it runs.
  void Download() {
    auto* download = Find<QPushButton>(1020);
    ASSERT_TRUE(download->isEnabled()) << app_->log().Text();
    download->click();
    EXPECT_TRUE(window_->Running());
    for (int id : {1020, 1014, 1015, 1016, 1017, 1018, 1019}) EXPECT_FALSE(Find(id)->isEnabled()) << id;
    WaitUntilIdle();
  }

  std::unique_ptr<app::Application> app_;
  std::unique_ptr<CFlashwrightDlg> window_;
};

}  // namespace fw::test
