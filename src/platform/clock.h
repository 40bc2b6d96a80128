#pragma once
// Time of day and the BIOS tick counter (18.2065 ticks a second, 0 to
// 0x1800AF, restarting at midnight). A read of the tick counter that finds
// the tick of the read before sleeps until the next tick, so the module's
// busy waits cost no CPU; the sleep also serves the keyboard and the host
// lines. Tests use a fake clock, on which such a repeated read moves the
// counter on by one tick instead of sleeping.

#include <cstdint>

constexpr uint32_t TicksPerDay = 0x1800B0;
constexpr double MillisecondsPerTick = 54.925529501983;

struct TimeOfDay {
  int Hour{0};
  int Minute{0};
  int Second{0};
  int Hundredths{0};
};

TimeOfDay GetTime();
uint32_t BiosTicks();

// Test hooks (survive RunProgram's reset; ResetTestHooks turns them off).
void UseFakeClock(int hour, int minute, int second);
void AdvanceFakeClock(uint32_t milliseconds);
bool FakeClockOn();
void UseRealClock();

void ResetClock();
