#pragma once
// Time of day and the BIOS tick counter (18.2065 ticks a second, 0 to
// 0x1800AF, restarting at midnight). Like a PC's counter, it is set from
// the system's time of day once at program start and then counts on the
// monotonic clock: a step of the system clock (NTP, daylight saving) never
// freezes a wait, breaks a lock or changes a caller's time. A read of the
// tick counter that finds the tick of the read before sleeps until the next
// tick, so the module's busy waits cost no CPU; the sleep also serves the
// keyboard and the host lines. Tests use a fake clock, on which such a
// repeated read moves the counter on by one tick instead of sleeping.

#include <cstdint>
#include <functional>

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
// The ticks from start to now; the counter restarts at midnight, and a wait
// across it still counts up.
inline uint32_t TicksBetween(uint32_t start, uint32_t now) {
  return now >= start ? now - start : now + TicksPerDay - start;
}

// A one-shot timer on the clock the ticks count on, for a limit that must
// hold while the program waits for something else (the caller's time, an
// idle caller): onDue runs from the event loop once milliseconds have
// passed, or, on the fake clock, as soon as fake time has passed them. It
// runs inside a wait, so it may only note what is due. Returns an id
// (never 0); cancelling 0 or a timer that ran does nothing.
int ClockTimerAfter(int64_t milliseconds, std::function<void()> onDue);
void ClockCancelTimer(int timer);

// Test hooks (survive RunProgram's reset; ResetTestHooks turns them off).
// The fake clock is two clocks, as the system has: a time of day that only
// a program start reads, and a monotonic clock that time passing moves.
// That monotonic clock is the driven clock of every wait (monotonic.h): a
// bounded wait of the event loop lets fake time pass, and fake time passing
// is seen by every wait and timer of the platform.
// UseFakeClock sets the time of day and starts counting from it at once;
// timers set on an earlier fake clock are dropped.
void UseFakeClock(int hour, int minute, int second);
// Time passes: both fake clocks move on.
void AdvanceFakeClock(uint32_t milliseconds);
// The fake system clock is stepped by milliseconds (either way), as NTP or
// a daylight-saving change steps the real one; the monotonic clock does
// not move.
void StepFakeSystemClock(int64_t milliseconds);
// Called each time a repeated read moves the fake clock on to the next
// tick: what a test does "meanwhile", while the program waits.
void SetFakeTickHook(std::function<void()> hook);
bool FakeClockOn();
void UseRealClock();

// The program start: the time of day is read from the system (or the fake
// system clock) once, from here on the ticks count on the monotonic clock.
void ResetClock();
