// The clock of waits and timers: the system's monotonic clock, or the
// driven one of the tests.

#include "platform/os/monotonic.h"

#include <time.h>

#include <utility>

#include "platform/os/calls.h"

namespace {

bool Driven = false;
int64_t DrivenMicros = 0;
MonotonicListener Listener = nullptr;  // wiring: kept when driving stops
std::function<void()> WaitHook;

int64_t SystemMicros(clockid_t clock) {
  timespec ts{};
  OsCalls().clock_gettime(clock, &ts);
  return int64_t(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
}

}  // namespace

int64_t OsMonotonicMicros() { return Driven ? DrivenMicros : SystemMicros(CLOCK_MONOTONIC); }

uint64_t OsRealtimeMicros() { return uint64_t(SystemMicros(CLOCK_REALTIME)); }

void DriveMonotonicClock() {
  if (Driven) return;
  DrivenMicros = SystemMicros(CLOCK_MONOTONIC);
  Driven = true;
}

void StopDrivingMonotonicClock() {
  Driven = false;
  WaitHook = nullptr;
}

bool MonotonicClockDriven() { return Driven; }

void AdvanceMonotonicClock(int64_t micros) {
  if (!Driven || micros <= 0) return;
  DrivenMicros += micros;
  if (Listener != nullptr) Listener();
}

void SetMonotonicListener(MonotonicListener listener) { Listener = listener; }

void SetDrivenWaitHook(std::function<void()> hook) { WaitHook = std::move(hook); }

void LetDrivenTimePass(int64_t micros) {
  AdvanceMonotonicClock(micros);
  if (WaitHook) {
    // The hook may set another while it runs.
    std::function<void()> hook = WaitHook;
    hook();
  }
}
