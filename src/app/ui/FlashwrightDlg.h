// The main window: the log, the result bar, the list of cameras, the selected camera's
// details against the loaded image's, and the buttons that start operations. It is a view
// over the application core: the list, the selection, the image and the operations are
// the core's, run on its worker; log lines, progress and the end of the work come back
// through queued signals, so the window never waits for a camera.
//
// Each control has its dialog id as its object name ("1020" is the Download button).
#pragma once

#include <QMainWindow>
#include <QString>
#include <atomic>
#include <map>

#include "app/Application.h"
#include "app/ui/ClockTimer.h"
#include "app/ui/ControlMap.h"

class QCheckBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPlainTextEdit;
class QPushButton;
class QRadioButton;
class QAction;
class QTimer;

namespace fw::ui {

class DeviceListWatch;
class CPreviewDlg;
class TextProgressBar;
class CRegrw;
class CHistoryDlg;

class CFlashwrightDlg : public QMainWindow {
  Q_OBJECT
 public:
  // `app` has been opened (Application::Open) and outlives the window.
  explicit CFlashwrightDlg(app::Application& app, QWidget* parent = nullptr);
  ~CFlashwrightDlg() override;

  // Whether an operation, a list refresh or a selection runs on the worker, or a refresh
  // of the list is due (a camera arrived or left, or an operation ended).
  bool Running() const;
  // The control with this dialog id.
  QWidget* Control(int id) const;

  void LoadImageFile(const QString& path);
  void StartDownload();
  void StartDump();
  void StartErase();
  void RefreshDeviceList();
  // "Stress Test" (1025): starts the stress test with the rounds of 1022, or while it runs
  // asks it to stop at the end of its round.
  void PressStressTest();
  // The menu item with this id (null without a menu bar).
  QAction* MenuAction(int id) const;

 signals:
  // Emitted on the thread that logs or works; delivered queued on the window's thread.
  void LogLine(const QString& text);
  void ProgressReported(int percent);
  void OperationEnded(int result);
  void ListRefreshed();
  void DeviceSelected();
  // The window accepted a close.
  void Closed();
  // The operator asked for an auxiliary window ("RegRW" and "Register R/W", "&History",
  // "Serial&Number", "Preview"); the windows that serve them connect here.
  void RegisterWindowRequested();
  void HistoryWindowRequested();
  void StringRuleDialogRequested();
  void PreviewRequested();

 protected:
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dropEvent(QDropEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  void BuildControls();
  // Menu 134 (FlashwrightMenu.cpp): its items and their check marks.
  void BuildMenu();
  void OnMenuCommand(int id);
  void SetMenuChecks();
  // Subscribes to camera arrival and removal.
  void WatchDevices();
  void ApplySettingsToWindow();
  // Dark or normal colours for the whole application, so that every window follows.
  static void ApplyDarkMode(bool dark);
  // The status bar's seconds of the running operation and the process's memory.
  void RefreshStatusPanes();
  // After a list refresh: the automatic download of AutoExecute and AutoDL.
  void AutoStartAfterRefresh();
  // The command line's operation, 300 ms after the window opened.
  void RunCommandLine();
  // Runs `start` now, or once the list refresh or selection on the worker has ended.
  void StartWhenIdle(std::function<void()> start);
  // Asks whether to stop the running operation; on yes asks it to stop.
  bool ConfirmAbort();
  // Whether the download's image checks refuse the loaded image for the selected camera.
  void CheckImageForCamera();
  // Before an operation on the worker starts: the result bar, the counters, the controls.
  void PrepareForOperation();
  void ShowDevice();
  void ShowImage();
  void ShowResult(app::AppResult result);
  void ClearResultBar();
  void UpdateEnabling();
  void StartOperation(app::Application::Operation operation);
  void OnLogLine(const QString& text);
  void OnProgress(int percent);
  void OnOperationEnded(int result);
  void OnListRefreshed();
  void OnDeviceSelected();
  void OnListSelection(int row);
  void ChooseImageFile();
  bool AskOnWindowThread(const QString& question);
  void MessageOnWindowThread(const QString& text);
  void SetTitleBusy(int percent);
  // The auxiliary windows: the register and history windows are made once and live with
  // this window; the string rule dialog is made for each opening.
  void ShowRegisterWindow();
  void ShowHistoryWindow();
  void OpenStringRuleDialog();
  // The "New" column: the strings the next download would write (with an image loaded).
  void ShowNewStrings();

  template <typename T>
  T* Add(int id, T* widget);

  app::Application& app_;
  ControlMap controls_;
  QPlainTextEdit* log_ = nullptr;
  TextProgressBar* bar_ = nullptr;
  QListWidget* list_ = nullptr;
  QPushButton* download_ = nullptr;
  QLineEdit* image_path_ = nullptr;
  QLineEdit* flash_name_ = nullptr;
  QCheckBox* stress_check_ = nullptr;
  QLabel* status_message_ = nullptr;
  QLabel* status_seconds_ = nullptr;
  QLabel* status_memory_ = nullptr;
  DeviceListWatch* watch_ = nullptr;
  // Made at the first press of "Preview", over the log window.
  CPreviewDlg* preview_ = nullptr;
  bool running_ = false;
  bool filling_list_ = false;
  QString title_;
  CRegrw* register_window_ = nullptr;
  CHistoryDlg* history_window_ = nullptr;
  std::map<int, QAction*> menu_;
  bool image_refused_ = false;
  // An operation (not a list refresh) runs on the worker.
  bool operation_running_ = false;
  // The window closes once the worker is done.
  bool close_pending_ = false;
  std::function<void()> start_when_idle_;
  int seconds_ = 0;
  QTimer* status_timer_ = nullptr;
  ClockTimer auto_timer_;     // 34964: the automatic download a second after the list
  ClockTimer command_timer_;  // 34963: the command line's operation after opening
  // The stress test: running, and the cancel its loop looks at between rounds.
  bool stress_running_ = false;
  std::atomic<bool> stress_cancel_{false};
};

// The program's window run: opens the application (settings, image, camera list), shows
// the window and runs its events until it is closed; the result of the last operation,
// which is the exit code. A QApplication must exist.
app::AppResult RunMainWindow(app::Application& app);

}  // namespace fw::ui
