// The host lines' calls for the UART models and the FOSSIL driver, and
// connecting a line when it is first needed.

#include "platform/lines/hostline.h"

#include <algorithm>
#include <cstdlib>
#include <string>

#include "platform/lines/codec.h"
#include "platform/lines/connect.h"
#include "platform/lines/line_pump.h"
#include "platform/lines/setting.h"
#include "platform/os/event_loop.h"
#include "platform/os/halt.h"
#include "platform/os/monotonic.h"
#include "platform/os/os.h"

namespace {

bool SigpipeIgnored = false;
bool DrainAtExitRegistered = false;

bool Valid(int index) { return index >= 0 && index < LineCount; }

std::string PortName(int index) { return "COM" + std::to_string(index + 1); }
std::string SettingName(int index) { return "WARDWHISTLE_" + PortName(index); }

// The end's waits for bytes to leave (the FOSSIL's flush and close, the
// UART's IRQ masked, the program's exit) end once no byte has left the line
// for this long. It counts from the last byte that left, not from the start
// of each wait, so the waits that follow each other share it, with the
// door's driver's wait before them too.
constexpr int64_t EndQuietMicros = int64_t(EndWaitMs) * 1000;

void DrainAtExit() { HostLinesDrain(EndWaitMs); }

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
  line.Output.Storage.resize(2 * OutputLimit);
  StartCodec(line.Codec, line.Setting, line.Output);
  StartPump(line);
  if (!DrainAtExitRegistered) {
    std::atexit(DrainAtExit);
    DrainAtExitRegistered = true;
  }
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
    SayOnStderr(PortName(index) + ": no line configured (set " + name + "); the port has no carrier");
    return false;
  }
  std::string error;
  if (!ParseLineSetting(value, line.Setting, error)) {
    SayOnStderr(PortName(index) + ": " + name + "=" + value + " does not read: " + error +
        "; the port has no carrier");
    line.Setting = LineSetting{};
    return false;
  }
  line.Configured = true;
  Connect(index);
  return true;
}

bool HostLineCarrier(int index) { return Valid(index) && Carrier(Lines[index]); }

bool HostLineStalled(int index) { return Valid(index) && Lines[index].Stalled; }

int HostLineIrq(int index) { return Valid(index) ? Lines[index].Setting.Irq : -1; }

bool HostLinesConnected() {
  for (const auto& line : Lines)
    if (line.Connected) return true;
  return false;
}

std::string HostLineSettingText(int index) {
  return Valid(index) ? OsGetEnv(SettingName(index).c_str()) : "";
}

// ---- The caller's terminal ------------------------------------------------------

void HostLineAwaitTerminal(int index) {
  // The line's own timer ends the asking; the limit only backs it up.
  LoopRunUntil([&] { return !HostLineAsking(index); }, 2 * AskMilliseconds);
}

bool HostLineAsking(int index) {
  return Valid(index) && Lines[index].Connected && CodecAsking(Lines[index].Codec);
}

std::string HostLineCharset(int index) {
  if (!Valid(index) || !Lines[index].Connected) return "";
  return CodecCharset(Lines[index].Codec);
}

bool HostLineWindow(int index, int& columns, int& rows) {
  columns = rows = 0;
  if (!Valid(index) || !Lines[index].Connected) return false;
  CodecWindow(Lines[index].Codec, columns, rows);
  return columns > 0 && rows > 0;
}

// ---- Input and output -------------------------------------------------------------

bool HostLineInputReady(int index) { return Valid(index) && !Lines[index].Input.empty(); }

size_t HostLineInputCount(int index) { return Valid(index) ? Lines[index].Input.size() : 0; }

bool HostLineTakeByte(int index, uint8_t& byte) {
  if (!Valid(index) || Lines[index].Input.empty()) return false;
  HostLine& line = Lines[index];
  byte = line.Input.front();
  line.Input.pop_front();
  if (line.Input.size() == ReadLimit - 1) UpdateWatches(line);  // room to read again
  return true;
}

HostLineState HostLineStatus(int index) {
  if (!Valid(index)) return {};
  HostLine& line = Lines[index];
  if (Carrier(line) && !Room(line)) return MakeRoom(line);  // a full line first writes what it can
  return StateOf(line);
}

// Most bytes go to a plain line that has room and is already sending: one
// store into the room its buffer has, nothing else to decide; every other
// byte takes the general way.
bool HostLineSend(int index, uint8_t byte) {
  if (!Valid(index)) return true;
  HostLine& line = Lines[index];
  WireBytes& out = line.Output;
  if (CodecPlain(line.Codec) && Room(line) && !line.Idle && Carrier(line) && out.End < out.Storage.size()) {
    out.Storage[out.End++] = char(byte);
    return true;
  }
  return SendByte(line, byte);
}

size_t HostLineOutputPending(int index) { return Valid(index) ? Pending(Lines[index]) : 0; }

size_t HostLineOutputCapacity(int) { return OutputLimit; }

void HostLineWaitWritable(int index, int milliseconds) {
  if (!Valid(index)) return;
  HostLine& line = Lines[index];
  if (!line.Connected || Room(line)) return;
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

void ResetHostLines() {
  for (auto& line : Lines) {
    if (line.Connected) {
      Flush(line);
      Disconnect(line, Down::Taken);
    }
    line = HostLine{};
  }
  ResetPump();
}
