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

#include <memory>
#include <string>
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

  // "&Reload setting": the settings file and the result file definition read again.
  void LoadSettings();

  AppContext& context() { return app_; }
  DeviceList& devices() { return devices_; }
  Target& selected() { return *selected_; }
  AppLog& log() { return log_; }
  AppResult result() const { return result_; }

 private:
  bool Start();
  AppResult Dispatch();
  AppResult RunOnAll();
  // What follows every operation.
  void Complete(const std::vector<const Target*>& targets);
  ResultRecord RecordOf(const Target& target) const;

  AppLog log_;
  AppContext app_;
  Console* console_;
  DeviceList devices_;
  OperationRunner runner_;
  std::unique_ptr<Target> selected_ = std::make_unique<Target>();
  std::vector<std::unique_ptr<Target>> all_;
  AppResult result_ = kSuccess;
  std::string settings_path_;
};

}  // namespace fw::app
