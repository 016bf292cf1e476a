// The preview window: a borderless child of the main window laid exactly over its log
// window, showing the selected camera's video so that the operator sees the camera still
// streams after an operation.
//
// The "Preview" button toggles it. Starting logs "Start Preview", starts the camera's
// video and a worker of its own: when the video runs the window is shown over the log
// and the worker logs "Preview ok", waits 100 ms and 50 x 100 ms on the process clock
// and logs "Preview finished" (result 0; the video goes on until stopped); when it does
// not, the window is hidden and the worker logs "Preview fail", waits 500 ms and ends
// with the failure code. A press while the application's worker runs an operation starts
// nothing. A second press stops the video and hides the window. The camera
// leaving while it streams gives result 4: "Device lost" is logged and the preview stops.
// A stop, or a device lost, during the worker's wait ends the worker without its closing
// line, so that a lost camera is never reported as a finished preview.
//
// When the video stops, the outcome of the stop is drawn at (10, 10)-(100, 60): "No. %d OK"
// in green or "No. %d FAILED." in red, numbered by the stops so far.
#pragma once

#include <QImage>
#include <QPointer>
#include <QString>
#include <QWidget>
#include <atomic>
#include <memory>
#include <thread>

#include "app/Application.h"

namespace fw::ui {

class PreviewSource;

class CPreviewDlg : public QWidget {
  Q_OBJECT
 public:
  // `main_window` is the parent, `log_window` the child of it whose place the preview
  // takes; both outlive this window, as does `app`.
  CPreviewDlg(app::Application& app, QWidget* main_window, QWidget* log_window);
  ~CPreviewDlg() override;

  // The "Preview" button.
  void Toggle();
  // The video runs.
  bool Previewing() const { return previewing_; }
  // The preview worker runs.
  bool WorkerRunning() const { return worker_running_; }
  // The result of the last preview (0, 4 for a lost camera, or the failure code).
  app::AppResult Result() const { return result_; }
  // The last frame shown, the drawn stop outcome, and why the last start failed.
  const QImage& Frame() const { return frame_; }
  const QString& OutcomeText() const { return outcome_; }
  const QString& LastError() const { return error_; }

 signals:
  // The worker ended with this result (not for a worker cut short by a stop).
  void Finished(int result);
  // Delivered queued from the worker.
  void WorkerEnded(int result, bool completed);

 protected:
  void paintEvent(QPaintEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void Start();
  // Stops the video and hides the window; draws the stop's outcome.
  void StopVideo();
  void OnStarted(int result, const QString& error);
  void OnDeviceLost();
  void OnWorkerEnded(int result, bool completed);
  void RunWorker(bool started, app::AppResult failure);
  void FollowLogWindow();
  void JoinWorker();

  app::Application& app_;
  QPointer<QWidget> log_window_;
  std::unique_ptr<PreviewSource> source_;
  std::thread worker_;
  std::atomic<bool> cut_short_{false};
  bool worker_running_ = false;
  bool starting_ = false;
  bool previewing_ = false;
  int stops_ = 0;
  app::AppResult result_ = app::kSuccess;
  QImage frame_;
  QString outcome_;
  QColor outcome_colour_;
  QString error_;
};

}  // namespace fw::ui
