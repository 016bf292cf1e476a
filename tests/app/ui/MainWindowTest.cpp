// The main window's menu, settings view, colours and status bar, the operator's abort,
// the automatic and command-line starts and the stress test, on a simulated bench.
#include <QAction>
#include <QCheckBox>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenuBar>
#include <QMessageBox>
#include <QPalette>
#include <QPlainTextEdit>
#include <QStatusBar>
#include <QTimer>
#include <functional>

#include "WindowBench.h"
#include "app/AppResult.h"
#include "platform/Profile.h"

namespace fw::test {
namespace {

int Count(const std::string& text, const std::string& needle) {
  int n = 0;
  for (std::size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
  return n;
}

class MainWindowTest : public WindowBenchTest {
 protected:
  ~MainWindowTest() override {
    // Colours are the application's: every test ends in the normal ones.
    if (window_ != nullptr && app_->context().settings.dark_mode) Choose(32800);
  }

  QAction* Item(int id) {
    auto* action = window_->findChild<QAction*>(QString::number(id));
    EXPECT_NE(action, nullptr) << id;
    return action;
  }
  void Choose(int id) { Item(id)->trigger(); }
  std::string Setting(const char* section, const char* key) {
    return Profile(dir_.File("setting.ini")).GetString(section, key, "(none)");
  }
  std::string Log() { return app_->log().Text(); }

  // Runs the window's events until `done` (or a minute).
  void WaitFor(const std::function<bool()>& done) {
    QElapsedTimer timer;
    timer.start();
    while (!done() && timer.elapsed() < 60000) {
      QApplication::processEvents(QEventLoop::AllEvents, 20);
      QThread::msleep(1);
    }
    ASSERT_TRUE(done()) << Log();
  }
  // Runs events for a while of real time (nothing more is to come).
  static void Settle(int ms = 300) {
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < ms) QApplication::processEvents(QEventLoop::AllEvents, 20);
  }

  // The next message box gets this answer, as an operator clicks it.
  static void Answer(QMessageBox::StandardButton button) {
    QTimer::singleShot(10, [button] {
      auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
      if (box == nullptr) return Answer(button);
      box->button(button)->click();
    });
  }
  // The operator presses a key in the window.
  void Press(int key) {
    QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
    QApplication::sendEvent(window_.get(), &press);
  }
  // Called on the worker: the operator presses Escape and answers Yes while the worker
  // waits, so that the abort lands exactly there.
  void AbortFromWorker() {
    QMetaObject::invokeMethod(
        window_.get(),
        [this] {
          Answer(QMessageBox::Yes);
          Press(Qt::Key_Escape);
        },
        Qt::BlockingQueuedConnection);
  }
  // The window's log, plus `hook` for each line on the thread that logs it.
  void HookLog(std::function<void(const std::string&)> hook) {
    app_->SetLogListener([this, hook](std::string_view line) {
      emit window_->LogLine(QString::fromUtf8(line.data(), static_cast<qsizetype>(line.size())));
      hook(std::string(line));
    });
  }
};

// Every toggle of the menu: its key in setting.ini at once, its check mark, and one change
// per choice.
TEST_F(MainWindowTest, MenuTogglesWriteTheirKeysBack) {
  LoadExampleCameras({"jj"});
  WriteSettings("");
  OpenWindow();
  struct Toggle {
    int id;
    const char* section;
    const char* key;
    int control;  // shown with the setting, 0 none
  };
  const Toggle toggles[] = {
      {32779, "SETTING", "Dump", 1016},       {32780, "SETTING", "Erase", 1017},
      {32776, "SETTING", "StressTest", 1021}, {32781, "SETTING", "ShowString", 1040},
      {32787, "SETTING", "ShowSubVersion", 1034}, {32788, "LOG", "Error", 0},
      {32790, "LOG", "Debug", 0},             {32791, "LOG", "Info", 0},
      {32800, "SETTING", "DarkMode", 0},      {32796, "DEBUG", "FreeExt", 0},
      {32797, "DEBUG", "FreeSF", 0},
  };
  for (const Toggle& t : toggles) {
    for (const char* expected : {"1", "0"}) {
      Choose(t.id);
      EXPECT_EQ(Setting(t.section, t.key), expected) << t.key;
      EXPECT_EQ(Item(t.id)->isChecked(), std::string(expected) == "1") << t.key;
      if (t.control != 0) {
        EXPECT_EQ(Find(t.control)->isVisibleTo(window_.get()), Item(t.id)->isChecked()) << t.key;
      }
    }
  }
  // Reload reads what another hand wrote into the file.
  Profile(dir_.File("setting.ini")).WriteString("SETTING", "Dump", "1");
  Choose(32783);
  EXPECT_TRUE(Item(32779)->isChecked());
  EXPECT_TRUE(Find(1016)->isVisibleTo(window_.get()));
}

// Re-work needs something to keep: it keeps the serial number when nothing was chosen,
// and a re-work that comes to keep nothing is a plain download again.
TEST_F(MainWindowTest, ReworkKeepsSomethingOrIsLeft) {
  LoadExampleCameras({"jj"});
  WriteSettings("");
  OpenWindow();
  auto* download = Find<QPushButton>(1020);
  EXPECT_TRUE(Item(32812)->isChecked());
  EXPECT_FALSE(Item(32808)->isEnabled());

  Choose(32777);
  EXPECT_EQ(Setting("SETTING", "rework"), "1");
  EXPECT_EQ(Setting("SETTING", "KeepSN"), "1");
  EXPECT_EQ(download->text(), "Re-work");
  EXPECT_FALSE(Item(32812)->isChecked());
  EXPECT_TRUE(Item(32808)->isChecked());
  EXPECT_TRUE(Item(32809)->isEnabled());

  Choose(32809);  // keep the shading table too
  Choose(32808);  // no more the serial number: the shading table is still kept
  EXPECT_EQ(Setting("SETTING", "KeepAutoShading"), "1");
  EXPECT_EQ(Setting("SETTING", "KeepSN"), "0");
  EXPECT_EQ(Setting("SETTING", "rework"), "1");

  Choose(32809);  // nothing kept: back to a download
  EXPECT_EQ(Setting("SETTING", "rework"), "0");
  EXPECT_EQ(download->text(), "Download");
  EXPECT_TRUE(Item(32812)->isChecked());
  EXPECT_FALSE(Item(32809)->isEnabled());

  // With a Keep flag set, Re-work leaves it as it is.
  Profile(dir_.File("setting.ini")).WriteString("SETTING", "KeepAutoShading", "1");
  Choose(32783);
  Choose(32777);
  EXPECT_EQ(Setting("SETTING", "KeepSN"), "0");
  Choose(32812);
  EXPECT_EQ(Setting("SETTING", "rework"), "0");
  EXPECT_EQ(download->text(), "Download");
}

// The items that open other windows ask for them once per choice; the update check says
// there is none; the log can be cleared; a dispatcher's window has no menu bar.
TEST_F(MainWindowTest, MenuRequestsAndPlainCommands) {
  LoadExampleCameras({"jj"});
  OpenWindow();
  int registers = 0, history = 0, rules = 0;
  QObject::connect(window_.get(), &CFlashwrightDlg::RegisterWindowRequested, [&] { ++registers; });
  QObject::connect(window_.get(), &CFlashwrightDlg::HistoryWindowRequested, [&] { ++history; });
  QObject::connect(window_.get(), &CFlashwrightDlg::StringRuleDialogRequested, [&] { ++rules; });
  Choose(32799);
  Choose(32789);
  Choose(32786);
  EXPECT_EQ(registers, 1);
  EXPECT_EQ(history, 1);
  EXPECT_EQ(rules, 1);

  Choose(32771);
  EXPECT_EQ(Count(Log(), "No tool update check is available in this build.\r\n"), 1);
  Settle(50);
  auto* log = Find<QPlainTextEdit>(1000);
  EXPECT_FALSE(log->toPlainText().isEmpty());
  Choose(32802);
  EXPECT_TRUE(log->toPlainText().isEmpty());

  window_.reset();
  app_.reset();
  OpenWindow({"/dispatcher"});
  EXPECT_EQ(window_->findChild<QMenuBar*>(), nullptr);
  EXPECT_EQ(window_->MenuAction(32783), nullptr);
}

// Without the string panel the image row and the buttons move up into its room and the
// window shrinks; shown again, all goes back.
TEST_F(MainWindowTest, HiddenStringPanelGivesItsRoomToTheControlsBelow) {
  LoadExampleCameras({"jj"});
  WriteSettings("[SETTING]\nShowString=1\n");
  OpenWindow();
  Settle(50);
  const int path_y = Find(1007)->mapTo(window_.get(), QPoint()).y();
  const int height = window_->height();
  Choose(32781);
  Settle(50);
  EXPECT_LT(Find(1007)->mapTo(window_.get(), QPoint()).y(), path_y);
  EXPECT_LT(window_->height(), height);
  Choose(32781);
  Settle(50);
  EXPECT_EQ(Find(1007)->mapTo(window_.get(), QPoint()).y(), path_y);
}

// Dark mode is the application's palette, so windows opened later follow it; the red of
// a differing image value is kept; light mode restores the normal colours.
TEST_F(MainWindowTest, DarkModeColoursTheWholeApplication) {
  LoadExampleCameras({"jj"});
  WriteSettings("[SETTING]\nDarkMode=1\n");
  OpenWindow();
  Settle(50);  // a palette change reaches the widgets through their events
  const QColor face(0x21, 0x21, 0x21);
  EXPECT_EQ(QApplication::palette().color(QPalette::Window), face);
  EXPECT_EQ(QApplication::palette().color(QPalette::Text), QColor(0xD2, 0xD2, 0xD2));
  EXPECT_EQ(QApplication::palette().color(QPalette::ButtonText), QColor(Qt::white));
  QWidget later;
  EXPECT_EQ(later.palette().color(QPalette::Window), face);
  EXPECT_EQ(Find(1020)->palette().color(QPalette::Button), face);

  // An image for another product: its PID is drawn red in the dark too.
  window_->LoadImageFile(QString::fromStdString(Image("nn")));
  EXPECT_TRUE(Find(1036)->styleSheet().contains("#FF0000"));

  Choose(32800);
  Settle(50);
  EXPECT_EQ(Setting("SETTING", "DarkMode"), "0");
  EXPECT_NE(QApplication::palette().color(QPalette::Window), face);
  EXPECT_NE(later.palette().color(QPalette::Window), face);
}

// The memory pane shows the process's private memory with commas, refreshed each second.
TEST_F(MainWindowTest, StatusBarShowsMemoryEverySecond) {
  LoadExampleCameras({"jj"});
  system_.private_kb = 12345678;
  OpenWindow();
  const auto panes = window_->statusBar()->findChildren<QLabel*>();
  const auto pane = [&](const QString& suffix) {
    for (QLabel* label : panes) {
      if (label->text().endsWith(suffix)) return label;
    }
    return static_cast<QLabel*>(nullptr);
  };
  QLabel* memory = pane(" KB");
  ASSERT_NE(memory, nullptr);
  EXPECT_EQ(memory->text(), "12,345,678 KB");
  ASSERT_NE(pane(" s"), nullptr);
  EXPECT_EQ(pane(" s")->text(), "0 s");
  system_.private_kb = 999;
  WaitFor([&] { return memory->text() == "999 KB"; });
}

// An abort before the camera is written leaves it as it was.
TEST_F(MainWindowTest, AbortBeforeWritingLeavesTheCameraUntouched) {
  LoadExampleCameras({"jj"});
  OpenWindow();
  window_->LoadImageFile(QString::fromStdString(Image("jj")));
  const std::vector<std::uint8_t> before = sim_camera().FlashSnapshot();
  HookLog([this](const std::string& line) {
    if (line == "Start Download FW\r\n") AbortFromWorker();
  });
  Download();
  EXPECT_EQ(app_->result(), app::kUserAbort);
  EXPECT_EQ(Bar()->text(), "User abort");
  EXPECT_EQ(sim_camera().FlashSnapshot(), before);
  EXPECT_EQ(Count(Log(), "Abort\r\n"), 1);
  EXPECT_EQ(Count(Log(), "The camera was left untouched: nothing was written to it.\r\n"), 1) << Log();
}

// An abort during the write stops between blocks: the camera is half-written, the log says
// so, and a download that follows rescues it.
TEST_F(MainWindowTest, AbortDuringTheWriteSaysHalfWrittenAndADownloadRescues) {
  LoadExampleCameras({"jj"});
  OpenWindow();
  window_->LoadImageFile(QString::fromStdString(Image("jj")));
  const std::vector<std::uint8_t> before = sim_camera().FlashSnapshot();
  bool aborted = false;
  app_->SetProgressListener([this, &aborted](app::Target&, int percent) {
    emit window_->ProgressReported(percent);
    if (!aborted && percent > 10) {
      aborted = true;
      AbortFromWorker();
    }
  });
  Download();
  ASSERT_TRUE(aborted);
  EXPECT_EQ(app_->result(), app::kUserAbort) << Log();
  EXPECT_NE(sim_camera().FlashSnapshot(), before);
  EXPECT_FALSE(Holds(sim_camera(), Image("jj")));
  EXPECT_EQ(Count(Log(), "The camera was left half-written: download again to rescue it.\r\n"), 1) << Log();
  EXPECT_EQ(Count(Log(), "Skip reset device\r\n"), 1);

  Download();
  EXPECT_EQ(app_->result(), app::kSuccess) << Log();
  EXPECT_TRUE(Holds(sim_camera(), Image("jj")));
}

// Closing while a download runs asks first; No goes on, Yes stops it and the window closes
// when the worker is done.
TEST_F(MainWindowTest, CloseDuringADownloadAsksAndClosesAfterTheAbort) {
  LoadExampleCameras({"jj"});
  OpenWindow();
  window_->LoadImageFile(QString::fromStdString(Image("jj")));
  int closed = 0;
  QObject::connect(window_.get(), &CFlashwrightDlg::Closed, [&] { ++closed; });
  int question = 0;
  app_->SetProgressListener([&](app::Target&, int percent) {
    if (percent <= 10 || question >= 2) return;
    ++question;
    QMetaObject::invokeMethod(
        window_.get(),
        [&] {
          Answer(question == 1 ? QMessageBox::No : QMessageBox::Yes);
          window_->close();
          // Asked, and not closed while the worker runs.
          EXPECT_TRUE(window_->isVisible());
        },
        Qt::BlockingQueuedConnection);
  });
  Find<QPushButton>(1020)->click();
  WaitFor([&] { return closed == 1; });
  EXPECT_EQ(question, 2);
  EXPECT_EQ(app_->result(), app::kUserAbort);
  EXPECT_FALSE(window_->isVisible());
}

// AutoExecute: one download after start-up, and only one.
TEST_F(MainWindowTest, AutoExecuteDownloadsExactlyOnce) {
  LoadExampleCameras({"jj"});
  WriteSettings("[SETTING]\nAutoExecute=1\nbin=" + Image("jj") + "\n");
  OpenWindow();
  WaitFor([&] { return Count(Log(), "Download progress finished") == 1 && !window_->Running() && !app_->Busy(); });
  Settle();
  EXPECT_EQ(Count(Log(), "Auto execution enabled\r\n"), 1);
  EXPECT_EQ(Count(Log(), "Start Download FW\r\n"), 1);
  EXPECT_TRUE(Holds(sim_camera(), Image("jj")));
}

// AutoClose: the window ends after the operation, with its result.
TEST_F(MainWindowTest, AutoCloseEndsTheWindowAfterTheOperation) {
  LoadExampleCameras({"jj"});
  WriteSettings("[SETTING]\nAutoExecute=1\nAutoClose=1\nbin=" + Image("jj") + "\n");
  OpenWindow();
  int closed = 0;
  QObject::connect(window_.get(), &CFlashwrightDlg::Closed, [&] { ++closed; });
  WaitFor([&] { return closed == 1; });
  EXPECT_FALSE(window_->isVisible());
  EXPECT_EQ(app_->result(), app::kSuccess) << Log();
  EXPECT_EQ(Count(Log(), "Start Download FW\r\n"), 1);
}

// AutoDL with CheckVer 0: the first camera is downloaded although it runs the image's
// version; when it is listed again after its restart it is up to date and left alone.
TEST_F(MainWindowTest, AutoDownloadFirstUnconditionallyThenUpToDate) {
  LoadExampleCameras({"jj"});
  WriteSettings("");
  ASSERT_EQ(Run({"/s", Image("jj")}), app::kSuccess) << log_;
  WriteSettings("[SETTING]\nAutoDL=1\nAutoDL_CheckVer=0\nbin=" + Image("jj") + "\n");
  OpenWindow();
  WaitFor([&] { return Count(Log(), "Device up to date.\r\n") == 1 && !window_->Running() && !app_->Busy(); });
  Settle();
  EXPECT_EQ(Count(Log(), "same bcdDevice but execute download\r\n"), 1);
  EXPECT_EQ(Count(Log(), "Start Download FW\r\n"), 1);
  EXPECT_EQ(Bar()->text(), "Success");
  EXPECT_EQ(Bar()->BarColour(), 0x00FF00u);

  // Unplugged and plugged in again (the next unit on the line): downloaded unconditionally.
  sim_camera().Unplug();
  WaitFor([&] { return Count(Log(), "Can't find Quorvanex Camera.\r\n") >= 1 && !window_->Running() && !app_->Busy(); });
  sim_camera().Plug();
  WaitFor([&] { return Count(Log(), "Device up to date.\r\n") == 2 && !window_->Running() && !app_->Busy(); });
  Settle();
  EXPECT_EQ(Count(Log(), "same bcdDevice but execute download\r\n"), 2);
  EXPECT_EQ(Count(Log(), "Start Download FW\r\n"), 2);
}

// A command-line download with a display: the window shows it and closes at its end with
// its result.
TEST_F(MainWindowTest, CommandLineDownloadRunsInTheWindowAndEndsIt) {
  LoadExampleCameras({"jj"});
  app::Application app(app::ParseLaunchOptions(std::vector<std::string>{"/s", Image("jj"), "/nolock"}), system_,
                       nullptr);
  bool seen_running = false;
  QTimer watch;
  QObject::connect(&watch, &QTimer::timeout, [&] {
    for (QWidget* widget : QApplication::topLevelWidgets()) {
      auto* window = qobject_cast<CFlashwrightDlg*>(widget);
      if (window != nullptr && window->isVisible() && window->Running()) seen_running = true;
    }
  });
  watch.start(1);
  EXPECT_EQ(ui::RunMainWindow(app), app::kSuccess) << app.log().Text();
  EXPECT_TRUE(seen_running);
  EXPECT_TRUE(Holds(sim_camera(), Image("jj")));
  EXPECT_EQ(Count(app.log().Text(), "Start Download FW\r\n"), 1);
}

// The stress test from the window: the rounds counted in 1023, and a second press stops
// it at the end of the running round.
TEST_F(MainWindowTest, StressTestButtonRunsAndCancelsAtTheEndOfTheRound) {
  LoadExampleCameras({"jj"});
  WriteSettings("[SETTING]\nStressTest=1\n[STRESSTEST]\nDelay=100\n");
  OpenWindow();
  window_->LoadImageFile(QString::fromStdString(Image("jj")));
  Find<QCheckBox>(1021)->click();
  Find<QLineEdit>(1022)->setText("2");
  auto* button = Find<QPushButton>(1025);
  ASSERT_TRUE(button->isVisible());
  button->click();
  EXPECT_EQ(button->text(), "Cancel");
  WaitUntilIdle();
  EXPECT_EQ(app_->result(), app::kSuccess) << Log();
  EXPECT_EQ(Count(Log(), "######## Stress Test 2 / 2 ########\r\n"), 1);
  EXPECT_EQ(Text(1023), "2 /");
  EXPECT_EQ(button->text(), "Stress Test");

  Find<QLineEdit>(1022)->setText("5");
  HookLog([this, button](const std::string& line) {
    if (line.rfind("######## Stress Test 1 / 5", 0) != 0) return;
    QMetaObject::invokeMethod(window_.get(), [button] { button->click(); }, Qt::BlockingQueuedConnection);
  });
  button->click();
  WaitUntilIdle();
  EXPECT_EQ(Count(Log(), "Cancel stress test, please wait...\r\n"), 1);
  EXPECT_EQ(Count(Log(), "######## Stress Test 1 / 5 ########\r\n"), 1);
  EXPECT_EQ(Count(Log(), "######## Stress Test 2 / 5"), 0);
  EXPECT_EQ(button->text(), "Stress Test");
}

// A file the download's image checks refuse (3 bytes: no firmware code start) is logged
// with its checksums, but no download is offered for it.
TEST_F(MainWindowTest, ThreeByteFileIsNoDownload) {
  LoadExampleCameras({"nn"});
  OpenWindow();
  const std::string tiny = dir_.File("tiny.bin");
  WriteFileBytes(tiny, {0x01, 0x02, 0x03});
  window_->LoadImageFile(QString::fromStdString(tiny));
  EXPECT_EQ(Count(Log(), "CheckSum=0x6, CheckSum8=0x0 \r\n"), 1) << Log();
  EXPECT_FALSE(Find(1020)->isEnabled());
  window_->LoadImageFile(QString::fromStdString(Image("nn")));
  EXPECT_TRUE(Find(1020)->isEnabled());
}

}  // namespace
}  // namespace fw::test
