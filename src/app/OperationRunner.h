// The operations on one camera: download (with re-work and serial-number-only writes),
// dump, erase, the stress test, the version query and the check mode. Each takes the
// camera's Target, runs the application's pre-checks, calls the camera library, logs the
// texts of the tool and leaves one application result in the target.
//
// An operation runs on the thread that calls it: the command line calls it directly, a
// window on a worker of its own (RunOnWorker), a run on several cameras on one worker per
// camera. Progress goes to the target (and to the listener given) through the library's
// progress callback, which is routed by thread.
#pragma once

#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "app/StringRules.h"

#include "app/AppContext.h"
#include "app/ProgressRoute.h"
#include "app/Target.h"

namespace fw::app {

class OperationRunner {
 public:
  explicit OperationRunner(AppContext& app) : app_(app) {}

  // Called with the percent of every progress report of the calling thread's operation.
  void SetProgressListener(ProgressListener listener) { listener_ = std::move(listener); }
  // The operator's abort (may be null). It is looked at before a camera's flash is
  // touched, between the sectors of an erase and, through the camera library, between
  // the blocks of a download; an operation it stops ends with 21863 (User abort) and a
  // line telling whether the camera was left untouched or part-written.
  void SetCancelFlag(const std::atomic<bool>* cancel) { cancel_ = cancel; }
  // Called as each round of the stress test starts: the round (from 1) and the rounds.
  void SetStressRoundListener(std::function<void(int, int)> listener) { round_listener_ = std::move(listener); }

  // The operations. Each ends with its success or failure text logged and the result in
  // target->result (also returned).
  AppResult RunDownload(Target* target);
  AppResult RunDump(Target* target);
  AppResult RunErase(Target* target);
  // The version query: the camera's bcdDevice as "%04X\n" to `out` and fw_version.txt of
  // the current folder. Without a camera (31), or when the file cannot be written (21862),
  // no fw_version.txt is left there.
  AppResult RunVersion(Target* target, std::string* out);
  // The check mode: 21864 when the camera already runs the image, 10 when it is
  // protected, else 0.
  AppResult RunCheck(Target* target, const std::string& image_path);
  // The stress test: `rounds` downloads, `Delay` ms apart, stopping at the first failure
  // or when `cancel` turns true. Only offered with the setting StressTest (21862
  // without it, or without rounds). Its lines also go to StressTest.txt.
  AppResult RunStressTest(Target* target, int rounds, const std::atomic<bool>& cancel);

  // Where the dump of a camera goes: Dump.bin in the program folder, Dump-<tag>.bin for a
  // camera of several.
  std::string DumpPath(const Target& target) const;

 private:
  AppResult Download(Target* target);
  AppResult DownloadBody(Target* target, std::string* text);
  AppResult EraseBody(Target* target, std::string* text);
  AppResult DumpBody(Target* target, std::string* text);
  // The bodies of a camera reached through its DFU context.
  AppResult DfuDownloadBody(Target* target, std::string* text);
  AppResult DfuEraseBody(Target* target, std::string* text);
  // Whether the target goes through DFU: no camera handle, or a DFU context of its ids.
  static bool ThroughDfu(const Target& target);
  // Write protection: 10 when the camera stays protected (after the unlock of DEBUG
  // unlocksf when set), else 0.
  AppResult CheckProtection(Target* target);
  bool Previewing(Target* target);
  AppResult FamilyQChecks(Target* target);
  AppResult KeepDataIntoImage(Target* target, std::vector<std::uint8_t>* image, std::string* text);
  // Writes the plan's strings into the image, each read back; false at the first that
  // does not come back as planned. `written` receives the strings written.
  bool WriteStringsIntoImage(Target* target, const StringPlan& plan, std::vector<std::uint8_t>* image,
                             std::vector<StringKind>* written);
  // Serial-number-only mode: one string written to the device.
  HRESULT WriteSerialOnly(Target* target, StringPlan* plan, const std::optional<std::string>& serial,
                          const std::optional<std::string>& shop_floor_text, std::vector<StringKind>* written);
  AppResult FinishDownload(Target* target, HRESULT outcome, const StringPlan& plan,
                           const std::vector<StringKind>& written, std::string* text);
  void Post(HRESULT code);
  // Runs `body` with the progress of this thread routed to the target.
  template <typename Body>
  AppResult WithProgress(Target* target, Body body);

  bool Cancelled() const { return cancel_ != nullptr && cancel_->load(); }
  // The abort taken before anything was written: the texts and 21863.
  AppResult AbortedUntouched();

  AppContext& app_;
  ProgressListener listener_;
  const std::atomic<bool>* cancel_ = nullptr;
  std::function<void(int, int)> round_listener_;
};

}  // namespace fw::app
