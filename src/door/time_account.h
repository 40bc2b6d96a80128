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

void ResetTimeAccount();
