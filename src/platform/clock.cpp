// Time of day and the BIOS tick counter, from the local clock or from the
// tests' fake clock.

#include "platform/clock.h"

#include <time.h>

#include "platform/bios.h"

namespace {

constexpr uint64_t MillisecondsPerDay = 86400000;
// The fake clock counts in units of 1/TicksPerDay ms, so that a tick is
// exactly MillisecondsPerDay units and every tick start is representable.
constexpr uint64_t UnitsPerMillisecond = TicksPerDay;
constexpr uint64_t UnitsPerTick = MillisecondsPerDay;
constexpr uint64_t UnitsPerDay = MillisecondsPerDay * TicksPerDay;

bool FakeOn = false;
uint64_t FakeUnits = 0;  // since midnight, below UnitsPerDay

bool HaveLastTicks = false;
uint32_t LastTicks = 0;

uint64_t RealMillisecondsOfDay() {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  tm local{};
  localtime_r(&now.tv_sec, &local);
  uint64_t seconds = uint64_t(local.tm_hour) * 3600 + uint64_t(local.tm_min) * 60 + uint64_t(local.tm_sec);
  // A leap second (tm_sec 60) must not push the count into the next day.
  uint64_t ms = seconds * 1000 + uint64_t(now.tv_nsec / 1000000);
  return ms < MillisecondsPerDay ? ms : MillisecondsPerDay - 1;
}

uint64_t MillisecondsOfDay() { return FakeOn ? FakeUnits / UnitsPerMillisecond : RealMillisecondsOfDay(); }

uint32_t TicksOf(uint64_t ms) { return uint32_t(ms * TicksPerDay / MillisecondsPerDay); }

uint32_t CurrentTicks() { return FakeOn ? uint32_t(FakeUnits / UnitsPerTick) : TicksOf(RealMillisecondsOfDay()); }

void FakeToNextTick() {
  FakeUnits = (FakeUnits / UnitsPerTick + 1) * UnitsPerTick;
  if (FakeUnits >= UnitsPerDay) FakeUnits = 0;
}

int MillisecondsToNextTick() {
  uint64_t ms = RealMillisecondsOfDay();
  uint64_t next = uint64_t(TicksOf(ms)) + 1;
  uint64_t boundary = (next * MillisecondsPerDay + TicksPerDay - 1) / TicksPerDay;
  return boundary > ms ? int(boundary - ms) : 1;
}

}  // namespace

TimeOfDay GetTime() {
  uint64_t ms = MillisecondsOfDay();
  TimeOfDay t;
  t.Hour = int(ms / 3600000);
  t.Minute = int(ms / 60000 % 60);
  t.Second = int(ms / 1000 % 60);
  t.Hundredths = int(ms / 10 % 100);
  return t;
}

uint32_t BiosTicks() {
  uint32_t ticks = CurrentTicks();
  if (HaveLastTicks && ticks == LastTicks) {
    if (FakeOn) {
      FakeToNextTick();
    } else {
      IdleWait(MillisecondsToNextTick());
    }
    ticks = CurrentTicks();
  }
  HaveLastTicks = true;
  LastTicks = ticks;
  return ticks;
}

void UseFakeClock(int hour, int minute, int second) {
  uint64_t seconds = uint64_t(hour < 0 ? 0 : hour) * 3600 + uint64_t(minute < 0 ? 0 : minute) * 60 +
                     uint64_t(second < 0 ? 0 : second);
  FakeOn = true;
  FakeUnits = seconds * 1000 * UnitsPerMillisecond % UnitsPerDay;
  HaveLastTicks = false;
}

void AdvanceFakeClock(uint32_t milliseconds) {
  FakeUnits = (FakeUnits + uint64_t(milliseconds) * UnitsPerMillisecond) % UnitsPerDay;
}

bool FakeClockOn() { return FakeOn; }

void UseRealClock() {
  FakeOn = false;
  FakeUnits = 0;
  HaveLastTicks = false;
}

void ResetClock() { HaveLastTicks = false; }
