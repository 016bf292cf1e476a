/*
 * Runs one session of the tool. The constructor wires the log, the console callbacks and the
 * camera library's trace callback. Start loads settings, resolves the image path and picks a
 * camera, and Run or the Start* methods then perform the operation. Complete follows every
 * operation with the dated log copy, the result files and the console result line. Window work
 * goes through one worker thread gated by busy_, and each worker job holds cameras_, which
 * StartCameraAccess only tries to take. A command-line /all run instead gives each listed camera
 * its own Target and thread, and result_ carries the latest outcome that Run returns.
 */
#include "app/Application.h"

#include <atomic>
#include <thread>

#include "app/ImageFile.h"
#include "platform/Clock.h"
#include "platform/Paths.h"

namespace fw::app {

namespace {

// The library's trace lines go to the log of the running application.
std::atomic<AppLog*> g_library_log{nullptr};

// The library takes a plain function pointer, so the log is reached through the atomic instead of
// a capture; once the pointer is cleared, a late line is dropped.
void LibraryLine(const char* line) {
  if (AppLog* log = g_library_log.load()) log->Append(line);
}

}  // namespace

// The initializers run in the header's declaration order, which matches this list: log_ exists
// before app_ takes it, and app_ exists before devices_ and runner_ take it.
Application::Application(LaunchOptions options, System& system, Console* console)
    : log_(ProgramFolder()), app_(log_, system), console_(console), devices_(app_), runner_(app_) {
  app_.options = std::move(options);
  app_.rules = RuleEnvironment::For(system);
  // Without a console, the ask, message and status callbacks and the listeners stay as AppContext
  // and the runner leave them.
  if (console_ != nullptr) {
    log_.SetListener([this](std::string_view line) { console_->Line(line); });
    app_.ask = [this](const std::string& question) { return console_->Ask(question); };
    app_.message = [this](const std::string& text) { console_->Line(text + "\n"); };
    app_.status = [this](const std::string& text) { console_->Line(text); };
    runner_.SetProgressListener([this](Target& target, int percent) { console_->Progress(target.tag, percent); });
  }
  // The pointer is stored before the callback is registered, so the library's first trace line
  // already finds the log.
  g_library_log.store(&log_);
  camera::SetLogCallback(LibraryLine);
}

Application::~Application() {
  // The threads are joined first so no job is still running when the callback is removed and the
  // pointer cleared below, in the reverse order of the constructor.
  WaitForOperation();
  camera::SetLogCallback(nullptr);
  g_library_log.store(nullptr);
}

void Application::LoadSettings() {
  const std::string folder = ProgramFolder();
  // The current path goes in and the loader's path comes back, so a later reload reads the same
  // settings file.
  app_.settings = LoadToolSettings(folder, settings_path_);
  settings_path_ = app_.settings.settings_path;
  app_.results = LoadResultDefinition(folder);
  camera::SetLogLevel(app_.settings.LogLevelMask());
}

bool Application::Start() {
  const LaunchOptions& o = app_.options;
  const std::string folder = ProgramFolder();
  // The /ini option can change the settings path before the first load.
  settings_path_ = SettingsPathFromOption(folder, o.ini, settings_path_);
  LoadSettings();
  log_.SetCommandLineFile(app_.CommandLineOperation());

  app_.image_path = app_.settings.image_path;
  // An image named on the command line is tried as given, then inside the program folder; for
  // example, "fw.bin" missing in the working directory but present beside the program is taken
  // from there. When both fail, the run ends with kFwLoadFail, and Complete writes the result
  // files because of that code.
  if (!o.image_path.empty()) {
    if (FileExists(o.image_path)) {
      app_.image_path = o.image_path;
    } else if (const std::string in_folder = PathInFolder(folder, o.image_path); FileExists(in_folder)) {
      app_.image_path = in_folder;
    } else {
      result_ = kFwLoadFail;
      log_.Append("Cannot open : ");
      log_.Append(o.image_path);
      log_.Append("\r\n");
      Complete({});
      return false;
    }
  }
  // This selects from the first entry, passing over cameras that do not match. With no camera
  // listed, selected_ stays the fresh Target from the constructor.
  if (devices_.Refresh() > 0) devices_.Select(0, selected_.get());
  result_ = selected_->result;
  // /index is ignored with /all. A fresh Target is used so nothing from the first selection
  // carries over, and passing false inspects only the requested entry. For example, /index 3 with
  // two cameras gives kDeviceNotFound, which ends a command-line operation but lets a window run
  // continue with the first camera.
  if (o.index >= 0 && !o.all) {
    if (static_cast<std::size_t>(o.index) < devices_.Count()) {
      selected_ = std::make_unique<Target>();
      devices_.Select(static_cast<std::size_t>(o.index), selected_.get(), false);
      result_ = selected_->result;
    } else {
      result_ = kDeviceNotFound;
      log_.Printf("Device /index %d not found.\r\n", o.index);
      if (app_.CommandLineOperation()) {
        Complete({});
        return false;
      }
    }
  }
  return true;
}

AppResult Application::Run() {
  if (!Start()) return result_;
  const LaunchOptions& o = app_.options;
  // A plain launch with neither a command-line operation nor auto_execute set to 1 stops after
  // start-up, and its result is the one Start left.
  if (!o.command_line && app_.settings.auto_execute != 1) return result_;
  // Only download, dump or erase with /all, and not a stress test, run on every camera. Every
  // other case runs on the selected camera.
  result_ = o.all && !o.stress && (o.download || o.dump || o.erase) ? RunOnAll() : Dispatch();
  if (console_ != nullptr) console_->EndProgress();
  return result_;
}

std::size_t Application::RefreshDevices() {
  // The camera chosen before stays chosen while it is attached, wherever the list now
  // puts it; a camera is known by where it is plugged in, which a restart keeps.
  const std::string location = selected_->cam != nullptr ? selected_->device.info.location : std::string();
  // A fresh Target is made before the list is rebuilt, so no field of the previous selection
  // survives into the new one.
  selected_ = std::make_unique<Target>();
  const std::size_t count = devices_.Refresh();
  // A DFU-only entry has no cam, so its location is empty, PositionOf finds nothing, and the first
  // entry is chosen.
  if (count > 0) devices_.Select(devices_.PositionOf(location).value_or(0), selected_.get());
  // The result of the last operation stays until another one replaces it.
  if (selected_->result != kSuccess) result_ = selected_->result;
  return count;
}

void Application::SelectDevice(std::size_t position) {
  // An out-of-range position is ignored, keeping the current selection and result_.
  if (position >= devices_.Count()) return;
  selected_ = std::make_unique<Target>();
  devices_.Select(position, selected_.get());
  if (selected_->result != kSuccess) result_ = selected_->result;
}

bool Application::LoadImage(const std::string& path) {
  app_.image_path = path;
  // Both paths are set before loading, so the target shows the attempted path even when the load
  // fails. Only a load failure replaces result_.
  selected_->image_path = path;
  if (LoadImageFile(app_, path, selected_.get())) return true;
  if (selected_->result == kFwLoadFail) result_ = kFwLoadFail;
  return false;
}

bool Application::StartCameraAccess(std::function<void(camera*)> access, std::function<void(bool ran)> done) {
  // The exchange allows at most one access at a time. The previous thread is joined before being
  // reassigned, because assigning to a joinable std::thread terminates the program.
  if (access_busy_.exchange(true)) return false;
  if (access_thread_.joinable()) access_thread_.join();
  access_thread_ = std::thread([this, access = std::move(access), done = std::move(done)] {
    bool ran = false;
    {
      std::unique_lock cameras(cameras_, std::try_to_lock);
      // The lock is only tried, so an access never waits on a job. busy_ is checked as well
      // because OnWorker raises it before its thread has taken the mutex.
      if (cameras.owns_lock() && !busy_.load()) {
        access(selected_->cam);
        ran = true;
      }
    }
    // The flag is cleared before done runs, so done may start the next access.
    access_busy_.store(false);
    if (done) done(ran);
  });
  return true;
}

bool Application::OnWorker(std::function<void()> work, std::function<void()> done) {
  if (busy_.exchange(true)) return false;
  // The exchange keeps a single job in flight, and joining the finished thread lets worker_ be
  // reassigned.
  if (worker_.joinable()) worker_.join();
  worker_ = std::thread([this, work = std::move(work), done = std::move(done)] {
    {
      // The lock makes a job that starts during a camera access wait until that access ends.
      std::lock_guard cameras(cameras_);
      work();
    }
    // Free before `done`, so that what it starts may run next.
    busy_.store(false);
    if (done) done();
  });
  return true;
}

bool Application::StartOperation(Operation operation, std::function<void(AppResult)> done) {
  return OnWorker(
      [this, operation] {
        // result_ and Complete run inside the job, under cameras_, and the done callback then
        // reads result_ once busy_ has been lowered.
        Target* target = selected_.get();
        switch (operation) {
          case Operation::kDownload: result_ = runner_.RunDownload(target); break;
          case Operation::kDump: result_ = runner_.RunDump(target); break;
          case Operation::kErase: result_ = runner_.RunErase(target); break;
        }
        Complete({target});
      },
      [this, done = std::move(done)] {
        if (done) done(result_);
      });
}

bool Application::StartRefresh(std::function<void()> done) {
  return OnWorker([this] { RefreshDevices(); }, std::move(done));
}

bool Application::StartSelect(std::size_t position, std::function<void()> done) {
  return OnWorker([this, position] { SelectDevice(position); }, std::move(done));
}

// This only waits for the threads to end; it stops nothing.
void Application::WaitForOperation() {
  if (worker_.joinable()) worker_.join();
  if (access_thread_.joinable()) access_thread_.join();
}

void Application::SetLogListener(std::function<void(std::string_view)> listener) {
  log_.SetListener(std::move(listener));
}

void Application::SetProgressListener(ProgressListener listener) { runner_.SetProgressListener(std::move(listener)); }

AppResult Application::Dispatch() {
  const LaunchOptions& o = app_.options;
  AppResult result = kSuccess;
  // Options are checked in this order, so the first one set wins. auto_execute set to 1 forces a
  // download even when /dump or /erase is given, and with no operation set the result stays
  // kSuccess but Complete still runs.
  if (o.stress) {
    // A command-line stress test runs to its end: nothing cancels it.
    static const std::atomic<bool> kNoCancel{false};
    result = runner_.RunStressTest(selected_.get(), o.stress_rounds, kNoCancel);
  } else if (app_.settings.auto_execute == 1 || o.download) {
    result = runner_.RunDownload(selected_.get());
  } else if (o.dump) {
    result = runner_.RunDump(selected_.get());
  } else if (o.erase) {
    result = runner_.RunErase(selected_.get());
  } else if (o.version) {
    std::string text;
    result = runner_.RunVersion(selected_.get(), &text);
    if (console_ != nullptr && !text.empty()) console_->Line(text);
  } else if (o.check) {
    // /check compares against the command-line image when one was named, otherwise the image
    // chosen at start-up.
    std::string image = o.image_path.empty() ? app_.image_path : o.image_path;
    result = runner_.RunCheck(selected_.get(), image);
  }
  result_ = result;
  Complete({selected_.get()});
  return result;
}

AppResult Application::RunOnAll() {
  const LaunchOptions& o = app_.options;
  all_.clear();
  for (std::size_t i = 0; i < devices_.Count(); ++i) {
    auto target = std::make_unique<Target>();
    // The location becomes the tag that prefixes this camera's log lines, console progress and
    // result record.
    target->tag = devices_.At(i).info.location;
    all_.push_back(std::move(target));
  }
  if (all_.empty()) {
    result_ = kDeviceNotFound;
    Complete({});
    return result_;
  }
  // One worker per camera, from its selection to the end of its operation; each keeps
  // its own time line, so that cameras worked at once take the time of the slowest.
  const std::uint64_t fork = CurrentClock().TickMs();
  std::vector<std::thread> workers;
  for (std::size_t i = 0; i < all_.size(); ++i) {
    // Each worker selects only its own entry (choose_next false), so two workers never take the
    // same camera. The pointer into all_ stays valid because all_ is not resized while the workers
    // run.
    workers.emplace_back([this, &o, fork, i, t = all_[i].get()] {
      ScopedOwnTimeLine time_line(fork);
      ScopedLogTag tag(t->tag);
      devices_.Select(i, t, false);
      if (!t->matched) {
        // A failure already recorded during selection, such as kFwLoadFail, is kept; otherwise the
        // camera is marked kDeviceNotMatch.
        if (t->result == kSuccess) t->result = kDeviceNotMatch;
        return;
      }
      if (o.download) {
        runner_.RunDownload(t);
      } else if (o.dump) {
        runner_.RunDump(t);
      } else {
        runner_.RunErase(t);
      }
    });
  }
  // Every worker is joined before any Target is read.
  for (auto& worker : workers) worker.join();
  result_ = kSuccess;
  std::vector<const Target*> targets;
  for (const auto& target : all_) {
    targets.push_back(target.get());
    const SelectedDevice& d = target->device;
    log_.Printf("Result %s : Vid=0x%.4X, Pid=0x%.4X, Bcd=0x%.4X : %d %s\r\n", target->tag.c_str(), d.info.vendor_id,
                d.info.product_id, d.info.revision, target->result, ResultName(target->result));
    // The first failing camera in list order decides; results 0, 5 and 7 give 5.
    if (result_ == kSuccess && target->result != kSuccess) result_ = target->result;
  }
  Complete(targets);
  return result_;
}

ResultRecord Application::RecordOf(const Target& target) const {
  ResultRecord r;
  const SelectedDevice& d = target.device;
  r.vid = d.info.vendor_id;
  r.pid = d.info.product_id;
  r.bcd = d.info.revision;
  r.sub = d.sub_version;
  r.manufacturer = d.manufacturer;
  r.serial = d.serial_number;
  // A tag, set in /all runs, replaces the device location in the record.
  r.location = target.tag.empty() ? d.info.location : target.tag;
  r.code = target.result;
  return r;
}

void Application::Complete(const std::vector<const Target*>& targets) {
  const LocalTime now = CurrentClock().Now();
  if (app_.settings.log) log_.SaveCopy(now);
  std::vector<ResultRecord> records;
  for (const Target* target : targets) records.push_back(RecordOf(*target));
  // A call with no targets, after a failed start-up, still writes one record: the selected
  // Target's, carrying result_ as its code.
  if (records.empty()) {
    records.push_back(RecordOf(*selected_));
    records.back().code = result_;
  }
  // Result files are written when the settings ask for them, on any command-line run, and always
  // on an image load failure. They are treated as multi-camera when there are several targets or
  // /all was given.
  if (app_.settings.output_result > 0 || app_.options.command_line || result_ == kFwLoadFail) {
    const ResultWriting how{app_.settings.program_folder, app_.settings.output_result, app_.CommandLineOperation(),
                            targets.size() > 1 || app_.options.all};
    WriteResultFiles(how, app_.results, result_, records, now);
  }
  if (console_ != nullptr) console_->Line("Result: " + std::to_string(result_) + " " + ResultText(result_) + "\n");
  // An interactive run may restart the computer after its operation; a command-line run
  // never does.
  if (app_.options.force_restart && !app_.options.command_line && !targets.empty()) {
    app_.system.RequestForcedRestart();
  }
}

}  // namespace fw::app
