// The host lines' buffers, their pump in the event loop, and the calls the
// UART models and the FOSSIL driver make.

#include "platform/lines/hostline.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <string>

#include "platform/lines/codec.h"
#include "platform/lines/connect.h"
#include "platform/os/event_loop.h"
#include "platform/os/halt.h"
#include "platform/os/os.h"
#include "platform/os/settings.h"
#include "platform/os/signals.h"

namespace {

constexpr int LineCount = 4;
// A line holds at most this much output before the transmitter shows
// busy; a full buffer is written at once, the rest before the next wait.
constexpr size_t OutputLimit = 4096;
// The most bytes one byte from the UART can become on the wire (a UTF-8
// glyph is three, a doubled IAC two).
constexpr size_t OutputReserve = 8;
// Reading stops while this much received input waits unread, so a caller
// who pastes a book slows down instead of losing text. It counts decoded
// bytes, which are never more than the bytes read (compression is never
// let in, codec.h).
constexpr size_t InputLimit = 16384;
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
// The end's waits for bytes to leave (the FOSSIL's flush and close, the
// UART's IRQ masked, the program's exit) end once no byte has left the line
// for this long. It counts from the last byte that left, not from the start
// of each wait, so the waits that follow each other share it, with the
// door's driver's wait before them too.
constexpr int64_t EndQuietMicros = 2000000;

struct HostLine {
  bool Requested{false};
  bool Configured{false};
  bool Connected{false};
  LineSetting Setting;
  int InFd{-1};
  int OutFd{-1};
  bool OwnsFds{false};
  bool OutSocket{false};
  int InFlags{-1};
  int OutFlags{-1};
  bool Tty{false};
  std::string SavedTty;
  bool Dcd{true};  // a serial device's carrier detect
  int32_t Speed{0};
  LineCodec Codec;
  std::deque<uint8_t> Input;
  // Output waiting for the line: bytes OutputStart to OutputEnd of Output,
  // whose size is the room it has, so that a byte for a plain line is a
  // store. It grows when a codec's bytes need more.
  std::string Output;
  size_t OutputStart{0};
  size_t OutputEnd{0};
  int InWatch{0};   // the event loop's watch of InFd (and OutFd when the same)
  int OutWatch{0};  // of OutFd when it differs
  int CarrierTimer{0};
  int StallTimer{0};        // armed while output waits
  int64_t LastProgress{0};  // when output last moved, or began to wait
  bool Stalled{false};      // taken down because its output never moved
  // Nothing was waiting to go out at the last wait: the next byte is
  // written at once, as an idle transmitter starts on its first byte; the
  // ones after it gather until the next wait.
  bool Idle{false};
};

HostLine Lines[LineCount];
bool SigpipeIgnored = false;
bool StallLimitRead = false;
int32_t StallSeconds = DefaultStallSeconds;
bool DrainAtExitRegistered = false;
int FlushHook = 0;  // the event loop's hook that writes output before a wait
std::string Encoded;  // what a codec made, on its way into a line's output

bool Valid(int index) { return index >= 0 && index < LineCount; }

std::string PortName(int index) { return "COM" + std::to_string(index + 1); }
std::string SettingName(int index) { return "WARDWHISTLE_" + PortName(index); }

void Say(const std::string& text) { SayOnStderr(text); }

size_t Pending(const HostLine& line) { return line.OutputEnd - line.OutputStart; }

// Bytes onto the end of the output.
void Queue(HostLine& line, const std::string& bytes) {
  size_t need = line.OutputEnd + bytes.size();
  if (need > line.Output.size()) line.Output.resize(std::max(need, 2 * OutputLimit));
  bytes.copy(line.Output.data() + line.OutputEnd, bytes.size());
  line.OutputEnd = need;
}

int IndexOf(const HostLine& line) { return int(&line - Lines); }

HostLineListener Listener = nullptr;  // wiring: set by the UART models, kept by the reset

void TellListener(const HostLine& line) {
  if (Listener != nullptr) Listener(IndexOf(line));
}

void Disconnect(HostLine& line);

// ---- Watching ---------------------------------------------------------------

bool MayRead(const HostLine& line) {
  return line.Input.size() < InputLimit && Pending(line) < OutputLimit + AnswerLimit;
}

// Progress is bytes written to the descriptor; the timer looks again at the
// moment the limit would pass since the last of them.
void CheckStall(HostLine& line) {
  line.StallTimer = 0;
  if (!line.Connected || Pending(line) == 0) return;
  int64_t due = line.LastProgress + int64_t(StallSeconds) * 1000000;
  if (OsMonotonicMicros() >= due) {
    line.Stalled = true;
    Disconnect(line);
    return;
  }
  line.StallTimer = LoopTimerAt(due, [&line] { CheckStall(line); });
}

void WatchForStall(HostLine& line) {
  if (line.StallTimer != 0 || StallSeconds == 0) return;
  line.LastProgress = OsMonotonicMicros();
  line.StallTimer = LoopTimerAt(line.LastProgress + int64_t(StallSeconds) * 1000000,
                                [&line] { CheckStall(line); });
}

void StopStallWatch(HostLine& line) {
  LoopCancelTimer(line.StallTimer);
  line.StallTimer = 0;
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

void StopWatching(HostLine& line) {
  LoopUnwatch(line.InWatch);
  LoopUnwatch(line.OutWatch);
  LoopCancelTimer(line.CarrierTimer);
  StopStallWatch(line);
  line.InWatch = line.OutWatch = line.CarrierTimer = 0;
}

// ---- Connecting and disconnecting ---------------------------------------------

void Disconnect(HostLine& line) {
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
  line.OutputStart = line.OutputEnd = 0;
  TellListener(line);  // the carrier is gone
}

// Writes what the line will take now; an error means the peer is gone.
void Flush(HostLine& line) {
  while (line.Connected && Pending(line) > 0) {
    OsResult r = OsWrite(line.OutFd,
                         reinterpret_cast<const uint8_t*>(line.Output.data()) + line.OutputStart,
                         Pending(line), line.OutSocket);
    if (r.Ok() && r.Value > 0) {
      line.OutputStart += size_t(r.Value);
      line.LastProgress = OsMonotonicMicros();
    } else if (r.WouldBlock() || (r.Ok() && r.Value == 0)) {
      break;
    } else {
      Disconnect(line);
      return;
    }
  }
  if (line.OutputStart == line.OutputEnd) {
    line.OutputStart = line.OutputEnd = 0;
    StopStallWatch(line);
  } else if (line.OutputStart > OutputLimit) {
    std::memmove(line.Output.data(), line.Output.data() + line.OutputStart, Pending(line));
    line.OutputEnd = Pending(line);
    line.OutputStart = 0;
  }
}

void ReadInput(HostLine& line) {
  uint8_t buffer[4096];
  while (line.Connected && MayRead(line)) {
    size_t room = std::min(sizeof buffer, InputLimit - line.Input.size());
    OsResult r = OsRead(line.InFd, buffer, room);
    if (r.WouldBlock()) return;
    if (!r.Ok() || r.Value == 0) {  // the peer hung up or the line failed
      Disconnect(line);
      return;
    }
    Encoded.clear();
    bool decoded = DecodeFromWire(line.Codec, buffer, size_t(r.Value), line.Input, Encoded);
    Queue(line, Encoded);
    if (!decoded) {
      Disconnect(line);
      return;
    }
    if (size_t(r.Value) < room) return;
  }
}

// After anything that may have changed the line: the loop's interest, and
// the UART model of the same port, which follows it.
void Changed(HostLine& line) {
  UpdateWatches(line);
  TellListener(line);
}

void OnReady(HostLine& line, short revents) {
  if (revents & POLLNVAL) {
    Disconnect(line);
  } else {
    if (revents & POLLOUT) Flush(line);
    if (revents & (POLLIN | POLLHUP | POLLERR)) ReadInput(line);
    // A hang-up on an output that is not also read shows in the write.
    if ((revents & (POLLHUP | POLLERR)) && line.Connected && line.OutWatch != 0) Flush(line);
  }
  Changed(line);
}

// A device without modem lines (a pty) has carrier while it is open.
bool TtyDcd(int fd) {
  OsResult dcd = OsTtyCarrier(fd);
  return !dcd.Ok() || dcd.Value != 0;
}

void CheckCarrier(HostLine& line) {
  line.CarrierTimer = 0;
  if (!line.Connected) return;
  bool dcd = TtyDcd(line.InFd);
  line.CarrierTimer =
      LoopTimerAt(OsMonotonicMicros() + CarrierCheckMicros, [&line] { CheckCarrier(line); });
  if (dcd == line.Dcd) return;
  line.Dcd = dcd;
  Changed(line);
}

// Before every wait: output leaves, and a hang-up signal takes the lines
// down. True when bytes were written.
bool FlushAll() {
  bool wrote = false;
  for (auto& line : Lines) {
    if (!line.Connected) continue;
    if (HangupSignalled()) {
      Disconnect(line);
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

void DrainAtExit() { HostLinesDrain(2000); }

void Watch(HostLine& line) {
  line.InWatch = LoopWatch(line.InFd, POLLIN, [&line](short revents) { OnReady(line, revents); });
  if (line.OutFd != line.InFd)
    line.OutWatch = LoopWatch(line.OutFd, 0, [&line](short revents) { OnReady(line, revents); });
  if (line.Tty)
    line.CarrierTimer =
        LoopTimerAt(OsMonotonicMicros() + CarrierCheckMicros, [&line] { CheckCarrier(line); });
  if (FlushHook == 0) FlushHook = LoopBeforeWait(FlushAll);
}

void ReadStallLimit() {
  if (StallLimitRead) return;
  StallLimitRead = true;
  StallSeconds = SecondsSetting("WARDWHISTLE_STALL_SECONDS", DefaultStallSeconds);
}

void Connect(int index) {
  HostLine& line = Lines[index];
  ReadStallLimit();
  LineEnds ends = ConnectLine(PortName(index), line.Setting);
  if (ends.In < 0) return;
  if (!SigpipeIgnored) {
    OsIgnoreSigpipe();
    SigpipeIgnored = true;
  }
  line.InFd = ends.In;
  line.OutFd = ends.Out;
  line.OwnsFds = ends.Owned;
  line.InFlags = int(OsSetNonBlocking(ends.In).Value);
  line.OutFlags = ends.Out != ends.In ? int(OsSetNonBlocking(ends.Out).Value) : line.InFlags;
  line.OutSocket = OsIsSocket(ends.Out);
  line.Tty = OsIsTty(ends.In) && OsMakeRaw(ends.In, line.SavedTty).Ok();
  if (line.Tty && line.Speed > 0) OsSetTtySpeed(ends.In, line.Speed);
  line.Dcd = !line.Tty || TtyDcd(ends.In);
  line.Connected = true;
  Encoded.clear();
  StartCodec(line.Codec, line.Setting.Telnet, line.Setting.Utf8, Encoded);
  Queue(line, Encoded);
  Watch(line);
  Flush(line);
  UpdateWatches(line);
  if (!DrainAtExitRegistered) {
    std::atexit(DrainAtExit);
    DrainAtExitRegistered = true;
  }
}

// ---- Output -----------------------------------------------------------------

bool Carrier(const HostLine& line) { return line.Connected && line.Dcd; }

bool Room(const HostLine& line) { return Pending(line) + OutputReserve <= OutputLimit; }

// A full line writes what it can now; true when that made room (or the
// line went away, and with it every reason to wait). Out of line: the
// byte-at-a-time callers rarely need it.
[[gnu::noinline]] bool MakeRoom(HostLine& line) {
  Flush(line);
  UpdateWatches(line);
  return !line.Connected || Room(line);
}

// The first byte for a line that was idle at the last wait goes out at
// once, as an idle transmitter starts on its first byte.
[[gnu::noinline]] void StartSending(HostLine& line) {
  line.Idle = false;
  Flush(line);
  UpdateWatches(line);
}

void Append(HostLine& line, uint8_t byte) {
  Encoded.clear();
  if (line.Codec.Telnet || line.Codec.Utf8)
    EncodeToWire(line.Codec, byte, Encoded);
  else
    Encoded += char(byte);
  Queue(line, Encoded);
  if (line.Idle) StartSending(line);
}

HostLineState StateOf(const HostLine& line) {
  HostLineState state;
  state.Carrier = Carrier(line);
  state.InputReady = !line.Input.empty();
  state.Room = !state.Carrier || Room(line);
  state.OutputEmpty = Pending(line) == 0;
  return state;
}

[[gnu::noinline]] HostLineState StatusAfterMakingRoom(HostLine& line) {
  MakeRoom(line);
  return StateOf(line);
}

[[gnu::noinline]] bool SendSlowly(HostLine& line, uint8_t byte) {
  if (!Room(line) && !MakeRoom(line)) return false;
  if (Carrier(line)) Append(line, byte);
  return true;
}

}  // namespace

// ---- Lines -------------------------------------------------------------------

bool HostLineRequest(int index) {
  if (!Valid(index)) return false;
  HostLine& line = Lines[index];
  if (line.Requested) return line.Configured;
  line.Requested = true;
  std::string name = SettingName(index);
  std::string value = HostLineSettingText(index);
  if (value.empty()) {
    Say(PortName(index) + ": no line configured (set " + name + "); the port has no carrier");
    return false;
  }
  std::string error;
  if (!ParseLineSetting(value, line.Setting, error)) {
    Say(PortName(index) + ": " + name + "=" + value + " does not read: " + error +
        "; the port has no carrier");
    line.Setting = LineSetting{};
    return false;
  }
  line.Configured = true;
  Connect(index);
  return true;
}

bool HostLineCarrier(int index) {
  if (!Valid(index)) return false;
  const HostLine& line = Lines[index];
  // A hang-up signal takes the lines down at the next pass of the event
  // loop, which the signal wakes.
  return Carrier(line);
}

bool HostLineStalled(int index) { return Valid(index) && Lines[index].Stalled; }

int HostLineStallSeconds() { return StallSeconds; }

int HostLineIrq(int index) { return Valid(index) ? Lines[index].Setting.Irq : -1; }

bool HostLinesConnected() {
  for (const auto& line : Lines)
    if (line.Connected) return true;
  return false;
}

std::string HostLineSettingText(int index) {
  return Valid(index) ? OsGetEnv(SettingName(index).c_str()) : "";
}

bool HostLineInputReady(int index) { return Valid(index) && !Lines[index].Input.empty(); }

size_t HostLineInputCount(int index) { return Valid(index) ? Lines[index].Input.size() : 0; }

bool HostLineTakeByte(int index, uint8_t& byte) {
  if (!Valid(index) || Lines[index].Input.empty()) return false;
  HostLine& line = Lines[index];
  byte = line.Input.front();
  line.Input.pop_front();
  if (line.Input.size() == InputLimit - 1) UpdateWatches(line);  // room to read again
  return true;
}

HostLineState HostLineStatus(int index) {
  if (!Valid(index)) return {};
  HostLine& line = Lines[index];
  // A full line first writes what it can; out of line, so that the status
  // of a line with room costs a few loads.
  if (Carrier(line) && !Room(line)) return StatusAfterMakingRoom(line);
  return StateOf(line);
}

bool HostLineSend(int index, uint8_t byte) {
  if (!Valid(index)) return true;
  HostLine& line = Lines[index];
  if (!Carrier(line)) return true;  // lost, as on a wire with nobody on it
  // Most bytes go to a plain line that has room and is already sending:
  // one store into the room the buffer has, nothing else to decide.
  if (Room(line) && !line.Idle && !line.Codec.Telnet && !line.Codec.Utf8 &&
      line.OutputEnd < line.Output.size()) {
    line.Output[line.OutputEnd++] = char(byte);
    return true;
  }
  return SendSlowly(line, byte);
}

size_t HostLineOutputPending(int index) { return Valid(index) ? Pending(Lines[index]) : 0; }

size_t HostLineOutputCapacity(int) { return OutputLimit; }

void HostLineWaitWritable(int index, int milliseconds) {
  if (!Valid(index)) return;
  HostLine& line = Lines[index];
  if (!line.Connected || Pending(line) == 0) return;
  LoopRunUntil([&] { return !line.Connected || Room(line); }, milliseconds);
}

void HostLineDrain(int index, int milliseconds) {
  if (!Valid(index)) return;
  HostLine& line = Lines[index];
  int64_t deadline = OsMonotonicMicros() + int64_t(milliseconds) * 1000;
  // What the line takes now is written first, so that the quiet counts
  // from a write that found no room.
  if (Carrier(line)) MakeRoom(line);
  while (Carrier(line) && Pending(line) > 0) {
    int64_t left = std::min(deadline, line.LastProgress + EndQuietMicros) - OsMonotonicMicros();
    if (left <= 0) return;
    LoopRunOnce(int((left + 999) / 1000));
  }
}

void HostLinesDrain(int milliseconds) {
  for (int i = 0; i < LineCount; ++i) HostLineDrain(i, milliseconds);
}

void HostLineSetSpeed(int index, int32_t bitsPerSecond) {
  if (!Valid(index) || bitsPerSecond <= 0) return;
  HostLine& line = Lines[index];
  if (line.Speed == bitsPerSecond) return;
  line.Speed = bitsPerSecond;
  if (line.Connected && line.Tty) OsSetTtySpeed(line.InFd, bitsPerSecond);
}

void SetHostLineListener(HostLineListener listener) { Listener = listener; }

void ResetHostLines() {
  for (auto& line : Lines) {
    if (line.Connected) {
      Flush(line);
      Disconnect(line);
    }
    line = HostLine{};
  }
  LoopRemoveBeforeWait(FlushHook);
  FlushHook = 0;
  StallLimitRead = false;
  StallSeconds = DefaultStallSeconds;
}
