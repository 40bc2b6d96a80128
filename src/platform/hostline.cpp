/*
 * Joins the program's serial ports, COM1 to COM4, to descriptors of the host: standard input and
 * output, an inherited descriptor, a TCP connection or a serial device. HostLineRequest reads a
 * port's setting once and connects it; from then on the pump writes out the line's Output and
 * reads into its Input, while the port's side takes and puts single bytes. All of it works on the
 * table Lines and without blocking, apart from the wait for a connection and the calls given a
 * time limit. HostLineHasRoom is to be asked before HostLinePutByte, which does not check the
 * limit itself. A disconnect drops unsent output but keeps unread input.
 */
#include "platform/hostline.h"

#include <libtelnet.h>

#include <cerrno>
#include <cstdlib>
#include <deque>

#include "platform/cp437.h"
#include "platform/hostline_os.h"
#include "platform/runtime.h"
#include "platform/uart_model.h"
#include "platform/pcbus.h"

namespace {

constexpr int LineCount = 4;
// Output is written whenever the pump runs; a line whose peer does not read
// holds at most this much before the transmitter shows busy.
constexpr size_t OutputLimit = 4096;
// The most bytes one byte from the UART can become on the wire (a UTF-8
// glyph is three, a doubled IAC two).
constexpr size_t OutputReserve = 8;
// Reading stops while this much received input waits unread, so a caller
// who pastes a book slows down instead of losing text.
constexpr size_t InputLimit = 16384;
// HostLinesTick may be called far more often than this; it pumps only once the interval has
// passed.
constexpr int64_t PumpIntervalMicros = 500;
constexpr int64_t CarrierCheckMicros = 20000;
constexpr int ConnectTimeoutMs = 10000;

// One port's setting, connection and buffers. While Connected is false both descriptors are -1 and
// Output is empty, but Input may still hold bytes that came before the hangup.
struct HostLine {
  bool Requested{false};
  bool Configured{false};
  bool Connected{false};
  LineSetting Setting;
  int InFd{-1};
  // The same descriptor as InFd except for stdio, so closing, restoring and polling each test for
  // that.
  int OutFd{-1};
  bool OwnsFds{false};
  bool InSocket{false};
  bool OutSocket{false};
  // The descriptor's flags from before it was made non-blocking, for Disconnect to put back.
  int InFlags{-1};
  int OutFlags{-1};
  bool Tty{false};
  std::string SavedTty;
  bool Dcd{true};  // a serial device's carrier detect
  int64_t LastCarrierCheck{0};
  // Kept even with no device connected; Connect applies it when a terminal is opened later. 0
  // means none was asked for.
  int32_t Speed{0};
  telnet_t* Telnet{nullptr};
  bool TelnetFailed{false};
  // Held with the line and not in a local, because one read can end in the CR and the next begin
  // with its LF or NUL. The UTF-8 fields below are kept for the same reason.
  bool AfterCr{false};
  uint32_t Utf8Code{0};
  int Utf8Left{0};
  std::deque<uint8_t> Input;
  std::string Output;
  // Output before this index has been written already. Moving the index spares shifting the string
  // at each short write.
  size_t OutputStart{0};
};

HostLine Lines[LineCount];
int64_t LastPump = 0;
bool SigpipeIgnored = false;
// Like SigpipeIgnored it outlives ResetHostLines, since the exit handler stays registered for the
// life of the process.
bool DrainAtExitRegistered = false;

bool Valid(int index) { return index >= 0 && index < LineCount; }

std::string PortName(int index) { return "COM" + std::to_string(index + 1); }
std::string SettingName(int index) { return "WARDWHISTLE_" + PortName(index); }

void Say(const std::string& text) { OsWriteStderr(text + "\n"); }

// ---- Code page 437 ---------------------------------------------------------

// The control characters an ANSI terminal acts on go out as themselves;
// the other low bytes are shown as their PC glyphs.
bool PassesAsControl(uint8_t byte) {
  switch (byte) {
    case 0x00: case 0x07: case 0x08: case 0x09: case 0x0A:
    case 0x0C: case 0x0D: case 0x1B:
      return true;
    default:
      return false;
  }
}

// The code page 437 byte for a character the caller typed, or -1.
int Cp437FromUnicode(uint32_t code) {
  // The two sets agree here, so the caller's control keys pass through unchanged.
  if (code < 0x80) return int(code);
  uint8_t byte = 0;
  return UnicodeToCp437(char32_t(code), byte) ? byte : -1;
}

// ---- Receiving -------------------------------------------------------------

void Received(HostLine& line, uint8_t byte) {
  // Without utf8 the caller's bytes are taken as code page 437 just as they come.
  if (!line.Setting.Utf8) {
    line.Input.push_back(byte);
    return;
  }
  if (byte < 0x80) {
    // A plain byte inside an unfinished sequence drops that sequence and is kept itself, so a
    // damaged character costs no more than itself.
    line.Utf8Left = 0;
    line.Input.push_back(byte);
    return;
  }
  if ((byte & 0xC0) == 0x80) {
    if (line.Utf8Left == 0) return;  // a stray continuation byte
    // Each continuation byte adds six bits. C3 A9 begins with code 3 and one byte to come; then 3
    // * 64 + 0x29 = 0xE9, the letter é.
    line.Utf8Code = (line.Utf8Code << 6) | (byte & 0x3F);
    if (--line.Utf8Left == 0) {
      int cp = Cp437FromUnicode(line.Utf8Code);
      // A character that code page 437 lacks is dropped without a substitute.
      if (cp >= 0) line.Input.push_back(uint8_t(cp));
    }
    return;
  }
  // The leading one bits of a first byte tell how many bytes follow: one, two or three. A new
  // first byte abandons a sequence that was still open.
  if ((byte & 0xE0) == 0xC0) {
    line.Utf8Code = byte & 0x1F;
    line.Utf8Left = 1;
  } else if ((byte & 0xF0) == 0xE0) {
    line.Utf8Code = byte & 0x0F;
    line.Utf8Left = 2;
  } else if ((byte & 0xF8) == 0xF0) {
    line.Utf8Code = byte & 0x07;
    line.Utf8Left = 3;
  } else {
    line.Utf8Left = 0;  // not UTF-8 at all
  }
}

// Telnet data: the caller's Enter arrives as CR LF or CR NUL and is one CR.
void ReceivedTelnetData(HostLine& line, const uint8_t* data, size_t size) {
  for (size_t i = 0; i < size; ++i) {
    uint8_t byte = data[i];
    // Only the byte straight after a CR is swallowed; an LF on its own goes through.
    if (line.AfterCr && (byte == 0x00 || byte == 0x0A)) {
      line.AfterCr = false;
      continue;
    }
    line.AfterCr = byte == 0x0D;
    Received(line, byte);
  }
}

// Called by libtelnet from within telnet_recv, telnet_send and telnet_negotiate; user is the line
// given to telnet_init.
void TelnetEvent(telnet_t*, telnet_event_t* event, void* user) {
  HostLine& line = *static_cast<HostLine*>(user);
  switch (event->type) {
    case TELNET_EV_DATA:
      ReceivedTelnetData(line, reinterpret_cast<const uint8_t*>(event->data.buffer),
                         event->data.size);
      break;
    case TELNET_EV_SEND:
      // Both the answers to negotiation and the program's own bytes, with IAC doubled, arrive
      // here. They only join Output; Flush writes them.
      line.Output.append(event->data.buffer, event->data.size);
      break;
    case TELNET_EV_ERROR:
      // Only noted, because telnet_recv is still using the state that Disconnect would free.
      // ReadInput looks at the mark once that call has returned.
      line.TelnetFailed = true;
      break;
    default:
      break;  // negotiation is answered by libtelnet from the option table
  }
}

// The door echoes and does without go-ahead; everything else is refused.
const telnet_telopt_t TelnetOptions[] = {
    {TELNET_TELOPT_ECHO, TELNET_WILL, TELNET_DONT},
    {TELNET_TELOPT_SGA, TELNET_WILL, TELNET_DO},
    {-1, 0, 0},
};

// ---- Connecting and disconnecting ------------------------------------------

void Disconnect(HostLine& line) {
  if (line.Telnet) {
    telnet_free(line.Telnet);
    line.Telnet = nullptr;
  }
  // Has to come before the close, while the descriptor can still be set.
  if (line.Tty) OsRestoreTty(line.InFd, line.SavedTty);
  if (line.OwnsFds) {
    OsClose(line.InFd);
    if (line.OutFd != line.InFd) OsClose(line.OutFd);
  } else {
    // A descriptor that was handed to the program stays open. Its flags belong to the open file,
    // which the process that started this one may share, so non-blocking mode must not be left on.
    OsRestoreFlags(line.InFd, line.InFlags);
    if (line.OutFd != line.InFd) OsRestoreFlags(line.OutFd, line.OutFlags);
  }
  line.InFd = line.OutFd = -1;
  line.InFlags = line.OutFlags = -1;
  line.Tty = false;
  line.Connected = false;
  // Nobody is left to take it. Input is not touched, so the program can still read what the caller
  // sent last.
  line.Output.clear();
  line.OutputStart = 0;
}

size_t Pending(const HostLine& line) { return line.Output.size() - line.OutputStart; }

// Writes what the line will take now; an error means the peer is gone.
void Flush(HostLine& line) {
  while (line.Connected && Pending(line) > 0) {
    OsResult r = OsWrite(line.OutFd,
                         reinterpret_cast<const uint8_t*>(line.Output.data()) + line.OutputStart,
                         Pending(line), line.OutSocket);
    if (r.Ok() && r.Value > 0) {
      line.OutputStart += size_t(r.Value);
    } else if (r.WouldBlock() || (r.Ok() && r.Value == 0)) {
      // The line is full for now; the rest waits in Output for the next flush.
      break;
    } else {
      Disconnect(line);
      return;
    }
  }
  if (line.OutputStart == line.Output.size()) {
    line.Output.clear();
    line.OutputStart = 0;
  } else if (line.OutputStart > OutputLimit) {
    // Erasing moves what is left to the front, so it is put off until more than OutputLimit bytes
    // have been written. Without it the string would keep growing on a line that never quite
    // empties.
    line.Output.erase(0, line.OutputStart);
    line.OutputStart = 0;
  }
}

// The limit holds for each line in turn, so four stuck lines can delay the exit by about eight
// seconds.
void DrainAtExit() { HostLinesDrain(2000); }

// Waits for a caller on the loopback port; SIGHUP or SIGTERM ends the wait.
int AcceptCaller(int index, int port) {
  int bound = 0;
  OsResult listener = OsListenLoopback(port, bound);
  if (!listener.Ok()) {
    Say(PortName(index) + ": cannot listen on 127.0.0.1:" + std::to_string(port) + ": " +
        OsErrorText(listener.Error));
    return -1;
  }
  // Names the port really bound, which matters with listen:0, where the system picks one.
  Say("waiting for a caller on 127.0.0.1:" + std::to_string(bound));
  int fd = -1;
  while (!HangupSignalled()) {
    pollfd p{int(listener.Value), POLLIN, 0};
    // A timeout or an interrupted wait goes back to the loop's test, so a hangup signal is noticed
    // within about a fifth of a second.
    if (OsPoll(&p, 1, 200) <= 0) continue;
    OsResult caller = OsAccept(int(listener.Value));
    if (caller.Ok()) {
      fd = int(caller.Value);
      break;
    }
    // With these two the caller left between the poll and the accept, so the wait goes on for the
    // next one.
    if (!caller.WouldBlock() && caller.Error != ECONNABORTED) {
      Say(PortName(index) + ": accept failed: " + OsErrorText(caller.Error));
      break;
    }
  }
  // One line takes one caller; once there is one, nobody listens on the port.
  OsClose(int(listener.Value));
  return fd;
}

int ConnectTo(int index, const std::string& host, int port) {
  std::string where = host + ":" + std::to_string(port);
  OsResult c = OsConnectStart(host, port);
  if (!c.Ok()) {
    Say(PortName(index) + ": cannot connect to " + where + ": " + OsErrorText(c.Error));
    return -1;
  }
  int fd = int(c.Value);
  for (int waited = 0; waited < ConnectTimeoutMs && !HangupSignalled(); waited += 100) {
    // 0 means connected, a positive value is the error, and a negative one means the attempt is
    // still under way.
    int done = OsConnectDone(fd);
    if (done == 0) return fd;
    if (done > 0) {
      Say(PortName(index) + ": cannot connect to " + where + ": " + OsErrorText(done));
      OsClose(fd);
      return -1;
    }
    // A socket becomes writable when its connection is made or has failed. At most 100 passes of
    // up to 100 ms make the ten seconds.
    pollfd p{fd, POLLOUT, 0};
    OsPoll(&p, 1, 100);
  }
  Say(PortName(index) + ": no answer from " + where);
  OsClose(fd);
  return -1;
}

// Called by HostLineRequest, and does not return before a caller has come or the wait has ended.
// When it fails the line stays configured but unconnected, which the program sees as no carrier.
void Connect(int index) {
  HostLine& line = Lines[index];
  const LineSetting& s = line.Setting;
  int in = -1, out = -1;
  bool owns = false;
  switch (s.Kind) {
    case LineKind::Stdio:
      in = 0;
      out = 1;
      break;
    case LineKind::Fd:
      if (!OsFdOpen(s.Fd)) {
        Say(PortName(index) + ": descriptor " + std::to_string(s.Fd) + " is not open");
        return;
      }
      in = out = s.Fd;
      break;
    case LineKind::Listen:
      in = out = AcceptCaller(index, s.Port);
      owns = true;
      break;
    case LineKind::Tcp:
      in = out = ConnectTo(index, s.Host, s.Port);
      owns = true;
      break;
    case LineKind::Tty: {
      OsResult t = OsOpenTty(s.Device);
      if (!t.Ok()) {
        Say(PortName(index) + ": cannot open " + s.Device + ": " + OsErrorText(t.Error));
        return;
      }
      in = out = int(t.Value);
      owns = true;
      break;
    }
    case LineKind::None:
      return;
  }
  // The functions that gave -1 have said what there was to say.
  if (in < 0) return;
  // Otherwise a write to a peer that has gone would end the process; now it returns an error,
  // which Flush takes as a hangup.
  if (!SigpipeIgnored) {
    OsIgnoreSigpipe();
    SigpipeIgnored = true;
  }
  line.InFd = in;
  line.OutFd = out;
  line.OwnsFds = owns;
  // The pump runs between the program's own work, so no read or write may wait.
  line.InFlags = OsSetNonBlocking(in);
  line.OutFlags = out != in ? OsSetNonBlocking(out) : line.InFlags;
  line.InSocket = OsIsSocket(in);
  line.OutSocket = OsIsSocket(out);
  // Also true of stdio when standard input is a terminal. SavedTty is what Disconnect needs to
  // undo raw mode.
  line.Tty = OsIsTty(in) && OsMakeRaw(in, line.SavedTty);
  if (line.Tty && line.Speed > 0) OsSetTtySpeed(in, line.Speed);
  // Any answer but 0 counts as carrier. A line that is no terminal has carrier for as long as it
  // is connected.
  line.Dcd = !line.Tty || OsTtyCarrier(in) != 0;
  line.LastCarrierCheck = OsMonotonicMicros();
  line.Connected = true;
  line.AfterCr = false;
  line.Utf8Left = 0;
  if (s.Telnet) {
    line.Telnet = telnet_init(TelnetOptions, TelnetEvent, 0, &line);
    line.TelnetFailed = false;
    if (line.Telnet) {
      // The door offers to echo, and go-ahead is suppressed both ways, which brings usual clients
      // to send each key at once instead of whole lines.
      telnet_negotiate(line.Telnet, TELNET_WILL, TELNET_TELOPT_ECHO);
      telnet_negotiate(line.Telnet, TELNET_WILL, TELNET_TELOPT_SGA);
      telnet_negotiate(line.Telnet, TELNET_DO, TELNET_TELOPT_SGA);
      // Sends the offers now, without waiting for the first pump.
      Flush(line);
    }
  }
  if (!DrainAtExitRegistered) {
    std::atexit(DrainAtExit);
    DrainAtExitRegistered = true;
  }
}

// ---- Pumping ---------------------------------------------------------------

void ReadInput(HostLine& line) {
  uint8_t buffer[4096];
  // Tested before each read, so Input can pass the limit by less than one buffer: from 16383 bytes
  // to at most 20479.
  while (line.Connected && line.Input.size() < InputLimit) {
    OsResult r = OsRead(line.InFd, buffer, sizeof buffer);
    if (r.WouldBlock()) return;
    if (!r.Ok() || r.Value == 0) {  // the peer hung up or the line failed
      Disconnect(line);
      return;
    }
    if (line.Telnet) {
      telnet_recv(line.Telnet, reinterpret_cast<const char*>(buffer), size_t(r.Value));
      if (line.TelnetFailed) {
        Disconnect(line);
        return;
      }
    } else {
      for (long i = 0; i < r.Value; ++i) Received(line, buffer[i]);
    }
    // A read that did not fill the buffer has most likely emptied the line, so a further call is
    // spared; anything newer comes with the next pump.
    if (size_t(r.Value) < sizeof buffer) return;
  }
}

// Output goes first, so what the program wrote last is still tried when the read then finds that
// the peer has hung up.
void PumpLine(HostLine& line, int64_t now) {
  if (!line.Connected) return;
  if (HangupSignalled()) {
    Disconnect(line);
    return;
  }
  Flush(line);
  ReadInput(line);
  // Connected is tested again because the flush or the read may have ended the line. Asking for
  // the carrier is a call to the device, so it is made every 20 ms at most.
  if (line.Connected && line.Tty && now - line.LastCarrierCheck >= CarrierCheckMicros) {
    line.LastCarrierCheck = now;
    line.Dcd = OsTtyCarrier(line.InFd) != 0;
  }
}

void PumpAll() {
  int64_t now = OsMonotonicMicros();
  LastPump = now;
  for (auto& line : Lines) PumpLine(line, now);
}

void AddFds(const HostLine& line, std::vector<pollfd>& fds) {
  if (!line.Connected) return;
  // With Input full the descriptor stays readable but nobody reads it, and asking for POLLIN would
  // make every poll return at once.
  short in = line.Input.size() < InputLimit ? POLLIN : 0;
  // Asked for only when something waits, since an idle line is nearly always writable and would
  // end the sleep.
  short out = Pending(line) > 0 ? POLLOUT : 0;
  if (line.InFd == line.OutFd) {
    fds.push_back({line.InFd, short(in | out), 0});
  } else {
    // Added even when in is 0, because poll reports a hangup or an error without being asked.
    fds.push_back({line.InFd, in, 0});
    if (out) fds.push_back({line.OutFd, out, 0});
  }
}

bool ParseNumber(const std::string& text, int low, int high, int& value) {
  // Nine digits are at most 999999999, which an int holds, so the sum below cannot overflow.
  if (text.empty() || text.size() > 9) return false;
  int v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + (c - '0');
  }
  if (v < low || v > high) return false;
  value = v;
  return true;
}

}  // namespace

// ---- Settings ----------------------------------------------------------------

bool ParseLineSetting(const std::string& text, LineSetting& setting, std::string& error) {
  // Starts from the defaults, so nothing of an earlier setting remains. After a failure it may be
  // partly filled in.
  setting = LineSetting{};
  std::vector<std::string> parts;
  size_t start = 0;
  // Cuts at each comma and keeps empty pieces: "tcp:host:23,telnet" gives "tcp:host:23" and
  // "telnet", while "stdio," gives an empty option, which is refused below.
  for (;;) {
    size_t comma = text.find(',', start);
    parts.push_back(text.substr(start, comma == std::string::npos ? std::string::npos
                                                                    : comma - start));
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  const std::string& kind = parts[0];
  auto rest = [&](size_t prefix) { return kind.substr(prefix); };
  if (kind == "stdio") {
    setting.Kind = LineKind::Stdio;
  } else if (kind.rfind("fd:", 0) == 0) {
    setting.Kind = LineKind::Fd;
    if (!ParseNumber(rest(3), 0, 1 << 20, setting.Fd)) {
      error = "fd:N needs a descriptor number";
      return false;
    }
  } else if (kind.rfind("listen:", 0) == 0) {
    setting.Kind = LineKind::Listen;
    if (!ParseNumber(rest(7), 0, 65535, setting.Port)) {
      error = "listen:PORT needs a port number from 0 to 65535";
      return false;
    }
  } else if (kind.rfind("tcp:", 0) == 0) {
    setting.Kind = LineKind::Tcp;
    std::string hostPort = rest(4);
    // The last colon parts host and port, so an IPv6 address keeps its own: "[::1]:23" gives port
    // 23 and host "[::1]", whose brackets are then taken off.
    size_t colon = hostPort.rfind(':');
    if (colon == std::string::npos || colon == 0 ||
        !ParseNumber(hostPort.substr(colon + 1), 1, 65535, setting.Port)) {
      error = "tcp:HOST:PORT needs a host and a port number from 1 to 65535";
      return false;
    }
    setting.Host = hostPort.substr(0, colon);
    if (setting.Host.size() > 2 && setting.Host.front() == '[' && setting.Host.back() == ']')
      setting.Host = setting.Host.substr(1, setting.Host.size() - 2);
  } else if (kind.rfind("tty:", 0) == 0) {
    setting.Kind = LineKind::Tty;
    setting.Device = rest(4);
    if (setting.Device.empty()) {
      error = "tty:DEVICE needs a device path";
      return false;
    }
  } else {
    error = "expected stdio, fd:N, listen:PORT, tcp:HOST:PORT or tty:DEVICE";
    return false;
  }
  // Options may stand in any order; of several irq= the last one counts.
  for (size_t i = 1; i < parts.size(); ++i) {
    const std::string& option = parts[i];
    if (option == "telnet") {
      setting.Telnet = true;
    } else if (option == "utf8") {
      setting.Utf8 = true;
    } else if (option.rfind("irq=", 0) == 0) {
      if (!ParseNumber(option.substr(4), 0, 15, setting.Irq)) {
        error = "irq=N needs an IRQ from 0 to 15";
        return false;
      }
    } else {
      error = "unknown option \"" + option + "\" (telnet, utf8 or irq=N)";
      return false;
    }
  }
  return true;
}

// ---- Lines -------------------------------------------------------------------

bool HostLineRequest(int index) {
  if (!Valid(index)) return false;
  HostLine& line = Lines[index];
  // A later request gets the first one's answer, with no second message and no new connection.
  // True means the setting was read, not that anyone is connected; HostLineCarrier tells that.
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
    // Throws away what was read before the mistake, so that HostLineIrq does not report part of a
    // refused setting.
    line.Setting = LineSetting{};
    return false;
  }
  line.Configured = true;
  Connect(index);
  return true;
}

bool HostLineConfigured(int index) { return Valid(index) && Lines[index].Configured; }

bool HostLineCarrier(int index) {
  if (!Valid(index)) return false;
  const HostLine& line = Lines[index];
  // The hangup signal counts at once, even before the pump has disconnected the line.
  return line.Connected && line.Dcd && !HangupSignalled();
}

int HostLineIrq(int index) { return Valid(index) ? Lines[index].Setting.Irq : -1; }

std::string HostLineSettingText(int index) {
  return Valid(index) ? OsGetEnv(SettingName(index).c_str()) : "";
}

bool HostLineInputReady(int index) { return Valid(index) && !Lines[index].Input.empty(); }

size_t HostLineInputCount(int index) { return Valid(index) ? Lines[index].Input.size() : 0; }

// Works without carrier too, so bytes received before a hangup can still be read out.
bool HostLineTakeByte(int index, uint8_t& byte) {
  if (!Valid(index) || Lines[index].Input.empty()) return false;
  byte = Lines[index].Input.front();
  Lines[index].Input.pop_front();
  return true;
}

bool HostLineHasRoom(int index) {
  if (!Valid(index)) return true;
  HostLine& line = Lines[index];
  // With no carrier HostLinePutByte drops the byte, so there is always room; answering false would
  // leave the program waiting for a peer that is gone.
  if (!HostLineCarrier(index)) return true;
  // Room means at most 4088 bytes pending, so that the longest form of one byte still fits under
  // 4096. Only when that fails is one flush tried.
  if (Pending(line) + OutputReserve <= OutputLimit) return true;
  Flush(line);
  return !line.Connected || Pending(line) + OutputReserve <= OutputLimit;
}

void HostLinePutByte(int index, uint8_t byte) {
  if (!Valid(index) || !HostLineCarrier(index)) return;
  HostLine& line = Lines[index];
  char encoded[4];
  size_t size = 0;
  // With utf8 the code page's block 0xDB goes out as E2 96 88. Plain ASCII and the controls a
  // terminal acts on stay single bytes.
  if (line.Setting.Utf8 && (byte >= 0x80 || byte == 0x7F || (byte < 0x20 && !PassesAsControl(byte)))) {
    size = Cp437Utf8(byte).copy(encoded, sizeof encoded);
  } else {
    encoded[0] = char(byte);
    size = 1;
  }
  if (line.Telnet)
    telnet_send(line.Telnet, encoded, size);  // doubles IAC
  else
    line.Output.append(encoded, size);
}

size_t HostLineOutputPending(int index) { return Valid(index) ? Pending(Lines[index]) : 0; }

size_t HostLineOutputCapacity(int) { return OutputLimit; }

void HostLineWaitWritable(int index, int milliseconds) {
  if (!Valid(index)) return;
  HostLine& line = Lines[index];
  if (!line.Connected || Pending(line) == 0) return;
  pollfd p{line.OutFd, POLLOUT, 0};
  OsPoll(&p, 1, milliseconds);
  // Pumps the line whether or not the wait succeeded, so input is read here as well.
  PumpLine(line, OsMonotonicMicros());
}

void HostLineDrain(int index, int milliseconds) {
  if (!Valid(index)) return;
  HostLine& line = Lines[index];
  // A fixed end on the monotonic clock, so a peer that takes a few bytes at a time cannot stretch
  // the wait.
  int64_t deadline = OsMonotonicMicros() + int64_t(milliseconds) * 1000;
  for (;;) {
    Flush(line);
    if (!HostLineCarrier(index) || Pending(line) == 0) return;
    int64_t left = deadline - OsMonotonicMicros();
    if (left <= 0) return;
    pollfd p{line.OutFd, POLLOUT, 0};
    // Rounded up: with 400 microseconds left the poll waits 1 ms, where 0 would make the loop
    // spin.
    OsPoll(&p, 1, int(left / 1000) + 1);
  }
}

void HostLinesDrain(int milliseconds) {
  for (int i = 0; i < LineCount; ++i) HostLineDrain(i, milliseconds);
}

void HostLineSetSpeed(int index, int32_t bitsPerSecond) {
  if (!Valid(index) || bitsPerSecond <= 0) return;
  HostLine& line = Lines[index];
  // The device is not set again for the speed it already has.
  if (line.Speed == bitsPerSecond) return;
  line.Speed = bitsPerSecond;
  if (line.Connected && line.Tty) OsSetTtySpeed(line.InFd, bitsPerSecond);
}

void HostLinesAddPollFds(std::vector<pollfd>& fds) {
  for (const auto& line : Lines) AddFds(line, fds);
}

// The order matters: bytes are moved first, then the UART models are brought up to date with them,
// and only then are interrupts served, so one call can carry a received byte all the way.
void HostLinesPump() {
  PumpAll();
  UartModelsSync();
  ServiceInterrupts();
}

// Pumps the lines only; true tells the caller that their state may have changed.
bool HostLinesTick() {
  if (OsMonotonicMicros() - LastPump < PumpIntervalMicros) return false;
  PumpAll();
  return true;
}

// Sleeps until a line can be read, or written if it has output waiting, or the time is up. With no
// line connected it is a plain sleep.
void HostLinesPark(int milliseconds) {
  std::vector<pollfd> fds;
  HostLinesAddPollFds(fds);
  OsPoll(fds.data(), fds.size(), milliseconds);
  PumpAll();
}

void ResetHostLines() {
  for (auto& line : Lines) {
    if (line.Connected) {
      // One try without waiting; what the line does not take now is dropped by Disconnect.
      Flush(line);
      Disconnect(line);
    }
    // Clears Requested too, so the next HostLineRequest reads the environment and connects anew.
    line = HostLine{};
  }
  LastPump = 0;
}
