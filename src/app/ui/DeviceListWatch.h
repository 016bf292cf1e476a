// When the window lists the cameras again: a camera arrived (after EnumDelay, the time
// the system needs to finish setting the camera up), a camera left (after 100 ms), and
// 300 ms after every operation. It also keeps the progress-clear counter, which decides
// whether a refresh clears the result bar: a camera that comes back within
// ClearProgressBarTime (a restart, a loose cable) keeps the last result shown; a camera
// away longer, or a new one, starts with an empty bar.
//
// Notifications come from the platform backend on a thread of its own and reach the
// window's thread queued. While an operation runs they are dropped (the operation's own
// camera restarts, and the list is refreshed after it anyway). While a refresh or a
// selection runs on the worker they are kept and acted on once it has ended, so that a
// camera that came or went after the listing had looked is not missed.
//
// Every delay runs on the process clock (ClockTimer). The progress-clear counter counts
// the 100 ms steps from a removal to the next arrival, reading the process clock at both
// ends instead of ticking: a ticking timer would move a virtual clock by itself.
#pragma once

#include <QObject>
#include <cstdint>
#include <functional>

#include "app/ToolSettings.h"
#include "app/ui/ClockTimer.h"
#include "platform/DeviceEvents.h"

namespace fw::ui {

class DeviceListWatch : public QObject {
  Q_OBJECT
 public:
  // `busy`: whether the window's worker runs (an operation, a refresh or a selection).
  // `refresh`: lists the cameras again.
  DeviceListWatch(app::ToolSettings& settings, std::function<bool()> busy, std::function<void()> refresh,
                  QObject* parent = nullptr);
  ~DeviceListWatch() override;

  // Starts the notifications of the installed backend: S_OK, also when the backend has
  // none; else the system's reason.
  HRESULT Subscribe();

  // What the window tells: an operation starts (its result replaces the bar, so an
  // earlier removal no longer counts) and ends (the list is refreshed 300 ms later).
  void OperationStarted();
  void OperationEnded();
  // A refresh starts: the pending refreshes are covered by it.
  void RefreshStarted();
  // A refresh has ended: true when the result bar is to be cleared.
  bool RefreshEnded();
  // The worker has ended its refresh or selection: changes seen meanwhile are acted on.
  void Idle();
  // A refresh is due (one of the timers runs).
  bool Pending() const;

  // The progress-clear counter now, in milliseconds.
  std::uint32_t ProgressClearMs() const;

 private:
  void OnChange(DeviceChange change);
  void Schedule(DeviceChange change);
  void Fire(DeviceChange change);

  app::ToolSettings& settings_;
  std::function<bool()> busy_;
  std::function<void()> refresh_;
  ClockTimer arrival_timer_;    // 34952
  ClockTimer removal_timer_;    // 34953
  ClockTimer operation_timer_;  // 34955
  ScopedDeviceEvents subscription_;
  bool operating_ = false;
  bool missed_arrival_ = false;
  bool missed_removal_ = false;
  bool missed_operation_ = false;
  // The progress-clear counter: counting since removal_tick_, or stopped at counter_ms_.
  bool counting_ = false;
  std::uint64_t removal_tick_ = 0;
  std::uint32_t counter_ms_ = 0;
};

}  // namespace fw::ui
