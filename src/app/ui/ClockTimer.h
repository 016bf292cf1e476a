// A one-shot timer of the window that waits on the process clock, so that the window's
// delays (the camera list refreshed EnumDelay after an arrival, the automatic download a
// second after the list) run on the same time line as the cameras: real time on the
// line, virtual time on a simulated bench, where they take no real time at all.
//
// The wait runs on a thread of its own; the action runs on the thread that owns the
// timer, through its event loop. Starting a running timer starts it anew; stopping it
// (or destroying it) before it fires means the action never runs.
//
// Periodic displays (seconds and memory in the status bar) use a real QTimer: on a
// virtual clock a repeating timer would race time forward.
#pragma once

#include <QObject>
#include <cstdint>
#include <functional>
#include <memory>
#include <thread>

namespace fw {
class WaitInterrupt;
}

namespace fw::ui {

class ClockTimer : public QObject {
  Q_OBJECT
 public:
  explicit ClockTimer(QObject* parent = nullptr);
  ~ClockTimer() override;
  ClockTimer(const ClockTimer&) = delete;
  ClockTimer& operator=(const ClockTimer&) = delete;

  void Start(std::uint32_t ms, std::function<void()> action);
  void Stop();
  // Started and neither fired nor stopped.
  bool Active() const { return active_; }

 private:
  std::shared_ptr<WaitInterrupt> interrupt_;
  std::thread waiter_;
  std::function<void()> action_;
  std::uint64_t generation_ = 0;
  bool active_ = false;
};

}  // namespace fw::ui
