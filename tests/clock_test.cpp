// The time of day and the tick counter, on the fake clock and the real one.

#include <gtest/gtest.h>

#include "platform/os/event_loop.h"
#include "platform/os/monotonic.h"
#include "platform/pc/clock.h"
#include "platform/runtime/runtime.h"
#include "support/harness.h"
#include "text/prompts.h"

namespace {

uint32_t TicksAt(uint64_t ms) { return uint32_t(ms * TicksPerDay / 86400000); }

class ClockTest : public ::testing::Test {
 protected:
  void SetUp() override { ResetTestHooks(); }
  void TearDown() override { ResetTestHooks(); }
};

TEST_F(ClockTest, FakeTimeGivesTimeAndTicks) {
  struct Case {
    int h, m, s;
    uint32_t ticks;
  };
  std::vector<Case> cases = {
      {0, 0, 0, 0}, {12, 0, 0, 786520}, {1, 0, 0, TicksAt(3600000)}, {23, 59, 59, TicksAt(86399000)}};
  for (const auto& c : cases) {
    UseFakeClock(c.h, c.m, c.s);
    TimeOfDay t = GetTime();
    EXPECT_EQ(t.Hour, c.h);
    EXPECT_EQ(t.Minute, c.m);
    EXPECT_EQ(t.Second, c.s);
    EXPECT_EQ(t.Hundredths, 0);
    EXPECT_EQ(BiosTicks(), c.ticks) << c.h << ":" << c.m << ":" << c.s;
  }
}

TEST_F(ClockTest, RepeatedReadsMoveOnOneTickEach) {
  UseFakeClock(12, 0, 0);
  uint32_t first = BiosTicks();
  EXPECT_EQ(BiosTicks(), first + 1);
  EXPECT_EQ(BiosTicks(), first + 2);
  // The time moved to the start of that tick, not a rounded millisecond.
  TimeOfDay t = GetTime();
  uint64_t ms = uint64_t(t.Hour) * 3600000 + t.Minute * 60000 + t.Second * 1000 + t.Hundredths * 10;
  // GetTime shows hundredths, so the tick start lies within 10 ms of it.
  EXPECT_LE(TicksAt(ms), first + 2);
  EXPECT_GE(TicksAt(ms + 10), first + 2);
}

TEST_F(ClockTest, AdvancingMovesTicksAndTime) {
  UseFakeClock(8, 30, 0);
  uint32_t start = BiosTicks();
  AdvanceFakeClock(1000);
  EXPECT_EQ(BiosTicks(), TicksAt((8 * 3600 + 30 * 60 + 1) * 1000ull));
  EXPECT_EQ(GetTime().Second, 1);
  AdvanceFakeClock(250);
  EXPECT_EQ(GetTime().Hundredths, 25);
  EXPECT_GT(BiosTicks(), start);
}

TEST_F(ClockTest, LastTickThenMidnight) {
  UseFakeClock(23, 59, 59);
  AdvanceFakeClock(999);
  EXPECT_EQ(BiosTicks(), 0x1800AFu);
  EXPECT_EQ(BiosTicks(), 0u);  // the repeated read wraps to the new day
  TimeOfDay t = GetTime();
  EXPECT_EQ(t.Hour, 0);
  EXPECT_EQ(t.Minute, 0);
  EXPECT_EQ(t.Second, 0);
  EXPECT_EQ(BiosTicks(), 1u);
}

TEST_F(ClockTest, AdvancingPastMidnightWraps) {
  UseFakeClock(23, 59, 0);
  AdvanceFakeClock(120000);
  TimeOfDay t = GetTime();
  EXPECT_EQ(t.Hour, 0);
  EXPECT_EQ(t.Minute, 1);
  EXPECT_EQ(BiosTicks(), TicksAt(60000));
}

TEST_F(ClockTest, EveryTickStartReadsBackAsThatTick) {
  UseFakeClock(0, 0, 0);
  uint32_t last = BiosTicks();
  for (int i = 0; i < 2000; ++i) {
    uint32_t next = BiosTicks();
    ASSERT_EQ(next, last + 1);
    last = next;
  }
}

TEST_F(ClockTest, FakeClockSurvivesTheProgramResetButNotResetTestHooks) {
  UseFakeClock(10, 0, 0);
  uint32_t ticks = 0;
  RunBody([&] { ticks = BiosTicks(); });
  EXPECT_EQ(ticks, TicksAt(36000000));
  EXPECT_TRUE(FakeClockOn());
  ResetTestHooks();
  EXPECT_FALSE(FakeClockOn());
}

TEST_F(ClockTest, RealClockRepeatedReadWaitsForTheNextTick) {
  uint32_t first = 0, second = 0;
  RunBody([&] {
    first = BiosTicks();
    second = BiosTicks();
  });
  EXPECT_NE(first, second);
  EXPECT_LE(second, 0x1800AFu);
  TimeOfDay t = GetTime();
  EXPECT_GE(t.Hour, 0);
  EXPECT_LT(t.Hour, 24);
  EXPECT_LT(t.Hundredths, 100);
}

// NTP corrections, a daylight-saving change, a sysop setting the clock: a
// step of the system clock during a run moves neither the ticks nor the
// time of day the program sees.
class ClockStepTest : public ClockTest, public ::testing::WithParamInterface<int64_t> {};

TEST_P(ClockStepTest, ChangesNothingDuringARun) {
  UseFakeClock(12, 0, 0);
  uint32_t before = 0, after = 0;
  TimeOfDay then, now;
  RunBody([&] {
    before = BiosTicks();
    then = GetTime();
    StepFakeSystemClock(GetParam());
    after = BiosTicks();
    now = GetTime();
  });
  EXPECT_EQ(after, before + 1);  // one repeated read: one tick on
  EXPECT_EQ(now.Hour, then.Hour);
  EXPECT_EQ(now.Minute, then.Minute);
  EXPECT_EQ(now.Second, then.Second);
}

INSTANTIATE_TEST_SUITE_P(Steps, ClockStepTest,
                         ::testing::Values(-60000, -3600000, 7200000, 5000, -43200000));

TEST_F(ClockTest, TheNextProgramStartReadsTheSteppedClock) {
  UseFakeClock(12, 0, 0);
  StepFakeSystemClock(-3600000);
  TimeOfDay t;
  uint32_t ticks = 0;
  RunBody([&] {
    t = GetTime();
    ticks = BiosTicks();
  });
  EXPECT_EQ(t.Hour, 11);
  EXPECT_EQ(t.Minute, 0);
  EXPECT_EQ(ticks, TicksAt(11 * 3600000ull));
}

TEST_F(ClockTest, ADelayAcrossAStepBackLastsItsOwnLength) {
  UseFakeClock(12, 0, 0);
  int ticks = 0;
  SetFakeTickHook([&ticks] {
    if (++ticks == 5) StepFakeSystemClock(-60000);
  });
  RunBody([] { DelayMs(1000); });
  // 1000 ms are 18 ticks; on the system clock the delay would have waited
  // out the minute too (1,092 more ticks).
  EXPECT_GE(ticks, 18);
  EXPECT_LE(ticks, 20);
}

TEST_F(ClockTest, TheTickHookRunsOnceForEveryFakeTick) {
  UseFakeClock(9, 0, 0);
  int calls = 0;
  SetFakeTickHook([&calls] { ++calls; });
  uint32_t first = 0, last = 0;
  RunBody([&] {
    first = BiosTicks();
    for (int i = 0; i < 10; ++i) last = BiosTicks();
  });
  EXPECT_EQ(last, first + 10);
  EXPECT_EQ(calls, 10);
  ResetTestHooks();
  UseFakeClock(9, 0, 0);
  RunBody([&] { BiosTicks(), BiosTicks(); });
  EXPECT_EQ(calls, 10);  // the reset took the hook away
}

// Timers on the fake clock run as fake time passes them, in the order they
// fall due, also one set by another; a cancelled one never runs, and a new
// fake clock drops what the old one had.
TEST_F(ClockTest, FakeClockTimersRunAsTimePassesThem) {
  UseFakeClock(9, 0, 0);
  std::string ran;
  RunBody([&] {
    ClockTimerAfter(300, [&] { ran += "b"; });
    ClockTimerAfter(100, [&] {
      ran += "a";
      ClockTimerAfter(0, [&] { ran += "a2"; });
    });
    int cancelled = ClockTimerAfter(200, [&] { ran += "x"; });
    ClockCancelTimer(cancelled);
    ClockCancelTimer(cancelled);  // twice, and 0, do nothing
    ClockCancelTimer(0);
    AdvanceFakeClock(99);
    EXPECT_EQ(ran, "");
    AdvanceFakeClock(1);
    EXPECT_EQ(ran, "aa2");
    AdvanceFakeClock(1000);
    EXPECT_EQ(ran, "aa2b");
    ClockTimerAfter(50, [&] { ran += "lost"; });
    UseFakeClock(9, 0, 0);
    AdvanceFakeClock(100);
  });
  EXPECT_EQ(ran, "aa2b");
}

// A repeated read of the tick counter is fake time passing too, so a
// timer falls due inside a delay.
TEST_F(ClockTest, AFakeTimerFallsDueInsideADelay) {
  UseFakeClock(9, 0, 0);
  uint32_t ticksAtTimer = 0, start = 0;
  RunBody([&] {
    start = BiosTicks();
    ClockTimerAfter(550, [&] { ticksAtTimer = BiosTicks(); });
    DelayMs(1000);
  });
  EXPECT_GE(ticksAtTimer - start, 10u);
  EXPECT_LE(ticksAtTimer - start, 12u);
}

// The fake clock is the clock of the event loop's waits: a bounded wait
// lets fake time pass, the timers of the fake clock (the idle watch's)
// fall due inside it, and the time of day moves on with it.
TEST_F(ClockTest, AWaitOfTheEventLoopLetsFakeTimePass) {
  UseFakeClock(9, 0, 0);
  bool due = false;
  int64_t waited = 0;
  uint32_t ticks = 0;
  TimeOfDay after;
  RunBody([&] {
    int64_t start = OsMonotonicMicros();
    uint32_t first = BiosTicks();
    ClockTimerAfter(90000, [&] { due = true; });
    EXPECT_TRUE(LoopRunUntil([&] { return due; }, 600000));
    waited = OsMonotonicMicros() - start;
    ticks = TicksBetween(first, BiosTicks());
    after = GetTime();
  });
  EXPECT_TRUE(due);
  EXPECT_EQ(waited, 90000000);
  EXPECT_EQ(ticks, TicksAt(90000));
  EXPECT_EQ(after.Minute, 1);
  EXPECT_EQ(after.Second, 30);
}

// On the real clock a timer is one of the event loop's: it shortens the
// wait it falls due in.
TEST_F(ClockTest, RealClockTimersRunFromTheEventLoop) {
  bool ran = false;
  int64_t start = 0, ranAt = 0, waited = 0;
  RunBody([&] {
    start = OsMonotonicMicros();
    ClockTimerAfter(30, [&] {
      ran = true;
      ranAt = OsMonotonicMicros();
    });
    LoopRunUntil([&] { return ran; }, 5000);
    waited = OsMonotonicMicros() - start;
  });
  EXPECT_TRUE(ran);
  EXPECT_GE(ranAt - start, 30000) << "the timer ran early";
  EXPECT_GE(waited, 30000);
}

}  // namespace
