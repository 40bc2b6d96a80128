#include "door/time_account.h"

#include "door/node_log.h"
#include "door/output.h"
#include "door/setup.h"
#include "door/status.h"
#include "entry/program.h"
#include "platform/clock.h"

int16_t MinuteAdjustment = 0;

namespace {

int32_t SecondsOfDay(int32_t hour, int32_t minute, int32_t second) {
  return hour * 3600 + minute * 60 + second;
}

}  // namespace

ElapsedHms ElapsedTime() {
  TimeOfDay now = GetTime();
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

int16_t MinutesLeft() {
  ElapsedHms elapsed = ElapsedTime();
  int32_t left = int32_t(TimeLeft) - (elapsed.Hours * 60 + elapsed.Minutes) + MinuteAdjustment;
  // The account is a 16-bit value; it wraps as one.
  return int16_t(uint16_t(uint32_t(left) & 0xFFFF));
}

bool CheckTimeLimit() {
  if (MinutesLeft() >= 1) return false;
  NodeLogOnce("time-up");
  ShowCursor();
  DoorWriteLine("");
  EndRequested = true;
  return true;
}

void ResetTimeAccount() { MinuteAdjustment = 0; }
