#include "door/time_account.h"

#include <gtest/gtest.h>

#include "door/setup.h"
#include "entry/program.h"
#include "platform/clock.h"
#include "platform/runtime.h"
#include "support/harness.h"

namespace {

struct AccountCase {
  int startHour, startMinute, startSecond;
  int nowHour, nowMinute, nowSecond;
  int16_t granted;
  int16_t adjustment;
  int16_t left;
};

class MinutesLeftTest : public ::testing::TestWithParam<AccountCase> {
 protected:
  void TearDown() override { ResetTestHooks(); }
};

TEST_P(MinutesLeftTest, CountsWholeElapsedMinutes) {
  const AccountCase& c = GetParam();
  UseFakeClock(c.nowHour, c.nowMinute, c.nowSecond);
  int16_t left = 0;
  RunBody([&] {
    StartTime = TimeOfDay{c.startHour, c.startMinute, c.startSecond, 0};
    TimeLeft = c.granted;
    MinuteAdjustment = c.adjustment;
    left = MinutesLeft();
  });
  EXPECT_EQ(left, c.left);
}

INSTANTIATE_TEST_SUITE_P(
    Clocks, MinutesLeftTest,
    ::testing::Values(AccountCase{12, 0, 0, 12, 10, 59, 30, 0, 20}, AccountCase{23, 50, 0, 0, 5, 0, 30, 0, 15},
                      AccountCase{12, 0, 0, 12, 0, 0, 30, 0, 30}, AccountCase{12, 0, 0, 13, 1, 0, 30, 0, -31},
                      AccountCase{12, 0, 0, 12, 3, 0, 30, 5, 32}, AccountCase{12, 0, 0, 12, 0, 0, 0, -10, -10},
                      AccountCase{12, 0, 0, 12, 0, 0, 999, 32767, int16_t(-31770)}));

// A step of the system clock in the middle of a visit is not time used up
// (nor time given back): the account counts on the monotonic clock.
class ClockStepAccountTest : public ::testing::TestWithParam<int64_t> {
 protected:
  void TearDown() override { ResetTestHooks(); }
};

TEST_P(ClockStepAccountTest, LeavesTheMinutesLeftAlone) {
  UseFakeClock(23, 30, 0);
  int16_t left = 0;
  RunBody([&] {
    StartTime = GetTime();
    TimeLeft = 30;
    AdvanceFakeClock(60000);
    StepFakeSystemClock(GetParam());
    AdvanceFakeClock(60500);
    left = MinutesLeft();
  });
  EXPECT_EQ(left, 28);
}

INSTANTIATE_TEST_SUITE_P(Steps, ClockStepAccountTest, ::testing::Values(-3600000, 7200000, -60000, 1800000));

TEST(ElapsedTimeTest, SplitsIntoHoursMinutesSeconds) {
  UseFakeClock(14, 2, 3);
  ElapsedHms elapsed;
  RunBody([&] {
    StartTime = TimeOfDay{12, 0, 0, 0};
    elapsed = ElapsedTime();
  });
  ResetTestHooks();
  EXPECT_EQ(elapsed.Hours, 2);
  EXPECT_EQ(elapsed.Minutes, 2);
  EXPECT_EQ(elapsed.Seconds, 3);
}

struct LimitCase {
  int16_t granted;
  int16_t adjustment;
  bool usedUp;
};

class CheckTimeLimitTest : public ::testing::TestWithParam<LimitCase> {
 protected:
  void TearDown() override { ResetTestHooks(); }
};

TEST_P(CheckTimeLimitTest, RaisesEndRequestedWhenUsedUp) {
  UseFakeClock(12, 0, 0);
  bool reported = false, raised = false;
  RunBody([&] {
    LocalMode = true;
    StartTime = TimeOfDay{12, 0, 0, 0};
    TimeLeft = GetParam().granted;
    MinuteAdjustment = GetParam().adjustment;
    reported = CheckTimeLimit();
    raised = EndRequested;
  });
  EXPECT_EQ(reported, GetParam().usedUp);
  EXPECT_EQ(raised, GetParam().usedUp);
}

INSTANTIATE_TEST_SUITE_P(Accounts, CheckTimeLimitTest,
                         ::testing::Values(LimitCase{30, 0, false}, LimitCase{1, 0, false}, LimitCase{0, 0, true},
                                           LimitCase{-5, 0, true}, LimitCase{10, -10, true},
                                           LimitCase{0, 5, false}));

TEST(TimeAccountResetTest, AdjustmentStartsAtZero) {
  int16_t seen = 1;
  RunBody([&] {
    MinuteAdjustment = 15;
    ResetTimeAccount();
    seen = MinuteAdjustment;
  });
  EXPECT_EQ(seen, 0);
}

}  // namespace
