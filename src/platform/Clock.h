// Time seam. Every pause of the product goes through Clock::Sleep, every time reading
// through Tick/Now, so that tests and the simulated bench run on virtual time: the
// virtual clock advances at once by the requested amount and keeps the sum.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace fw {

// A local calendar time, as the trace log and dated file names print it.
struct LocalTime {
  int year = 1970;
  int month = 1;   // 1..12
  int day = 1;     // 1..31
  int hour = 0;
  int minute = 0;
  int second = 0;
  int millisecond = 0;

  // The date as the decimal number yyyymmdd.
  std::int64_t DateNumber() const { return year * 10000LL + month * 100LL + day; }
};

// Cuts a Clock::Wait short from another thread (a timer stopped before it fires).
class WaitInterrupt {
 public:
  void Raise();
  bool Raised() const;
  // Waits up to `ms` of real time; true when the time passed without Raise.
  bool WaitReal(std::uint32_t ms);

 private:
  mutable std::mutex mutex_;
  std::condition_variable raised_cv_;
  bool raised_ = false;
};

class Clock {
 public:
  virtual ~Clock() = default;
  virtual void Sleep(std::uint32_t ms) = 0;
  // The wait of a timer due at `due` (a TickMs value): until the time line reaches it,
  // unless `interrupt` ends it early (false then). Timers due at once on a virtual clock
  // fire at their own times, not after the sum of their waits. It is no pause of a
  // camera's protocol and is not counted as one.
  virtual bool WaitUntil(std::uint64_t due, WaitInterrupt& interrupt) = 0;
  // Milliseconds on a monotonic time line (only differences are meaningful).
  virtual std::uint64_t TickMs() = 0;
  virtual LocalTime Now() = 0;

  // A thread that works beside others (one camera of several at once) keeps a time line
  // of its own between these two calls, starting at `fork` (the TickMs of the thread that
  // started the workers, taken before it started them): on a virtual clock its pauses and
  // the device time it models do not delay the other threads, and when it ends the clock
  // stands at least at its time, so that once all have ended the clock shows the latest
  // of them. Real time needs nothing. Use ScopedOwnTimeLine.
  virtual void BeginOwnTimeLine(std::uint64_t fork) { (void)fork; }
  virtual void EndOwnTimeLine() {}
};

class RealClock final : public Clock {
 public:
  void Sleep(std::uint32_t ms) override;
  bool WaitUntil(std::uint64_t due, WaitInterrupt& interrupt) override;
  std::uint64_t TickMs() override;
  LocalTime Now() override;
};

// Virtual time: Sleep returns at once and moves the time line; the wall time is a
// settable start plus everything slept or advanced since. Safe to use from several
// threads (each sleep is added atomically); a thread on a time line of its own
// (BeginOwnTimeLine) moves only that line.
class VirtualClock final : public Clock {
 public:
  // Starts at the real local time of construction.
  VirtualClock();
  explicit VirtualClock(const LocalTime& start);

  void Sleep(std::uint32_t ms) override;
  // Moves the time line to `due` at once (when it is not there yet), unless already
  // interrupted.
  bool WaitUntil(std::uint64_t due, WaitInterrupt& interrupt) override;
  std::uint64_t TickMs() override;
  LocalTime Now() override;

  // Moves time without counting it as a pause (device busy time, for instance).
  void Advance(std::uint64_t ms);
  void SetWallTime(const LocalTime& start);

  void BeginOwnTimeLine(std::uint64_t fork) override;
  void EndOwnTimeLine() override;
  // Sum of all Sleep calls since construction or the last ResetSlept.
  std::uint64_t SleptMs() const { return slept_.load(); }
  void ResetSlept() { slept_.store(0); }

 private:
  // Moves the shared time line forward to `tick` (never back).
  void RaiseTickTo(std::uint64_t tick);

  std::atomic<std::uint64_t> tick_{0};
  std::atomic<std::uint64_t> slept_{0};
  std::atomic<std::int64_t> wall_start_ms_{0};  // local wall time at tick 0, ms since 1970
};

// The process-wide clock: the real one unless a test or the simulated bench installs
// another (the caller keeps ownership). Passing nullptr restores the real clock.
Clock& CurrentClock();
void SetCurrentClock(Clock* clock);

// The calling thread on a time line of its own of the current clock, for the life of the
// object, starting at `fork`.
class ScopedOwnTimeLine {
 public:
  explicit ScopedOwnTimeLine(std::uint64_t fork) : clock_(CurrentClock()) { clock_.BeginOwnTimeLine(fork); }
  ~ScopedOwnTimeLine() { clock_.EndOwnTimeLine(); }
  ScopedOwnTimeLine(const ScopedOwnTimeLine&) = delete;
  ScopedOwnTimeLine& operator=(const ScopedOwnTimeLine&) = delete;

 private:
  Clock& clock_;
};

}  // namespace fw
