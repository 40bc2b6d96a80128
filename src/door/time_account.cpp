#include "door/time_account.h"

#include <algorithm>

#include "door/node_log.h"
#include "door/output.h"
#include "door/setup.h"
#include "door/status.h"
#include "entry/run_state.h"
#include "platform/pc/clock.h"

int16_t MinuteAdjustment = 0;
bool TimeLimitDue = false;

namespace {

int TimeLimitTimer = 0;

int32_t SecondsOfDay(int32_t hour, int32_t minute, int32_t second) {
  return hour * 3600 + minute * 60 + second;
}

ElapsedHms ElapsedAt(const TimeOfDay& now) {
  int32_t hour = now.Hour;
  // One midnight wrap: a visit never lasts a day.
  if (hour < StartTime.Hour) hour += 24;
  int32_t d = SecondsOfDay(hour, now.Minute, now.Second) -
              SecondsOfDay(StartTime.Hour, StartTime.Minute, StartTime.Second);
  ElapsedHms elapsed;
  elapsed.Hours = d >= 3600 ? d / 3600 : 0;
  d -= (d / 3600) * 3600;
  elapsed.Minutes = d >= 60 ? d / 60 : 0;
  d -= (d / 60) * 60;
  elapsed.Seconds = d;
  return elapsed;
}

int16_t MinutesLeftAt(const ElapsedHms& elapsed) {
  int32_t left = int32_t(TimeLeft) - (elapsed.Hours * 60 + elapsed.Minutes) + MinuteAdjustment;
  // The account is a 16-bit value; it wraps as one.
  return int16_t(uint16_t(uint32_t(left) & 0xFFFF));
}

// A minute is taken off when the clock's second passes the start's: the
// last one runs out (MinutesLeft - 1) whole minutes after the next such
// moment.
int64_t MillisecondsToTimeUp() {
  TimeOfDay now = GetTime();
  ElapsedHms elapsed = ElapsedAt(now);
  int16_t left = MinutesLeftAt(elapsed);
  if (left < 1) return 0;
  return (int64_t(left) - 1) * 60000 + int64_t(60 - elapsed.Seconds) * 1000 - int64_t(now.Hundredths) * 10;
}

void TimeLimitPassed() {
  TimeLimitTimer = 0;
  if (MinutesLeft() >= 1) {  // a hundredth early: look again
    WatchTimeLimit();
    return;
  }
  TimeLimitDue = true;
  EndRequested = true;
}

}  // namespace

ElapsedHms ElapsedTime() { return ElapsedAt(GetTime()); }

int16_t MinutesLeft() { return MinutesLeftAt(ElapsedTime()); }

bool CheckTimeLimit() {
  if (MinutesLeft() >= 1) return false;
  TimeLimitDue = false;
  NodeLogOnce("time-up");
  ShowCursor();
  DoorWriteLine("");
  EndRequested = true;
  return true;
}

void WatchTimeLimit() {
  ClockCancelTimer(TimeLimitTimer);
  TimeLimitTimer = ClockTimerAfter(std::max<int64_t>(MillisecondsToTimeUp(), 10), TimeLimitPassed);
}

void ResetTimeAccount() {
  MinuteAdjustment = 0;
  TimeLimitDue = false;
  ClockCancelTimer(TimeLimitTimer);
  TimeLimitTimer = 0;
}
