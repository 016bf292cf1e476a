// The main window's runs that start without a button of their own: the command line's
// operation, the automatic download after a list refresh (AutoExecute, AutoDL), the stress
// test, and what the window shows around them (status panes, colours).
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPalette>
#include <QPushButton>
#include <cstdio>
#include <string>

#include "app/AppResult.h"
#include "app/ui/DeviceListWatch.h"
#include "app/ui/FlashwrightDlg.h"
#include "app/ui/TextProgressBar.h"

namespace fw::ui {

namespace {

// 1234567 as "1,234,567".
QString WithCommas(std::uint64_t value) {
  const std::string digits = std::to_string(value);
  std::string text;
  text.reserve(digits.size() + digits.size() / 3);
  for (std::size_t i = 0; i < digits.size(); ++i) {
    if (i > 0 && (digits.size() - i) % 3 == 0) text += ',';
    text += digits[i];
  }
  return QString::fromStdString(text);
}

constexpr std::uint32_t kAutoStartDelayMs = 1000;

}  // namespace

void CFlashwrightDlg::RefreshStatusPanes() {
  status_seconds_->setText(QStringLiteral("%1 s").arg(seconds_));
  status_memory_->setText(WithCommas(app_.context().system.PrivateMemoryKb()) + QStringLiteral(" KB"));
}

void CFlashwrightDlg::ApplyDarkMode(bool dark) {
  // The palette the application started with, taken before the first change.
  static const QPalette normal = QApplication::palette();
  static bool dark_now = false;
  if (dark == dark_now) return;
  dark_now = dark;
  if (!dark) {
    QApplication::setPalette(normal);
    return;
  }
  const QColor face(0x21, 0x21, 0x21);
  const QColor text(0xD2, 0xD2, 0xD2);
  QPalette palette = normal;
  for (const QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive}) {
    for (const QPalette::ColorRole role : {QPalette::Window, QPalette::Base, QPalette::AlternateBase, QPalette::Button,
                                           QPalette::ToolTipBase}) {
      palette.setColor(group, role, face);
    }
    for (const QPalette::ColorRole role : {QPalette::WindowText, QPalette::Text, QPalette::ToolTipText}) {
      palette.setColor(group, role, text);
    }
    palette.setColor(group, QPalette::ButtonText, Qt::white);
  }
  // Disabled controls stay told apart by a dimmer text.
  palette.setColor(QPalette::Disabled, QPalette::Window, face);
  palette.setColor(QPalette::Disabled, QPalette::Base, face);
  palette.setColor(QPalette::Disabled, QPalette::Button, face);
  palette.setColor(QPalette::Disabled, QPalette::WindowText, text.darker(160));
  palette.setColor(QPalette::Disabled, QPalette::Text, text.darker(160));
  palette.setColor(QPalette::Disabled, QPalette::ButtonText, QColor(Qt::white).darker(180));
  // The red of the flash part and of the image values that differ from the camera's is a
  // style sheet of those labels, which a palette does not change.
  QApplication::setPalette(palette);
}

void CFlashwrightDlg::StartWhenIdle(std::function<void()> start) {
  if (running_ && !operation_running_) {
    // The list refresh or the selection on the worker ends first.
    start_when_idle_ = std::move(start);
    return;
  }
  start();
}

void CFlashwrightDlg::AutoStartAfterRefresh() {
  app::Application& app = app_;
  app::ToolSettings& s = app.context().settings;
  const app::Target& t = app.selected();
  // A command-line run dispatches AutoExecute itself, once.
  if (app.context().options.command_line || app.devices().Count() == 0 || !t.matched) return;
  const auto download_later = [this] {
    auto_timer_.Start(kAutoStartDelayMs, [this] { StartWhenIdle([this] { StartDownload(); }); });
  };
  if (s.auto_execute == 1) {
    app.log().Append("Auto execution enabled\r\n");
    // It runs once.
    s.auto_execute = 0;
    download_later();
    return;
  }
  if (!s.AutoDownload()) return;
  const bool same = t.image.loaded && t.device.info.revision == t.image.summary.revision;
  if (s.auto_dl_check_ver < 1) {
    // The first download goes ahead whatever the versions; later ones compare them.
    s.auto_dl_check_ver = 2;
    app.log().Append(same ? "same bcdDevice but execute download\r\n" : "bcdDevice not match, execute download\r\n");
    download_later();
  } else if (same) {
    app.log().Append("Device up to date.\r\n");
    bar_->setValue(100);
    ShowResult(app::kSuccess);
  } else {
    app.log().Append("bcdDevice not match, execute download\r\n");
    download_later();
  }
}

void CFlashwrightDlg::RunCommandLine() {
  StartWhenIdle([this] {
    PrepareForOperation();
    if (!app_.StartCommandLine([this](app::AppResult result) { emit OperationEnded(result); })) {
      running_ = false;
      operation_running_ = false;
      UpdateEnabling();
      return;
    }
    watch_->OperationStarted();
  });
}

void CFlashwrightDlg::PressStressTest() {
  auto* button = static_cast<QPushButton*>(Control(1025));
  if (stress_running_) {
    if (!stress_cancel_.exchange(true)) {
      app_.log().Append("Cancel stress test, please wait...\r\n");
    } else {
      app_.log().Append("Stress test is cancling, please wait...\r\n");
    }
    button->setText(QStringLiteral("Canceling"));
    return;
  }
  if (running_) return;
  const int rounds = static_cast<QLineEdit*>(Control(1022))->text().trimmed().toInt();
  stress_cancel_.store(false);
  stress_running_ = true;
  PrepareForOperation();
  button->setText(QStringLiteral("Cancel"));
  auto* counter = static_cast<QLabel*>(Control(1023));
  const auto on_round = [counter](int round, int) {
    QMetaObject::invokeMethod(
        counter, [counter, round] { counter->setText(QStringLiteral("%1 /").arg(round)); }, Qt::QueuedConnection);
  };
  if (!app_.StartStressTest(rounds, stress_cancel_, on_round,
                            [this](app::AppResult result) { emit OperationEnded(result); })) {
    stress_running_ = false;
    running_ = false;
    operation_running_ = false;
    button->setText(QStringLiteral("Stress Test"));
    UpdateEnabling();
    return;
  }
  watch_->OperationStarted();
}

}  // namespace fw::ui
