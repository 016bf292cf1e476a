// flashwright: the application. When a display can be reached it shows the window: an
// operation on the command line (/s, /d, /e, /ver, /cmd_check, /stress) starts 300 ms
// after the window opened, and the window closes at its end. Without a display the
// operation runs headless and prints the log and a progress bar. Either way the program
// exits with the exit status of its result (ExitStatus: one status per result, in
// 0..125), and a command-line run ends with "Result: <code> <name>" as its last line.
#include <QApplication>
#include <cstdio>
#include <string>
#include <vector>

#include "app/AppResult.h"
#include "app/Application.h"
#include "app/Console.h"
#include "app/InstanceLock.h"
#include "app/LaunchOptions.h"
#include "app/ui/FlashwrightDlg.h"
#include "dfu/DfuBus.h"
#include "platform/Display.h"
#include "platform/Paths.h"
#include "platform/System.h"
#include "platform/select/BackendSelect.h"

namespace {

// Ends a run that stopped before the application started: the result as the last line.
int EndBeforeStart(fw::app::AppResult result) {
  std::printf("Result: %d %s\n", result, fw::app::ResultText(result).c_str());
  return fw::app::ExitStatus(result);
}

}  // namespace

int main(int argc, char** argv) {
  using namespace fw;
  using namespace fw::app;
  const std::vector<std::string> args(argv + 1, argv + argc);
  const LaunchOptions options = ParseLaunchOptions(args);
  if (options.help) {
    std::fputs(LaunchOptionsHelp().c_str(), stdout);
    return 0;
  }
  for (const std::string& key : options.unknown_switches) {
    std::fprintf(stderr, "flashwright: no switch '%s' (see --help); ignored\n", key.c_str());
  }
  for (const std::string& arg : options.ignored) {
    std::fprintf(stderr, "flashwright: parameter '%s' follows no switch; ignored\n", arg.c_str());
  }
  if (options.all && options.stress) {
    std::fputs("flashwright: /all does not apply to /stress; the stress test runs on the chosen camera\n", stderr);
  }
  if (!options.folder.empty()) {
    if (!IsFolder(options.folder)) {
      std::fprintf(stderr, "flashwright: --folder %s: no such folder\n", options.folder.c_str());
      return EndBeforeStart(kUnknownError);
    }
    SetProgramFolder(options.folder);
  }

  InstanceLock lock;
  if (!options.skip_instance_check) {
    std::string error;
    switch (lock.Acquire(&error)) {
      case InstanceLock::Outcome::kAcquired: break;
      case InstanceLock::Outcome::kUnavailable:
        std::fprintf(stderr, "flashwright: %s; going on without the single-instance check\n", error.c_str());
        break;
      case InstanceLock::Outcome::kHeldElsewhere:
        std::fputs("There is already an instance of this application running.\n", stderr);
        // A command-line run did nothing: it must not answer success.
        return options.command_line ? EndBeforeStart(kAnotherInstance) : 0;
    }
  }

  const BackendSelection backend = InstallBackendFromEnvironment();
  if (backend.result != S_OK) {
    std::fprintf(stderr, "flashwright: %s=%s: %s\n", kSimulationVariable, backend.bench_file.c_str(),
                 backend.error.c_str());
    return EndBeforeStart(kDeviceNotFound);
  }
  LinuxSystem system;
  AppResult result = kSuccess;
  {
    const dfu::DfuBusScope dfu_bus;
    // The sessions are probed once: the decision and the platform Qt is given agree.
    const DisplayProbe display = SystemDisplayProbe();
    const std::string platforms = QtPlatformsToTry(display);
    const bool available = display.env("QT_QPA_PLATFORM").empty() ? !platforms.empty() : DisplayAvailable(display);
    if (ChooseRunMode(options, available) == RunMode::kWindow) {
      // Qt connects to a display that answers (Wayland first), not to its built-in default.
      qputenv("QT_QPA_PLATFORM", QByteArray::fromStdString(platforms));
      // The switches are the program's own: Qt is given the program name alone.
      int qt_argc = 1;
      QApplication qt(qt_argc, argv);
      // A command-line run keeps the terminal for what a script reads (the version of
      // /ver, the "Result:" line); the window shows the log and the progress.
      Application app(options, system, options.command_line ? &Console::Standard() : nullptr);
      result = ui::RunMainWindow(app);
    } else {
      Application app(options, system, &Console::Standard());
      result = app.Run();
    }
  }
  UninstallBackend();
  return ExitStatus(result);
}
