#pragma once
// The emulated PC's one event loop. Every descriptor the platform serves
// (host lines, the console's terminal, listening sockets, the signal pipe)
// and every timer is registered here; a pass blocks in poll() until a
// descriptor is ready, the next timer is due or the caller's limit passes,
// then runs the callbacks of what happened. Nothing else polls.
//
// Callbacks run inside a pass and must not wait themselves (a pass asked
// for inside one does nothing but let driven time pass); a hook may, and
// the pass it asks for runs no hooks.
//
// Time is the clock of monotonic.h. On the driven clock of the tests a
// pass never sleeps: it looks at its descriptors and, when none is ready,
// lets the time pass to its limit or its next timer, whichever comes
// first, then looks again and runs what is ready and what fell due. Registrations may be made and dropped from inside a callback;
// a dropped one is never called again.

#include <poll.h>

#include <cstdint>
#include <functional>
#include <string_view>

using LoopFdCallback = std::function<void(short revents)>;
using LoopTimerCallback = std::function<void()>;

// Watches fd for events (POLLIN, POLLOUT; 0 to watch nothing for now).
// POLLHUP, POLLERR and POLLNVAL always reach the callback. Returns a watch
// id (never 0).
int LoopWatch(int fd, short events, LoopFdCallback onReady);
void LoopSetEvents(int watch, short events);
void LoopUnwatch(int watch);

// A one-shot timer at a time of the monotonic clock (OsMonotonicMicros).
// Timers that fall due in the same pass run in the order they fall due.
// Returns a timer id (never 0).
int LoopTimerAt(int64_t deadlineMicros, LoopTimerCallback onDue);
void LoopCancelTimer(int timer);

// Runs before every poll: what must leave before the program waits (output
// written, the console mirrored). A hook that returns true handed bytes on
// (to a caller's line) or took a line down: the pass then only looks and
// returns, so a wait with output waiting ends as soon as the output is
// gone, as it did when the output's room woke the poll. Returns an id for LoopRemoveBeforeWait.
int LoopBeforeWait(std::function<bool()> hook);
void LoopRemoveBeforeWait(int hook);

// One pass: the hooks, then poll() for at most timeoutMs (0 only looks,
// negative waits for a descriptor or a timer without a limit of its own),
// then the callbacks of what is ready and of the timers that are due. True
// when a callback ran.
bool LoopRunOnce(int timeoutMs);
// Passes until done() or timeoutMs has passed; true when done().
bool LoopRunUntil(const std::function<bool()>& done, int timeoutMs);

// Writes all of bytes to the non-blocking fd (socket as OsWrite takes it).
// While fd is full, passes of the loop wait for room, so that everything
// else is served meanwhile, for at most waitMs from the first wait. False
// when fd failed or the time ran out; the rest is then not written.
bool LoopWriteAll(int fd, std::string_view bytes, bool socket, int waitMs);

// True while a descriptor other than the signal pipe is watched for events.
bool LoopWatchesSomething();
// The events watched on fd by every watch together (for tests).
short LoopEventsOf(int fd);
// How many times poll() was called since the reset (for tests), and in how
// many passes something happened (a callback ran, or a hook handed bytes
// on, or the caller asked only to look).
uint64_t LoopPolls();
uint64_t LoopBusyPasses();

// Drops every watch, timer and hook.
void ResetEventLoop();
