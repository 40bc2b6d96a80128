// The host lines in the event loop: writing, reading, watching, the stall
// watch and taking a line down.

#include "platform/lines/line_pump.h"

#include <algorithm>
#include <cstring>

#include "platform/os/event_loop.h"
#include "platform/os/monotonic.h"
#include "platform/os/os.h"
#include "platform/os/settings.h"
#include "platform/os/signals.h"

HostLine Lines[LineCount];

namespace {

// Telnet answers the caller's negotiation on its own; reading also stops
// while this much more than a full output buffer waits for a caller who
// does not read, so a storm of requests cannot grow the answers without end.
constexpr size_t AnswerLimit = 4096;
// A serial device's carrier detect is asked this often; sockets and pipes
// report a hang-up to poll() themselves.
constexpr int64_t CarrierCheckMicros = 50000;
// Output that makes no progress this long means nobody takes it: the line
// counts as hung up (WARDWHISTLE_STALL_SECONDS, 0 never).
constexpr int32_t DefaultStallSeconds = 60;
// While anything waits for the caller, the stall watch looks whether he
// took any of what the kernel holds at least once in this time and four
// times in the limit, so that it sees him read well before it gives up.
constexpr int64_t StallLookMicros = 1000000;

bool StallLimitRead = false;
int32_t StallSeconds = DefaultStallSeconds;
int FlushHook = 0;  // the event loop's hook that writes output before a wait
HostLineListener Listener = nullptr;  // wiring: set by the UART models, kept by the reset

int64_t Now() { return OsMonotonicMicros(); }

int64_t StallMicros() { return int64_t(StallSeconds) * 1000000; }
int64_t LookMicros() { return std::min(StallMicros() / 4, StallLookMicros); }

void TellListener(const HostLine& line) {
  if (Listener != nullptr) Listener(int(&line - Lines));
}

// After anything that may have changed the line: the loop's interest, and
// the listener.
void Changed(HostLine& line) {
  UpdateWatches(line);
  TellListener(line);
}

// What the caller sent that waits for the door: his input, and what the
// codec holds back while it asks his terminal, which joins it after.
size_t Unread(const HostLine& line) { return line.Input.size() + CodecHeld(line.Codec); }

bool MayRead(const HostLine& line) {
  return Unread(line) < ReadLimit && Pending(line) < OutputLimit + AnswerLimit;
}

// ---- The stall watch ----------------------------------------------------------
//
// Progress is bytes written to the descriptor, or bytes the kernel held
// for the caller that he took since the last look. The watch runs while
// either our output or the kernel's waits.

long KernelQueued(const HostLine& line) {
  OsResult queued = OsOutputQueued(line.OutFd);
  return queued.Ok() ? queued.Value : 0;
}

void CheckStall(HostLine& line) {
  line.StallTimer = 0;
  if (!line.Connected) return;
  long queued = KernelQueued(line);
  int64_t now = Now();
  if (line.LastQueued >= 0 && queued < line.LastQueued) line.LastProgress = now;
  line.LastQueued = queued;
  if (Pending(line) == 0 && queued == 0) return;  // nothing waits for him
  int64_t due = line.LastProgress + StallMicros();
  if (now >= due) {
    line.Stalled = true;
    Disconnect(line, Down::Taken);
    return;
  }
  line.StallTimer = LoopTimerAt(std::min(due, now + LookMicros()), [&line] { CheckStall(line); });
}

void WatchForStall(HostLine& line) {
  if (line.StallTimer != 0 || StallSeconds == 0) return;
  line.LastProgress = Now();
  line.LastQueued = -1;  // the first look only notes what the kernel holds
  line.StallTimer = LoopTimerAt(line.LastProgress + LookMicros(), [&line] { CheckStall(line); });
}

// ---- Writing ------------------------------------------------------------------

void KeepSent(HostLine& line, size_t written) {
  const char* end = line.Output.Pending().data() + written;
  size_t keep = std::min(written, LongestSequence);
  size_t old = std::min(line.SentSize, LongestSequence - keep);
  std::memmove(line.Sent, line.Sent + line.SentSize - old, old);
  std::memcpy(line.Sent + old, end - keep, keep);
  line.SentSize = old + keep;
}

// One write of at most size bytes of the output; false when the line
// takes nothing now (or failed, and went down).
bool WriteSome(HostLine& line, size_t size) {
  const auto* data = reinterpret_cast<const uint8_t*>(line.Output.Pending().data());
  OsResult r = OsWrite(line.OutFd, data, size, line.OutSocket);
  if (r.Ok() && r.Value > 0) {
    KeepSent(line, size_t(r.Value));
    line.Output.Drop(size_t(r.Value));
    line.LastProgress = Now();
    WatchForStall(line);  // the kernel may hold what was written
    return true;
  }
  if (!r.Ok() && !r.WouldBlock()) Disconnect(line, Down::Failed);
  return false;
}

// The rest of a sequence the last short write cut, written before the line
// goes down, as far as the line takes it.
void CompleteCut(HostLine& line) {
  size_t rest = CodecCutRest(line.Codec, std::string_view(line.Sent, line.SentSize), line.Output.Pending());
  size_t left = Pending(line) - rest;  // what stays unwritten
  while (line.Connected && Pending(line) > left && WriteSome(line, Pending(line) - left)) {
  }
}

// ---- Reading and watching -------------------------------------------------------

void ReadInput(HostLine& line) {
  uint8_t buffer[4096];
  while (line.Connected && MayRead(line)) {
    size_t room = std::min(sizeof buffer, ReadLimit - Unread(line));
    OsResult r = OsRead(line.InFd, buffer, room);
    if (r.WouldBlock()) return;
    if (!r.Ok() || r.Value == 0) {  // the peer hung up or the line failed
      Disconnect(line, Down::Failed);
      return;
    }
    if (!DecodeFromWire(line.Codec, buffer, size_t(r.Value), line.Input, line.Output)) {
      Disconnect(line, Down::Failed);
      return;
    }
    if (line.AskTimer != 0 && !CodecAsking(line.Codec)) {
      LoopCancelTimer(line.AskTimer);
      line.AskTimer = 0;
    }
    if (size_t(r.Value) < room) return;
  }
}

void StopWatching(HostLine& line) {
  LoopUnwatch(line.InWatch);
  LoopUnwatch(line.OutWatch);
  LoopCancelTimer(line.CarrierTimer);
  LoopCancelTimer(line.AskTimer);
  LoopCancelTimer(line.StallTimer);
  line.InWatch = line.OutWatch = line.CarrierTimer = line.AskTimer = line.StallTimer = 0;
}

void OnReady(HostLine& line, short revents) {
  if (revents & POLLNVAL) {
    Disconnect(line, Down::Failed);
  } else {
    if (revents & POLLOUT) Flush(line);
    if (revents & (POLLIN | POLLHUP | POLLERR)) ReadInput(line);
    // A hang-up on an output that is not also read shows in the write.
    if ((revents & (POLLHUP | POLLERR)) && line.Connected && line.OutWatch != 0) Flush(line);
  }
  Changed(line);
}

void CheckCarrier(HostLine& line) {
  line.CarrierTimer = 0;
  if (!line.Connected) return;
  bool dcd = TtyDcd(line.InFd);
  line.CarrierTimer = LoopTimerAt(Now() + CarrierCheckMicros, [&line] { CheckCarrier(line); });
  if (dcd == line.Dcd) return;
  line.Dcd = dcd;
  Changed(line);
}

// The caller's terminal had its time to answer.
void StopAsking(HostLine& line) {
  line.AskTimer = 0;
  CodecStopAsking(line.Codec, line.Input, line.Output);
  Changed(line);
}

// Before every wait: output leaves, and a hang-up signal takes the lines
// down. True when bytes were written.
// True when a line took bytes or went down: either may be what a wait
// waits for, so the pass must only look.
bool FlushAll() {
  bool wrote = false;
  for (auto& line : Lines) {
    if (!line.Connected) continue;
    if (HangupSignalled()) {
      Disconnect(line, Down::Taken);
      wrote = true;
    } else if (Pending(line) > 0) {
      size_t before = Pending(line);
      Flush(line);
      wrote = wrote || Pending(line) < before;
    } else {
      line.Idle = true;
      continue;
    }
    Changed(line);
  }
  return wrote;
}

}  // namespace

// A device without modem lines (a pty) has carrier while it is open.
bool TtyDcd(int fd) {
  OsResult dcd = OsTtyCarrier(fd);
  return !dcd.Ok() || dcd.Value != 0;
}

void Disconnect(HostLine& line, Down why) {
  if (why == Down::Taken) CompleteCut(line);
  if (!line.Connected) return;  // the completing write found the line failed
  StopWatching(line);
  StopCodec(line.Codec);
  if (line.Tty) OsRestoreTty(line.InFd, line.SavedTty);
  if (line.OwnsFds) {
    OsClose(line.InFd);
    if (line.OutFd != line.InFd) OsClose(line.OutFd);
  } else {
    OsRestoreFlags(line.InFd, line.InFlags);
    if (line.OutFd != line.InFd) OsRestoreFlags(line.OutFd, line.OutFlags);
  }
  line.InFd = line.OutFd = -1;
  line.InFlags = line.OutFlags = -1;
  line.Tty = false;
  line.Connected = false;
  line.Output.Clear();
  line.SentSize = 0;
  TellListener(line);  // the carrier is gone
}

void Flush(HostLine& line) {
  while (line.Connected && Pending(line) > 0 && WriteSome(line, Pending(line))) {
  }
}

HostLineState MakeRoom(HostLine& line) {
  if (HangupSignalled()) {
    Disconnect(line, Down::Taken);
  } else {
    Flush(line);
    UpdateWatches(line);
  }
  return StateOf(line);
}

bool SendByte(HostLine& line, uint8_t byte) {
  if (!Carrier(line)) return true;  // lost, as on a wire with nobody on it
  if (!Room(line)) {
    HostLineState after = MakeRoom(line);
    if (!after.Room) return false;
    if (!after.Carrier) return true;
  }
  EncodeToWire(line.Codec, byte, line.Output);
  // The first byte for a line that was idle at the last wait goes out at
  // once, as an idle transmitter starts on its first byte.
  if (line.Idle) {
    line.Idle = false;
    MakeRoom(line);
  }
  return true;
}

// What the event loop watches for: input while there is room for it (and
// for telnet's answers to it), output room while output is waiting, which
// also starts the watch for a line that takes nothing.
void UpdateWatches(HostLine& line) {
  if (!line.Connected) return;
  short in = MayRead(line) ? POLLIN : 0;
  short out = Pending(line) > 0 ? POLLOUT : 0;
  if (out) WatchForStall(line);
  if (line.OutWatch == 0) {
    LoopSetEvents(line.InWatch, short(in | out));
  } else {
    LoopSetEvents(line.InWatch, in);
    LoopSetEvents(line.OutWatch, out);
  }
}

void StartPump(HostLine& line) {
  line.InWatch = LoopWatch(line.InFd, POLLIN, [&line](short revents) { OnReady(line, revents); });
  if (line.OutFd != line.InFd)
    line.OutWatch = LoopWatch(line.OutFd, 0, [&line](short revents) { OnReady(line, revents); });
  if (line.Tty) line.CarrierTimer = LoopTimerAt(Now() + CarrierCheckMicros, [&line] { CheckCarrier(line); });
  if (CodecAsking(line.Codec))
    line.AskTimer = LoopTimerAt(Now() + int64_t(AskMilliseconds) * 1000, [&line] { StopAsking(line); });
  if (FlushHook == 0) FlushHook = LoopBeforeWait(FlushAll);
  Flush(line);
  UpdateWatches(line);
}

void ReadStallLimit() {
  if (StallLimitRead) return;
  StallLimitRead = true;
  StallSeconds = SecondsSetting("WARDWHISTLE_STALL_SECONDS", DefaultStallSeconds);
}

int HostLineStallSeconds() { return StallSeconds; }

void SetHostLineListener(HostLineListener listener) { Listener = listener; }

void ResetPump() {
  LoopRemoveBeforeWait(FlushHook);
  FlushHook = 0;
  StallLimitRead = false;
  StallSeconds = DefaultStallSeconds;
}
