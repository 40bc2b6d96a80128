// Signal handlers: errno kept, the poll woken through a pipe, the previous
// handler chained for the fatal ones.

#include "platform/os/signals.h"

#include <csignal>

#include "platform/os/os.h"

namespace {

volatile sig_atomic_t Hangup = 0;  // the first signal that ends the visit, 0 none
bool SignalsLeft = false;          // test configuration: survives resets
int WakePipe[2] = {-1, -1};

// The signals a BBS (or a sysop's kill) ends a door with. Each counts as
// the caller's carrier dropping: the visit ends through its goodbye, the
// record saved and timeleft written. In raw mode Ctrl-C and Ctrl-\ are
// keys, so SIGINT and SIGQUIT too arrive only from kill.
constexpr int EndSignals[] = {SIGHUP, SIGTERM, SIGINT, SIGQUIT, SIGUSR1, SIGALRM};
const char* const EndSignalNames[] = {"SIGHUP", "SIGTERM", "SIGINT", "SIGQUIT", "SIGUSR1", "SIGALRM"};

void OnHangup(int number) {
  if (Hangup == 0) Hangup = number;
  OsWakePipeSignal(WakePipe[1]);
}

volatile sig_atomic_t WindowChangeCount = 0;

// The terminal's window changed size: whoever draws there looks at its
// new size before its next frame.
void OnWindowChange(int) {
  WindowChangeCount = (WindowChangeCount + 1) & 0x3FFFFFFF;  // wraps, never overflows
  OsWakePipeSignal(WakePipe[1]);
}

constexpr int FatalSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};
OsSignalAction PreviousFatal[sizeof FatalSignals / sizeof FatalSignals[0]];

constexpr int MostCleanups = 4;
void (*Cleanups[MostCleanups])() = {};
int CleanupCount = 0;

// The cleanups first (the terminal comes back, a lock file held is let go,
// so the other nodes need not wait for it to go stale); then the signal
// goes on to whatever handled it before us (the default action, or a
// sanitizer's report).
void OnFatal(int number) {
  for (int i = 0; i < CleanupCount; ++i) Cleanups[i]();
  for (size_t i = 0; i < sizeof FatalSignals / sizeof FatalSignals[0]; ++i) {
    if (FatalSignals[i] == number) OsReraise(number, PreviousFatal[i]);
  }
}

}  // namespace

void InstallSignalHandlers() {
  static bool installed = false;
  if (installed || SignalsLeft) return;
  installed = true;
  OsMakeWakePipe(WakePipe);
  for (int number : EndSignals) OsSetSignalHandler(number, OnHangup, nullptr);
  OsIgnoreSigpipe();
  // Past the file size limit a write then fails with an error, which halts
  // as a full disk does, with the lock let go and nothing half written.
  OsSetSignalHandler(SIGXFSZ, SIG_IGN, nullptr);
  // Started as a background job, or put in the background later, the
  // program must never stop for a terminal: the console draws only on a
  // terminal whose foreground it is, and a read or write that strays there
  // then fails or goes through instead of stopping the node for good.
  OsSetSignalHandler(SIGTTOU, SIG_IGN, nullptr);
  OsSetSignalHandler(SIGTTIN, SIG_IGN, nullptr);
  OsSetSignalHandler(SIGWINCH, OnWindowChange, nullptr);
  for (size_t i = 0; i < sizeof FatalSignals / sizeof FatalSignals[0]; ++i) {
    OsSetSignalHandler(FatalSignals[i], OnFatal, &PreviousFatal[i]);
  }
}

void LeaveSignalsForTests(bool leave) { SignalsLeft = leave; }

void AddFatalSignalCleanup(void (*cleanup)()) {
  for (int i = 0; i < CleanupCount; ++i)
    if (Cleanups[i] == cleanup) return;
  if (CleanupCount < MostCleanups) Cleanups[CleanupCount++] = cleanup;
}

bool HangupSignalled() { return Hangup != 0; }

int HangupSignal() { return Hangup; }

std::string SignalName(int number) {
  for (size_t i = 0; i < sizeof EndSignals / sizeof EndSignals[0]; ++i)
    if (EndSignals[i] == number) return EndSignalNames[i];
  return "signal " + std::to_string(number);
}

uint32_t WindowChanges() { return uint32_t(WindowChangeCount); }

int SignalWakeFd() { return WakePipe[0]; }

void DrainSignalWake() { OsWakePipeDrain(WakePipe[0]); }

void ResetSignals() {
  Hangup = 0;
  WindowChangeCount = 0;
  DrainSignalWake();
}
