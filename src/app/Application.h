// The application without its window: start-up (settings, command-line image, the
// camera list and the choice of a camera), the requested operation, and what follows
// every operation (result bar text, result files, the dated log copy, the forced
// restart). A window is a view over it; a command-line run drives it directly and exits
// with its result.
//
// A command-line run with /all runs the operation on every listed camera at once, one
// worker per camera: each camera's state stays in its Target, its log lines carry its
// location, the result file has a line per camera, and the result is the first failing
// camera's (in list order), or 0.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/AppContext.h"
#include "app/Console.h"
#include "app/DeviceList.h"
#include "app/OperationRunner.h"
#include "app/Target.h"

namespace fw::app {

class Application {
 public:
  // `console` is the terminal of a command-line run (null without one).
  Application(LaunchOptions options, System& system, Console* console);
  ~Application();
  Application(const Application&) = delete;
  Application& operator=(const Application&) = delete;

  // Start-up and the requested operation; the result, which is the exit code.
  AppResult Run();

  // A window's run. Open is the start-up without the operation: settings, the command
  // line's image, the camera list and the choice of a camera; false when the run is to
  // end at once with result().
  bool Open() { return Start(); }
  // Lists the cameras again and selects the camera selected before when it is still
  // attached (at the same location), else the first; the number listed.
  std::size_t RefreshDevices();
  // Selects a list entry (a camera that may not receive the image is passed over for the
  // next one, as the list box does).
  void SelectDevice(std::size_t position);
  // The same two on the worker, since both talk to the cameras and wait between their
  // requests; `done` is called on the worker. False (nothing started) while it is busy.
  bool StartRefresh(std::function<void()> done);
  bool StartSelect(std::size_t position, std::function<void()> done);
  // A short access to the selected camera (the register window's) on a thread of its own,
  // so that it never holds up the window. It never meets a worker job on the cameras: it
  // runs only while the worker is idle, and a job started meanwhile waits for it (an access
  // is a few requests). `access` receives the selected camera's handle (null without one);
  // `done` is called on the access's thread, with false when the access did not run
  // because an operation, a list refresh or a selection had the cameras. False (nothing
  // started) while another access runs.
  bool StartCameraAccess(std::function<void(camera*)> access, std::function<void(bool ran)> done);
  // The image the operator chose, loaded and identified for the selected camera; false
  // when it cannot be read or identified (result 9 when it is no image of this camera).
  bool LoadImage(const std::string& path);

  enum class Operation { kDownload, kDump, kErase };
  // Runs the operation on the selected camera on the worker, then what follows every
  // operation. `done` is called on the worker with the result when all is finished. False
  // (and nothing started) while another operation runs.
  bool StartOperation(Operation operation, std::function<void(AppResult)> done);
  bool Busy() const { return busy_.load(); }
  // The command line's operation (as Run would dispatch it) on the worker, for a window
  // that shows its progress; `done` as for StartOperation.
  bool StartCommandLine(std::function<void(AppResult)> done);
  // The stress test on the selected camera on the worker: `rounds` downloads until
  // `cancel` turns true (looked at between rounds); `on_round` is called on the worker as
  // each round starts with the round (from 1) and the rounds.
  bool StartStressTest(int rounds, const std::atomic<bool>& cancel, std::function<void(int, int)> on_round,
                       std::function<void(AppResult)> done);
  // The operator's abort of the running operation: it stops at its next safe point (see
  // OperationRunner::SetCancelFlag). Every operation started afterwards runs anew.
  void RequestAbort() { abort_.store(true); }
  // Waits until the worker has ended.
  void WaitForOperation();

  // Where the log lines, progress reports, questions and messages of a window's run go;
  // they are called on the thread that logs, mostly the worker.
  void SetLogListener(std::function<void(std::string_view)> listener);
  void SetProgressListener(ProgressListener listener);

  // "&Reload setting": the settings file and the result file definition read again.
  void LoadSettings();
  // The library's trace levels shown in the log, from the LOG keys of the settings.
  void ApplyLogLevel();

  AppContext& context() { return app_; }
  DeviceList& devices() { return devices_; }
  Target& selected() { return *selected_; }
  AppLog& log() { return log_; }
  AppResult result() const { return result_; }
  // The outcome of an operation a window runs itself (the preview).
  void SetResult(AppResult result) { result_ = result; }

 private:
  bool Start();
  // The command line's operation: on every camera with /all, else Dispatch.
  AppResult RunCommandLineOperation();
  AppResult Dispatch();
  AppResult RunOnAll();
  // What follows every operation.
  void Complete(const std::vector<const Target*>& targets);
  ResultRecord RecordOf(const Target& target) const;
  // Runs `work` on the worker, then `done` once the worker is free again; false while
  // it is busy.
  bool OnWorker(std::function<void()> work, std::function<void()> done);
  // The same for an operation: the abort flag lowered, `done` given the result.
  bool OperationOnWorker(std::function<void()> work, std::function<void(AppResult)> done);

  AppLog log_;
  AppContext app_;
  Console* console_;
  DeviceList devices_;
  OperationRunner runner_;
  std::unique_ptr<Target> selected_ = std::make_unique<Target>();
  std::vector<std::unique_ptr<Target>> all_;
  AppResult result_ = kSuccess;
  std::string settings_path_;
  std::thread worker_;
  std::atomic<bool> busy_{false};
  // Held by each worker job and by a camera access.
  std::mutex cameras_;
  std::thread access_thread_;
  std::atomic<bool> access_busy_{false};
  std::atomic<bool> abort_{false};
};

}  // namespace fw::app
