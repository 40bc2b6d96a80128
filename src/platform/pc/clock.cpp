// Time of day and the BIOS tick counter: the system's time of day read once
// at program start, then advanced on the monotonic clock; or the tests'
// fake clock: a time of day of its own, moving on with the driven clock of
// os/monotonic.h.

#include "platform/pc/clock.h"

#include <time.h>

#include <algorithm>
#include <utility>
#include <vector>

#include "platform/os/event_loop.h"
#include "platform/os/monotonic.h"
#include "platform/pc/bus.h"

namespace {

constexpr uint64_t MillisecondsPerDay = 86400000;
// Time is counted in units of 1/TicksPerDay ms, so that a tick is exactly
// MillisecondsPerDay units and every tick start is representable.
constexpr uint64_t UnitsPerMillisecond = TicksPerDay;
constexpr uint64_t UnitsPerTick = MillisecondsPerDay;
constexpr uint64_t UnitsPerDay = MillisecondsPerDay * TicksPerDay;
constexpr uint64_t MicrosecondsPerMillisecond = 1000;
constexpr uint64_t MicrosecondsPerSecond = 1000000;

// ---- the fake clock (test configuration: survives ResetClock) ----

// The fake monotonic clock is the driven clock of the waits and timers
// (monotonic.h): fake time passing moves it, and a wait that lets it pass
// moves the fake time of day with it. The fake system clock is the time of
// day it showed at a monotonic moment, moving on with the monotonic clock.
bool FakeOn = false;
uint64_t FakeSystemMark = 0;     // the fake system clock's time of day at the mark
uint64_t FakeMonotonicMark = 0;  // the monotonic units of that moment
std::function<void()> FakeTickHook;

// ---- what the program reads ----

// The time of day at program start and the monotonic reading of that moment.
bool Based = false;
uint64_t BaseOfDay = 0;
uint64_t BaseMonotonic = 0;

bool HaveLastTicks = false;
uint32_t LastTicks = 0;

// ---- timers ----

// Each is one of the event loop's timers, so that a wait ends when it
// falls due (on the fake clock too, whose time a wait lets pass). On the
// fake clock it also runs as soon as fake time reaches it outside a wait:
// when a test advances the clock, or a repeated tick read moves it on.
struct ClockTimer {
  int Id{0};
  int LoopTimer{0};
  int64_t Due{0};  // microseconds of the clock of waits
  bool Fake{false};  // set on the fake clock
  std::function<void()> OnDue;
};

std::vector<ClockTimer> Timers;
int NextTimerId = 1;

void RunTimer(std::vector<ClockTimer>::iterator timer) {
  std::function<void()> onDue = std::move(timer->OnDue);
  LoopCancelTimer(timer->LoopTimer);
  Timers.erase(timer);
  if (onDue) onDue();
}

// Fake time passed: the timers it reached run, in the order they fall due
// (one may set another that is due at once).
void RunDueFakeTimers() {
  for (;;) {
    auto due = Timers.end();
    for (auto it = Timers.begin(); it != Timers.end(); ++it)
      if (it->Fake && it->Due <= OsMonotonicMicros() && (due == Timers.end() || it->Due < due->Due)) due = it;
    if (due == Timers.end()) return;
    RunTimer(due);
  }
}

void DropFakeTimers() {
  for (const ClockTimer& timer : Timers)
    if (timer.Fake) LoopCancelTimer(timer.LoopTimer);
  std::erase_if(Timers, [](const ClockTimer& t) { return t.Fake; });
}

uint64_t UnitsOf(uint64_t micros) {
  uint64_t ms = micros / MicrosecondsPerMillisecond;
  uint64_t rest = micros % MicrosecondsPerMillisecond;
  return ms * UnitsPerMillisecond + rest * UnitsPerMillisecond / MicrosecondsPerMillisecond;
}

uint64_t MonotonicUnits() { return UnitsOf(uint64_t(OsMonotonicMicros())); }

uint64_t FakeSystemUnits() { return (FakeSystemMark + (MonotonicUnits() - FakeMonotonicMark)) % UnitsPerDay; }

uint64_t SystemUnitsOfDay() {
  if (FakeOn) return FakeSystemUnits();
  uint64_t now = OsRealtimeMicros();
  time_t seconds = time_t(now / MicrosecondsPerSecond);
  tm local{};
  localtime_r(&seconds, &local);
  // A leap second (tm_sec 60) must not push the count into the next day.
  uint64_t second = local.tm_sec > 59 ? 59 : uint64_t(local.tm_sec);
  uint64_t ofDay = uint64_t(local.tm_hour) * 3600 + uint64_t(local.tm_min) * 60 + second;
  return UnitsOf(ofDay * MicrosecondsPerSecond + now % MicrosecondsPerSecond) % UnitsPerDay;
}

void ReadSystemClock() {
  BaseOfDay = SystemUnitsOfDay();
  BaseMonotonic = MonotonicUnits();
  Based = true;
}

// Units since midnight: the time of day at start plus the monotonic time
// since, wrapping at midnight.
uint64_t UnitsOfDay() {
  if (!Based) ReadSystemClock();
  return (BaseOfDay + (MonotonicUnits() - BaseMonotonic) % UnitsPerDay) % UnitsPerDay;
}

uint32_t CurrentTicks() { return uint32_t(UnitsOfDay() / UnitsPerTick); }

// The driven clock moved (a wait let the time pass, or a test said so):
// the fake timers it reached run.
void FakeTimePassed() {
  if (FakeOn) RunDueFakeTimers();
}

uint64_t UnitsToNextTick() {
  uint64_t now = UnitsOfDay();
  return (now / UnitsPerTick + 1) * UnitsPerTick - now;
}

// Fake time passes to the start of the next tick: the fewest microseconds
// after which the units have gone that far.
void PassToNextTick() {
  uint64_t ahead = UnitsToNextTick();
  using Wide = unsigned __int128;
  uint64_t micros = uint64_t(OsMonotonicMicros());
  Wide target = Wide(UnitsOf(micros) + ahead) * MicrosecondsPerMillisecond;
  uint64_t reach = uint64_t((target + UnitsPerMillisecond - 1) / UnitsPerMillisecond);
  AdvanceMonotonicClock(int64_t(reach - micros));
}

int MillisecondsToNextTick() {
  uint64_t ms = (UnitsToNextTick() + UnitsPerMillisecond - 1) / UnitsPerMillisecond;
  return ms > 0 ? int(ms) : 1;
}

}  // namespace

TimeOfDay GetTime() {
  uint64_t ms = UnitsOfDay() / UnitsPerMillisecond;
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
      PassToNextTick();
      if (FakeTickHook) FakeTickHook();
    } else {
      // The sleep serves the keyboard and the host lines meanwhile, and
      // what they raised is delivered when it ends.
      LoopRunOnce(MillisecondsToNextTick());
      ServiceInterrupts();
    }
    ticks = CurrentTicks();
  }
  HaveLastTicks = true;
  LastTicks = ticks;
  return ticks;
}

int ClockTimerAfter(int64_t milliseconds, std::function<void()> onDue) {
  int id = NextTimerId++;
  // Far beyond any limit of a visit, and within what the sums below hold.
  constexpr int64_t Longest = int64_t(1) << 40;
  uint64_t ms = uint64_t(std::clamp<int64_t>(milliseconds, 0, Longest));
  int64_t due = OsMonotonicMicros() + int64_t(ms) * 1000;
  int loopTimer = LoopTimerAt(due, [id] {
    auto it = std::find_if(Timers.begin(), Timers.end(), [id](const ClockTimer& t) { return t.Id == id; });
    if (it != Timers.end()) RunTimer(it);
  });
  Timers.push_back({id, loopTimer, due, FakeOn, std::move(onDue)});
  return id;
}

void ClockCancelTimer(int timer) {
  auto it = std::find_if(Timers.begin(), Timers.end(), [timer](const ClockTimer& t) { return t.Id == timer; });
  if (it == Timers.end()) return;
  LoopCancelTimer(it->LoopTimer);
  Timers.erase(it);
}

void UseFakeClock(int hour, int minute, int second) {
  uint64_t seconds = uint64_t(hour < 0 ? 0 : hour) * 3600 + uint64_t(minute < 0 ? 0 : minute) * 60 +
                     uint64_t(second < 0 ? 0 : second);
  DropFakeTimers();
  FakeOn = true;
  DriveMonotonicClock();
  SetMonotonicListener(FakeTimePassed);
  FakeSystemMark = seconds * 1000 * UnitsPerMillisecond % UnitsPerDay;
  FakeMonotonicMark = MonotonicUnits();
  ReadSystemClock();
  HaveLastTicks = false;
}

void AdvanceFakeClock(uint32_t milliseconds) { AdvanceMonotonicClock(int64_t(milliseconds) * 1000); }

void StepFakeSystemClock(int64_t milliseconds) {
  int64_t units = milliseconds % int64_t(MillisecondsPerDay) * int64_t(UnitsPerMillisecond);
  if (units < 0) units += int64_t(UnitsPerDay);
  FakeSystemMark = (FakeSystemMark + uint64_t(units)) % UnitsPerDay;
}

void SetFakeTickHook(std::function<void()> hook) { FakeTickHook = std::move(hook); }

bool FakeClockOn() { return FakeOn; }

void UseRealClock() {
  DropFakeTimers();
  FakeOn = false;
  StopDrivingMonotonicClock();
  FakeSystemMark = FakeMonotonicMark = 0;
  FakeTickHook = nullptr;
  Based = false;
  HaveLastTicks = false;
}

void ResetClock() {
  // The event loop's reset already dropped the real clock's timers.
  Timers.clear();
  SetMonotonicListener(FakeTimePassed);
  HaveLastTicks = false;
  ReadSystemClock();
}
