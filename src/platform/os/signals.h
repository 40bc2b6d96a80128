#pragma once
// The signals a BBS sends its door, and the fatal ones.
//
// SIGHUP, SIGTERM, SIGINT, SIGQUIT, SIGUSR1 and SIGALRM: a BBS signals its
// door that way when the caller hangs up or the node must be freed, so
// every host line then shows no carrier and the visit ends. SIGSEGV,
// SIGBUS, SIGFPE, SIGILL and SIGABRT run the cleanups registered for them
// (the terminal restored, a lock let go) and end the program as they would
// have. SIGPIPE and SIGXFSZ are ignored: a write to a closed line is lost,
// a write past the file size limit fails. SIGTTOU and SIGTTIN are ignored:
// no terminal ever stops the program. SIGWINCH is counted.

#include <cstdint>
#include <string>

// Installs the handlers (once per process; later calls do nothing).
void InstallSignalHandlers();

// Test hook: InstallSignalHandlers installs none, so a harness that runs
// the program inside its own process keeps the signals it owns (libFuzzer's
// unit timeout is SIGALRM, its stop SIGINT and SIGTERM): none of them is
// then a hang-up. It counts before the handlers are installed, since they
// then stay; it survives resets.
void LeaveSignalsForTests(bool leave);

// Up to four async-signal-safe procedures a fatal signal runs, in the
// order added, before the signal goes on to the handler before ours.
void AddFatalSignalCleanup(void (*cleanup)());

// True once one of the ending signals arrived.
bool HangupSignalled();
// The first of those signals to arrive, 0 before any, and its name
// ("SIGTERM").
int HangupSignal();
std::string SignalName(int number);
// How many times the terminal's window changed size (SIGWINCH); each one
// also wakes the poll. Whoever draws on a terminal compares it with the
// count it last followed.
uint32_t WindowChanges();
// The read end of the pipe a signal handler writes to, so that an idle
// poll wakes at once; -1 before the handlers were installed.
int SignalWakeFd();
// Empties that pipe after a poll saw it readable.
void DrainSignalWake();

// Forgets a signal that arrived (the handlers stay).
void ResetSignals();
