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
#include <map>

#include "app/Application.h"

class QCheckBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPlainTextEdit;
class QPushButton;
class QRadioButton;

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

 private:
  void BuildControls();
  // Subscribes to camera arrival and removal.
  void WatchDevices();
  void ApplySettingsToWindow();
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
  std::map<int, QWidget*> controls_;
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
};

// The program's window run: opens the application (settings, image, camera list), shows
// the window and runs its events until it is closed; the result of the last operation,
// which is the exit code. A QApplication must exist.
app::AppResult RunMainWindow(app::Application& app);

}  // namespace fw::ui
