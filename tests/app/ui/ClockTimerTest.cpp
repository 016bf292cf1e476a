// The window's one-shot timer: it fires after its time on the process clock (at once on a
// virtual clock, which moves by that time), never after a stop, and a restart replaces
// the pending shot.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>

#include "app/ui/ClockTimer.h"
#include "platform/Clock.h"

namespace fw::test {
namespace {

// Runs events until `done` or `ms` of real time.
template <typename F>
void ProcessUntil(F done, int ms) {
  QElapsedTimer timer;
  timer.start();
  while (!done() && timer.elapsed() < ms) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

class ClockTimerVirtualTime : public ::testing::Test {
 protected:
  ClockTimerVirtualTime() { SetCurrentClock(&clock_); }
  ~ClockTimerVirtualTime() override { SetCurrentClock(nullptr); }
  VirtualClock clock_;
};

TEST_F(ClockTimerVirtualTime, FiresOnceAfterItsTimeAndARestartReplacesThePendingShot) {
  ui::ClockTimer timer;
  int fired = 0;
  std::uint64_t fired_at = 0;
  const std::uint64_t start = clock_.TickMs();
  timer.Start(3000, [&] { fired = 1; });
  timer.Start(2500, [&] {
    fired += 10;
    fired_at = clock_.TickMs();
  });
  EXPECT_TRUE(timer.Active());
  ProcessUntil([&] { return fired != 0; }, 5000);
  ProcessUntil([] { return false; }, 50);
  EXPECT_EQ(fired, 10);
  EXPECT_FALSE(timer.Active());
  EXPECT_GE(fired_at - start, 2500u);
  // The wait is no camera pause.
  EXPECT_EQ(clock_.SleptMs(), 0u);
}

TEST_F(ClockTimerVirtualTime, TimersPendingTogetherFireAtTheirOwnTimesNotAfterTheSumOfTheirWaits) {
  ui::ClockTimer late;
  ui::ClockTimer early;
  int fired = 0;
  const std::uint64_t start = clock_.TickMs();
  late.Start(3000, [&] { ++fired; });
  early.Start(1000, [&] { ++fired; });
  ProcessUntil([&] { return fired == 2; }, 5000);
  EXPECT_EQ(fired, 2);
  EXPECT_EQ(clock_.TickMs() - start, 3000u);
}

TEST(ClockTimerRealTime, StopBeforeItFiresEndsTheWaitAtOnceAndTheActionNeverRuns) {
  bool fired = false;
  QElapsedTimer elapsed;
  elapsed.start();
  {
    ui::ClockTimer timer;
    timer.Start(60000, [&] { fired = true; });
    timer.Stop();
    EXPECT_FALSE(timer.Active());
    timer.Start(60000, [&] { fired = true; });
  }  // destroyed while waiting
  ProcessUntil([] { return false; }, 50);
  EXPECT_FALSE(fired);
  EXPECT_LT(elapsed.elapsed(), 5000);
}

}  // namespace
}  // namespace fw::test
