#pragma once
// The caller's time account.

#include <cstdint>

extern int16_t MinuteAdjustment;

struct ElapsedHms {
  int32_t Hours{0};
  int32_t Minutes{0};
  int32_t Seconds{0};
};

ElapsedHms ElapsedTime();
int16_t MinutesLeft();
// True when the time is used up (and acts on it).
bool CheckTimeLimit();

// The limit also holds while the door waits: a timer falls due the moment
// the time runs out, raises EndRequested (waits and delays end) and marks
// TimeLimitDue, on which the key wait runs CheckTimeLimit. Set at door
// setup and again when the sysop changes the time.
extern bool TimeLimitDue;
void WatchTimeLimit();

void ResetTimeAccount();
