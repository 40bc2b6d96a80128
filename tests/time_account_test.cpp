#include <gtest/gtest.h>

#include "door/idle_limit.h"
#include "door/input.h"
#include "door/output.h"
#include "door/setup.h"
#include "door/time_account.h"
#include "door_fake_line.h"
#include "entry/run_state.h"
#include "platform/console/test_seam.h"
#include "platform/os/halt.h"
#include "platform/pc/clock.h"
#include "platform/runtime/runtime.h"
#include "support/harness.h"
#include "text/colour.h"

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

// ---- The limit while the door waits (the fake line, a second of fake
// time at each idle call of a key wait) ----

const std::string F7{char(0), char(65)};
const std::string F8{char(0), char(66)};

struct WaitCase {
  const char* Name;
  int16_t Granted;
  uint64_t SysopAt;  // the idle call at which the sysop's keys come, 0 never
  std::string Sysop;
  uint64_t EndsAt;   // the idle call in which the time runs out
};

class TimeLimitWaitTest : public FakeLineTest, public ::testing::WithParamInterface<WaitCase> {};

TEST_P(TimeLimitWaitTest, TheTimeRunningOutEndsAKeyWait) {
  const WaitCase& c = GetParam();
  FakeLine().OnIdle = [&c](uint64_t idle) {
    AdvanceFakeClock(1000);
    if (idle == c.SysopAt) ScriptLocalKeys(c.Sysop);
    if (idle > 1000) Halt(248);
  };
  char key = 0;
  bool ended = false;
  RunBody([&] {
    EnterSerialVisit();
    setenv("WARDWHISTLE_IDLE_SECONDS", "0", 1);  // the caller may be idle as long as his time lasts
    ReadIdleLimit();
    unsetenv("WARDWHISTLE_IDLE_SECONDS");
    TimeLeft = c.Granted;
    StartTime = GetTime();
    WatchTimeLimit();
    key = GetKey();
    ended = EndRequested;
  });
  EXPECT_EQ(key, char(13));
  EXPECT_TRUE(ended);
  EXPECT_EQ(FakeLine().IdleCalls, c.EndsAt);
  // CheckTimeLimit's empty line, and nothing else, reached the caller.
  EXPECT_EQ(FakeLine().Sent, "\r\n");
}

INSTANTIATE_TEST_SUITE_P(
    Waits, TimeLimitWaitTest,
    ::testing::Values(WaitCase{"OneMinute", 1, 0, "", 60}, WaitCase{"ThreeMinutes", 3, 0, "", 180},
                      WaitCase{"FiveMoreAtHalfTime", 1, 30, F7, 360},
                      WaitCase{"FiveLessLeavesOne", 6, 10, F8, 60}, WaitCase{"UsedUpAlready", 0, 0, "", 1}),
    [](const auto& info) { return std::string(info.param.Name); });

// While output waits for a slow line (a second a byte here), the end comes
// when the time runs out, not when the text is through: the text still
// goes out whole, and the next write finds the time used up as ever.
TEST_F(TimeLimitWaitTest, TheTimeRunningOutDuringOutputEndsTheVisit) {
  InstallIntrAnswer([](uint8_t number, Registers& r) {
    if (number == 0x14 && r.ah() == 0x01) AdvanceFakeClock(1000);
    return false;  // the fake line takes the byte
  });
  size_t sentAtEnd = 0;
  bool endedInText = false;
  RunBody([&] {
    EnterSerialVisit();
    TimeLeft = 1;
    StartTime = GetTime();
    WatchTimeLimit();
    DoorWrite(std::string(59, 'x'));
    bool before = EndRequested;
    DoorWrite(std::string(41, 'y'));
    endedInText = !before && EndRequested;
    sentAtEnd = FakeLine().Sent.size();
    ShowText("z");
  });
  EXPECT_TRUE(endedInText);
  EXPECT_EQ(sentAtEnd, 100u);
  EXPECT_EQ(FakeLine().Sent.substr(100), "\r\n\x1b[1;37mz");
}

}  // namespace
