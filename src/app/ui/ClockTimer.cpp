#include "app/ui/ClockTimer.h"

#include <QMetaObject>

#include "platform/Clock.h"

namespace fw::ui {

ClockTimer::ClockTimer(QObject* parent) : QObject(parent) {}

ClockTimer::~ClockTimer() { Stop(); }

void ClockTimer::Start(std::uint32_t ms, std::function<void()> action) {
  Stop();
  action_ = std::move(action);
  active_ = true;
  const std::uint64_t generation = ++generation_;
  interrupt_ = std::make_shared<WaitInterrupt>();
  const std::uint64_t due = CurrentClock().TickMs() + ms;
  waiter_ = std::thread([this, due, generation, interrupt = interrupt_] {
    if (!CurrentClock().WaitUntil(due, *interrupt)) return;
    // The timer outlives this thread (Stop joins it). The queued call is dropped when the
    // timer is gone by then, and ignored when it was stopped or started anew meanwhile.
    QMetaObject::invokeMethod(
        this,
        [this, generation] {
          if (generation_ != generation || !active_) return;
          active_ = false;
          const std::function<void()> action = action_;
          if (action) action();
        },
        Qt::QueuedConnection);
  });
}

void ClockTimer::Stop() {
  active_ = false;
  ++generation_;
  if (interrupt_) interrupt_->Raise();
  if (waiter_.joinable()) waiter_.join();
  interrupt_.reset();
}

}  // namespace fw::ui
