// The one event loop: watches, timers, the hooks run before a wait, and
// the pass that polls them all.

#include "platform/os/event_loop.h"

#include <algorithm>
#include <vector>

#include "platform/os/monotonic.h"
#include "platform/os/os.h"
#include "platform/os/signals.h"

namespace {

struct Watch {
  int Id{0};
  int Fd{-1};
  short Events{0};
  LoopFdCallback OnReady;
};

struct Timer {
  int Id{0};
  int64_t Deadline{0};
  LoopTimerCallback OnDue;
};

struct Hook {
  int Id{0};
  std::function<bool()> Run;
};

struct LoopState {
  std::vector<Watch> Watches;
  std::vector<Timer> Timers;
  std::vector<Hook> Hooks;
  int NextId{1};
  uint64_t Polls{0};
  uint64_t Busy{0};  // passes in which a callback ran or a hook handed bytes on
  int Depth{0};           // passes running: a hook may wait, and its pass runs no hooks
  bool InCallback{false}; // a callback may not wait: its pass would reuse Fds
  // Kept between passes so that a pass allocates nothing.
  std::vector<pollfd> Fds;
  std::vector<int> FdWatch;  // the watch id of each entry of Fds, 0 the signal pipe
};

LoopState Loop;

int NewId() { return Loop.NextId++; }

Watch* FindWatch(int id) {
  for (auto& w : Loop.Watches)
    if (w.Id == id) return &w;
  return nullptr;
}

// The earliest timer, or nullptr.
Timer* NextTimer() {
  Timer* next = nullptr;
  for (auto& t : Loop.Timers)
    if (!next || t.Deadline < next->Deadline) next = &t;
  return next;
}

void BuildFds() {
  Loop.Fds.clear();
  Loop.FdWatch.clear();
  for (const auto& w : Loop.Watches) {
    // A watch for nothing stays out of the poll, so a hang-up it could not
    // act on yet (a full input buffer) does not wake every pass.
    if (w.Fd < 0 || w.Events == 0) continue;
    Loop.Fds.push_back({w.Fd, w.Events, 0});
    Loop.FdWatch.push_back(w.Id);
  }
  int wake = SignalWakeFd();
  if (wake >= 0) {
    Loop.Fds.push_back({wake, POLLIN, 0});
    Loop.FdWatch.push_back(0);
  }
}

// How long a pass may wait, in microseconds: the caller's limit, shortened
// to the next timer; negative for no limit at all.
int64_t PassLimit(int64_t limitMicros, int64_t now) {
  const Timer* next = NextTimer();
  if (!next) return limitMicros;
  int64_t untilTimer = std::max<int64_t>(next->Deadline - now, 0);
  return limitMicros < 0 ? untilTimer : std::min(limitMicros, untilTimer);
}

// The poll's limit in milliseconds, rounded up, so that a timer is due
// when the poll returns.
int PollTimeout(int64_t limitMicros) {
  if (limitMicros < 0) return -1;
  return int(std::min<int64_t>((limitMicros + 999) / 1000, 1 << 30));
}

// Waits for the descriptors of Fds. On the driven clock nothing real ends
// a bounded wait: the descriptors are looked at, and when none is ready
// the time passes up to the limit, then they are looked at again (what a
// test did meanwhile may have made one ready).
void Poll(int64_t limitMicros) {
  ++Loop.Polls;
  bool driven = limitMicros > 0 && MonotonicClockDriven();
  OsResult ready = OsPoll(Loop.Fds.data(), Loop.Fds.size(), driven ? 0 : PollTimeout(limitMicros));
  if (!driven || ready.Value != 0) return;
  LetDrivenTimePass(limitMicros);
  BuildFds();
  OsPoll(Loop.Fds.data(), Loop.Fds.size(), 0);
}

bool RunReady() {
  bool ran = false;
  for (size_t i = 0; i < Loop.Fds.size(); ++i) {
    short revents = Loop.Fds[i].revents;
    if (!revents) continue;
    if (Loop.FdWatch[i] == 0) {
      DrainSignalWake();
      ran = true;
      continue;
    }
    Watch* w = FindWatch(Loop.FdWatch[i]);
    if (!w || !w->OnReady) continue;  // dropped by an earlier callback
    LoopFdCallback callback = w->OnReady;  // the watch may go while it runs
    Loop.InCallback = true;
    callback(revents);
    Loop.InCallback = false;
    ran = true;
  }
  return ran;
}

// The timers due by now, in the order they fall due (one may set another
// that is due at once).
bool RunDueTimers(int64_t now) {
  bool ran = false;
  for (;;) {
    Timer* due = NextTimer();
    if (!due || due->Deadline > now) return ran;
    LoopTimerCallback callback = std::move(due->OnDue);
    Loop.Timers.erase(Loop.Timers.begin() + (due - Loop.Timers.data()));
    Loop.InCallback = true;
    if (callback) callback();
    Loop.InCallback = false;
    ran = true;
  }
}

}  // namespace

int LoopWatch(int fd, short events, LoopFdCallback onReady) {
  int id = NewId();
  Loop.Watches.push_back({id, fd, events, std::move(onReady)});
  return id;
}

void LoopSetEvents(int watch, short events) {
  if (Watch* w = FindWatch(watch)) w->Events = events;
}

void LoopUnwatch(int watch) {
  auto& ws = Loop.Watches;
  ws.erase(std::remove_if(ws.begin(), ws.end(), [watch](const Watch& w) { return w.Id == watch; }),
           ws.end());
}

int LoopTimerAt(int64_t deadlineMicros, LoopTimerCallback onDue) {
  int id = NewId();
  Loop.Timers.push_back({id, deadlineMicros, std::move(onDue)});
  return id;
}

void LoopCancelTimer(int timer) {
  auto& ts = Loop.Timers;
  ts.erase(std::remove_if(ts.begin(), ts.end(), [timer](const Timer& t) { return t.Id == timer; }),
           ts.end());
}

int LoopBeforeWait(std::function<bool()> hook) {
  int id = NewId();
  Loop.Hooks.push_back({id, std::move(hook)});
  return id;
}

void LoopRemoveBeforeWait(int hook) {
  auto& hs = Loop.Hooks;
  hs.erase(std::remove_if(hs.begin(), hs.end(), [hook](const Hook& h) { return h.Id == hook; }),
           hs.end());
}

short LoopEventsOf(int fd) {
  short events = 0;
  for (const auto& w : Loop.Watches)
    if (w.Fd == fd) events = short(events | w.Events);
  return events;
}

bool LoopWatchesSomething() {
  for (const auto& w : Loop.Watches)
    if (w.Fd >= 0 && w.Events != 0) return true;
  return false;
}

// One pass; when the hooks already brought done() about, it does not wait.
static bool Pass(int64_t limitMicros, const std::function<bool()>* done) {
  if (Loop.InCallback) {
    // Nothing is served, but the time passes as it would while the caller
    // waits, so that its bound comes on the driven clock too.
    if (limitMicros > 0 && MonotonicClockDriven()) LetDrivenTimePass(limitMicros);
    return false;
  }
  ++Loop.Depth;
  if (Loop.Depth == 1) {
    for (size_t i = 0; i < Loop.Hooks.size(); ++i) {
      std::function<bool()> hook = Loop.Hooks[i].Run;
      if (hook && hook()) limitMicros = 0;
    }
  }
  bool handedOn = limitMicros == 0;
  if (done && (*done)()) limitMicros = 0;
  if (!Loop.Timers.empty()) limitMicros = PassLimit(limitMicros, OsMonotonicMicros());
  BuildFds();
  Poll(limitMicros);
  bool ran = RunReady();
  if (!Loop.Timers.empty() && RunDueTimers(OsMonotonicMicros())) ran = true;
  if (ran || handedOn) ++Loop.Busy;
  --Loop.Depth;
  return ran;
}

static int64_t MicrosOf(int milliseconds) { return milliseconds < 0 ? -1 : int64_t(milliseconds) * 1000; }

bool LoopRunOnce(int timeoutMs) { return Pass(MicrosOf(timeoutMs), nullptr); }

bool LoopRunUntil(const std::function<bool()>& done, int timeoutMs) {
  if (done()) return true;
  int64_t deadline = OsMonotonicMicros() + int64_t(timeoutMs) * 1000;
  for (;;) {
    int64_t left = deadline - OsMonotonicMicros();
    if (left <= 0) return false;
    Pass(left, &done);
    if (done()) return true;
  }
}

bool LoopWriteAll(int fd, std::string_view bytes, bool socket, int waitMs) {
  size_t done = 0;
  int watch = 0;
  int64_t deadline = 0;
  while (done < bytes.size()) {
    OsResult r = OsWrite(fd, reinterpret_cast<const uint8_t*>(bytes.data()) + done, bytes.size() - done, socket);
    if (r.Ok()) {
      done += size_t(r.Value);
      continue;
    }
    if (!r.WouldBlock()) break;
    int64_t now = OsMonotonicMicros();
    if (watch == 0) {
      watch = LoopWatch(fd, POLLOUT, [](short) {});
      deadline = now + int64_t(waitMs) * 1000;
    }
    if (now >= deadline) break;
    // The write is tried again after every pass: inside a callback, where
    // a pass does nothing, it still goes on until the deadline.
    Pass(deadline - now, nullptr);
  }
  LoopUnwatch(watch);
  return done == bytes.size();
}

uint64_t LoopPolls() { return Loop.Polls; }
uint64_t LoopBusyPasses() { return Loop.Busy; }

void ResetEventLoop() { Loop = LoopState{}; }
