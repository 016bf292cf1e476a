// What every part of a run shares: the settings, the command line, the log, the system
// services, the counters of the string rules, and how questions and messages reach the
// operator. Per-camera state lives in the camera's Target (Target.h); what is shared and
// written during a run is written under `lock`.
#pragma once

#include <functional>
#include <mutex>
#include <string>

#include "app/AppLog.h"
#include "app/LaunchOptions.h"
#include "app/ResultFiles.h"
#include "app/StringRules.h"
#include "app/ToolSettings.h"
#include "platform/System.h"

namespace fw::app {

struct AppContext {
  AppContext(AppLog& app_log, System& app_system) : log(app_log), system(app_system) {}

  ToolSettings settings;
  LaunchOptions options;
  ResultDefinition results;
  AppLog& log;
  System& system;
  RuleEnvironment rules;
  RuleCounterBook counters;
  // The image path the operator chose (the image edit of the window): the command line's,
  // else [SETTING] bin.
  std::string image_path;
  // A Yes/No question (true: yes) and a message box; a command-line run asks on the
  // terminal.
  std::function<bool(const std::string&)> ask;
  std::function<void(const std::string&)> message;
  // Messages of the status bar ("[0x%08X] %s\n" for device codes).
  std::function<void(const std::string&)> status;
  std::mutex lock;

  // A command-line download, dump or erase: results go to Log.txt and Result.txt.
  bool CommandLineOperation() const { return options.download || options.dump || options.erase; }
  // A silent run: a download requested on the command line.
  bool Silent() const { return options.command_line && options.download; }
};

}  // namespace fw::app
