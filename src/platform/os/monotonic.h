#pragma once
// The one clock every wait and timer of the platform reads: the event
// loop's timers and bounded waits, the host lines' drains and stall watch,
// the FOSSIL's flush, the BIOS ticks and their timers. It is the system's
// monotonic clock, or, for tests, a driven clock that stands still until
// time is said to pass. On the driven clock a bounded wait of the event
// loop never sleeps: it looks at its descriptors, and when nothing is
// ready lets the time pass up to its bound (or its next timer), so that a
// bound of 30 s runs in no real time while real descriptors are still
// served at every step.

#include <cstdint>
#include <functional>

// Microseconds on the clock of waits and timers (the driven one while it
// is driven).
int64_t OsMonotonicMicros();
// Microseconds since the epoch, always the system's.
uint64_t OsRealtimeMicros();

// ---- the driven clock (test configuration: survives RunProgram's reset) ----

// From now on the clock moves only when told, starting from where the
// system's stood; already driven, it goes on where it is.
void DriveMonotonicClock();
// Back to the system's clock; the hook goes with it.
void StopDrivingMonotonicClock();
bool MonotonicClockDriven();
// Time passes on the driven clock (nothing while it is not driven); the
// listener hears it.
void AdvanceMonotonicClock(int64_t micros);

// Who must hear driven time pass, whoever moves it: the BIOS clock, whose
// timers run on fake time (wiring, registered from above).
using MonotonicListener = void (*)();
void SetMonotonicListener(MonotonicListener listener);

// What happens meanwhile, each time a wait of the event loop lets driven
// time pass (a slow reader takes 4 KiB, the caller's key arrives): runs
// after the time moved and before the wait looks at its descriptors again.
void SetDrivenWaitHook(std::function<void()> hook);
// For the event loop: a wait found nothing to do for micros.
void LetDrivenTimePass(int64_t micros);
