#include "platform/Clock.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <ctime>
#include <thread>

namespace fw {

namespace {

LocalTime FromEpochMs(std::int64_t ms, bool local) {
  const std::time_t seconds = static_cast<std::time_t>(ms / 1000);
  std::tm parts{};
  if (local) {
    localtime_r(&seconds, &parts);
  } else {
    gmtime_r(&seconds, &parts);
  }
  LocalTime t;
  t.year = parts.tm_year + 1900;
  t.month = parts.tm_mon + 1;
  t.day = parts.tm_mday;
  t.hour = parts.tm_hour;
  t.minute = parts.tm_min;
  t.second = parts.tm_sec;
  t.millisecond = static_cast<int>(ms % 1000);
  return t;
}

// Calendar fields to milliseconds, counting the fields as UTC; the virtual clock keeps
// its wall time in this form so that no time zone enters the arithmetic.
std::int64_t ToEpochMs(const LocalTime& t) {
  std::tm parts{};
  parts.tm_year = t.year - 1900;
  parts.tm_mon = t.month - 1;
  parts.tm_mday = t.day;
  parts.tm_hour = t.hour;
  parts.tm_min = t.minute;
  parts.tm_sec = t.second;
  return static_cast<std::int64_t>(timegm(&parts)) * 1000 + t.millisecond;
}

std::int64_t RealEpochMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

RealClock g_real_clock;
std::atomic<Clock*> g_current{nullptr};

// The time line of the calling thread, when it keeps one of its own on a virtual clock.
struct OwnTimeLine {
  const VirtualClock* clock = nullptr;
  std::uint64_t tick = 0;
};
thread_local OwnTimeLine t_line;

}  // namespace

void WaitInterrupt::Raise() {
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    raised_ = true;
  }
  raised_cv_.notify_all();
}

bool WaitInterrupt::Raised() const {
  const std::lock_guard<std::mutex> lock(mutex_);
  return raised_;
}

bool WaitInterrupt::WaitReal(std::uint32_t ms) {
  std::unique_lock<std::mutex> lock(mutex_);
  return !raised_cv_.wait_for(lock, std::chrono::milliseconds(ms), [this] { return raised_; });
}

void RealClock::Sleep(std::uint32_t ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

bool RealClock::WaitUntil(std::uint64_t due, WaitInterrupt& interrupt) {
  const std::uint64_t now = TickMs();
  if (due <= now) return !interrupt.Raised();
  const std::uint64_t left = due - now;
  return interrupt.WaitReal(static_cast<std::uint32_t>(std::min<std::uint64_t>(left, UINT32_MAX)));
}

std::uint64_t RealClock::TickMs() {
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                        std::chrono::steady_clock::now().time_since_epoch())
                                        .count());
}

LocalTime RealClock::Now() { return FromEpochMs(RealEpochMs(), true); }

VirtualClock::VirtualClock() : VirtualClock(FromEpochMs(RealEpochMs(), true)) {}

VirtualClock::VirtualClock(const LocalTime& start) { SetWallTime(start); }

void VirtualClock::Sleep(std::uint32_t ms) {
  slept_ += ms;
  Advance(ms);
}

bool VirtualClock::WaitUntil(std::uint64_t due, WaitInterrupt& interrupt) {
  if (interrupt.Raised()) return false;
  RaiseTickTo(due);
  return true;
}

std::uint64_t VirtualClock::TickMs() { return t_line.clock == this ? t_line.tick : tick_.load(); }

LocalTime VirtualClock::Now() {
  return FromEpochMs(wall_start_ms_.load() + static_cast<std::int64_t>(TickMs()), false);
}

void VirtualClock::Advance(std::uint64_t ms) {
  if (t_line.clock == this) {
    t_line.tick += ms;
  } else {
    tick_ += ms;
  }
}

void VirtualClock::BeginOwnTimeLine(std::uint64_t fork) { t_line = {this, fork}; }

void VirtualClock::EndOwnTimeLine() {
  if (t_line.clock != this) return;
  RaiseTickTo(t_line.tick);
  t_line = {};
}

void VirtualClock::RaiseTickTo(std::uint64_t tick) {
  std::uint64_t now = tick_.load();
  while (now < tick && !tick_.compare_exchange_weak(now, tick)) {
  }
}

void VirtualClock::SetWallTime(const LocalTime& start) {
  wall_start_ms_.store(ToEpochMs(start) - static_cast<std::int64_t>(tick_.load()));
}

Clock& CurrentClock() {
  Clock* clock = g_current.load();
  return clock != nullptr ? *clock : g_real_clock;
}

void SetCurrentClock(Clock* clock) { g_current.store(clock); }

}  // namespace fw
