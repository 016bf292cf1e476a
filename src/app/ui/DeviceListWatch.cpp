/*
 * Turns camera arrival and removal notifications into delayed list refreshes on the window's
 * thread, and keeps the progress-clear counter that a finished refresh consults. The
 * subscription's callback queues each change to OnChange, which updates the counter and passes the
 * change to Schedule. Schedule starts the arrival or removal timer, whose action Fire calls
 * refresh_. Whenever busy_ reports the worker running, Schedule and Fire set a missed flag
 * instead, and Idle replays those flags once the worker is free; operating_ makes OnChange and
 * Fire drop changes altogether.
 */
#include "app/ui/DeviceListWatch.h"

#include <QMetaObject>
#include <algorithm>

#include "platform/Backend.h"
#include "platform/Clock.h"

namespace fw::ui {

namespace {
constexpr std::uint32_t kRemovalDelayMs = 100;
constexpr std::uint32_t kAfterOperationMs = 300;
constexpr std::uint32_t kCounterStepMs = 100;
}  // namespace

DeviceListWatch::DeviceListWatch(app::ToolSettings& settings, std::function<bool()> busy,
                                 std::function<void()> refresh, QObject* parent)
    : QObject(parent),
      settings_(settings),
      busy_(std::move(busy)),
      refresh_(std::move(refresh)) {}

DeviceListWatch::~DeviceListWatch() {
  // No notification runs or is delivered once this returns; queued ones are dropped with
  // this object.
  subscription_.Reset();
}

HRESULT DeviceListWatch::Subscribe() {
  DeviceEvents* events = ActiveBackend().events;
  // With no event source there is nothing to subscribe to; the window then runs without
  // notifications, and this still counts as S_OK.
  if (events == nullptr) return S_OK;
  return subscription_.Subscribe(events, [this](DeviceChange change) {
    // The callback runs on the backend's thread; queuing the call to this object's thread keeps
    // all of this class's state on the window's thread.
    QMetaObject::invokeMethod(this, [this, change] { OnChange(change); }, Qt::QueuedConnection);
  });
}

std::uint32_t DeviceListWatch::ProgressClearMs() const {
  // When stopped, this is the value frozen at the last arrival, or 0 after a clear or an
  // operation.
  if (!counting_) return counter_ms_;
  // The counter stops at its first step beyond ClearProgressBarTime.
  const std::int64_t limit = settings_.clear_progress_bar_time;
  // With ClearProgressBarTime 250, last is (250/100+1)*100 = 300, and a negative limit caps the
  // counter at 100. Elapsed time is rounded down to whole steps, so 370 ms gives 300, and 1200 ms
  // also gives 300.
  const std::int64_t last = limit < 0 ? kCounterStepMs : (limit / kCounterStepMs + 1) * kCounterStepMs;
  const std::uint64_t elapsed = CurrentClock().TickMs() - removal_tick_;
  return static_cast<std::uint32_t>(std::min<std::int64_t>(
      static_cast<std::int64_t>(elapsed / kCounterStepMs * kCounterStepMs), last));
}

void DeviceListWatch::OnChange(DeviceChange change) {
  if (operating_) return;
  if (change == DeviceChange::kArrival) {
    // An arrival freezes the counter at the steps counted since the removal; an arrival with no
    // removal before it leaves counter_ms_ as it was.
    if (counting_) counter_ms_ = ProgressClearMs();
    counting_ = false;
  } else if (!counting_) {
    // Only the first removal of a run starts the count; further removals before an arrival keep
    // the earlier tick.
    counting_ = true;
    counter_ms_ = 0;
    removal_tick_ = CurrentClock().TickMs();
  }
  Schedule(change);
}

void DeviceListWatch::Schedule(DeviceChange change) {
  // While the worker runs, only the kind of change is remembered, so repeated changes of one kind
  // collapse into one flag that Idle later hands back to Schedule.
  if (busy_()) {
    (change == DeviceChange::kArrival ? missed_arrival_ : missed_removal_) = true;
    return;
  }
  if (change == DeviceChange::kArrival) {
    // A negative EnumDelay counts as zero. Because each arrival restarts the running timer, a
    // burst of arrivals refreshes once, EnumDelay after the last one.
    const auto delay = static_cast<std::uint32_t>(std::max(settings_.enum_delay, 0));
    arrival_timer_.Start(delay, [this] { Fire(DeviceChange::kArrival); });
  } else {
    // Removals refresh after a fixed 100 ms, and each further removal restarts that wait.
    removal_timer_.Start(kRemovalDelayMs, [this] { Fire(DeviceChange::kRemoval); });
  }
}

void DeviceListWatch::Fire(DeviceChange change) {
  if (operating_) return;
  if (change == DeviceChange::kRemoval) {
    // The automatic download checks the version again for the next camera.
    if (settings_.auto_dl_check_ver == 2) settings_.auto_dl_check_ver = 0;
  }
  // The worker may have started between scheduling and firing, so the check is repeated here; the
  // version reset above has already been made either way.
  if (busy_()) {
    (change == DeviceChange::kArrival ? missed_arrival_ : missed_removal_) = true;
    return;
  }
  refresh_();
}

void DeviceListWatch::OperationStarted() {
  // Pending timers and missed flags are discarded, because the list is refreshed after the
  // operation anyway.
  operating_ = true;
  arrival_timer_.Stop();
  removal_timer_.Stop();
  operation_timer_.Stop();
  missed_arrival_ = missed_removal_ = missed_operation_ = false;
  counting_ = false;
  counter_ms_ = 0;
}

void DeviceListWatch::OperationEnded() {
  operating_ = false;
  // The action checks busy_ itself; if the worker runs at that moment, Idle later calls
  // OperationEnded again, which restarts the 300 ms wait.
  operation_timer_.Start(kAfterOperationMs, [this] {
    if (busy_()) {
      missed_operation_ = true;
      return;
    }
    refresh_();
  });
}

void DeviceListWatch::RefreshStarted() {
  // Changes seen before this point are covered by the new listing. Changes that arrive during the
  // refresh set the flags again through Schedule or Fire.
  arrival_timer_.Stop();
  removal_timer_.Stop();
  operation_timer_.Stop();
  missed_arrival_ = missed_removal_ = missed_operation_ = false;
}

bool DeviceListWatch::RefreshEnded() {
  const std::int64_t counter = ProgressClearMs();
  // With ClearProgressBarTime 250, a camera away 200 ms gives 200 and the bar stays, while one
  // away 400 ms gives 300 and the bar is cleared. A negative setting makes every refresh clear the
  // bar, since the counter is never below zero.
  if (counter <= settings_.clear_progress_bar_time) return false;
  // The bar is cleared once; the results shown after it stay.
  counting_ = false;
  counter_ms_ = 0;
  return true;
}

void DeviceListWatch::Idle() {
  // Nothing is replayed while an operation runs or the worker is busy again; the flags stay set
  // for a later Idle.
  if (operating_ || busy_()) return;
  const bool removal = missed_removal_;
  const bool arrival = missed_arrival_;
  const bool after_operation = missed_operation_;
  // The flags are copied and cleared before the calls below, because those calls may set them
  // again.
  missed_arrival_ = missed_removal_ = missed_operation_ = false;
  if (after_operation) OperationEnded();
  // Each replay starts its own timer, so the usual delays still apply after the worker ends.
  if (removal) Schedule(DeviceChange::kRemoval);
  if (arrival) Schedule(DeviceChange::kArrival);
}

bool DeviceListWatch::Pending() const {
  // The window's Running() uses this, so a refresh that is only waiting on a timer still counts as
  // work.
  return arrival_timer_.Active() || removal_timer_.Active() || operation_timer_.Active();
}

}  // namespace fw::ui
